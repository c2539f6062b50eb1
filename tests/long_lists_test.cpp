// Lists of 100,000 names or ids are measured before any work: each call answers, refused or
// done, in time in step with its list, and the other commands keep answering meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "support/vocabulary_fixture.hpp"

namespace pavendor {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kItems = 100'000;
// Several times what a loaded two-core machine needs with the sanitizers on.
constexpr auto kBound = std::chrono::seconds(20);

Json distinct(const std::string& prefix) {
  Json out = Json::array();
  for (int i = 0; i < kItems; ++i) out.push_back(prefix + std::to_string(i));
  return out;
}

Json repeated(const std::string& item) {
  Json out = Json::array();
  for (int i = 0; i < kItems; ++i) out.push_back(i % 2 ? item : " " + item + " ");
  return out;
}

class LongLists : public pavendor::testing::VocabularyCommands {
 protected:
  // Starts the command and, while it runs, asks for the settings; both must answer in time.
  pavendor::testing::Answer run(const std::string& command, Json args) {
    auto done = std::make_shared<std::promise<pavendor::testing::Answer>>();
    auto answer = done->get_future();
    const auto start = Clock::now();
    EXPECT_TRUE(
        commands::invoke_handler(app, command, std::move(args), [done](bool ok, std::string json) {
          done->set_value({ok, Json::parse(json)});
        }));
    EXPECT_TRUE(ok("settings_get").is_object()) << command;
    EXPECT_LT(Clock::now() - start, kBound) << "the settings waited behind " << command;
    if (answer.wait_until(start + kBound) != std::future_status::ready) {
      ADD_FAILURE() << command << " did not answer in time";
      answer.wait();
    }
    return answer.get();
  }
};

TEST_F(LongLists, AreAnsweredInTimeWhileOtherCommandsAnswer) {
  const std::string word = save("word");
  const std::string gone = save("gone");
  const std::string deck = group("Deck");
  const std::string other = group("Other");
  const Json too_many_words = error("VALIDATION", "Too many words were selected at once.");
  const Json too_many_tags = error("VALIDATION", "Too many tags were given for one word.");
  const struct {
    const char* command;
    std::function<Json()> args;
    bool ok;
    Json answer;  // the rejection, or the answer's checked part below
  } cases[] = {
      {"vocabulary_save",
       [] {
         return Json{{"input", {{"word", "w"}, {"tags", distinct("t")}}}};
       },
       false, too_many_tags},
      {"vocabulary_update",
       [&] {
         return Json{{"id", word}, {"patch", {{"tags", distinct("t")}}}};
       },
       false, too_many_tags},
      {"vocabulary_save",
       [] {
         return Json{{"input", {{"word", "w"}, {"groupIds", distinct("g")}}}};
       },
       false, too_many_words},
      {"vocabulary_delete_many",
       [] {
         return Json{{"ids", distinct("id")}};
       },
       false, too_many_words},
      {"groups_add_words",
       [&] {
         return Json{{"groupId", deck}, {"wordIds", distinct("id")}};
       },
       false, too_many_words},
      {"groups_remove_words",
       [&] {
         return Json{{"groupId", deck}, {"wordIds", distinct("id")}};
       },
       false, too_many_words},
      {"groups_move_words",
       [&] {
         return Json{{"fromGroupId", deck}, {"toGroupId", other}, {"wordIds", distinct("id")}};
       },
       false, too_many_words},
      {"vocabulary_list",
       [] {
         return Json{{"filter", {{"tagIds", distinct("t")}}}};
       },
       false, too_many_words},
      {"vocabulary_page",
       [] {
         return Json{{"filter", {{"tagIds", distinct("t")}}}};
       },
       false, too_many_words},
      {"review_session",
       [] {
         return Json{{"options",
                      {{"mode", "practice"},
                       {"scope", {{"kind", "selected"}, {"wordIds", distinct("id")}}}}}};
       },
       false, too_many_words},
      // One item given 100,000 times is one item.
      {"vocabulary_update",
       [&] {
         return Json{{"id", word}, {"patch", {{"tags", repeated("mine")}}}};
       },
       true, 1},
      {"groups_add_words",
       [&] {
         return Json{{"groupId", deck}, {"wordIds", repeated(word)}};
       },
       true, 1},
      {"vocabulary_delete_many",
       [&] {
         return Json{{"ids", repeated(gone)}};
       },
       true, 1},
  };
  for (const auto& c : cases) {
    const auto answer = run(c.command, c.args());
    ASSERT_EQ(answer.ok, c.ok) << c.command << ": " << answer.value.dump().substr(0, 200);
    if (!c.ok) {
      EXPECT_EQ(answer.value, c.answer) << c.command;
    } else if (answer.value.is_object() && answer.value.contains("tags")) {
      // The named tags, beside the status tag the word keeps whatever the list names.
      std::size_t named = 0;
      for (const auto& tag : answer.value["tags"]) named += tag["isSystem"] != true;
      EXPECT_EQ(Json(named), c.answer) << c.command;
    } else if (answer.value.is_object()) {
      EXPECT_EQ(answer.value["requested"], c.answer) << c.command;
    } else {
      EXPECT_EQ(answer.value, c.answer) << c.command;
    }
  }
  // Nothing of the refused calls was kept.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE is_system = 0"), 1);
}

}  // namespace
}  // namespace pavendor
