#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "db/sqlite.hpp"
#include "support/vocabulary_fixture.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;
using pavendor::testing::read_file;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Every file in `folder` whose name is not `keep`: leftovers of a copy.
std::vector<std::string> other_files(const fs::path& folder, const std::string& keep) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (name != keep) names.push_back(name);
  }
  return names;
}

class DatabaseCopy : public pavendor::testing::VocabularyCommands {
 protected:
  void fill() {
    ok("notes_create", {{"input", {{"title", "Trip"}, {"contentHtml", "<p>one two</p>"}}}});
    save("journey", {{"translation", "sayohat"}});
    sql("INSERT INTO settings (key, value, updated_at) VALUES ('theme', 'dark', 1), "
        "('gemini_api_key', 'GEMINI-MARKER-58', 1), ('auth_token', 'TOKEN-MARKER-93', 1)");
  }

  static db::Connection open_copy(const fs::path& path) {
    auto conn = db::Connection::open(path, SQLITE_OPEN_READONLY);
    EXPECT_TRUE(conn.ok()) << path;
    return conn.ok() ? std::move(*conn) : db::Connection();
  }

  static std::string text_of(db::Connection& conn, std::string_view sql) {
    auto value = conn.query_text(sql);
    if (!value.ok()) return "<" + value.error().message + ">";
    return value->value_or("<null>");
  }

  static std::int64_t count_of(db::Connection& conn, std::string_view sql) {
    auto value = conn.query_int64(sql);
    return value.ok() ? *value : -1;
  }
};

