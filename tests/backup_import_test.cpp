/*
 * Exercises the import of backup documents against a test database, mostly by running the
 * backup_import command on a file and then checking its reply, the stored rows or a fresh export.
 * Documents are either built in memory as a BackupFile and written out, or exported from data the
 * fixture has filled in. Tests of failing imports take a text snapshot of the tables before the
 * import and expect the same text after it. The reading and restore hooks are global and the
 * temporary triggers outlive a command, so a test removes them before anything later can run into
 * them.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backup/file.hpp"
#include "backup/import.hpp"
#include "backup/reader.hpp"
#include "backup/writer.hpp"
#include "state.hpp"
#include "support/vocabulary_fixture.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;
using backup::BackupFile;
using pavendor::testing::read_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Builds a note whose HTML is its text inside one paragraph, so the HTML is 7 bytes longer than
// the text: 3 for the opening tag and 4 for the closing one. The size checks on the large note
// rely on that difference.
db::Note note(std::string id, std::string title, std::string text = "some words here") {
  db::Note out;
  out.id = std::move(id);
  out.title = std::move(title);
  // The HTML has to be put together before the text is moved into content_text on the next line;
  // the other way round it would wrap a moved-from string.
  out.content_html = "<p>" + text + "</p>";
  out.content_text = std::move(text);
  out.word_count = 999;  // never trusted
  out.created_at = 10;
  out.updated_at = 20;
  return out;
}

// Fills in the id, the word and two times. The normalized form is left unset, so tests of spelling
// differences depend on the import working it out from the word itself.
db::VocabularyItem word(std::string id, std::string text) {
  db::VocabularyItem out;
  out.id = std::move(id);
  out.word = std::move(text);
  out.created_at = 100;
  out.updated_at = 200;
  return out;
}

// The color and time are fixed values; tests vary the id and the name, which are what decide
// whether a tag is linked to an existing one.
db::Tag tag(std::string id, std::string name) {
  db::Tag out;
  out.id = std::move(id);
  out.name = std::move(name);
  out.color = "#123456";
  out.created_at = 5;
  return out;
}

// Sets no attempt id, so the entry is recognized by its word, its time of 50 and its outcome.
// Tests that need a held row to match it insert one with the same 50 and 'learned'.
backup::ReviewHistoryEntry review(std::string vocabulary_id, std::string outcome = "learned") {
  backup::ReviewHistoryEntry out;
  out.vocabulary_id = std::move(vocabulary_id);
  out.reviewed_at = 50;
  out.outcome = std::move(outcome);
  out.interval_days = 3;
  return out;
}

// Gathers the steps the tests share: filling an account, turning a BackupFile into a file,
// importing through the command, and reducing the result to text that can be compared. Comparing
// whole texts means that a column a test does not name still counts.
class BackupImport : public pavendor::testing::VocabularyCommands {
 protected:
  // Notes, words with every stored field, tags, a folder with a group, memberships, review
  // history with and without attempt ids, and settings.
  void fill() {
    // The note's id comes from the command's reply and is kept because the word saved below names
    // this note as its source.
    const std::string note_id =
        ok("notes_create",
           {{"input", {{"title", "First"}, {"contentHtml", "<p>one two</p>"}}}})["id"]
            .get<std::string>();
    ok("notes_create", {{"input", {{"title", "Second"}, {"contentHtml", "<p>three</p>"}}}});
    const std::string run =
        save("run", {{"translation", "yugurmoq"},
                     {"ukPronunciation", "/rʌn/"},
                     {"usPronunciation", "/rən/"},
                     {"ukAudioUrl", "https://audio.test/uk.mp3"},
                     {"usAudioUrl", "https://audio.test/us.mp3"},
                     {"verbForms", {{"base", "run"}, {"past", "ran"}, {"pastParticiple", "run"}}},
                     {"senses", {{{"definition", "to move fast"}, {"translation", "yugurmoq"}}}},
                     {"sourceNoteId", note_id},
                     {"tags", {"Motion", "important"}}});
    const std::string walk = save("walk", {{"status", "learning"}});
    const std::string group_id = group("Verbs");
    group("Loose");
    ok("groups_add_words", {{"groupId", group_id}, {"wordIds", {run, walk}}});
    const std::string folder = ok("folders_create", {{"name", "Shelf"}})["id"].get<std::string>();
    // Puts the first group on the shelf by a direct update and leaves "Loose" without a folder, so
    // an export of this data holds both kinds of group.
    sql("UPDATE vocabulary_groups SET folder_id = ? WHERE id = ?", folder, group_id);
    // The stored text is 5015 characters: 5000 from the run of letters, 13 before it and 2 after
    // it. The replace test expects more than 5000 back, which a cut at that length would fail.
    const std::string long_result = R"({"feedback":")" + std::string(5000, 'r') + R"("})";
    // The numbered parameters let one bound value serve two rows: ?1 is "run" for attempt-1 and
    // for the entry without an attempt id, and ?3 is "walk". The three rows therefore cover both
    // ways of recognizing a repeated review.
    sql("INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days, mode, "
        "attempt_id, exercise_type, evaluation, hint_used, result_json) VALUES "
        "(?1, 5, 'learned', 3, 'practice', 'attempt-1', 'recognition', 'correct', 1, ?2), "
        "(?1, 6, 'again', 1, 'scheduled', NULL, NULL, NULL, 0, NULL), "
        "(?3, 7, 'difficult', 0, 'scheduled', 'attempt-2', NULL, 'incorrect', 0, NULL)",
        run, long_result, walk);
    // The active group setting holds the id of a real group, so restoring it exercises the link
    // between a setting and a group as well as plain values such as the theme.
    sql("INSERT INTO settings (key, value, updated_at) VALUES ('theme', 'dark', 1), "
        "('active_vocabulary_group_id', ?1, 1), ('remember_vocabulary_group', 'true', 1)",
        group_id);
  }

  // Calls that leave the name out share in.json, so each of them overwrites the document written
  // before it.
  fs::path write(const BackupFile& file, std::string_view name = "in.json") {
    const fs::path path = dir / std::string(name);
    // The stream is a temporary that closes at the end of this statement, so the whole document is
    // in the file before its path is returned.
    std::ofstream(path, std::ios::binary) << backup::write_backup(file);
    return path;
  }

  // Goes through the export command and reads the file back, so what is compared is the written
  // document and not an in-memory copy.
  std::string export_text(std::string_view name) {
    const fs::path path = dir / std::string(name);
    ok("backup_export", {{"path", path.string()}});
    return read_file(path);
  }

  Json import(const fs::path& path, std::string_view mode) {
    return ok("backup_import", {{"path", path.string()}, {"mode", mode}});
  }

  // Writes the document to in.json and hands its path to the overload above. The mode defaults to
  // a merge, which is what the edge cases run.
  Json import(const BackupFile& file, std::string_view mode = "merge") {
    return import(write(file), mode);
  }

  // Every row of the tables an import writes, as one comparable text.
  std::string snapshot() {
    // Each query has an ORDER BY, so two snapshots of equal rows give equal text whatever order
    // the rows were inserted in. For settings only the key and value are taken, so a changed
    // updated_at there does not count as a difference.
    std::string out;
    with_db([&](db::Connection& conn) {
      for (const char* sql :
           {"SELECT * FROM notes ORDER BY id", "SELECT * FROM vocabulary ORDER BY id",
            "SELECT * FROM tags ORDER BY id", "SELECT * FROM vocabulary_tags ORDER BY 1, 2",
            "SELECT * FROM vocabulary_folders ORDER BY id",
            "SELECT * FROM vocabulary_groups ORDER BY id",
            "SELECT * FROM vocabulary_group_memberships ORDER BY 1, 2",
            "SELECT * FROM review_history ORDER BY id",
            "SELECT key, value FROM settings ORDER BY key",
            // The indexes an import drops while it fills a table come back.
            "SELECT type, name, sql FROM sqlite_schema ORDER BY name"}) {
        auto stmt = conn.prepare(sql);
        // ASSERT_TRUE needs a function that returns void, which this lambda is and snapshot itself
        // is not. A failure here leaves only the lambda, and snapshot returns the text gathered so
        // far.
        ASSERT_TRUE(stmt.ok());
        while (*stmt->step()) {
          for (int i = 0; i < stmt->column_count(); ++i) {
            // A null column is written as the word NULL and an empty one as nothing before the
            // bar, so a value that turns from null to empty changes the snapshot.
            out += stmt->column_text_opt(i).value_or("NULL") + "|";
          }
          out += "\n";
        }
      }
    });
    return out;
  }

  // Parses the document, sets its export time to 0 and writes it again, so that two exports made
  // at different moments can be compared as whole texts.
  static std::string without_exported_at(const std::string& text) {
    auto file = backup::parse_backup(text);
    // The function returns a string, so a fatal assertion cannot be used here. The failure is
    // recorded and the check below returns early, before the parsed file is dereferenced.
    EXPECT_TRUE(file.ok());
    if (!file.ok()) return {};
    file->exported_at = 0;
    return backup::write_backup(*file);
  }
};

// Reviews without an attempt id (a learner's own grades, older data) are told by their word,
// time and outcome: restoring the same backup again adds none of them.
TEST_F(BackupImport, MergingIntoItsOwnSourceAddsNothing) {
  // The account is both the source and the target, so each record in the file already has its
  // counterpart in the tables.
  fill();
  const fs::path path = dir / "self.json";
  ok("backup_export", {{"path", path.string()}});
  // Taken after the fill, so the later comparison shows that no tag was added without fixing how
  // many there are.
  const std::int64_t tags = count("SELECT COUNT(*) FROM tags");

  const Json result = import(path, "merge");
  EXPECT_EQ(result["mode"], "merge");
  EXPECT_EQ(result["notesImported"], 0);
  EXPECT_EQ(result["notesSkipped"], 2);
  EXPECT_EQ(result["vocabularyImported"], 0);
  EXPECT_EQ(result["vocabularySkipped"], 2);
  for (const char* key :
       {"tagsImported", "foldersImported", "groupsImported", "groupMembershipsImported"}) {
    EXPECT_EQ(result[key], 0) << key;
  }
  EXPECT_EQ(result["reviewEntriesImported"], 0);
  EXPECT_EQ(result["settingsRestored"], true);
  // One warning for each of the three reviews in the filled account: two are found by their
  // attempt ids and the third by its word, time and outcome.
  EXPECT_EQ(result["warnings"],
            Json({"Skipped a duplicate review attempt.", "Skipped a duplicate review attempt.",
                  "Skipped a duplicate review attempt."}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM review_history"), 3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM review_history WHERE attempt_id IS NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), tags);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_group_memberships"), 2);

  // Checks the order of the members in the reply as well as their names. The order expected below
  // is not alphabetical, so this also relies on Json keeping members as they were inserted.
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("mode", "notesImported", "notesSkipped", "vocabularyImported",
                                "vocabularySkipped", "tagsImported", "foldersImported",
                                "groupsImported", "groupMembershipsImported",
                                "reviewEntriesImported", "settingsRestored", "warnings"));
}

TEST_F(BackupImport, ReplaceRestoresTheExportedDocumentExactly) {
  fill();
  const std::string first = export_text("first.json");
  // Things the backup does not hold, and changes to what it does.
  ok("notes_create", {{"input", {{"title", "Later"}}}});
  // This word and the records around it are not in first.json, so the replace has to delete them
  // for the second export to equal the first.
  save("later");
  group("Later group");
  ok("folders_create", {{"name", "Later folder"}});
  ok("tags_create", {{"name", "Later tag"}});
  // Damages values the backup does hold. A replace that kept rows whose ids were already present
  // would leave these changes behind and the final comparison would fail.
  sql("UPDATE vocabulary SET translation = 'changed', uk_pronunciation = NULL, verb_forms = NULL");
  sql("DELETE FROM review_history WHERE attempt_id = 'attempt-2'");

  // Entries with a null sql are the indexes SQLite makes by itself for keys; they have no
  // statement to compare and are left out. The list is ordered by name because dropped and rebuilt
  // indexes may come back in another position.
  const auto schema = [&] {
    return text(
        "SELECT group_concat(name || ':' || sql, char(10)) FROM "
        "(SELECT name, sql FROM sqlite_schema WHERE sql IS NOT NULL ORDER BY name)");
  };
  const auto schema_before = schema();
  const Json result = import(dir / "first.json", "replace");
  EXPECT_EQ(schema(), schema_before);
  // The counts cover the records of the file, not the difference from the account: both notes are
  // counted as imported although they were still present before the replace.
  EXPECT_EQ(result["notesImported"], 2);
  EXPECT_EQ(result["vocabularyImported"], 2);
  EXPECT_EQ(result["groupsImported"], 2);
  EXPECT_EQ(result["foldersImported"], 1);
  EXPECT_EQ(result["groupMembershipsImported"], 2);
  EXPECT_EQ(result["reviewEntriesImported"], 3);
  EXPECT_EQ(result["warnings"], Json::array());

  // The strongest check of the test: exporting the restored account has to give the first document
  // again, apart from the export time.
  EXPECT_EQ(without_exported_at(export_text("second.json")), without_exported_at(first));
  EXPECT_GT(count("SELECT length(result_json) FROM review_history WHERE attempt_id = 'attempt-1'"),
            5000);
  // The four system tags must be there once each after the replace; losing them or adding second
  // copies would change this count.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE is_system = 1"), 4);
}

// Each case: a document built on a fresh database, and what the import must leave.
struct EdgeCase {
  // The name goes into the failure trace, since one test body runs the whole table.
  const char* name;
  // May also insert rows into the database, which then play the part of what the account held
  // before the import.
  std::function<void(BackupFile&)> prepare;
  // Receives the reply of the import and also looks at the tables, which still hold the result
  // because the cleaning happens at the start of the next case.
  std::function<void(const Json&)> check;
};

// Runs each document as a merge into an emptied account. The cases share one database and one
// connection, so whatever a case leaves outside the tables cleaned below it has to remove itself.
TEST_F(BackupImport, EdgeCases) {
  const std::vector<EdgeCase> cases = {
      {"tag differing only in letter case links to the existing tag",
       [this](BackupFile& f) {
         // The existing tag is 'Travel' and the backup has "  tRAVEL " under another id. Trimmed
         // and compared without regard to case they are one tag, so the import keeps 'mine' and
         // adds nothing.
         sql("INSERT INTO tags (id, name, created_at) VALUES ('mine', 'Travel', 1)");
         f.tags = {tag("theirs", "  tRAVEL ")};
         f.vocabulary = {word("w1", "trip")};
         // The word refers to the backup's tag id, which is never stored. Its link has to be
         // translated to 'mine', or it would point at a tag that does not exist.
         f.vocabulary[0].tags = {tag("theirs", "tRAVEL")};
       },
       [this](const Json& r) {
         EXPECT_EQ(r["tagsImported"], 0);
         EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE id = 'theirs'"), 0);
         EXPECT_EQ(text("SELECT tag_id FROM vocabulary_tags WHERE vocabulary_id = 'w1'"), "mine");
       }},
      {"group whose folder is nowhere is restored loose",
       [](BackupFile& f) {
         // Checks three repairs at once: the blanks around the ids are trimmed, the runs of blanks
         // in the name become single ones, and the two zero times are replaced. The folder id
         // matches nothing in the file or the account.
         f.groups = {{" g1 ", "  Irregular   verbs ", " lost-folder ", 0, 0}};
       },
       [this](const Json& r) {
         EXPECT_EQ(r["groupsImported"], 1);
         EXPECT_EQ(r["warnings"],
                   Json({"The group \"Irregular verbs\" was restored without its folder."}));
         // The condition created_at > 1 tells that the zero was replaced by a time, and the
         // equality that both times were given the same one.
         EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_groups WHERE id = 'g1' AND "
                         "name = 'Irregular verbs' AND folder_id IS NULL AND created_at > 1 "
                         "AND updated_at = created_at"),
                   1);
       }},
      {"words that normalize alike become one",
       [](BackupFile& f) {
         f.groups = {{"g", "Group", std::nullopt, 1, 1}};
         f.vocabulary = {word("a", "Apple"), word("b", "apple  ")};
         // Both entries mean the same pair once "b" has been mapped to "a". The first one is
         // stored and the second adds nothing, so the time kept is 3 and not 4.
         f.group_memberships = {{"g", "b", 3}, {"g", "a", 4}};
         // The review names the word that was skipped. It has to follow the mapping to "a",
         // otherwise the history of the second spelling would be lost.
         f.review_history = {review("b")};
       },
       [this](const Json& r) {
         EXPECT_EQ(r["vocabularyImported"], 1);
         EXPECT_EQ(r["vocabularySkipped"], 1);
         EXPECT_EQ(r["groupMembershipsImported"], 1);
         EXPECT_EQ(r["reviewEntriesImported"], 1);
         EXPECT_EQ(count("SELECT created_at FROM vocabulary_group_memberships "
                         "WHERE vocabulary_id = 'a'"),
                   3);
         EXPECT_EQ(text("SELECT vocabulary_id FROM review_history"), "a");
       }},
      {"a word spaced otherwise is the saved word, and a new one is stored as saving spaces it",
       [this](BackupFile& f) {
         sql("INSERT INTO vocabulary (id, word, normalized_word, translation, created_at, "
             "updated_at) VALUES ('mine', 'ice cream', 'ice cream', 'muzqaymoq', 1, 1)");
         // "ICE \t cream" becomes "ice cream", which the account already has. In the other word
         // the no-break space and the two blanks after it become one blank, and the outer blanks
         // go, giving "bus stop".
         f.vocabulary = {word("theirs", "ICE \t cream"), word("new", " bus\u00a0  stop ")};
       },
       [this](const Json& r) {
         EXPECT_EQ(r["vocabularyImported"], 1);
         EXPECT_EQ(r["vocabularySkipped"], 1);
         EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary WHERE id = 'theirs'"), 0);
         EXPECT_EQ(text("SELECT word || '|' || normalized_word FROM vocabulary WHERE id = 'new'"),
                   "bus stop|bus stop");
       }},
      {"version 2 leaves the active group alone",
       [this](BackupFile& f) {
         sql("INSERT INTO settings (key, value, updated_at) VALUES "
             "('active_vocabulary_group_id', 'kept', 1)");
         // For a version 2 document the two settings about the active group are passed over even
         // though the file holds them and the group itself is restored.
         f.version = 2;
         f.groups = {{"g", "Group", std::nullopt, 1, 1}};
         f.settings = {{"active_vocabulary_group_id", "g"}, {"remember_vocabulary_group", "true"}};
       },
       [this](const Json& r) {
         // The reply still says that settings were restored, although neither of the two was
         // written.
         EXPECT_EQ(r["settingsRestored"], true);
         EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'active_vocabulary_group_id'"),
                   "kept");
         EXPECT_EQ(count("SELECT COUNT(*) FROM settings WHERE key = 'remember_vocabulary_group'"),
                   0);
       }},
      {"version 4 maps the active group to the existing one",
       [this](BackupFile& f) {
         sql("INSERT INTO vocabulary_groups (id, name, created_at, updated_at) "
             "VALUES ('local', 'Group', 1, 1)");
         // "GROUP" matches the existing 'Group', so the backup's id "g" gets no row of its own.
         // The setting that names "g" must be rewritten to 'local', or the active group would be
         // one that does not exist.
         f.groups = {{"g", "GROUP", std::nullopt, 1, 1}};
         f.settings = {{"active_vocabulary_group_id", "g"}};
       },
       [this](const Json&) {
         EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'active_vocabulary_group_id'"),
                   "local");
       }},
      {"sixty bad tags give fifty warnings and one more",
       [](BackupFile& f) {
         // The names are one blank each and trim to nothing, so each of the sixty tags gives a
         // warning.
         for (int i = 0; i < 60; ++i) f.tags.push_back(tag("t" + std::to_string(i), " "));
       },
       [](const Json& r) {
         // Index 49 is the fiftieth and last detailed warning, and index 50 the single line that
         // stands for the remaining ten. The size is asserted first because the lines below read
         // those positions.
         ASSERT_EQ(r["warnings"].size(), 51u);
         EXPECT_EQ(r["warnings"][49], "Skipped a tag with no name.");
         EXPECT_EQ(r["warnings"][50], "More problems were found and skipped.");
       }},
      {"review texts are trimmed, cut and checked",
       [](BackupFile& f) {
         f.vocabulary = {word("w", "word")};
         auto long_attempt = review("w");
         // One character over what an attempt id may have. The id is dropped and the review is
         // kept, which is why the check looks for a row with a null attempt id.
         long_attempt.attempt_id = std::string(129, 'a');
         // Trimming and cutting both apply: the outer blanks go, and the 4100 characters left are
         // cut to 4000. The feedback below is nothing but blanks and is stored as null.
         long_attempt.answer = "  " + std::string(4100, 'x') + " ";
         long_attempt.feedback = "   ";
         // Out-of-range numbers are clamped and not refused: 900 days become 365, and the weight
         // of -400 below becomes -100.
         long_attempt.interval_days = 900;
         long_attempt.evidence_weight = -400;
         auto bad_mode = review("w");
         bad_mode.mode = "cram";
         auto bad_type = review("w");
         // Differs from the accepted 'recognition' in its first letter only, so the values are
         // compared with regard to case.
         bad_type.exercise_type = "Recognition";
         auto bad_evaluation = review("w");
         bad_evaluation.evaluation = "great";
         // Of the six entries one is imported and four give a warning each. The last names a word
         // that is not in the file and is passed over without a warning.
         f.review_history = {long_attempt, review("w", "won"), bad_mode,
                             bad_type,     bad_evaluation,     review("nobody")};
       },
       [this](const Json& r) {
         EXPECT_EQ(r["reviewEntriesImported"], 1);
         EXPECT_EQ(r["warnings"], Json({"Ignored an unknown review outcome \"won\".",
                                        "Ignored an unknown review mode \"cram\".",
                                        "Ignored an unknown exercise type \"Recognition\".",
                                        "Ignored an unknown review evaluation \"great\"."}));
         EXPECT_EQ(count("SELECT COUNT(*) FROM review_history WHERE attempt_id IS NULL AND "
                         "length(answer) = 4000 AND feedback IS NULL AND interval_days = 365 "
                         "AND evidence_weight = -100 AND mode = 'scheduled'"),
                   1);
       }},
      {"a word keeps its source note only when the note is there",
       [this](BackupFile& f) {
         add_note("local-note", "Local", "text");
         f.notes = {note("backup-note", "From backup")};
         // The three words cover a source note that is nowhere, one that comes in the same file
         // and one that only the account has. The first loses its reference and the other two keep
         // theirs.
         f.vocabulary = {word("w1", "one"), word("w2", "two"), word("w3", "three")};
         f.vocabulary[0].source_note_id = "missing";
         f.vocabulary[1].source_note_id = "backup-note";
         f.vocabulary[2].source_note_id = "local-note";
       },
       [this](const Json&) {
         EXPECT_EQ(text("SELECT source_note_id FROM vocabulary WHERE id = 'w1'"), std::nullopt);
         EXPECT_EQ(text("SELECT source_note_id FROM vocabulary WHERE id = 'w2'"), "backup-note");
         EXPECT_EQ(text("SELECT source_note_id FROM vocabulary WHERE id = 'w3'"), "local-note");
       }},
      {"notes: blank, repeated, present; counts recomputed, times defaulted",
       [this](BackupFile& f) {
         add_note("present", "Mine", "mine");
         // The text "two words" gives a word count of 2 and a character count of 9. The helper had
         // set 999 words, so a count copied from the file would be noticed.
         auto timeless = note("n1", "New", "two words");
         timeless.created_at = 0;
         timeless.updated_at = -5;
         // The four notes end as one import and three skips. The blank id and the second "n1" give
         // warnings, while the note the account already has is skipped in silence.
         f.notes = {note("  ", "Blank"), timeless, note("n1", "Again"), note("present", "Theirs")};
       },
       [this](const Json& r) {
         EXPECT_EQ(r["notesImported"], 1);
         EXPECT_EQ(r["notesSkipped"], 3);
         EXPECT_EQ(r["warnings"],
                   Json({"Skipped a note with no id.", "The backup lists note n1 twice."}));
         EXPECT_EQ(count("SELECT COUNT(*) FROM notes WHERE id = 'n1' AND word_count = 2 AND "
                         "char_count = 9 AND created_at > 1 AND updated_at = created_at"),
                   1);
         EXPECT_EQ(text("SELECT title FROM notes WHERE id = 'present'"), "Mine");
       }},
      {"word values are clamped; existing words stay as they are",
       [this](BackupFile& f) {
         save("kept", {{"translation", "local"}});
         auto wild = word("w", "  wild ");
         // Above the upper end, so it is stored as 3.0. The negative interval, repetitions and
         // lapses become 0, and the evidence of 500 becomes 100.
         wild.review_ease = 9;
         wild.review_interval_days = -3;
         wild.review_repetitions = -1;
         wild.recall_evidence = 500;
         wild.review_lapses = -2;
         auto kept = word("other-id", "Kept");
         kept.translation = "theirs";
         // Three of the four are skipped. "Kept" is the saved word in another case and gives no
         // warning; the entry with an empty id and the one whose word is only dots are both
         // reported as having no word.
         f.vocabulary = {wild, kept, word("", "x"), word("z", "  ...  ")};
       },
       [this](const Json& r) {
         EXPECT_EQ(r["vocabularyImported"], 1);
         EXPECT_EQ(r["vocabularySkipped"], 3);
         EXPECT_EQ(r["warnings"], Json({"Skipped a vocabulary entry with no word.",
                                        "Skipped a vocabulary entry with no word."}));
         EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary WHERE id = 'w' AND word = 'wild' AND "
                         "review_ease = 3.0 AND review_interval_days = 0 AND "
                         "review_repetitions = 0 AND recall_evidence = 100 AND "
                         "review_lapses = 0"),
                   1);
         // The account's translation wins over the backup's: a merge adds missing words and does
         // not update those it finds.
         EXPECT_EQ(text("SELECT translation FROM vocabulary WHERE word = 'kept'"), "local");
       }},
      {"a record whose own insert fails is skipped and the rest is kept",
       [this](BackupFile& f) {
         // RAISE(ABORT) undoes the failing statement and leaves the transaction open, so the
         // import can go on with the next record. Trimming the title in the condition makes the
         // trigger fire whether or not the import has trimmed it already.
         sql("CREATE TEMP TRIGGER refuse_note BEFORE INSERT ON notes "
             "WHEN trim(NEW.title) = 'Refused' BEGIN SELECT RAISE(ABORT, 'refused'); END");
         f.notes = {note("n1", "  Refused "), note("n2", "Fine")};
         // The same id with blanks around it passes the presence test, then clashes.
         f.vocabulary = {word(" w ", "first"), word(" w ", "second"), word("w3", "third")};
         // The tag hangs on the word that fails. No link to it may remain afterwards, which would
         // be the case if the record were undone only in part.
         f.vocabulary[1].tags = {tag("t", "Tag")};
         f.tags = {tag("t", "Tag")};
       },
       [this](const Json& r) {
         // The trigger belongs to the connection and is not touched by the cleaning between cases,
         // so it has to be dropped here or it would still be there for the cases that follow.
         sql("DROP TRIGGER temp.refuse_note");
         EXPECT_EQ(r["notesImported"], 1);
         EXPECT_EQ(r["notesSkipped"], 1);
         EXPECT_EQ(r["vocabularyImported"], 2);
         EXPECT_EQ(r["vocabularySkipped"], 1);
         EXPECT_EQ(r["warnings"], Json({"Could not restore the note \"Refused\".",
                                        "Could not restore the word \"second\"."}));
         EXPECT_EQ(count("SELECT COUNT(*) FROM notes"), 1);
         EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 2);
         EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_tags WHERE tag_id = 't'"), 0);
       }},
      {"empty settings are not restored", [](BackupFile&) {},
       [](const Json& r) { EXPECT_EQ(r["settingsRestored"], false); }},
      {"only an unknown setting is restored as nothing",
       [](BackupFile& f) {
         f.settings = {{"zz_unknown", "x"}};
       },
       [this](const Json& r) {
         EXPECT_EQ(r["settingsRestored"], true);
         EXPECT_EQ(count("SELECT COUNT(*) FROM settings"), 0);
       }},
      {"memberships of unknown groups and words, and repeats",
       [](BackupFile& f) {
         f.groups = {{"g", "Group", std::nullopt, 1, 1}};
         f.vocabulary = {word("w", "word")};
         // In order: an unknown group, an unknown word, a good pair with a time of 0, and the same
         // pair again. The first two give warnings, the third is stored, and the repeat is dropped
         // in silence.
         f.group_memberships = {{"nope", "w", 1}, {"g", "nope", 1}, {"g", "w", 0}, {"g", "w", 9}};
       },
       [this](const Json& r) {
         EXPECT_EQ(r["groupMembershipsImported"], 1);
         EXPECT_EQ(r["warnings"], Json({"Skipped a membership for an unknown vocabulary group.",
                                        "Skipped a membership for an unknown vocabulary word."}));
         // A stored time above 1 shows that the 0 from the file was not taken over.
         EXPECT_GT(count("SELECT created_at FROM vocabulary_group_memberships"), 1);
       }},
      {"a review without an attempt id matches each held row of its word, time and outcome once",
       [this](BackupFile& f) {
         sql("INSERT INTO vocabulary (id, word, normalized_word, translation, created_at, "
             "updated_at) VALUES ('mine', 'word', 'word', 'soz', 1, 1)");
         // The first held row has no attempt id and can be matched by its word, time and outcome.
         // The second has one, so a review at time 70 without an id must not be taken for it.
         sql("INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days, "
             "attempt_id) VALUES ('mine', 50, 'learned', 3, NULL), "
             "('mine', 70, 'learned', 3, 'graded-with-attempt')");
         f.vocabulary = {word("w", "Word")};
         auto other_time = review("w");
         other_time.reviewed_at = 51;
         auto beside_attempt = review("w");
         beside_attempt.reviewed_at = 70;
         auto long_attempt = review("w");
         // This id is too long to keep, so the entry ends up with the same word, time and outcome
         // as the first one. The held row has already been used up by that first match, and this
         // entry is therefore stored.
         long_attempt.attempt_id = std::string(129, 'a');
         // The held row; one alike whose id is too long to keep, a second review; and reviews
         // that differ.
         f.review_history = {review("w"), long_attempt, review("w", "again"), other_time,
                             beside_attempt};
       },
       [this](const Json& r) {
         // Five entries less the one that matches the held row. With the two rows that were there
         // before, the table ends with 6.
         EXPECT_EQ(r["reviewEntriesImported"], 4);
         EXPECT_EQ(r["warnings"], Json({"Skipped a duplicate review attempt."}));
         // The two are the held row and the review whose attempt id was dropped.
         EXPECT_EQ(count("SELECT COUNT(*) FROM review_history WHERE vocabulary_id = 'mine' AND "
                         "reviewed_at = 50 AND outcome = 'learned'"),
                   2);
         EXPECT_EQ(count("SELECT COUNT(*) FROM review_history"), 6);
       }},
  };
  // The order within the loop matters: clean, prepare, import, check. A case may insert rows while
  // preparing, so cleaning any later would remove them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_db([](db::Connection& conn) {
      // Review history, tag links and memberships are not named here, yet the cases count them
      // from zero, so they have to go along with the words and groups being deleted. System tags
      // stay, as they do for an account.
      ASSERT_TRUE(conn.exec("DELETE FROM vocabulary; DELETE FROM notes; "
                            "DELETE FROM tags WHERE is_system = 0; DELETE FROM vocabulary_groups; "
                            "DELETE FROM vocabulary_folders; DELETE FROM settings")
                      .ok());
    });
    BackupFile file;
    file.app_version = "test";
    c.prepare(file);
    const Json result = import(file);
    c.check(result);
  }
}

// A backup may hold notes the notes store would refuse. Each must be restored with all of its
// text and still take every later save: a title over the limit is cut to it (at a character,
// never inside one), and a body over the size limit is kept and does not block a change of
// anything else.
TEST_F(BackupImport, RestoredNotesOverTheStoreLimitsStayEditable) {
  // The repeated unit is three characters of 1, 2 and 4 bytes. Repeated 200 times it gives 600
  // characters, and the limit of 300 falls after 100 repeats. Counting bytes or UTF-16 units would
  // put the cut elsewhere.
  const std::string long_title = pavendor::testing::repeat("a\xD0\xB6\xF0\x9F\x98\x80", 200);
  const std::string cut_title = pavendor::testing::repeat("a\xD0\xB6\xF0\x9F\x98\x80", 100);
  // Exactly 300 characters but 600 bytes, so it must come through whole and without a warning.
  const std::string full_title = pavendor::testing::repeat("\xD0\xB6", 300);
  // The text alone is as long as the HTML may be; the paragraph tags around it take the body 7
  // bytes over the limit.
  const std::string big_text(db::kMaxNoteHtmlBytes, 'w');
  BackupFile file;
  file.app_version = "test";
  file.notes = {note("long", long_title), note("full", full_title), note("big", "Big", big_text)};
  const Json result = import(file);
  EXPECT_EQ(result["notesImported"], 3);
  // The one warning is for the long title, quoted by its first 60 characters, which are 20 repeats
  // of the unit. The oversized body is kept without a warning.
  EXPECT_EQ(result["warnings"],
            Json({fmt::format("The title of the note \"{}\" was cut to 300 characters.",
                              pavendor::testing::repeat("a\xD0\xB6\xF0\x9F\x98\x80", 20))}));
  EXPECT_EQ(text("SELECT title FROM notes WHERE id = 'long'"), cut_title);
  EXPECT_EQ(text("SELECT title FROM notes WHERE id = 'full'"), full_title);
  EXPECT_EQ(text("SELECT content_text FROM notes WHERE id = 'long'"), "some words here");
  // The cast makes length count bytes; on a text value SQLite would count characters.
  EXPECT_EQ(count("SELECT length(CAST(content_html AS BLOB)) FROM notes WHERE id = 'big'"),
            static_cast<std::int64_t>(big_text.size() + 7));

  for (const char* id : {"long", "full", "big"}) {
    SCOPED_TRACE(id);
    // Neither patch holds the body, so the size of the stored one must not matter. The second
    // patch leaves the favorite flag out, and finding it still true shows that the first was
    // saved.
    for (const Json& patch : {Json{{"isFavorite", true}}, Json{{"title", "Renamed"}}}) {
      const Json updated = ok("notes_update", {{"id", id}, {"patch", patch}});
      EXPECT_EQ(updated["isFavorite"], true);
    }
  }
  // Only a body that grows past the limit is refused; one brought under it is taken.
  EXPECT_EQ(
      rejected("notes_save",
               {{"id", "big"}, {"patch", {{"contentHtml", "<p>" + big_text + "!</p>"}}}})["code"],
      "VALIDATION");
  // The refused body was one byte longer than the stored one. The length is read again to show
  // that the refusal left the old body in place.
  EXPECT_EQ(count("SELECT length(CAST(content_html AS BLOB)) FROM notes WHERE id = 'big'"),
            static_cast<std::int64_t>(big_text.size() + 7));
  const Json saved =
      ok("notes_save", {{"id", "big"}, {"patch", {{"contentHtml", "<p>short</p>"}}}});
  EXPECT_EQ(saved["note"]["contentText"], "short");
}

// The document with its top-level members in the reverse of the writer's order.
std::string reversed_members(const std::string& text) {
  // Relies on Json keeping members in the order they were inserted, both when parsing and when
  // writing. Only the outermost members change places; the entries inside each list keep their
  // order.
  const Json document = Json::parse(text);
  Json out = Json::object();
  std::vector<std::pair<std::string, Json>> members;
  for (auto it = document.begin(); it != document.end(); ++it) members.emplace_back(it.key(), *it);
  for (auto it = members.rbegin(); it != members.rend(); ++it) out[it->first] = it->second;
  return out.dump(1);
}

// Lists may come in any order: each is restored in its place among the others, words after
// the notes they name, memberships and review entries after their words, and the warnings in
// the order of the steps.
TEST_F(BackupImport, ListsInAnyOrderRestoreAsInTheWritersOrder) {
  BackupFile file;
  file.app_version = "test";
  // From here on each list has a good record and most have a faulty one too, so the steps that
  // report a problem can be told apart by their warnings.
  file.notes = {note("n1", "Source"), note("", "Blank")};
  file.vocabulary = {word("w1", "one"), word("w2", "two"), word("w3", "")};
  file.vocabulary[0].source_note_id = "n1";
  file.vocabulary[0].tags = {tag("t1", "Verbs")};
  file.tags = {tag("t1", "Verbs"), tag("t2", " ")};
  file.folders = {{"f1", "Shelf", 1, 1}};
  file.groups = {{"g1", "Group", "f1", 1, 1}, {"g2", "Lost", "f9", 1, 1}};
  file.group_memberships = {{"g1", "w1", 3}, {"g1", "w9", 3}};
  file.review_history = {review("w2"), review("w1", "won")};
  file.settings = {{"active_vocabulary_group_id", "g1"}, {"theme", "dark"}};
  const std::string in_order = backup::write_backup(file);
  const std::string reversed = reversed_members(in_order);
  // Confirms that the reversal took place. If both documents had the same order, the comparisons
  // below would agree without proving anything.
  ASSERT_NE(reversed.find("\"reviewHistory\""), std::string::npos);
  ASSERT_LT(reversed.find("\"reviewHistory\""), reversed.find("\"notes\""));

  std::vector<Json> results;
  std::vector<std::string> documents;
  // The account is emptied before each of the two imports, so both start from the same rows and
  // their replies and exports can be compared directly.
  for (const std::string* text : {&in_order, &reversed}) {
    with_db([](db::Connection& conn) {
      ASSERT_TRUE(conn.exec("DELETE FROM vocabulary; DELETE FROM notes; "
                            "DELETE FROM tags WHERE is_system = 0; DELETE FROM vocabulary_groups; "
                            "DELETE FROM vocabulary_folders; DELETE FROM settings")
                      .ok());
    });
    const fs::path path = dir / "ordered.json";
    std::ofstream(path, std::ios::binary) << *text;
    results.push_back(import(path, "merge"));
    documents.push_back(without_exported_at(export_text("after.json")));
  }
  // The replies are compared whole, so the warnings must match in their order too and not just in
  // their number.
  EXPECT_EQ(results[1], results[0]);
  EXPECT_EQ(documents[1], documents[0]);
  // Two of the three words, since the third is empty. One membership falls away with the unknown
  // word "w9", and one review with the unknown outcome.
  EXPECT_EQ(results[0]["vocabularyImported"], 2);
  EXPECT_EQ(results[0]["groupMembershipsImported"], 1);
  EXPECT_EQ(results[0]["reviewEntriesImported"], 1);
  // The order is that of the restore steps: tags, groups, notes, words, memberships, reviews. For
  // the reversed file this means the warnings do not come out in the order of the text.
  EXPECT_EQ(
      results[0]["warnings"],
      Json({"Skipped a tag with no name.", "The group \"Lost\" was restored without its folder.",
            "Skipped a note with no id.", "Skipped a vocabulary entry with no word.",
            "Skipped a membership for an unknown vocabulary word.",
            "Ignored an unknown review outcome \"won\"."}));
  EXPECT_EQ(text("SELECT source_note_id FROM vocabulary WHERE id = 'w1'"), "n1");
  EXPECT_EQ(text("SELECT tag_id FROM vocabulary_tags WHERE vocabulary_id = 'w1'"), "t1");
  EXPECT_EQ(text("SELECT value FROM settings WHERE key = 'active_vocabulary_group_id'"), "g1");
}

#ifdef PAVENDOR_TEST_HOOKS
// A document whose lists come against the restore order is read more than once; a file that
// changed between its readings is refused, and the restore is undone.
TEST_F(BackupImport, AFileChangedBetweenItsReadingsIsRefusedAndUndone) {
  fill();
  const std::string before = snapshot();
  // The version the first reading sees. The variants below are what a later reading finds in its
  // place.
  BackupFile first;
  first.app_version = "test";
  first.notes = {note("n1", "One"), note("n2", "Two")};
  first.vocabulary = {word("w1", "one")};
  BackupFile more = first;
  more.notes.push_back(note("n3", "Three"));
  // Takes away a note and adds a word, so the document still holds three records in total. A
  // comparison of the overall number would not notice the change.
  BackupFile fewer = first;
  fewer.notes.pop_back();
  fewer.vocabulary.push_back(word("w2", "two"));
  // Half of a valid document ends in the middle of its JSON, so this variant fails while being
  // parsed and not because its content differs.
  std::string cut = reversed_members(backup::write_backup(more));
  cut.resize(cut.size() / 2);
  const fs::path path = dir / "changing.json";
  for (const std::string& changed : {reversed_members(backup::write_backup(more)),
                                     reversed_members(backup::write_backup(fewer)), cut}) {
    for (const auto mode : {backup::BackupImportMode::Merge, backup::BackupImportMode::Replace}) {
      // Restores the first version for each round, because the hook of the round before has
      // overwritten the file.
      std::ofstream(path, std::ios::binary) << reversed_members(backup::write_backup(first));
      auto reader = backup::BackupFileReader::open(path.string());
      ASSERT_TRUE(reader.ok()) << reader.error().message;
      // Starts at 1 because the hook runs before the readings after the first one. A count above 1
      // proves that the file was changed in the middle of the import; without that the test would
      // show nothing.
      int readings = 1;
      // Truncated and written in place: the open file sees the new bytes.
      backup::set_reading_hook([&] {
        ++readings;
        std::ofstream(path, std::ios::binary) << changed;
      });
      // Holds an Internal error until the lambda assigns the real outcome, so if the import never
      // ran, the check for InvalidBackup below would fail.
      Result<backup::BackupImportResult> imported = AppError{ErrorKind::Internal, "not run"};
      with_db([&](db::Connection& conn) { imported = backup::import_backup(conn, *reader, mode); });
      // The hook refers to local variables of this round, so it must be removed before they go out
      // of scope.
      backup::set_reading_hook(nullptr);
      EXPECT_GT(readings, 1);
      ASSERT_FALSE(imported.ok());
      EXPECT_EQ(imported.error().kind, ErrorKind::InvalidBackup);
      EXPECT_THAT(imported.error().message, HasSubstr("could not be read"));
      // The replace runs matter most here: by the time the change is noticed, the old rows may
      // already be deleted, and they have to be back.
      EXPECT_EQ(snapshot(), before);
    }
  }
}
#endif

// A document in the writer's order is read once, and whatever indexes the import puts off
// building come back as they were declared.
TEST_F(BackupImport, AWritersDocumentIsReadOnceAndTheSchemaStaysAsItWas) {
  fill();
  const fs::path path = dir / "self.json";
  ok("backup_export", {{"path", path.string()}});
  const auto schema = [&] {
    std::string out;
    with_db([&](db::Connection& conn) {
      // Also takes entries without a statement, such as the indexes SQLite makes for keys, so the
      // comparison covers their presence as well.
      auto stmt =
          conn.prepare("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name");
      ASSERT_TRUE(stmt.ok());
      while (*stmt->step()) {
        for (int i = 0; i < 4; ++i) out += stmt->column_text(i) + "|";
        out += "\n";
      }
    });
    return out;
  };
  const std::string before = schema();
  // Makes sure there are declared indexes to lose; without any, an unchanged schema would say
  // little about rebuilding them.
  ASSERT_THAT(before, HasSubstr("CREATE INDEX"));
  // The cases build on each other. The first restores the account, the second empties two tables
  // and fills them by a merge, and the third merges into the rows the second has just restored.
  const struct {
    const char* name;
    const char* set_up;
    const char* mode;
  } cases[] = {
      {"replace", "", "replace"},
      {"into empty tables", "DELETE FROM vocabulary; DELETE FROM notes", "merge"},
      {"merge into the same rows", "", "merge"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    with_db([&](db::Connection& conn) { ASSERT_TRUE(conn.exec(c.set_up).ok()); });
#ifdef PAVENDOR_TEST_HOOKS
    // The hook exists only in builds with the test hooks, so the count is compiled in together
    // with it, and other builds still check the schema.
    int later_readings = 0;
    backup::set_reading_hook([&] { ++later_readings; });
#endif
    import(path, c.mode);
#ifdef PAVENDOR_TEST_HOOKS
    // Removed before the counter it refers to goes out of scope at the end of the round.
    backup::set_reading_hook(nullptr);
    EXPECT_EQ(later_readings, 0);
#endif
    EXPECT_EQ(schema(), before);
  }
}

// The import stops at the first fault its own reading meets, which need not be the one a check
// of the whole file names first; the answer is the check's, and nothing changes.
TEST_F(BackupImport, AFailedImportAnswersWithTheFaultTheFileCheckFindsFirst) {
  fill();
  const std::string before = snapshot();
  // In both documents the damaged note stands before the format and version, so the import's
  // reading meets the numeric id first. The expected answer is still about the format or the
  // version.
  const struct {
    const char* document;
    const char* message;
  } cases[] = {
      {R"({"notes": [{"id": 5}], "format": "other.backup", "version": 4, "appVersion": "x",
           "exportedAt": 1})",
       "Backup file is not valid: That file is not a Pavendor backup."},
      {R"({"notes": [{"id": 5}], "format": "pavendor.backup", "version": 99, "appVersion": "x",
           "exportedAt": 1})",
       "Backup file is not valid: That backup was made by a newer version of Pavendor (format "
       "99). Please update first."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const fs::path path = dir / "faulty.json";
    std::ofstream(path, std::ios::binary) << c.document;
    for (const char* mode : {"merge", "replace"}) {
      const Json error = rejected("backup_import", {{"path", path.string()}, {"mode", mode}});
      // The local variable named error hides the fixture's method of the same name, so the method
      // has to be called through this.
      EXPECT_EQ(error, this->error("INVALID_BACKUP", c.message)) << mode;
      EXPECT_EQ(snapshot(), before) << mode;
    }
  }
}

// A replace does not enforce foreign keys row by row; a row left pointing at nothing, whether the
// import wrote it or a table the replace does not empty still points at a word it deleted, fails
// the import as the engine would have, and nothing changes.
TEST_F(BackupImport, AReplaceThatWouldLeaveADanglingReferenceIsRolledBack) {
  fill();
  const fs::path path = dir / "self.json";
  const Json exported = ok("backup_export", {{"path", path.string()}});
  // A word the file does not bring back.
  const std::string word_id = save("later");
  // Taken after the extra word is saved, so a replace that is refused has to bring that word back
  // too.
  const std::string before = snapshot();
  // The first case makes the import itself write a link to ids that exist nowhere. The second adds
  // a table the replace does not know, whose row points at the word that the file lacks and the
  // replace deletes.
  const struct {
    const char* name;
    std::vector<std::string> set_up;
    std::string tear_down;
  } cases[] = {
      {"a row written during the import",
       {"CREATE TEMP TRIGGER stray_link AFTER INSERT ON notes BEGIN INSERT OR IGNORE INTO "
        "vocabulary_tags (vocabulary_id, tag_id) VALUES ('no-such-word', 'no-such-tag'); END"},
       "DROP TRIGGER temp.stray_link"},
      {"a table the replace leaves alone",
       {"CREATE TABLE word_marks (word_id TEXT NOT NULL REFERENCES vocabulary (id))",
        "INSERT INTO word_marks VALUES ('" + word_id + "')"},
       "DROP TABLE word_marks"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& statement : c.set_up) sql(statement);
    const Json error = rejected("backup_import", {{"path", path.string()}, {"mode", "replace"}});
    // Done before the checks because the snapshot includes the schema: the added table would
    // appear there and differ from the state before. The trigger would also disturb the next case.
    sql(c.tear_down);
    EXPECT_EQ(error["code"], "DATABASE");
    EXPECT_THAT(error.value("message", ""), HasSubstr("FOREIGN KEY constraint failed"));
    EXPECT_EQ(snapshot(), before);
  }
  // A row elsewhere that already pointed at nothing is not the import's to judge: the same file
  // goes in, and the later word is gone.
  sql("CREATE TABLE session_marks (session_id TEXT REFERENCES speaking_sessions (id))");
  // Enforcement has to be off for the insert, since the row points at a session that does not
  // exist. It is turned on again so that the import starts from the connection's usual state.
  sql("PRAGMA foreign_keys = OFF");
  sql("INSERT INTO session_marks VALUES ('no-such-session')");
  sql("PRAGMA foreign_keys = ON");
  // The number of words comes from the export's own reply, so the test does not repeat how many
  // words the filled account has.
  EXPECT_EQ(import(path, "replace")["vocabularyImported"], exported["vocabulary"]);
  EXPECT_EQ(text("SELECT count(*) FROM vocabulary WHERE id = ?", word_id), "0");
}

// Shows that settings are not treated like single notes or words: a failure there does not end in
// a warning and a skipped record, but fails the whole import.
TEST_F(BackupImport, AFailingLateStepRollsTheReplaceBack) {
  fill();
  const std::string before = snapshot();
  const fs::path path = dir / "self.json";
  ok("backup_export", {{"path", path.string()}});
  // RAISE(FAIL) stops the statement and leaves the transaction open with the work done so far. The
  // unchanged snapshot therefore shows that the import itself rolls back.
  sql("CREATE TEMP TRIGGER refuse_settings BEFORE INSERT ON settings "
      "BEGIN SELECT RAISE(FAIL, 'no room for settings'); END");
  const Json error = rejected("backup_import", {{"path", path.string()}, {"mode", "replace"}});
  sql("DROP TRIGGER temp.refuse_settings");
  EXPECT_EQ(error["code"], "DATABASE");
  EXPECT_EQ(snapshot(), before);
}

// The import changes the connection's page cache, checkpointing and syncing for its own
// transaction; the connection keeps its own settings once it is done, whether the import went
// through or was rolled back.
TEST_F(BackupImport, TheConnectionKeepsItsSettings) {
  fill();
  // The order of the names is the order of the values in the expected list below.
  constexpr const char* kSettings[] = {"cache_size", "wal_autocheckpoint", "synchronous",
                                       "ignore_check_constraints", "foreign_keys"};
  // Sets values of the test's own choosing, so that finding them again means they were put back
  // and not merely reset to some default.
  with_db([](db::Connection& conn) {
    ASSERT_TRUE(conn.exec("PRAGMA cache_size = -3000; PRAGMA wal_autocheckpoint = 700; "
                          "PRAGMA synchronous = NORMAL")
                    .ok());
  });
  const auto settings = [&] {
    std::vector<std::int64_t> values;
    with_db([&](db::Connection& conn) {
      for (const char* name : kSettings) {
        const auto value = conn.query_int64(fmt::format("PRAGMA {}", name));
        // A setting that cannot be read becomes -1, which is not among the expected values, so the
        // comparison fails at its position.
        values.push_back(value.ok() ? *value : -1);
      }
    });
    return values;
  };
  // The cache size, the checkpoint interval and NORMAL, which SQLite reports as 1, were set above.
  // The last two say that check constraints apply and foreign keys are enforced.
  const std::vector<std::int64_t> own = {-3000, 700, 1, 0, 1};
  const fs::path path = dir / "self.json";
  ok("backup_export", {{"path", path.string()}});
  import(path, "replace");
  EXPECT_EQ(settings(), own);
  // A merge into an account without notes or words checks its references once, as a replace
  // does, and restores the same rows.
  const std::string whole = without_exported_at(export_text("whole.json"));
  with_db([](db::Connection& conn) {
    ASSERT_TRUE(conn.exec("DELETE FROM vocabulary; DELETE FROM notes").ok());
  });
  // The two words count as imported because the tables were emptied; after the replace above, the
  // same merge would have skipped them.
  EXPECT_EQ(import(path, "merge")["vocabularyImported"], 2);
  EXPECT_EQ(settings(), own);
  EXPECT_EQ(without_exported_at(export_text("again.json")), whole);

  sql("CREATE TEMP TRIGGER refuse_settings BEFORE INSERT ON settings "
      "BEGIN SELECT RAISE(FAIL, 'no room for settings'); END");
  // This failure comes late, at the settings. The one further down comes while the reviews are
  // being stored, so the settings are checked after a rollback from two different points.
  rejected("backup_import", {{"path", path.string()}, {"mode", "replace"}});
  sql("DROP TRIGGER temp.refuse_settings");
  EXPECT_EQ(settings(), own);

  // A failure while the records go in, with the table checks put off.
  sql("CREATE TEMP TRIGGER refuse_reviews BEFORE INSERT ON review_history "
      "BEGIN SELECT RAISE(FAIL, 'no room for reviews'); END");
  rejected("backup_import", {{"path", path.string()}, {"mode", "replace"}});
  sql("DROP TRIGGER temp.refuse_reviews");
  EXPECT_EQ(settings(), own);
}

// The commit leaves the restored rows in the write-ahead log; the checkpoint that follows the
// answer copies them into the database file itself, which then holds them without the log.
TEST_F(BackupImport, TheRestoredRowsReachTheDatabaseFile) {
  fill();
  const fs::path path = dir / "self.json";
  ok("backup_export", {{"path", path.string()}});
  // The list before the replace gives the number of words expected in the copied file, since the
  // document was exported from the same rows.
  const Json before = ok("vocabulary_list", {});
  import(path, "replace");
  // The checkpoint runs in the background after the command has answered. Copying the file without
  // waiting could catch it before the restored rows have arrived.
  backup::await_background_checkpoints();

  const fs::path alone = dir / "alone.db";
  // Copies the main file without the log beside it, so the copy can show nothing but what the
  // checkpoint has written there.
  fs::copy_file(dir / "pavendor.db", alone);
  auto copy = db::Connection::open(alone, SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(copy.ok());
  const auto words = copy->query_int64("SELECT COUNT(*) FROM vocabulary");
  ASSERT_TRUE(words.ok());
  EXPECT_EQ(*words, static_cast<std::int64_t>(before.size()));
  // Keeps the comparison above from passing with two empty lists.
  EXPECT_GT(*words, 0);
}

// Few large notes, and many more small ones than the reading may hold ahead of the restore: the
// restore fails early while the reading still has most of the file before it, and must stop it.
TEST_F(BackupImport, ADiskFullMidReplaceLeavesTheDatabaseAsItWas) {
  fill();
  const std::string before = snapshot();
  // The current size in pages is the base for the limit set below, so the test does not depend on
  // how large the filled database happens to be.
  std::int64_t pages = 0;
  with_db([&](db::Connection& conn) {
    const auto count = conn.query_int64("PRAGMA page_count");
    ASSERT_TRUE(count.ok());
    pages = *count;
  });
  // Each note stores its text twice, plain and as HTML. That makes about 3.2 million bytes for the
  // 400 notes of 4000 characters, and about 3.0 million for the 5000 notes of 300.
  for (const auto& [notes, chars] : {std::pair{400, 4000}, std::pair{5000, 300}}) {
    BackupFile big;
    big.app_version = "test";
    for (int i = 0; i < notes; ++i) {
      big.notes.push_back(note("n" + std::to_string(i), "Note",
                               std::string(chars, static_cast<char>('a' + i % 26))));
    }
    // Leaves room for 40 more pages, so the import can begin and runs out of space partway
    // through. SQLite reports this in the same way as a full disk.
    sql(fmt::format("PRAGMA max_page_count = {}", pages + 40));
    const Json error =
        rejected("backup_import", {{"path", write(big).string()}, {"mode", "replace"}});
    EXPECT_EQ(error["code"], "DATABASE") << notes;
    EXPECT_THAT(error["message"].get<std::string>(), HasSubstr("full"));
    EXPECT_EQ(snapshot(), before);
  }
}

#ifdef PAVENDOR_TEST_HOOKS
// The restore throws (out of memory, say) while the reading still has most of the file before
// it and waits for room: the reading is stopped, the import answers, and so does every later
// command (the lock is poisoned, as by any throw under it) instead of waiting for ever.
TEST_F(BackupImport, AThrowWhileRestoringStopsTheReadingAndEveryCommandAnswers) {
  fill();
  BackupFile big;
  big.app_version = "test";
  for (int i = 0; i < 5000; ++i) big.notes.push_back(note("n" + std::to_string(i), "Note"));
  const fs::path path = write(big);
  // Throws when the hundredth record has been restored, with 4900 of the 5000 notes still to come.
  backup::set_restore_hook([](std::size_t restored) {
    if (restored == 100) throw std::bad_alloc();
  });
  const Json error = rejected("backup_import", {{"path", path.string()}, {"mode", "replace"}});
  // Removed before the next command, so that its failure can only come from the state the throw
  // left behind.
  backup::set_restore_hook(nullptr);
  EXPECT_EQ(error, this->error("INTERNAL",
                               "Something went wrong: the backup_import could not be completed"));
  // The point is that the command returns at all. It answers with the poisoned lock's error
  // instead of a list of notes.
  EXPECT_EQ(rejected("notes_list", {{"query", Json::object()}}),
            this->error("INTERNAL",
                        "Something went wrong: internal lock was poisoned by an earlier failure"));
}
#endif

TEST_F(BackupImport, RefusesBadArgumentsAndFilesWithoutTouchingTheDatabase) {
  fill();
  const std::string before = snapshot();
  BackupFile file;
  file.notes = {note("n", "New")};
  const fs::path good = write(file);

  // The mode is matched with regard to case. A bad argument is answered with a plain string,
  // unlike the failures below, which are objects with a code and a message.
  const Json bad_mode = rejected("backup_import", {{"path", good.string()}, {"mode", "Merge"}});
  EXPECT_THAT(bad_mode.get<std::string>(),
              HasSubstr("unknown variant `Merge`, expected `merge` or `replace`"));
  // Leaves the mode out altogether: there is no default at the level of the command, only in the
  // fixture's helper.
  EXPECT_TRUE(rejected("backup_import", {{"path", good.string()}}).is_string());

  // The version is checked before the content matters, and the message names the format found. The
  // rest of the document is the same as in the good file.
  file.version = 5;
  const Json newer =
      rejected("backup_import", {{"path", write(file, "newer.json").string()}, {"mode", "merge"}});
  EXPECT_EQ(newer["code"], "INVALID_BACKUP");
  EXPECT_THAT(newer["message"].get<std::string>(), HasSubstr("(format 5)"));

  // The JSON breaks off after the first member's name, so this is a file that exists but cannot be
  // parsed. The missing file below is an IO error instead.
  std::ofstream(dir / "junk.json") << "{\"format\":";
  const Json junk =
      rejected("backup_import", {{"path", (dir / "junk.json").string()}, {"mode", "replace"}});
  EXPECT_EQ(junk["code"], "INVALID_BACKUP");
  const Json missing =
      rejected("backup_import", {{"path", (dir / "none.json").string()}, {"mode", "replace"}});
  EXPECT_EQ(missing["code"], "IO");
  EXPECT_EQ(missing["message"], "File operation failed: that file no longer exists");
  // A path the page sent empty names no file; it is not reported as one that vanished.
  for (const char* path : {"", "   ", "\t\n"}) {
    for (const char* mode : {"merge", "replace"}) {
      EXPECT_EQ(rejected("backup_import", {{"path", path}, {"mode", mode}}),
                this->error("IO", "File operation failed: no file was chosen"))
          << mode << " '" << path << "'";
    }
  }
  // One comparison at the end covers the refused calls above together, the replaces included,
  // which would have emptied tables if they had started.
  EXPECT_EQ(snapshot(), before);
}

// The records of the large lists are checked while they are restored: a damaged one after good
// ones fails the import with the words inspection gives, and what went in before it is undone.
TEST_F(BackupImport, ADamagedRecordUndoesTheRecordsBeforeIt) {
  fill();
  // Starts from a real export, so the only faults in the document are the ones the loop adds.
  const Json document = Json::parse(export_text("self.json"));
  const std::string before = snapshot();
  // Each entry has one value of the wrong type: a number for a title, a list for a word, a number
  // for a group id, and a text for a time.
  const struct {
    const char* list;
    Json damaged;
  } cases[] = {
      {"notes", {{"id", "n-bad"}, {"title", 5}}},
      {"vocabulary", {{"id", "w-bad"}, {"word", Json::array()}}},
      {"groupMemberships", {{"groupId", 1}, {"vocabularyId", "w"}}},
      {"reviewHistory", {{"vocabularyId", "w"}, {"reviewedAt", "soon"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // A note the account lacks goes in first, so that a merge has something to undo too.
    Json damaged = document;
    // Copies the first note and changes its id and title, so it is well formed and new to the
    // account whatever else the export holds.
    Json fresh = document["notes"][0];
    fresh["id"] = "n-new";
    fresh["title"] = "Fresh";
    damaged["notes"].push_back(fresh);
    // Added at the end of its list, so the good records before it have already been restored when
    // the import reaches it.
    damaged[c.list].push_back(c.damaged);
    const fs::path path = dir / "damaged.json";
    std::ofstream(path, std::ios::binary) << damaged.dump();
    // The inspection's answer to the same file is the expected value below, so the import has to
    // give the same code and the same words.
    const Json inspected = rejected("backup_inspect", {{"path", path.string()}});
    EXPECT_EQ(inspected["code"], "INVALID_BACKUP");
    for (const char* mode : {"merge", "replace"}) {
      const Json error = rejected("backup_import", {{"path", path.string()}, {"mode", mode}});
      EXPECT_EQ(error, inspected) << mode;
      // In the merge the new note would show up here if it were not undone; in the replace the
      // deleted rows would be missing.
      EXPECT_EQ(snapshot(), before) << mode;
    }
  }
}

}  // namespace
}  // namespace pavendor
