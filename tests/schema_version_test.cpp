// The account database at every version a learner's folder may hold, opened as the program opens
// it and then read through the commands: the schema ends at version 13 with the list indexes in
// place, and every row that was there stays.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>
#include <vector>

#include "db/database.hpp"
#include "db/migrations.hpp"
#include "lib.hpp"
#include "log.hpp"
#include "support/fixtures.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "support/values.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;
using pavendor::testing::applied;
using pavendor::testing::invoke;
using pavendor::testing::TempDir;
using ::testing::IsEmpty;

// Taken from db::list_indexes() in its order, so the expected lists below follow that table when
// an index is added to it or removed.
std::vector<std::string> list_index_names() {
  std::vector<std::string> names;
  for (const auto& index : db::list_indexes()) names.emplace_back(index.name);
  return names;
}

// Asks sqlite_schema for one expected name at a time, so the result keeps the order of
// list_index_names() and can be compared whole with a case's `indexes`. An index outside that list
// is not reported, and a failed query counts as an absent index.
std::vector<std::string> present_list_indexes(db::Connection& conn) {
  std::vector<std::string> names;
  for (const auto& name : list_index_names()) {
    const auto found = conn.query_int64(
        "SELECT COUNT(*) FROM sqlite_schema WHERE type = 'index' AND name = ?1", name);
    if (found.ok() && *found == 1) names.push_back(name);
  }
  return names;
}

// A database left by a build of its day: `migrations` applied, then `change` on the raw file.
void make_file(const fs::path& path, std::size_t migrations,
               const std::function<void(db::Connection&)>& change) {
  // Only the leading `migrations` entries run: 12 leaves the thirteenth for the program to apply,
  // 13 leaves none.
  auto conn = db::open_database_with(path, db::migrations().first(migrations));
  ASSERT_TRUE(conn.ok()) << conn.error().message;
  // Two notes and one word: the counts that every case with a file expects to read back.
  ASSERT_TRUE(conn->exec("INSERT INTO notes (id, title, created_at, updated_at) "
                         "VALUES ('n1', 'Kept', 1, 1), ('n2', 'Also kept', 2, 2);"
                         "INSERT INTO vocabulary (id, word, normalized_word, created_at, "
                         "updated_at) VALUES ('w1', 'river', 'river', 1, 1)")
                  .ok());
  change(*conn);
}

void set_version(db::Connection& conn, int version) {
  ASSERT_TRUE(conn.exec(fmt::format("PRAGMA user_version = {}", version)).ok());
}

void drop_list_indexes(db::Connection& conn) {
  for (const auto& name : list_index_names()) {
    ASSERT_TRUE(conn.exec("DROP INDEX " + name).ok());
  }
}

// Two cases are meant to stay above 13: a version 14 without the list indexes, and a version 20.
// Both keep their number and log no migration message.
TEST(SchemaVersion, EveryStartingVersionEndsAtThirteenWithItsRowsAndIndexes) {
  const auto all = list_index_names();
  const struct {
    const char* name;
    std::function<void(const fs::path&)> make;  // none: no file yet
    int version;
    std::vector<std::string> indexes;
    // The exact migration messages in order; an empty list means that none may appear.
    std::vector<std::string> log;
    // Also sets the expected word count: 0 stands for a file that began empty, any other value for
    // the rows of make_file, which include one word.
    int notes;
  } cases[] = {
      {"a new file", {}, 13, all, applied(1, 13), 0},
      {"version 14 of an earlier build",
       [](const fs::path& path) {
         make_file(path, 13, [](db::Connection& conn) { set_version(conn, 14); });
       },
       13,
       all,
       {"schema version 14 of an earlier build set back to 13"},
       2},
      {"version 14 of an earlier build, before the later list indexes",
       [](const fs::path& path) {
         make_file(path, 13, [](db::Connection& conn) {
           // Drops what follows the first kEarlierBuildListIndexes entries. The leading ones stay,
           // and the file is still taken for an earlier build's: it goes back to 13 and gains the
           // dropped indexes.
           for (const auto& index : db::list_indexes().subspan(db::kEarlierBuildListIndexes)) {
             ASSERT_TRUE(conn.exec(fmt::format("DROP INDEX {}", index.name)).ok());
           }
           set_version(conn, 14);
         });
       },
       13,
       all,
       {"schema version 14 of an earlier build set back to 13"},
       2},
      {"version 13 without the list indexes",
       [](const fs::path& path) { make_file(path, 13, drop_list_indexes); },
       13,
       all,
       {},
       2},
      {"version 12", [](const fs::path& path) { make_file(path, 12, [](db::Connection&) {}); }, 13,
       all, applied(13, 13), 2},
      {"version 14 of another program, without the list indexes",
       [](const fs::path& path) {
         make_file(path, 13, [](db::Connection& conn) {
           // Without these indexes the same number 14 is not set back, and opening the file must
           // not add them either.
           drop_list_indexes(conn);
           set_version(conn, 14);
         });
       },
       14,
       {},
       {},
       2},
      {"version 20",
       [](const fs::path& path) {
         // Having all the list indexes is not enough to be set back: 20 stays 20.
         make_file(path, 13, [](db::Connection& conn) { set_version(conn, 20); });
       },
       20,
       all,
       {},
       2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path path = dir / "users" / "a1" / "pavendor.db";
    if (c.make) c.make(path);

    // Must exist before make_state is called, so that what is logged while the state is set up is
    // recorded.
    log::Capture capture;
    App app;
    app.manage(pavendor::testing::make_state(dir.path(), path));
    std::vector<std::string> lines;
    for (const auto& record : capture.records()) {
      // Messages from other targets are left out, since the comparison below is exact.
      if (record.target == "pavendor_lib::db::migrations") lines.push_back(record.message);
    }
    EXPECT_EQ(lines, c.log);

    const auto notes = invoke(app, "notes_list", {{"query", Json::object()}});
    ASSERT_TRUE(notes && notes->ok);
    EXPECT_EQ(notes->value.size(), static_cast<std::size_t>(c.notes));
    const auto words = invoke(app, "vocabulary_list", {{"filter", Json::object()}});
    ASSERT_TRUE(words && words->ok);
    EXPECT_EQ(words->value.size(), c.notes == 0 ? 0u : 1u);

    // The copy of the open database carries its version and its indexes.
    const fs::path copy = dir / "copy.db";
    const auto copied = invoke(app, "backup_database_copy", {{"path", copy.string()}});
    ASSERT_TRUE(copied && copied->ok) << copied->value.dump();
    // Read-only, so the checks see the copy as the command wrote it.
    auto conn = db::Connection::open(copy, SQLITE_OPEN_READONLY);
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(*conn->query_int64("PRAGMA user_version"), c.version);
    EXPECT_EQ(present_list_indexes(*conn), c.indexes);
    EXPECT_EQ(conn->query_text("PRAGMA integrity_check")->value_or(""), "ok");
  }
}

}  // namespace
}  // namespace pavendor