TEST_F(DatabaseCopy, CopiesEveryTableButTheAiKey) {
  fill();
  const fs::path target = dir / "out" / "deeper" / "copy.db";
  const Json result = ok("backup_database_copy", {{"path", "  " + target.string() + "\n"}});
  EXPECT_EQ(result, (Json{{"path", target.string()},
                          {"notes", 0},
                          {"vocabulary", 0},
                          {"tags", 0},
                          {"bytes", fs::file_size(target)}}));

  const std::string bytes = read_file(target);
  EXPECT_THAT(bytes, Not(HasSubstr("GEMINI-MARKER-58")));
  EXPECT_THAT(bytes, HasSubstr("TOKEN-MARKER-93"));
  // One self-contained file in rollback-journal mode: no log or temporary file beside it.
  EXPECT_THAT(other_files(target.parent_path(), "copy.db"), IsEmpty());
  EXPECT_EQ(bytes[18], 1) << "the file header still asks for a write-ahead log";

  auto copy = open_copy(target);
  EXPECT_EQ(text_of(copy, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(text_of(copy, "PRAGMA journal_mode"), "delete");
  EXPECT_EQ(count_of(copy, "SELECT count(*) FROM settings WHERE key = 'gemini_api_key'"), 0);
  EXPECT_EQ(text_of(copy, "SELECT value FROM settings WHERE key = 'auth_token'"),
            "TOKEN-MARKER-93");
  EXPECT_EQ(text_of(copy, "SELECT value FROM settings WHERE key = 'theme'"), "dark");
  for (const char* table : {"notes", "vocabulary", "tags", "vocabulary_tags"}) {
    const std::string sql = std::string("SELECT count(*) FROM ") + table;
    EXPECT_EQ(count_of(copy, sql), count(sql)) << table;
  }
  EXPECT_EQ(count_of(copy, "SELECT count(*) FROM settings"),
            count("SELECT count(*) FROM settings") - 1);
  EXPECT_EQ(count_of(copy, "PRAGMA user_version"), count("PRAGMA user_version"));
  // The open database keeps its key and stays usable.
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'gemini_api_key'"), "GEMINI-MARKER-58");
  EXPECT_EQ(count("PRAGMA busy_timeout"), 5000);
  ok("notes_create", {{"input", {{"title", "After"}}}});
}

TEST_F(DatabaseCopy, ReplacesAnExistingFileWhole) {
  fill();
  const fs::path target = dir / "copy.db";
  {
    auto old = db::Connection::open(target);
    ASSERT_TRUE(old.ok());
    ASSERT_TRUE(
        old->exec("CREATE TABLE stale (x); INSERT INTO stale VALUES (zeroblob(200000))").ok());
  }
  ok("backup_database_copy", {{"path", target.string()}});
  auto copy = open_copy(target);
  EXPECT_EQ(text_of(copy, "PRAGMA integrity_check"), "ok");
  EXPECT_EQ(count_of(copy, "SELECT count(*) FROM sqlite_schema WHERE name = 'stale'"), 0);
  EXPECT_EQ(count_of(copy, "SELECT count(*) FROM notes"), 1);

  std::ofstream(target, std::ios::trunc) << "not a database";
  ok("backup_database_copy", {{"path", target.string()}});
  auto again = open_copy(target);
  EXPECT_EQ(text_of(again, "PRAGMA integrity_check"), "ok");
}

// The chosen text is a file name, whatever it looks like: never a URI with its own options.
TEST_F(DatabaseCopy, PathsAreFileNames) {
  fill();
  const fs::path previous = fs::current_path();
  fs::current_path(dir.path());
  const std::string name = "file:copy.db?mode=memory&cache=shared";
  const Json result = ok("backup_database_copy", {{"path", name}});
  fs::current_path(previous);
  EXPECT_EQ(result["path"], name);
  ASSERT_TRUE(fs::is_regular_file(dir / name));
  EXPECT_EQ(result["bytes"], fs::file_size(dir / name));
  auto copy = open_copy(fs::absolute(dir / name));
  EXPECT_EQ(count_of(copy, "SELECT count(*) FROM notes"), 1);
  EXPECT_FALSE(fs::exists(dir / "copy.db"));
}

TEST_F(DatabaseCopy, RefusedTargetsWriteNothing) {
  fill();
  fs::create_directories(dir / "folder");
  const std::string database = (dir / "pavendor.db").string();
  const struct {
    std::string path;
    const char* code;
    const char* message;
  } cases[] = {
      {"   ", "VALIDATION", "Choose where to save the file."},
      {(dir / "folder").string(), "VALIDATION", "That is a folder. Choose a file name as well."},
      {database, "VALIDATION", "That is the open database. Choose another file."},
      {database + "-wal", "VALIDATION", "That is the open database. Choose another file."},
      {(dir / "folder" / ".." / "pavendor.db").string(), "VALIDATION",
       "That is the open database. Choose another file."},
  };
  const auto before = other_files(dir.path(), "");
  for (const auto& c : cases) {
    const Json error = rejected("backup_database_copy", {{"path", c.path}});
    EXPECT_EQ(error["code"], c.code) << c.path;
    EXPECT_THAT(error["message"].get<std::string>(), HasSubstr(c.message)) << c.path;
  }
  EXPECT_THAT(other_files(dir / "folder", ""), IsEmpty());
  EXPECT_EQ(other_files(dir.path(), ""), before);
  EXPECT_EQ(text("PRAGMA integrity_check"), "ok");
  EXPECT_EQ(count("SELECT count(*) FROM notes"), 1);
}

// The account database is written to by another program and reports busy: the copy fails at
// once instead of waiting out the busy time-out, and the earlier copy stays as it was.
TEST_F(DatabaseCopy, BusySourceFailsAtOnceAndLeavesNoFile) {
  fill();
  // Only a rollback-journal database can be held busy against an open reader.
  sql("PRAGMA journal_mode = DELETE");
  const fs::path folder = dir / "copies";
  const fs::path target = folder / "copy.db";
  fs::create_directories(folder);
  std::ofstream(target) << "the earlier copy";

  auto other = db::Connection::open(dir / "pavendor.db");
  ASSERT_TRUE(other.ok());
  ASSERT_TRUE(other->exec("BEGIN EXCLUSIVE; INSERT INTO writing_stats VALUES ('d', 1, 1)").ok());
  const auto start = std::chrono::steady_clock::now();
  const Json error = rejected("backup_database_copy", {{"path", target.string()}});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(error["code"], "DATABASE");
  // At once, not after the connection's five-second busy wait.
  EXPECT_LT(waited, std::chrono::milliseconds(4500));
  EXPECT_EQ(read_file(target), "the earlier copy");
  EXPECT_THAT(other_files(folder, "copy.db"), IsEmpty());

  ASSERT_TRUE(other->exec("ROLLBACK").ok());
  EXPECT_EQ(count("PRAGMA busy_timeout"), 5000);
  ok("backup_database_copy", {{"path", target.string()}});
  auto copy = open_copy(target);
  EXPECT_EQ(text_of(copy, "PRAGMA integrity_check"), "ok");
  EXPECT_THAT(other_files(folder, "copy.db"), IsEmpty());
}

}  // namespace
}  // namespace pavendor
