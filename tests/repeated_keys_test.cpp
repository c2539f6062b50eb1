// A key given twice in one object of a command's arguments cannot be decoded: the call is
// refused with the decoder's text, before anything is read or stored, whether it comes through
// the window's channel or over browser mode's HTTP.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "commands/mod.hpp"
#include "lib.hpp"
#include "shell/page_channel.hpp"
#include "support/fixtures.hpp"
#include "support/invoke.hpp"
#include "support/served_program.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

using pavendor::testing::TempDir;

struct KeyCase {
  const char* command;
  const char* args;  // the exact text sent
  const char* argument;
  const char* key;
};

const KeyCase kCases[] = {
    {"vocabulary_save", R"({"input":{"word":"a","word":"b"}})", "input", "word"},
    {"vocabulary_save",
     R"({"input":{"word":"a","senses":[{"definition":"x","translation":"y","definition":"z"}]}})",
     "input", "definition"},
    {"vocabulary_save",
     R"({"input":{"word":"go","verbForms":{"base":"go","past":"went","pastParticiple":"gone",)"
     R"("base":"be"}}})",
     "input", "base"},
    {"vocabulary_save", R"({"input":{"word":"a"},"input":{"word":"b"}})", "input", "input"},
    {"vocabulary_update", R"({"id":"w1","patch":{"tags":["a"],"tags":["b"]}})", "patch", "tags"},
    {"notes_list", R"({"query":{"sort":"title","sort":"recentlyCreated"}})", "query", "sort"},
    {"notes_list", R"({"query":{},"query":{"limit":1}})", "query", "query"},
    {"review_session",
     R"({"options":{"mode":"practice","scope":{"kind":"group","groupId":"g","kind":"weak"}}})",
     "options", "kind"},
    {"review_submit",
     R"({"input":{"attemptId":"t1","wordId":"w1","mode":"practice",)"
     R"("exerciseType":"recognition","answer":"x","attemptId":"t2"}})",
     "input", "attemptId"},
};

std::string rejection(const KeyCase& c) {
  return Json(fmt::format("invalid args `{}` for command `{}`: duplicate field `{}`", c.argument,
                          c.command, c.key))
      .dump();
}

// The window's road: the channel's message read as the window reads it, then the dispatcher.
std::pair<bool, std::string> through_window(App& app, const KeyCase& c) {
  auto message =
      shell::read_page_message(fmt::format(R"({{"cmd":"{}","args":{}}})", c.command, c.args));
  if (!message) return {false, "unread: " + message.error().message};
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto answer = done->get_future();
  const bool taken = commands::invoke_handler(app, message->command, std::move(message->args),
                                              [done](bool ok, std::string json) {
                                                done->set_value({ok, std::move(json)});
                                              });
  if (!taken) return {false, "not taken"};
  return answer.get();
}

TEST(RepeatedKeys, RefusedThroughTheWindowsChannelAndNothingIsStored) {
  TempDir dir;
  App app;
  app.manage(pavendor::testing::make_state(dir.path(), dir / "pavendor.db"));
  for (const auto& c : kCases) {
    const auto [ok, json] = through_window(app, c);
    EXPECT_FALSE(ok) << c.args;
    EXPECT_EQ(json, rejection(c)) << c.args;
  }
  // The same arguments without the repeat are taken.
  EXPECT_TRUE(through_window(app, {"vocabulary_save", R"({"input":{"word":"b"}})", "", ""}).first);
  const auto words =
      pavendor::testing::invoke(app, "vocabulary_list", {{"filter", Json::object()}});
  ASSERT_TRUE(words && words->ok);
  ASSERT_EQ(words->value.size(), 1u);
  EXPECT_EQ(words->value[0]["word"], "b");
  const auto tags = pavendor::testing::invoke(app, "tags_list");
  ASSERT_TRUE(tags && tags->ok);
  EXPECT_EQ(tags->value.size(), 4u);  // the built-in ones only

  // A key repeated in the message itself leaves unclear what was asked.
  const auto twice = shell::read_page_message(R"({"cmd":"notes_list","cmd":"tags_list"})");
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error().message, "the message is not a command: duplicate field `cmd`");
}

TEST(RepeatedKeys, RefusedOverBrowserModeAndNothingIsStored) {
  TempDir home;
  pavendor::testing::ServedProgram program(home.path());
  ASSERT_TRUE(program.started());
  for (const auto& c : kCases) {
    const auto reply = program.ipc_text(c.command, c.args);
    ASSERT_TRUE(reply) << c.args;
    EXPECT_EQ(reply->status, 400) << c.args;
    EXPECT_EQ(reply->body, rejection(c)) << c.args;
  }
  const auto words = program.ipc("vocabulary_list", {{"filter", Json::object()}});
  ASSERT_TRUE(words);
  EXPECT_EQ(words->body, "[]");
  const auto tags = program.ipc("tags_list");
  ASSERT_TRUE(tags);
  EXPECT_EQ(Json::parse(tags->body).size(), 4u);
}

}  // namespace
}  // namespace pavendor
