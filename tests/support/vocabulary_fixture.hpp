#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib.hpp"
#include "support/fixtures.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"

namespace pavendor::testing {

// A migrated account database behind the real command table, for tests that go through the
// dispatcher and look at the rows directly.
class VocabularyCommands : public ::testing::Test {
 protected:
  void SetUp() override { app.manage(make_state(dir.path(), dir / "pavendor.db")); }

  // The answer of a command that must succeed.
  Json ok(std::string_view command, Json args = Json::object()) {
    const auto answer = invoke(app, command, std::move(args));
    if (!answer) {
      ADD_FAILURE() << command << " is not a command";
      return {};
    }
    EXPECT_TRUE(answer->ok) << command << ": " << answer->value.dump();
    return answer->value;
  }

  // The rejection of a command that must fail: the IPC error object, or the decoder's text.
  Json rejected(std::string_view command, Json args = Json::object()) {
    const auto answer = invoke(app, command, std::move(args));
    if (!answer) {
      ADD_FAILURE() << command << " is not a command";
      return {};
    }
    EXPECT_FALSE(answer->ok) << command << " succeeded with " << answer->value.dump();
    return answer->value;
  }

  // Saves a word with extra input fields and answers its id.
  std::string save(std::string_view word, Json extra = Json::object()) {
    extra["word"] = word;
    return ok("vocabulary_save", {{"input", std::move(extra)}})["id"].get<std::string>();
  }

  std::string group(std::string_view name) {
    return ok("groups_create", {{"name", name}})["id"].get<std::string>();
  }

  template <class... Args>
  void sql(std::string_view text, Args&&... args) {
    auto db = app.state()->db.lock();
    ASSERT_TRUE(db.ok());
    auto done = (*db)->execute(text, std::forward<Args>(args)...);
    ASSERT_TRUE(done.ok()) << text << ": " << done.error().message;
  }

  template <class... Args>
  std::int64_t count(std::string_view text, Args&&... args) {
    auto db = app.state()->db.lock();
    EXPECT_TRUE(db.ok());
    if (!db.ok()) return -1;
    auto value = (*db)->query_int64(text, std::forward<Args>(args)...);
    EXPECT_TRUE(value.ok()) << text;
    return value.ok() ? *value : -1;
  }

  template <class... Args>
  std::optional<std::string> text(std::string_view sql_text, Args&&... args) {
    auto db = app.state()->db.lock();
    EXPECT_TRUE(db.ok());
    if (!db.ok()) return std::nullopt;
    auto value = (*db)->query_text(sql_text, std::forward<Args>(args)...);
    if (!value.ok()) return std::nullopt;
    return *value;
  }

  // Runs `body` with the locked connection.
  template <class F>
  void with_db(F&& body) {
    auto db = app.state()->db.lock();
    ASSERT_TRUE(db.ok());
    body(**db);
  }

  void add_note(std::string_view id, std::string_view title, std::string_view content_text) {
    sql("INSERT INTO notes (id, title, content_text, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, 0, 0)",
        id, title, content_text);
  }

 public:
  // The ids of a word's tags in answer order.
  static std::vector<std::string> tag_ids(const Json& item) {
    std::vector<std::string> ids;
    for (const auto& tag : item["tags"]) ids.push_back(tag["id"].get<std::string>());
    return ids;
  }

  static std::vector<std::string> group_ids(const Json& item) {
    std::vector<std::string> ids;
    for (const auto& group : item["groups"]) ids.push_back(group["id"].get<std::string>());
    return ids;
  }

  static Json error(std::string_view code, std::string_view message) {
    return Json{{"code", code}, {"message", message}, {"transient", false}};
  }

 protected:
  TempDir dir;
  App app;
};

}  // namespace pavendor::testing
