#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "commands/mod.hpp"
#include "db/database.hpp"
#include "json_writer.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "support/fixtures.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

using testing::invoke;

class Dispatcher : public ::testing::Test {
 protected:
  void SetUp() override {
    app.manage(pavendor::testing::make_state(dir.path(), dir / "pavendor.db"));

    table.worker("notes_get", [](commands::Call& call) -> Result<Json> {
      return Json{{"id", call.text("id")}};
    });
    table.worker("notes_save", [](commands::Call& call) -> Result<Json> {
      const auto day = call.opt_text("day");
      return Json{{"id", call.text("id")}, {"day", day ? Json(*day) : Json(nullptr)}};
    });
    table.worker("vocabulary_set_favorite",
                 [](commands::Call& call) -> Result<Json> { return Json(call.boolean("value")); });
    table.worker("stats_daily",
                 [](commands::Call& call) -> Result<Json> { return Json(call.list("days")); });
    table.worker("count_rows", [](commands::Call& call) -> Result<Json> {
      auto db = TRY(call.state().db.lock());
      return Json(TRY(db->query_int64("SELECT COUNT(*) FROM tags")));
    });
    table.worker("fail_under_lock", [](commands::Call& call) -> Result<Json> {
      auto db = TRY(call.state().db.lock());
      throw std::runtime_error("store went wrong");
    });
    table.worker("missing_row", [](commands::Call& call) -> Result<Json> {
      auto db = TRY(call.state().db.lock());
      TRY(db->query_int64("SELECT 1 FROM tags WHERE id = 'nope'"));
      return Json(nullptr);
    });
    table.worker("bad_utf8",
                 [](commands::Call&) -> Result<Json> { return Json(std::string("\xff\xfe")); });
    table.worker("bad_utf8_text", [](commands::Call&) -> Result<commands::JsonText> {
      std::string text;
      json::Writer(text).string("\xff\xfe");
      return commands::JsonText{std::move(text)};
    });
    table.worker("list_text", [](commands::Call&) -> Result<commands::JsonText> {
      return commands::JsonText{R"([{"a":1},"b"])"};
    });
    table.blocking("dictionary_lookup", "lookup", [](commands::Call& call) -> Result<Json> {
      if (call.text("word") == "boom") throw std::runtime_error("provider exploded");
      return Json{{"word", call.text("word")},
                  {"force", call.opt_boolean("forceRefresh").value_or(false)}};
    });
  }

  pavendor::testing::TempDir dir;
  App app;
  commands::Registry table;
};

TEST_F(Dispatcher, UnknownNamesAreNotTaken) {
  for (const char* name : {"notes_List", "notes_get ", "", "NOTES_GET"}) {
    EXPECT_FALSE(invoke(app, table, name).has_value()) << name;
  }
  EXPECT_EQ(commands::command_not_found("notes_List"), "Command notes_List not found");
}

TEST_F(Dispatcher, ArgumentErrorsRejectWithPlainText) {
  struct Case {
    const char* command;
    Json args;
    const char* text;
  };
  const Case cases[] = {
      {"notes_get", Json::object(),
       "invalid args `id` for command `notes_get`: command notes_get missing required key id"},
      {"notes_get", Json{{"id", nullptr}},
       "invalid args `id` for command `notes_get`: command notes_get missing required key id"},
      {"notes_get", Json{{"id", 7}},
       "invalid args `id` for command `notes_get`: invalid type: integer `7`, expected a string"},
      {"vocabulary_set_favorite", Json{{"id", "x"}, {"value", "true"}},
       "invalid args `value` for command `vocabulary_set_favorite`: invalid type: string "
       "\"true\", expected a boolean"},
      {"stats_daily", Json{{"days", Json::array({"2026-01-01", 3})}},
       "invalid args `days` for command `stats_daily`: invalid type: integer `3`, expected a "
       "string"},
  };
  for (const auto& c : cases) {
    const auto answer = invoke(app, table, c.command, c.args);
    ASSERT_TRUE(answer.has_value());
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, Json(c.text)) << c.command;
  }
}

