#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "backup/export.hpp"
#include "backup/file.hpp"
#include "backup/reader.hpp"
#include "state.hpp"
#include "support/vocabulary_fixture.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;
using pavendor::testing::read_file;
using ::testing::HasSubstr;
using ::testing::Not;

class BackupExport : public pavendor::testing::VocabularyCommands {
 protected:
  // A little of everything the document carries, secrets in the settings table included.
  void fill() {
    ok("notes_create", {{"input", {{"title", "First"}, {"contentHtml", "<p>one two</p>"}}}});
    const std::string run = save("run", {{"translation", "yugurmoq"}});
    save("walk");
    const std::string group_id = group("Motion");
    ok("groups_add_words", {{"groupId", group_id}, {"wordIds", {run}}});
    const std::string folder = ok("folders_create", {{"name", "Shelf"}})["id"].get<std::string>();
    group("Loose");
    sql("UPDATE vocabulary_groups SET folder_id = ? WHERE id = ?", folder, group_id);
    sql("INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days, mode, "
        "hint_used, result_json) VALUES (?, 5, 'learned', 3, 'practice', 1, '{\"a\":1}')",
        run);
    sql("INSERT INTO settings (key, value, updated_at) VALUES ('theme', 'dark', 1), "
        "('gemini_api_key', 'GEMINI-MARKER-31', 1), ('auth_token', 'TOKEN-MARKER-47', 1), "
        "('zz_unknown', 'kept', 1)");
  }

  fs::path target() const { return dir / "out" / "backup.json"; }
};

TEST_F(BackupExport, FreshDatabaseHoldsOnlyTheBuiltInTags) {
  const Json result = ok("backup_export", {{"path", target().string()}});
  EXPECT_EQ(result["notes"], 0);
  EXPECT_EQ(result["vocabulary"], 0);
  EXPECT_EQ(result["tags"], 4);
  const auto read = backup::read_backup_file(target().string());
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_TRUE(backup::check_backup_header(read->file).ok());
  EXPECT_EQ(read->file.app_version, app.state()->app_version);
  EXPECT_TRUE(read->file.review_history.empty() && read->file.groups.empty() &&
              read->file.folders.empty() && read->file.group_memberships.empty());
}

TEST_F(BackupExport, WritesEveryRecordAndNoSecret) {
  fill();
  const std::string sent = "  " + target().string() + " \n";
  const Json result = ok("backup_export", {{"path", sent}});
  EXPECT_EQ(result["path"], target().string());
  const std::string bytes = read_file(target());
  EXPECT_EQ(result["bytes"], bytes.size());
  EXPECT_TRUE(bytes.ends_with("]\n}"));
  EXPECT_THAT(bytes, Not(HasSubstr("GEMINI-MARKER-31")));
  EXPECT_THAT(bytes, Not(HasSubstr("TOKEN-MARKER-47")));
  EXPECT_THAT(bytes, Not(HasSubstr("gemini_api_key")));

  const auto file = backup::parse_backup(bytes);
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(result["notes"], file->notes.size());
  EXPECT_EQ(result["vocabulary"], 2);
  EXPECT_EQ(result["tags"], file->tags.size());
  EXPECT_EQ(file->settings, (db::SettingRows{{"theme", "dark"}, {"zz_unknown", "kept"}}));
  ASSERT_EQ(file->groups.size(), 2u);
  EXPECT_TRUE(file->groups[0].folder_id.has_value());
  EXPECT_EQ(file->groups[1].folder_id, std::nullopt);
  ASSERT_EQ(file->review_history.size(), 1u);
  EXPECT_TRUE(file->review_history[0].hint_used);
  EXPECT_EQ(file->review_history[0].result_json, R"({"a":1})");
  EXPECT_EQ(file->vocabulary[0].word, "walk");  // newest first
  EXPECT_EQ(file->notes[0].audio_path, std::nullopt);

  // What was written reads back into the records the database holds.
  auto db = app.state()->db.lock();
  ASSERT_TRUE(db.ok());
  const auto collected = backup::collect_backup(**db, file->app_version, file->exported_at);
  ASSERT_TRUE(collected.ok()) << collected.error().message;
  EXPECT_EQ(*file, *collected);
}

