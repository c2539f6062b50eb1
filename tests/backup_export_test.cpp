/*
 * Exercises writing an account to a JSON backup and reading it back, both through the commands
 * backup_export, backup_inspect and backup_import and through the backup functions beneath them. A
 * test first puts rows into the fixture's database, by command or by plain SQL, then exports to a
 * path in a temporary folder and compares the file, the returned counts or the error with what the
 * rows call for. Two properties recur: a refused or failed export leaves the earlier file byte for
 * byte as it was, and no temporary file stays beside it. Size limits are passed in as small
 * numbers where possible, so that most refusals need no huge account.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "backup/export.hpp"
#include "backup/file.hpp"
#include "backup/reader.hpp"
#include "backup/writer.hpp"
#include "state.hpp"
#include "support/vocabulary_fixture.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;
using pavendor::testing::read_file;
using ::testing::HasSubstr;
using ::testing::Not;

// Adds a ready-made account and an export path to the inherited helpers. Here ok() runs a command
// that must succeed and gives its result, while rejected() gives the error of one that must fail.
// Several tests hard-code the totals that fill() produces (one note, two words, two decks, one
// membership, one review entry), so a row added there changes their expected numbers.
class BackupExport : public pavendor::testing::VocabularyCommands {
 protected:
  // A little of everything the document carries, secrets in the settings table included.
  void fill() {
    ok("notes_create", {{"input", {{"title", "First"}, {"contentHtml", "<p>one two</p>"}}}});
    // The returned id ties the later rows together: the membership and the review entry both point
    // at this word, while walk stays without either.
    const std::string run = save("run", {{"translation", "yugurmoq"}});
    save("walk");
    // Saved in one millisecond the two would be ordered by their random ids: walk is the newer.
    sql("UPDATE vocabulary SET created_at = (SELECT MAX(created_at) FROM vocabulary) + 1 "
        "WHERE word = 'walk'");
    // Motion gets a member and a folder, and Loose below gets neither, so both the present and the
    // absent folder id pass through the export.
    const std::string group_id = group("Motion");
    ok("groups_add_words", {{"groupId", group_id}, {"wordIds", {run}}});
    const std::string folder = ok("folders_create", {{"name", "Shelf"}})["id"].get<std::string>();
    group("Loose");
    sql("UPDATE vocabulary_groups SET folder_id = ? WHERE id = ?", folder, group_id);
    // The hint flag and the stored JSON text differ from empty values on purpose: a test reads
    // both back, and a dropped column would show there.
    sql("INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days, mode, "
        "hint_used, result_json) VALUES (?, 5, 'learned', 3, 'practice', 1, '{\"a\":1}')",
        run);
    // Two ordinary settings and two secret ones. The secrets have distinctive values so that a
    // search through the whole file finds them under whatever key they might appear, and
    // zz_unknown shows that a key the program does not know is still exported.
    sql("INSERT INTO settings (key, value, updated_at) VALUES ('theme', 'dark', 1), "
        "('gemini_api_key', 'GEMINI-MARKER-31', 1), ('auth_token', 'TOKEN-MARKER-47', 1), "
        "('zz_unknown', 'kept', 1)");
  }

  // The file has a subfolder of its own. Other files the tests write go directly into dir, so
  // counting the entries of this subfolder reveals a leftover temporary file: the count must be 1.
  fs::path target() const { return dir / "out" / "backup.json"; }
};

// One small account with every kind of record and value, ids and times fixed, so that its
// export can be held to a checked-in file byte for byte.
constexpr std::string_view kGoldenAccount = R"sql(
UPDATE tags SET created_at = 1700000000000 WHERE is_system = 1;
INSERT INTO tags (id, name, color, is_system, created_at)
  VALUES ('tag-verbs', 'verbs', '#0EA5E9', 0, 1700000000100);
INSERT INTO notes (id, title, content_html, content_text, word_count, char_count, is_favorite,
                   is_listening, audio_path, created_at, updated_at) VALUES
  ('note-1', 'Salom, dunyo', '<p>Oʻzbek tili — «yaxshi»</p><p>"quoted" \ back</p>',
   'Oʻzbek tili — «yaxshi»' || char(10) || '"quoted" \ back' || char(9) || 'tab' || char(1), 7, 40, 1, 0, NULL,
   1700000001000, 1700000002000),
  ('note-2', '', '', '', 0, 0, 0, 0, NULL, 1700000003000, 1700000003000),
  ('note-3', 'Listening: café', '<p>naïve</p>', 'naïve', 1, 5, 0, 1, '/home/learner/audio/café.mp3',
   1700000004000, 1700000005000);
INSERT INTO vocabulary (id, word, normalized_word, translation, definition, part_of_speech,
                        example, pronunciation, audio_url, uk_pronunciation, us_pronunciation,
                        uk_audio_url, us_audio_url, verb_forms, senses, context_sentence,
                        personal_note, source_note_id, status, is_favorite, review_ease,
                        review_interval_days, review_repetitions, due_at, last_reviewed_at,
                        recognition_evidence, recall_evidence, production_evidence, review_lapses,
                        created_at, updated_at) VALUES
  ('word-run', 'run', 'run', 'yugurmoq', 'to move fast on foot', 'verb', 'I run every day.',
   '/rʌn/', 'https://audio.example/run.mp3', '/rʌn/', '/rʌn/', 'https://audio.example/run-uk.mp3',
   'https://audio.example/run-us.mp3', '{"base":"run","past":"ran","pastParticiple":"run"}',
   '[{"partOfSpeech":"verb","definition":"to move fast on foot","translation":"yugurmoq",'
   || '"example":"She runs.","synonyms":["sprint","dash"],"antonyms":["walk"],"cefr":"A1"},'
   || '{"partOfSpeech":null,"definition":"to manage","translation":null,"example":null,'
   || '"synonyms":[],"antonyms":[],"cefr":null}]',
   'We run to the bus.', 'Oʻrganish kerak', 'note-1', 'learning', 1, 2.36, 3, 2, 1700000600000,
   1700000500000, 40, 55, 10, 1, 1700000010000, 1700000020000),
  ('word-walk', 'walk', 'walk', NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
   NULL, NULL, NULL, NULL, 'new', 0, 2.0, 0, 0, NULL, NULL, 0, 0, 0, 0, 1700000030000,
   1700000030000);
INSERT INTO vocabulary_tags (vocabulary_id, tag_id) VALUES
  ('word-run', 'tag-verbs'), ('word-walk', 'tag-sys-new');
INSERT INTO vocabulary_folders (id, name, created_at, updated_at)
  VALUES ('folder-1', 'Harakat', 1700000040000, 1700000041000);
INSERT INTO vocabulary_groups (id, name, folder_id, created_at, updated_at) VALUES
  ('group-1', 'Motion', 'folder-1', 1700000050000, 1700000051000),
  ('group-2', 'Loose ends', NULL, 1700000052000, 1700000052000);
INSERT INTO vocabulary_group_memberships (group_id, vocabulary_id, created_at) VALUES
  ('group-1', 'word-run', 1700000060000), ('group-1', 'word-walk', 1700000060000);
INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days, attempt_id, mode,
                            exercise_type, evaluation, evidence_weight, hint_used, guided, answer,
                            feedback, prompt_version, model, result_json) VALUES
  ('word-run', 1700000500000, 'learned', 3, 'attempt-1', 'practice', 'fillBlank', 'minorIssue',
   -12, 1, 1, 'I runs', 'Use "run" after I.', 'review-v2', 'evaluator-model',
   '{"evaluation":"minorIssue","feedback":"Use \"run\" after I."}'),
  ('word-walk', 1700000400000, 'again', 1, NULL, 'scheduled', NULL, NULL, 0, 0, 0, NULL, NULL,
   NULL, NULL, NULL);
INSERT INTO settings (key, value, updated_at) VALUES
  ('theme', 'dark', 1), ('ui_language', 'uz', 1), ('learner_name', 'Dilnoza', 1),
  ('gemini_api_key', 'GEMINI-SECRET', 1), ('auth_token', 'TOKEN-SECRET', 1);
)sql";

// Any change to the document's layout, key order, number format or escaping fails here, even when
// the file would still read back correctly. The account therefore includes non-ASCII text, quotes,
// backslashes, a control character, nulls and a negative evidence weight.
TEST_F(BackupExport, SmallAccountMatchesTheGoldenFile) {
  with_db([](db::Connection& conn) {
    // The script also sets the creation time of the built-in tags, so no time among the records
    // depends on when the test database was made.
    const auto done = conn.exec(kGoldenAccount);
    // An ASSERT inside a lambda returns from the lambda only. The test itself would carry on after
    // a failure here, and the golden comparison would then fail as well.
    ASSERT_TRUE(done.ok()) << done.error().message;
  });
  // The version is part of the document, so it is pinned to the one in the golden file; otherwise
  // each release would break the comparison.
  app.state()->app_version = "1.0.3";
  // The clock is read on both sides of the command, which gives the range the exported time must
  // fall in.
  const std::int64_t before = now_ms();
  const Json result = ok("backup_export", {{"path", target().string()}});
  const std::int64_t after = now_ms();
  std::string written = read_file(target());
  EXPECT_EQ(result["bytes"], written.size());

  // The export time is the one value the database does not hold.
  const std::string_view marker = "\n  \"exportedAt\": ";
  // The newline and the two spaces in the marker tie the match to the top-level key, so the same
  // word inside a nested record or a text is not taken for it.
  const auto at = written.find(marker);
  ASSERT_NE(at, std::string::npos);
  const auto start = at + marker.size();
  // The number runs up to the next comma, which relies on another key following exportedAt. The
  // same span is later replaced by the fixed time that the golden file holds.
  const auto end = written.find(',', start);
  const std::int64_t exported_at = std::stoll(written.substr(start, end - start));
  EXPECT_GE(exported_at, before);
  EXPECT_LE(exported_at, after);
  written.replace(start, end - start, "1700000999000");

  const std::string golden =
      read_file(fs::path(PAVENDOR_SOURCE_DIR) / "tests" / "data" / "backup_golden.json");
  ASSERT_FALSE(golden.empty());
  if (written != golden) {
    // The first line that differs says more than two whole documents.
    std::size_t line = 1;
    std::size_t i = 0;
    // Stops at the first differing byte, or at the end of the shorter text when one is a prefix of
    // the other. Line counts the newlines passed, starting from 1.
    while (i < written.size() && i < golden.size() && written[i] == golden[i]) {
      if (written[i] == '\n') ++line;
      ++i;
    }
    // Cuts out the line around offset i. With "ab\ncd" against "ab\ncx", i is 4, the newline
    // before it is at 2, and the result is "cd" or "cx". On the last line find() gives npos, and
    // substr() cuts the oversized length down to what is left.
    const auto line_at = [&](const std::string& text) {
      const auto from = text.rfind('\n', i == 0 ? 0 : i - 1);
      const auto begin = from == std::string::npos ? 0 : from + 1;
      return text.substr(begin, text.find('\n', begin) - begin);
    };
    ADD_FAILURE() << "differs from the golden file at line " << line
                  << "\n  written: " << line_at(written) << "\n  golden:  " << line_at(golden);
  }
}

// An account without records must still give a readable file with a valid header, its empty lists
// reading back as empty.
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
  // The spaces and the newline around the path must be stripped before use: the result names the
  // clean path, and the file is read from there.
  const std::string sent = "  " + target().string() + " \n";
  const Json result = ok("backup_export", {{"path", sent}});
  EXPECT_EQ(result["path"], target().string());
  const std::string bytes = read_file(target());
  EXPECT_EQ(result["bytes"], bytes.size());
  // Pins the end of the document: the last value is a list, and no newline follows the closing
  // brace.
  EXPECT_TRUE(bytes.ends_with("]\n}"));
  EXPECT_THAT(bytes, Not(HasSubstr("GEMINI-MARKER-31")));
  EXPECT_THAT(bytes, Not(HasSubstr("TOKEN-MARKER-47")));
  EXPECT_THAT(bytes, Not(HasSubstr("gemini_api_key")));

  const auto file = backup::parse_backup(bytes);
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(result["notes"], file->notes.size());
  EXPECT_EQ(result["vocabulary"], 2);
  EXPECT_EQ(result["tags"], file->tags.size());
  // The whole list is compared, so a further key, secret or not, fails the test as surely as a
  // missing one.
  EXPECT_EQ(file->settings, (db::SettingRows{{"theme", "dark"}, {"zz_unknown", "kept"}}));
  // Both decks may be made in one millisecond, and the order of those is their random ids'.
  ASSERT_EQ(file->groups.size(), 2u);
  // Gives end() for an unknown name, which is why both names are asserted before the results are
  // dereferenced.
  const auto deck = [&](std::string_view name) {
    return std::find_if(file->groups.begin(), file->groups.end(),
                        [&](const auto& group) { return group.name == name; });
  };
  ASSERT_NE(deck("Motion"), file->groups.end());
  ASSERT_NE(deck("Loose"), file->groups.end());
  EXPECT_TRUE(deck("Motion")->folder_id.has_value());
  EXPECT_EQ(deck("Loose")->folder_id, std::nullopt);
  ASSERT_EQ(file->review_history.size(), 1u);
  EXPECT_TRUE(file->review_history[0].hint_used);
  EXPECT_EQ(file->review_history[0].result_json, R"({"a":1})");
  EXPECT_EQ(file->vocabulary[0].word, "walk");  // newest first
  EXPECT_EQ(file->notes[0].audio_path, std::nullopt);

  // What was written reads back into the records the database holds.
  auto db = app.state()->db.lock();
  ASSERT_TRUE(db.ok());
  // Version and export time are taken from the parsed file, so the comparison below can differ
  // only in the records. It covers the fields that have no check of their own above.
  const auto collected = backup::collect_backup(**db, file->app_version, file->exported_at);
  ASSERT_TRUE(collected.ok()) << collected.error().message;
  EXPECT_EQ(*file, *collected);
}

TEST_F(BackupExport, CarriesSixThousandWordsNewestFirst) {
  // Row i gets creation time i, so the newest word is the last one inserted and the export has to
  // reverse the order of insertion.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
      "INSERT INTO vocabulary (id, word, normalized_word, created_at, updated_at) "
      "SELECT printf('w%05d', i), printf('word%05d', i), printf('word%05d', i), i, i FROM n");
  const Json result = ok("backup_export", {{"path", target().string()}});
  EXPECT_EQ(result["vocabulary"], 6000);
  const auto read = backup::read_backup_file(target().string());
  ASSERT_TRUE(read.ok());
  ASSERT_EQ(read->file.vocabulary.size(), 6000u);
  // Index 0 must hold time 6000 and index 5999 time 1. ASSERT stops at the first wrong position
  // instead of reporting thousands.
  for (std::size_t i = 0; i < 6000; ++i) {
    ASSERT_EQ(read->file.vocabulary[i].created_at, static_cast<std::int64_t>(6000 - i)) << i;
  }
}

// Each list is refused once it passes the most a restore reads in one list, before anything is
// written: a file that every restore refuses is no backup. A list of exactly that length is
// written and reads back.
TEST_F(BackupExport, RefusesAListLongerThanARestoreReads) {
  constexpr std::string_view kRows =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {}) ";
  // Puts the numbers 1 to count in a table n and appends the insert that selects from it. Only the
  // prefix goes through fmt, so braces in the insert would not be read as placeholders.
  const auto rows = [&](std::size_t count, std::string_view insert) {
    sql(fmt::format(kRows, count) + std::string(insert));
  };
  // Exactly the limit, which must still pass. These folders stay in the database, and the first
  // case below needs just one more to go over.
  rows(200'000,
       "INSERT INTO vocabulary_folders (id, name, created_at, updated_at) "
       "SELECT 'f' || i, 'f' || i, i, i FROM n");
  const Json whole = ok("backup_export", {{"path", target().string()}});
  const auto read = backup::read_backup_file(target().string());
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->file.folders.size(), 200'000u);
  EXPECT_TRUE(backup::check_backup_header(read->file).ok());
  // This good export is what each refusal below must leave untouched.
  const std::string earlier = read_file(target());
  EXPECT_EQ(whole["bytes"], earlier.size());

  // Enough words and decks to pair into one membership too many.
  rows(448,
       "INSERT INTO vocabulary (id, word, normalized_word, created_at, updated_at) "
       "SELECT 'w' || i, 'w' || i, 'w' || i, i, i FROM n");
  // The product has to reach 200001 pairs: 448 times 448 is 200704, while 447 times 447 is only
  // 199809.
  rows(448,
       "INSERT INTO vocabulary_groups (id, name, created_at, updated_at) "
       "SELECT 'g' || i, 'g' || i, i, i FROM n");
  // Each case runs insert with n counting up to added, expects the message to name entries, then
  // runs cleared so that the next case has just one list over the limit. Where the insert does not
  // read n, added is merely 1. The numbers allow for rows already there: 199997 tags and 4
  // built-in ones, or 199553 decks and the 448 above, both make 200001. The extra decks have ids
  // starting with d, so clearing them keeps the g decks that the membership case pairs with words.
  const struct {
    std::size_t added;
    std::string_view insert;
    std::string_view cleared;
    std::string_view entries;
  } cases[] = {
      {1, "INSERT INTO vocabulary_folders (id, name, created_at, updated_at) SELECT 'x', 'x', 1, 1",
       "DELETE FROM vocabulary_folders", "200001 folders"},
      {200'001, "INSERT INTO notes (id, created_at, updated_at) SELECT 'n' || i, i, i FROM n",
       "DELETE FROM notes", "200001 notes"},
      // The four built-in tags count as well.
      {199'997, "INSERT INTO tags (id, name, created_at) SELECT 't' || i, 't' || i, i FROM n",
       "DELETE FROM tags WHERE is_system = 0", "200001 tags"},
      {199'553,
       "INSERT INTO vocabulary_groups (id, name, created_at, updated_at) "
       "SELECT 'd' || i, 'd' || i, i, i FROM n",
       "DELETE FROM vocabulary_groups WHERE id LIKE 'd%'", "200001 decks"},
      {1,
       "INSERT INTO vocabulary_group_memberships (group_id, vocabulary_id, created_at) "
       "SELECT g.id, w.id, 1 FROM vocabulary_groups AS g, vocabulary AS w LIMIT 200001",
       "DELETE FROM vocabulary_group_memberships", "200001 words in decks"},
      {200'001,
       "INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days) "
       "SELECT 'w1', i, 'learned', 1 FROM n",
       "DELETE FROM review_history", "200001 review answers"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    rows(c.added, c.insert);
    const Json error = rejected("backup_export", {{"path", target().string()}});
    EXPECT_EQ(error["code"], "IO");
    EXPECT_EQ(error["message"],
              fmt::format("File operation failed: that backup would hold {}, more than the 200000 "
                          "a restore can read. Use "
                          "Copy database to keep a full copy instead.",
                          c.entries));
    EXPECT_EQ(read_file(target()), earlier);
    // The refused export left nothing beside the earlier file, not even a partial one.
    EXPECT_EQ(std::distance(fs::directory_iterator(target().parent_path()), {}), 1);
    sql(c.cleared);
  }
}

TEST_F(BackupExport, ReplacesTheFileAndKeepsItWhenTheWriteFails) {
  // A folder as the target is a mistake in the input, hence VALIDATION, and not the IO code that a
  // failed write gives further down.
  const Json error = rejected("backup_export", {{"path", dir.path().string()}});
  EXPECT_EQ(error["code"], "VALIDATION");
  EXPECT_EQ(error["message"], "That is a folder. Choose a file name as well.");

  ok("backup_export", {{"path", target().string()}});
  const std::string first = read_file(target());
  // The added note makes the second document longer, so a file still holding the first one would
  // be noticed.
  ok("notes_create", {{"input", {{"contentHtml", std::string(20'000, 'x')}}}});
  ok("backup_export", {{"path", target().string()}});
  const std::string second = read_file(target());
  EXPECT_GT(second.size(), first.size());

  // A write cut short by the file-size limit, standing in for a full disk.
  ok("notes_create", {{"input", {{"contentHtml", std::string(50'000, 'y')}}}});
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the write
  // fail with an error, which is the path under test.
  const auto old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  // Only the soft limit is lowered, since a process may raise that again up to the hard one. The
  // 1000 spare bytes are far fewer than the 50000 the new note adds, so the write fails partway.
  small.rlim_cur = second.size() + 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const Json failed = rejected("backup_export", {{"path", target().string()}});
  // The limit and the handler apply to the whole process, so both are put back before any check
  // that could end the test, and before later tests write files.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failed["code"], "IO");
  EXPECT_EQ(read_file(target()), second);
}

TEST_F(BackupExport, RefusesADocumentLargerThanARestoreReadsAndKeepsTheEarlierFile) {
  ok("backup_export", {{"path", target().string()}});
  const std::string earlier = read_file(target());
  // A note of 1.2 MB stands in for an account past the 64 MiB a restore reads.
  sql("INSERT INTO notes (id, title, content_html, created_at, updated_at) "
      "VALUES ('big', 'Big', hex(zeroblob(600000)), 1, 1)");
  backup::BackupFile file;
  with_db([&](db::Connection& conn) {
    auto collected = backup::collect_backup(conn, "1.0.3", 5);
    ASSERT_TRUE(collected.ok()) << collected.error().message;
    file = std::move(*collected);
  });

  // The third argument is the limit in bytes, and the message states it in MiB. Called directly,
  // the function gives the bare text, without the "File operation failed:" that the command's
  // message starts with.
  const auto refused = backup::save_backup(file, target(), 1 << 20);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            (AppError{ErrorKind::Io,
                      "that backup would be larger than 1 MiB, the most a restore can read. Use "
                      "Copy database to keep a full copy instead."}));
  EXPECT_EQ(read_file(target()), earlier);
  EXPECT_EQ(std::distance(fs::directory_iterator(target().parent_path()), {}), 1);

  // The limit is the file's size: a document of exactly the limit is written whole.
  const std::string whole = backup::write_backup(file);
  // Both sides of the boundary: at the exact size the text comes back whole, and one byte less
  // gives nullopt rather than a shortened document.
  EXPECT_EQ(backup::write_backup_within(file, whole.size()), whole);
  EXPECT_EQ(backup::write_backup_within(file, whole.size() - 1), std::nullopt);
  const auto saved = backup::save_backup(file, target(), whole.size());
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  EXPECT_EQ(*saved, whole.size());
  EXPECT_EQ(read_file(target()), whole);
}

// A streamed export stops at the limit as soon as the text passes it, or before anything is
// written when the numbers of rows alone prove the document too large; the earlier file stays.
TEST_F(BackupExport, AnExportPastTheLimitIsRefusedAndKeepsTheEarlierFile) {
  // The long note added next makes the document much larger than what its row counts alone prove,
  // which leaves room between the two limits tried below.
  fill();
  ok("notes_create", {{"input", {{"contentHtml", "<p>" + std::string(30'000, 'z') + "</p>"}}}});
  const std::string earlier = "an earlier backup";
  // The earlier file is written here by a plain stream, which does not create folders.
  fs::create_directories(target().parent_path());
  std::ofstream(target(), std::ios::binary) << earlier;
  // Kept outside the target's folder, so that the count of one entry there still holds.
  const fs::path whole_path = dir / "whole.json";
  std::string whole;
  std::uint64_t least = 0;
  with_db([&](db::Connection& conn) {
    // Version and time are fixed, and the cases below pass the same ones, so their output can be
    // compared with this text byte for byte.
    const auto exported = backup::export_backup(conn, "1.0.3", 5, whole_path);
    ASSERT_TRUE(exported.ok()) << exported.error().message;
    whole = read_file(whole_path);
    EXPECT_EQ(exported->bytes, whole.size());
    EXPECT_EQ(exported->counts.notes, 2u);
    const auto rows = backup::least_document_bytes(conn);
    ASSERT_TRUE(rows.ok()) << rows.error().message;
    least = *rows;
  });
  // The estimate from the rows is a true lower bound, and not a loose one.
  EXPECT_LE(least, whole.size());
  EXPECT_GT(least, 2000u);

  // The message counts whole MiB, and this document is far smaller than one, so its limit shows as
  // 0.
  const AppError too_large{ErrorKind::Io,
                           "that backup would be larger than 0 MiB, the most a restore can read. "
                           "Use Copy database to keep a full copy instead."};
  // A folder that does not exist tells the two refusals apart: only a writing that has begun
  // finds that it cannot create its temporary file.
  const fs::path nowhere = dir / "missing" / "backup.json";
  // An empty error means the export must succeed. Of the two cases that have nowhere to write,
  // whole.size() - 1 gets past the row estimate and fails on creating the file, while least - 1 is
  // refused before a file is tried, and so reports the size instead.
  const struct {
    const char* name;
    std::uint64_t limit;
    fs::path path;
    std::optional<AppError> error;
  } cases[] = {
      {"exactly the document", whole.size(), target(), std::nullopt},
      {"one byte less", whole.size() - 1, target(), too_large},
      {"one byte less, nowhere to write", whole.size() - 1, nowhere,
       AppError{ErrorKind::Io, "that file no longer exists"}},
      {"less than the rows take, nowhere to write", least - 1, nowhere, too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for each case, because the successful one replaces the file.
    std::ofstream(target(), std::ios::binary) << earlier;
    with_db([&](db::Connection& conn) {
      const auto exported = backup::export_backup(conn, "1.0.3", 5, c.path, c.limit);
      if (!c.error) {
        ASSERT_TRUE(exported.ok()) << exported.error().message;
        EXPECT_EQ(read_file(c.path), whole);
        // Leaves only the lambda; the checks after with_db still run for this case.
        return;
      }
      ASSERT_FALSE(exported.ok());
      EXPECT_EQ(exported.error(), *c.error);
      EXPECT_EQ(read_file(target()), earlier);
    });
    EXPECT_FALSE(fs::exists(nowhere.parent_path()));
    // No temporary file is left beside the target.
    EXPECT_EQ(std::distance(fs::directory_iterator(target().parent_path()), {}), 1);
  }
}

// The export reads a snapshot taken under the lock and writes the file after releasing it;
// what other commands change meanwhile is not in the document.
TEST_F(BackupExport, AnExportWritesTheStateItsSnapshotHeld) {
  fill();
  // Declared outside the lambda, so the snapshot outlives with_db and can be read after the
  // account has changed.
  std::optional<backup::AccountSnapshot> snapshot;
  with_db([&](db::Connection& conn) {
    auto taken = backup::AccountSnapshot::take(conn);
    ASSERT_TRUE(taken.ok()) << taken.error().message;
    // The outer result carries an error, and the optional inside it says whether a snapshot could
    // be made at all. Both are checked before the double dereference that moves it out.
    ASSERT_TRUE(taken->has_value());
    snapshot = std::move(**taken);
  });
  ASSERT_TRUE(snapshot);
  // One record added and one removed after the snapshot, so reading live data would show in both
  // counts: 2 notes and 1 word instead of 1 and 2.
  ok("notes_create", {{"input", {{"title", "Written later"}}}});
  sql("DELETE FROM vocabulary WHERE word = 'walk'");
  const auto exported =
      backup::export_backup(snapshot->connection(), "1.0.3", 5, dir / "snapshot.json");
  ASSERT_TRUE(exported.ok()) << exported.error().message;
  EXPECT_EQ(exported->counts.notes, 1u);
  EXPECT_EQ(exported->counts.vocabulary, 2u);
  snapshot.reset();
  // The same export through the command takes the current state, in which walk is gone.
  EXPECT_EQ(ok("backup_export", {{"path", target().string()}})["vocabulary"], 1);

  // A database with no file of its own is exported under the lock instead.
  auto memory = db::Connection::open(":memory:");
  ASSERT_TRUE(memory.ok());
  const auto none = backup::AccountSnapshot::take(*memory);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

TEST_F(BackupExport, InspectionMatchesTheExport) {
  fill();
  const Json exported = ok("backup_export", {{"path", target().string()}});
  // Unlike the export, inspection returns the path just as it was sent, trailing space included,
  // although it trims it to find the file.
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
  // The keys are compared in the order they are iterated, so their order in the reply is pinned as
  // well as their names.
  std::vector<std::string> keys;
  for (auto it = summary.begin(); it != summary.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"path", "appVersion", "exportedAt", "notes",
                                            "vocabulary", "tags", "groups", "groupMemberships",
                                            "reviewEntries", "hasSettings", "bytes"}));
}

TEST_F(BackupExport, InspectionFailuresAndTheHeldLock) {
  const fs::path minimal = dir / "minimal.json";
  // The smallest document inspection accepts here: absent lists count as zero, and an empty
  // settings object counts as no settings. The stream is a temporary that closes at the end of the
  // statement, so the file is complete before it is read.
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
  // A path of spaces alone is treated like an empty one, and a folder gets its own message.
  const std::pair<std::string, std::string> failures[] = {
      {"", "no file was chosen"},
      {"  ", "no file was chosen"},
      {dir.path().string(), "that is a folder, not a file"},
  };
  for (const auto& [path, text] : failures) {
    const Json error = rejected("backup_inspect", {{"path", path}});
    EXPECT_EQ(error["code"], "IO") << path;
    EXPECT_EQ(error["message"], "File operation failed: " + text) << path;
  }

  const fs::path large = dir / "large.json";
  {
    // The inner scope closes the stream, so the last buffered bytes are on disk before the command
    // opens the file.
    std::ofstream out(large);
    out << R"({"format":"pavendor.backup","version":4,"appVersion":"x","exportedAt":7,)"
        << R"("reviewHistory":[)";
    // The loop includes both ends, which makes 200001 entries, one more than a list may hold. The
    // comma goes before each entry but the first, so the JSON stays valid and the length is what
    // gets it refused.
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

// A relative path would be read from the folder the program happens to run in: a backup the
// learner never chose, even when one of that name is there.
TEST_F(BackupExport, ARelativePathIsNotRead) {
  fill();
  // Exported by its full path while the working folder is still the old one. The file really
  // exists where the relative names will point, so the refusal cannot come from a missing file.
  ok("backup_export", {{"path", (dir / "found.json").string()}});
  const testing::ScopedWorkingFolder here(dir.path());
  // The second spelling adds a leading space and "./", neither of which may make the path pass as
  // a full one.
  for (const std::string path : {"found.json", " ./found.json"}) {
    // Arguments with a mode go to the import, those without to the inspection; both must refuse
    // with the same code and message.
    for (const Json& args : {Json{{"path", path}}, Json{{"path", path}, {"mode", "merge"}}}) {
      const auto* command = args.contains("mode") ? "backup_import" : "backup_inspect";
      const Json error = rejected(command, args);
      EXPECT_EQ(error["code"], "IO") << command << " '" << path << "'";
      EXPECT_EQ(error["message"], "File operation failed: that is not a full path to a file")
          << command << " '" << path << "'";
    }
  }
}

}  // namespace
}  // namespace pavendor