TEST_F(Dispatcher, OptionalArgumentsMayBeAbsentOrNull) {
  auto answer = invoke(app, table, "notes_save", {{"id", "n1"}});
  EXPECT_EQ(answer->value, (Json{{"id", "n1"}, {"day", nullptr}}));
  answer = invoke(app, table, "notes_save", {{"id", "n1"}, {"day", nullptr}});
  EXPECT_EQ(answer->value, (Json{{"id", "n1"}, {"day", nullptr}}));
  answer = invoke(app, table, "dictionary_lookup", {{"word", "cat"}});
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value["force"], false);
}

TEST_F(Dispatcher, StoreErrorsBecomeIpcErrorObjects) {
  const auto answer = invoke(app, table, "missing_row");
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value.dump(),
            R"({"code":"NOT_FOUND","message":"The record could not be found","transient":false})");
}

TEST_F(Dispatcher, UnwritableResultRejectsWithWriterMessage) {
  const auto answer = invoke(app, table, "bad_utf8");
  EXPECT_FALSE(answer->ok);
  ASSERT_TRUE(answer->value.is_string());
  EXPECT_NE(answer->value.get<std::string>().find("UTF-8"), std::string::npos);
  // An answer written as text straight away is refused with the same words.
  const auto text = invoke(app, table, "bad_utf8_text");
  EXPECT_FALSE(text->ok);
  EXPECT_EQ(text->value, answer->value);
}

TEST_F(Dispatcher, AnAnswerWrittenAsTextGoesOutAsItIs) {
  const auto answer = invoke(app, table, "list_text");
  ASSERT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, Json::parse(R"([{"a":1},"b"])"));
}

TEST_F(Dispatcher, FailedBlockingBodyIsLoggedAndLaterCommandsWork) {
  log::Capture capture;
  const auto failed = invoke(app, table, "dictionary_lookup", {{"word", "boom"}});
  EXPECT_FALSE(failed->ok);
  EXPECT_EQ(
      failed->value.dump(),
      R"({"code":"INTERNAL","message":"Something went wrong: the lookup could not be completed","transient":false})");
  ASSERT_EQ(capture.messages(), std::vector<std::string>{"lookup task failed: provider exploded"});
  EXPECT_EQ(capture.records()[0].target, "pavendor_lib::commands");

  const auto later = invoke(app, table, "dictionary_lookup", {{"word", "cat"}});
  EXPECT_TRUE(later->ok);
  EXPECT_TRUE(invoke(app, table, "count_rows")->ok);
}

TEST_F(Dispatcher, FailureUnderTheLockPoisonsItForGood) {
  EXPECT_EQ(invoke(app, table, "count_rows")->value, 4);
  const auto failed = invoke(app, table, "fail_under_lock");
  EXPECT_FALSE(failed->ok);
  const auto poisoned =
      R"({"code":"INTERNAL","message":"Something went wrong: internal lock was poisoned by an earlier failure","transient":false})";
  for (int i = 0; i < 2; ++i) {
    const auto answer = invoke(app, table, "count_rows");
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value.dump(), poisoned);
  }
}

TEST_F(Dispatcher, ConcurrentCommandsAllAnswer) {
  std::vector<std::thread> threads;
  std::atomic<int> answered = 0;
  for (int i = 0; i < 16; ++i) {
    threads.emplace_back([&] {
      for (int j = 0; j < 20; ++j) {
        if (invoke(app, table, j % 2 ? "count_rows" : "dictionary_lookup", {{"word", "x"}})->ok) {
          ++answered;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(answered, 16 * 20);
}

TEST(DispatcherState, CommandsBeforeSetUpAreRejectedByTheShell) {
  App app;
  commands::Registry table;
  table.worker("settings_get", [](commands::Call& call) -> Result<Json> {
    call.state();
    return Json(nullptr);
  });
  const auto answer = invoke(app, table, "settings_get");
  EXPECT_FALSE(answer->ok);
  ASSERT_TRUE(answer->value.is_string());
  EXPECT_NE(answer->value.get<std::string>().find("`settings_get`"), std::string::npos);
}

}  // namespace
}  // namespace pavendor