TEST_F(BackupExport, CarriesSixThousandWordsNewestFirst) {
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
      "INSERT INTO vocabulary (id, word, normalized_word, created_at, updated_at) "
      "SELECT printf('w%05d', i), printf('word%05d', i), printf('word%05d', i), i, i FROM n");
  const Json result = ok("backup_export", {{"path", target().string()}});
  EXPECT_EQ(result["vocabulary"], 6000);
  const auto read = backup::read_backup_file(target().string());
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->file.vocabulary.size(), 6000u);
  for (std::size_t i = 0; i < 6000; ++i) {
    ASSERT_EQ(read->file.vocabulary[i].created_at, static_cast<std::int64_t>(6000 - i)) << i;
  }
}

TEST_F(BackupExport, ReplacesTheFileAndKeepsItWhenTheWriteFails) {
  const Json error = rejected("backup_export", {{"path", dir.path().string()}});
  EXPECT_EQ(error["code"], "VALIDATION");
  EXPECT_EQ(error["message"], "That is a folder. Choose a file name as well.");

  ok("backup_export", {{"path", target().string()}});
  const std::string first = read_file(target());
  ok("notes_create", {{"input", {{"contentHtml", std::string(20'000, 'x')}}}});
  ok("backup_export", {{"path", target().string()}});
  const std::string second = read_file(target());
  EXPECT_GT(second.size(), first.size());

  // A write cut short by the file-size limit, standing in for a full disk.
  ok("notes_create", {{"input", {{"contentHtml", std::string(50'000, 'y')}}}});
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = second.size() + 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const Json failed = rejected("backup_export", {{"path", target().string()}});
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failed["code"], "IO");
  EXPECT_EQ(read_file(target()), second);
}

TEST_F(BackupExport, InspectionMatchesTheExport) {
  fill();
  const Json exported = ok("backup_export", {{"path", target().string()}});
  const std::string sent = target().string() + " ";
  const Json summary = ok("backup_inspect", {{"path", sent}});
  EXPECT_EQ(summary["path"], sent);
  EXPECT_EQ(summary["appVersion"], app.state()->app_version);
  for (const char* key : {"notes", "vocabulary", "tags", "bytes"}) {
    EXPECT_EQ(summary[key], exported[key]) << key;
  }
  EXPECT_EQ(summary["groups"], 2);
  EXPECT_EQ(summary["groupMemberships"], 1);
  EXPECT_EQ(summary["reviewEntries"], 1);
  EXPECT_EQ(summary["hasSettings"], true);
  std::vector<std::string> keys;
  for (auto it = summary.begin(); it != summary.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "appVersion", "exportedAt", "notes",
                                            "vocabulary", "tags", "groups", "groupMemberships",
                                            "reviewEntries", "hasSettings", "bytes"}));
}

TEST_F(BackupExport, InspectionFailuresAndTheHeldLock) {
  const fs::path minimal = dir / "minimal.json";
  std::ofstream(minimal) << R"({"format":"pavendor.backup","version":0,"appVersion":"x",)"
                            R"("exportedAt":7,"settings":{}})";
  {
    // Another command holds the database; inspection needs neither.
    auto held = app.state()->db.lock();
    ASSERT_TRUE(held.ok());
    const Json summary = ok("backup_inspect", {{"path", minimal.string()}});
    EXPECT_EQ(summary["hasSettings"], false);
    EXPECT_EQ(summary["notes"], 0);
    EXPECT_EQ(summary["exportedAt"], 7);
  }
  for (const std::string& path : {std::string(), std::string("  "), dir.path().string()}) {
    const Json error = rejected("backup_inspect", {{"path", path}});
    EXPECT_EQ(error["code"], "IO") << path;
  }

  const fs::path large = dir / "large.json";
  {
    std::ofstream out(large);
    out << R"({"format":"pavendor.backup","version":4,"appVersion":"x","exportedAt":7,)"
        << R"("reviewHistory":[)";
    for (int i = 0; i <= 200'000; ++i) {
      out << (i ? "," : "")
          << R"({"vocabularyId":"w","reviewedAt":1,"outcome":"again","intervalDays":1})";
    }
    out << "]}";
  }
  const Json error = rejected("backup_inspect", {{"path", large.string()}});
  EXPECT_EQ(error["code"], "INVALID_BACKUP");
  EXPECT_THAT(error["message"].get<std::string>(),
              HasSubstr("That backup is too large to import."));
}

}  // namespace
}  // namespace pavendor
