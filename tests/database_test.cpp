/*
 * Exercises the SQLite database layer, mostly against real files in temporary folders: opening and
 * migrating, connection settings, the resulting schema, reused statements, read transactions,
 * deferred CHECK constraints and the built-in tags. The usual path is to open with open_ok, change
 * data with exec_ok and read it back through rows or one, which flatten results to strings so that
 * expectations can be plain literals. The schema is compared with literal lists of columns,
 * foreign keys and indexes, so a migration that alters it must alter those lists and the version
 * numbers written in the tests. A log::Capture has to be created before the action whose records
 * are examined, and scopes are used to close one connection before the next open.
 */
#include <algorithm>
#include <array>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "db/database.hpp"
#include "db/deferred_checks.hpp"
#include "db/migrations.hpp"
#include "log.hpp"
#include "support/temp_dir.hpp"
#include "support/values.hpp"

namespace pavendor {
namespace {

using pavendor::testing::applied;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Matched exactly against a record's target; if the migrations logged under another target,
// migration_lines would come back empty and the comparisons with applied would fail.
constexpr std::string_view kMigrationsTarget = "pavendor_lib::db::migrations";

// Every row of `sql` with its columns joined by "|"; NULL reads as "".
std::vector<std::string> rows(db::Connection& conn, std::string_view sql) {
  auto stmt = conn.prepare(sql);
  // A non-fatal check, because gtest's ASSERT macros cannot be used in a function that returns a
  // value. The conditional in the message keeps error() from being read on a result that
  // succeeded.
  EXPECT_TRUE(stmt.ok()) << sql << ": " << (stmt.ok() ? "" : stmt.error().message);
  std::vector<std::string> out;
  if (!stmt.ok()) return out;
  while (true) {
    // The result holds true while there is a row to read and false at the end. A failing step is
    // reported and also ends the loop, so the caller then gets the rows read before it.
    auto more = stmt->step();
    EXPECT_TRUE(more.ok()) << sql;
    if (!more.ok() || !*more) break;
    std::string row;
    for (int c = 0; c < stmt->column_count(); ++c) {
      // The separator goes in before each column but the first, so two NULL columns read as "|"
      // and a single NULL column as "". Values are not escaped, so a "|" inside a value looks like
      // a column boundary.
      if (c) row += '|';
      row += stmt->column_text(c);
    }
    out.push_back(row);
  }
  return out;
}

// Gives the first row and ignores further ones. The "<no row>" marker keeps an empty result apart
// from a row whose single column is NULL or empty, which reads as "".
std::string one(db::Connection& conn, std::string_view sql) {
  auto all = rows(conn, sql);
  return all.empty() ? "<no row>" : all.front();
}

// Keeps the messages of the migrations target in the order they were captured, so records from
// other targets do not disturb a comparison with applied. The level is dropped here, which is why
// the fresh-file test looks at it separately.
std::vector<std::string> migration_lines(const log::Capture& capture) {
  std::vector<std::string> lines;
  for (const auto& record : capture.records()) {
    if (record.target == kMigrationsTarget) lines.push_back(record.message);
  }
  return lines;
}

// A failed open is recorded without stopping the test, and a default-constructed connection is
// returned. A test that must not go on in that case has to assert is_open() itself.
db::Connection open_ok(const std::filesystem::path& path) {
  auto conn = db::open_database(path);
  EXPECT_TRUE(conn.ok()) << (conn.ok() ? "" : app_error_debug(conn.error()));
  if (!conn.ok()) return {};
  return std::move(conn).value();
}

// The ASSERT returns from this helper alone: the test is marked as failed, but the caller carries
// on with its next statement. The text may hold several statements, as insert_fixture relies on.
void exec_ok(db::Connection& conn, std::string_view sql) {
  auto status = conn.exec(sql);
  ASSERT_TRUE(status.ok()) << sql << ": " << status.error().message;
}

// Columns as "name|type|notnull|default|pk".
const std::map<std::string, std::vector<std::string>> kExpectedColumns = {
    {"notes",
     {"id|TEXT|1||1", "title|TEXT|1|''|0", "content_html|TEXT|1|''|0", "content_text|TEXT|1|''|0",
      "word_count|INTEGER|1|0|0", "char_count|INTEGER|1|0|0", "is_favorite|INTEGER|1|0|0",
      "is_listening|INTEGER|1|0|0", "audio_path|TEXT|0||0", "created_at|INTEGER|1||0",
      "updated_at|INTEGER|1||0"}},
    {"tags",
     {"id|TEXT|1||1", "name|TEXT|1||0", "color|TEXT|1|'#64748B'|0", "is_system|INTEGER|1|0|0",
      "created_at|INTEGER|1||0"}},
    {"vocabulary",
     {"id|TEXT|1||1",
      "word|TEXT|1||0",
      "normalized_word|TEXT|1||0",
      "translation|TEXT|0||0",
      "definition|TEXT|0||0",
      "part_of_speech|TEXT|0||0",
      "example|TEXT|0||0",
      "pronunciation|TEXT|0||0",
      "audio_url|TEXT|0||0",
      "context_sentence|TEXT|0||0",
      "personal_note|TEXT|0||0",
      "source_note_id|TEXT|0||0",
      "status|TEXT|1|'new'|0",
      "is_favorite|INTEGER|1|0|0",
      "review_ease|REAL|1|2.5|0",
      "review_interval_days|INTEGER|1|0|0",
      "review_repetitions|INTEGER|1|0|0",
      "due_at|INTEGER|0||0",
      "last_reviewed_at|INTEGER|0||0",
      "created_at|INTEGER|1||0",
      "updated_at|INTEGER|1||0",
      "recognition_evidence|INTEGER|1|0|0",
      "recall_evidence|INTEGER|1|0|0",
      "production_evidence|INTEGER|1|0|0",
      "review_lapses|INTEGER|1|0|0",
      "senses|TEXT|0||0",
      "uk_pronunciation|TEXT|0||0",
      "us_pronunciation|TEXT|0||0",
      "uk_audio_url|TEXT|0||0",
      "us_audio_url|TEXT|0||0",
      "verb_forms|TEXT|0||0"}},
    {"vocabulary_tags", {"vocabulary_id|TEXT|1||1", "tag_id|TEXT|1||2"}},
    {"settings", {"key|TEXT|1||1", "value|TEXT|1||0", "updated_at|INTEGER|1||0"}},
    {"dictionary_cache",
     {"word|TEXT|1||1", "provider|TEXT|1||2", "payload|TEXT|1||0", "fetched_at|INTEGER|1||0"}},
    {"translation_cache",
     {"source_text|TEXT|1||1", "source_lang|TEXT|1||2", "target_lang|TEXT|1||3",
      "provider|TEXT|1||4", "translated_text|TEXT|1||0", "match_quality|REAL|0||0",
      "fetched_at|INTEGER|1||0"}},
    {"review_history",
     {"id|INTEGER|0||1", "vocabulary_id|TEXT|1||0", "reviewed_at|INTEGER|1||0", "outcome|TEXT|1||0",
      "interval_days|INTEGER|1||0", "attempt_id|TEXT|0||0", "mode|TEXT|1|'scheduled'|0",
      "exercise_type|TEXT|0||0", "evaluation|TEXT|0||0", "evidence_weight|INTEGER|1|0|0",
      "hint_used|INTEGER|1|0|0", "guided|INTEGER|1|0|0", "answer|TEXT|0||0", "feedback|TEXT|0||0",
      "prompt_version|TEXT|0||0", "model|TEXT|0||0", "result_json|TEXT|0||0"}},
    {"lookup_history", {"id|INTEGER|0||1", "word|TEXT|1||0", "looked_up_at|INTEGER|1||0"}},
    {"writing_stats", {"day|TEXT|1||1", "words_written|INTEGER|1|0|0", "updated_at|INTEGER|1||0"}},
    {"vocabulary_groups",
     {"id|TEXT|1||1", "name|TEXT|1||0", "created_at|INTEGER|1||0", "updated_at|INTEGER|1||0",
      "folder_id|TEXT|0||0"}},
    {"vocabulary_group_memberships",
     {"group_id|TEXT|1||1", "vocabulary_id|TEXT|1||2", "created_at|INTEGER|1||0"}},
    {"vocabulary_folders",
     {"id|TEXT|1||1", "name|TEXT|1||0", "created_at|INTEGER|1||0", "updated_at|INTEGER|1||0"}},
    {"speaking_sessions",
     {"id|TEXT|1||1", "mode|TEXT|1||0", "scenario_id|TEXT|0||0", "started_at|INTEGER|1||0",
      "ended_at|INTEGER|0||0", "fluency_score|REAL|0||0", "vocabulary_score|REAL|0||0",
      "grammar_score|REAL|0||0", "pronunciation_score|REAL|0||0", "overall_score|REAL|0||0",
      "summary|TEXT|0||0", "strengths|TEXT|0||0", "improvements|TEXT|0||0", "cefr_level|TEXT|0||0",
      "title|TEXT|0||0"}},
    {"speaking_messages",
     {"id|INTEGER|0||1", "session_id|TEXT|1||0", "role|TEXT|1||0", "content|TEXT|1||0",
      "audio_path|TEXT|0||0", "created_at|INTEGER|1||0"}},
    {"speaking_errors",
     {"id|INTEGER|0||1", "session_id|TEXT|1||0", "message_id|INTEGER|0||0", "error_text|TEXT|1||0",
      "correction|TEXT|1||0", "explanation_uz|TEXT|0||0", "error_type|TEXT|1||0",
      "created_at|INTEGER|1||0"}},
    {"speaking_vocab_suggestions",
     {"id|INTEGER|0||1", "session_id|TEXT|1||0", "word|TEXT|1||0", "reason_uz|TEXT|0||0",
      "example|TEXT|0||0", "cefr|TEXT|0||0", "added|INTEGER|1|0|0", "created_at|INTEGER|1||0"}},
    {"learner_facts",
     {"id|TEXT|1||1", "kind|TEXT|1||0", "content|TEXT|1||0", "created_at|INTEGER|1||0"}},
    {"learned_senses",
     {"id|INTEGER|0||1", "word|TEXT|1||0", "part_of_speech|TEXT|1|''|0", "translation|TEXT|1||0",
      "created_at|INTEGER|1||0", "contributed_at|INTEGER|0||0"}},
};

// "column>parent.column ON-DELETE-ACTION", all foreign keys of the schema.
const std::vector<std::string> kExpectedForeignKeys = {
    "review_history.vocabulary_id>vocabulary.id CASCADE",
    "speaking_errors.message_id>speaking_messages.id NO ACTION",
    "speaking_errors.session_id>speaking_sessions.id CASCADE",
    "speaking_messages.session_id>speaking_sessions.id CASCADE",
    "speaking_vocab_suggestions.session_id>speaking_sessions.id CASCADE",
    "vocabulary.source_note_id>notes.id SET NULL",
    "vocabulary_group_memberships.group_id>vocabulary_groups.id CASCADE",
    "vocabulary_group_memberships.vocabulary_id>vocabulary.id CASCADE",
    "vocabulary_groups.folder_id>vocabulary_folders.id SET NULL",
    "vocabulary_tags.tag_id>tags.id CASCADE",
    "vocabulary_tags.vocabulary_id>vocabulary.id CASCADE",
};

// "name table [UNIQUE] [PARTIAL]: column [DESC] [NOCASE], ..." for every named index.
const std::vector<std::string> kExpectedIndexes = {
    "idx_learned_senses_unshared learned_senses PARTIAL: id",
    "idx_learned_senses_word learned_senses: word NOCASE",
    "idx_learner_facts_kind learner_facts: kind",
    "idx_lookup_history_when lookup_history: looked_up_at DESC",
    "idx_notes_created notes: created_at DESC",
    "idx_notes_favorite notes PARTIAL: is_favorite",
    "idx_notes_totals notes: word_count, char_count",
    "idx_notes_updated notes: updated_at DESC",
    "idx_review_history_evaluation review_history: vocabulary_id, evaluation, reviewed_at DESC",
    "idx_review_history_incorrect review_history PARTIAL: vocabulary_id, evaluation, reviewed_at",
    "idx_review_history_vocab review_history: vocabulary_id, reviewed_at DESC",
    "idx_review_history_when review_history: reviewed_at DESC",
    "idx_speaking_errors_session speaking_errors: session_id",
    "idx_speaking_messages_session speaking_messages: session_id, created_at",
    "idx_speaking_sessions_started speaking_sessions: started_at DESC",
    "idx_speaking_vocab_session speaking_vocab_suggestions: session_id",
    "idx_vocabulary_created vocabulary: created_at DESC",
    "idx_vocabulary_created_order vocabulary: created_at DESC, id",
    "idx_vocabulary_due vocabulary: due_at",
    "idx_vocabulary_due_order vocabulary: (expression), created_at DESC, id",
    "idx_vocabulary_favorite vocabulary PARTIAL: is_favorite",
    "idx_vocabulary_folders_updated vocabulary_folders: updated_at DESC",
    "idx_vocabulary_group_memberships_vocabulary vocabulary_group_memberships: vocabulary_id, "
    "group_id",
    "idx_vocabulary_groups_folder vocabulary_groups: folder_id",
    "idx_vocabulary_groups_updated vocabulary_groups: updated_at DESC",
    "idx_vocabulary_review_priority vocabulary: status, due_at, review_lapses, last_reviewed_at",
    "idx_vocabulary_review_state vocabulary: id, status, due_at, recognition_evidence, "
    "recall_evidence, production_evidence, review_interval_days",
    "idx_vocabulary_source vocabulary: source_note_id",
    "idx_vocabulary_status vocabulary: status",
    "idx_vocabulary_tags_tag vocabulary_tags: tag_id",
    "idx_vocabulary_updated_order vocabulary: updated_at DESC, id",
    "idx_vocabulary_word_order vocabulary: word NOCASE, id",
    "ux_learned_senses_word_meaning learned_senses UNIQUE: word NOCASE, translation NOCASE",
    "ux_review_history_attempt review_history UNIQUE PARTIAL: attempt_id",
    "ux_tags_name tags UNIQUE: name NOCASE",
    "ux_vocabulary_folders_name vocabulary_folders UNIQUE: name NOCASE",
    "ux_vocabulary_groups_name vocabulary_groups UNIQUE: name NOCASE",
    "ux_vocabulary_word vocabulary UNIQUE: normalized_word",
};

// Leaves out SQLite's internal tables, such as the one behind AUTOINCREMENT. Ordering by name
// gives the same order as the keys of the std::map kExpectedColumns, so the two can be compared
// directly.
std::vector<std::string> user_tables(db::Connection& conn) {
  return rows(conn,
              "SELECT name FROM sqlite_schema WHERE type = 'table' AND name NOT LIKE 'sqlite_%' "
              "ORDER BY name");
}

// Asks SQLite for the foreign keys table by table and rewrites each one into the form used by
// kExpectedForeignKeys. The result is sorted at the end, so that list has to stay in plain string
// order.
std::vector<std::string> foreign_keys(db::Connection& conn) {
  std::vector<std::string> out;
  for (const auto& table : user_tables(conn)) {
    for (const auto& fk : rows(conn, fmt::format("SELECT \"from\", \"table\", \"to\", on_delete "
                                                 "FROM pragma_foreign_key_list('{}')",
                                                 table))) {
      std::vector<std::string> f;
      std::string part;
      // The added "|" closes the last field, which would otherwise stay in part and leave f[3]
      // missing. For example "tag_id|tags|id|CASCADE" in vocabulary_tags splits into four fields
      // and becomes "vocabulary_tags.tag_id>tags.id CASCADE".
      for (char c : fk + "|") {
        if (c == '|') {
          f.push_back(part);
          part.clear();
        } else {
          part += c;
        }
      }
      out.push_back(fmt::format("{}.{}>{}.{} {}", table, f[0], f[1], f[2], f[3]));
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Describes indexes made by CREATE INDEX, which SQLite marks with origin 'c'; those it builds
// itself for PRIMARY KEY and UNIQUE constraints are left out. The lines are sorted, so
// kExpectedIndexes must be in string order too.
std::vector<std::string> indexes(db::Connection& conn) {
  std::vector<std::string> out;
  for (const auto& table : user_tables(conn)) {
    auto stmt = conn.prepare(
        "SELECT name, \"unique\", partial FROM pragma_index_list(?1) WHERE origin = 'c'");
    EXPECT_TRUE(stmt.ok());
    EXPECT_TRUE(stmt->bind(1, table).ok());
    while (*stmt->step()) {
      // The name is copied into a string because it is needed for both the line and the inner
      // query. That query runs on a statement of its own, so the outer one keeps its place in the
      // index list.
      const std::string name = stmt->column_text(0);
      std::string line = name + " " + table;
      if (stmt->column_int64(1)) line += " UNIQUE";
      if (stmt->column_int64(2)) line += " PARTIAL";
      line += ":";
      const auto keys =
          rows(conn, fmt::format("SELECT name, \"desc\", coll FROM pragma_index_xinfo('{}') "
                                 "WHERE key = 1 ORDER BY seqno",
                                 name));
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const auto& key = keys[i];
        // A key reads "name|desc|coll". For "word|0|NOCASE" bar1 is 4 and bar2 is 6, giving column
        // "word", no DESC and the suffix " NOCASE". An indexed expression has a NULL name, so its
        // text starts with "|", the column is empty and "(expression)" is printed, as in
        // idx_vocabulary_due_order. BINARY is the default collation and is left unsaid.
        const auto bar1 = key.find('|');
        const auto bar2 = key.find('|', bar1 + 1);
        const std::string column = key.substr(0, bar1);
        line += (i ? ", " : " ") + (column.empty() ? "(expression)" : column);
        if (key.substr(bar1 + 1, bar2 - bar1 - 1) == "1") line += " DESC";
        if (key.substr(bar2 + 1) != "BINARY") line += " " + key.substr(bar2 + 1);
      }
      out.push_back(line);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(DatabaseOpen, FreshFileInMissingFoldersGetsEveryMigrationAndTheBuiltInTags) {
  testing::TempDir dir;
  const auto path = dir / "a" / "b" / "kepra.db";
  log::Capture capture;
  auto conn = open_ok(path);
  ASSERT_TRUE(conn.is_open());

  // Exactly migrations 1 to 13, in order: a skipped, repeated or swapped step changes the list.
  // The capture was set up before the open, so it holds the records of the whole run.
  EXPECT_EQ(migration_lines(capture), applied(1, 13));
  for (const auto& record : capture.records()) {
    if (record.target == kMigrationsTarget) {
      EXPECT_EQ(record.level, log::Level::Info);
    }
  }
  EXPECT_EQ(one(conn, "PRAGMA user_version"), "13");
  // Ties kSchemaVersion to the length of the migration list, so adding a script without raising
  // the constant, or the reverse, fails here.
  EXPECT_EQ(db::migrations().size(), static_cast<std::size_t>(db::kSchemaVersion));

  EXPECT_THAT(
      rows(conn, "SELECT id, name, color, is_system FROM tags ORDER BY rowid"),
      ElementsAre("tag-sys-new|New|#4F5BD5|1", "tag-sys-difficult|Difficult|#E05252|1",
                  "tag-sys-important|Important|#F5A524|1", "tag-sys-learned|Learned|#1F9D6B|1"));
  // One distinct value over the four rows means they were seeded with one shared timestamp rather
  // than a clock reading per row.
  EXPECT_EQ(one(conn, "SELECT COUNT(DISTINCT created_at) FROM tags"), "1");
  // created_at is in milliseconds since the Unix epoch: a value in seconds would miss the current
  // time by far more than the 60'000 ms, one minute, allowed here.
  EXPECT_NEAR(std::stoll(one(conn, "SELECT created_at FROM tags LIMIT 1")),
              std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count(),
              60'000);
}

TEST(DatabaseOpen, ConnectionSettings) {
  testing::TempDir dir;
  const auto path = dir / "kepra.db";
  auto conn = open_ok(path);
  EXPECT_EQ(one(conn, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one(conn, "PRAGMA busy_timeout"), "5000");
  EXPECT_EQ(one(conn, "PRAGMA synchronous"), "1");
  EXPECT_EQ(one(conn, "PRAGMA foreign_keys"), "1");
  EXPECT_EQ(one(conn, "PRAGMA temp_store"), "2");
  EXPECT_EQ(one(conn, "PRAGMA cache_size"), "-16000");
  // The engine keeps no count of its memory: the count took a lock for every allocation.
  EXPECT_EQ(sqlite3_memory_used(), 0);
  EXPECT_TRUE(conn.autocommit());
  // These two files belong to WAL mode and are normally removed when the last connection closes,
  // so they have to be looked for while conn is still alive.
  EXPECT_TRUE(std::filesystem::exists(path.string() + "-wal"));
  EXPECT_TRUE(std::filesystem::exists(path.string() + "-shm"));
}

// Searches compare texts through fold_apostrophes, so every connection has it, not only the
// account's.
TEST(DatabaseOpen, EveryConnectionFoldsApostrophesInStatements) {
  testing::TempDir dir;
  auto account = open_ok(dir / "kepra.db");
  // Opened through Connection::open and not open_database, so it has no migrations or schema. The
  // function can be present here only if opening a plain connection registers it.
  auto bare = db::Connection::open(":memory:");
  ASSERT_TRUE(bare.ok());
  // NULL stays NULL, and the integer 7 keeps its type, giving "integer7". In the last case the
  // bytes split as E280, E28098, CABC, CA, 41: the first is a cut-off sequence and stays, the next
  // two are whole apostrophes and become 27 each, the lone CA stays, and 41 is a plain letter.
  // Together that is E2802727CA41.
  const struct {
    const char* sql;
    const char* answer;
  } cases[] = {
      {"SELECT fold_apostrophes('o\u2018q o\u2019q o\u02BBq o\u02BCq o`q o''q \u00C9')",
       "o'q o'q o'q o'q o'q o'q \u00C9"},
      {"SELECT typeof(fold_apostrophes(NULL))", "null"},
      {"SELECT typeof(fold_apostrophes(7)) || fold_apostrophes(7)", "integer7"},
      // Broken sequences stay byte for byte; a whole apostrophe between them is folded.
      {"SELECT hex(fold_apostrophes(CAST(x'E280E28098CABCCA41' AS TEXT)))", "E2802727CA41"},
  };
  for (auto* conn : {&account, &*bare}) {
    for (const auto& c : cases) EXPECT_EQ(one(*conn, c.sql), c.answer) << c.sql;
  }
}

// How many statements the connection holds prepared.
int prepared_statements(db::Connection& conn) {
  // Walks SQLite's own list of statements not yet finalized; a null pointer asks for the first
  // one. Statements the connection holds for itself are counted too, so a test has to compare with
  // a count taken earlier rather than with zero.
  int count = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.raw(), nullptr); s;
       s = sqlite3_next_stmt(conn.raw(), s)) {
    ++count;
  }
  return count;
}

// Steps once and leaves the statement standing on its row, without a reset. SQLite refuses new
// values on a statement in that state, so binding it again works only after something has reset
// it.
std::int64_t first_value(db::Statement& stmt) {
  const auto more = stmt.step();
  EXPECT_TRUE(more.ok() && *more);
  return stmt.column_int64(0);
}

TEST(DatabaseStatements, RecentTextsKeepTheirStatementsUpToTheBound) {
  testing::TempDir dir;
  auto conn = open_ok(dir / "kepra.db");
  // A different k makes a different SQL text and so a different statement, while the result k + ?1
  // shows both which text ran and which value was bound.
  const auto text = [](std::size_t k) { return fmt::format("SELECT {} + ?1", k); };
  // Whatever opening the database left prepared is counted here, so that the last check measures
  // only the growth caused by this test.
  const int before = prepared_statements(conn);

  // Asked again, a text gets the statement it had, reset and ready for new values.
  for (std::int64_t round = 1; round <= 2; ++round) {
    auto stmt = conn.prepare_recent(text(0));
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE((*stmt)->bind(1, round).ok());
    EXPECT_EQ(first_value(**stmt), round);
    // The counter belongs to the statement, and the final 0 reads it without clearing it. In round
    // 2 it can be 2 only if the statement from round 1 came back; a newly prepared one would show
    // 1. The bind above succeeding shows that it was reset in between.
    EXPECT_EQ(sqlite3_stmt_status((*stmt)->raw(), SQLITE_STMTSTATUS_RUN, 0), round);
  }

  // While held, it is neither handed out twice nor let go when newer texts crowd it out.
  auto held = conn.prepare_recent(text(0));
  ASSERT_TRUE(held.ok());
  // The value is bound now but the statement is stepped only at the end of the test, so another
  // user of the same statement, or its being finalized, would show up there.
  ASSERT_TRUE((*held)->bind(1, 10).ok());
  {
    auto second = conn.prepare_recent(text(0));
    ASSERT_TRUE(second.ok());
    // Asking for a text whose statement is in use has to yield a separate one; sharing it would
    // let the 20 bound next overwrite the 10 bound in held.
    EXPECT_NE((*second)->raw(), (*held)->raw());
    ASSERT_TRUE((*second)->bind(1, 20).ok());
    EXPECT_EQ(first_value(**second), 20);
  }
  // Runs three times as many different texts as the bound, so older statements have to give way.
  // Each one leaves its scope before the next is asked for, and text k with 1 bound gives k + 1.
  for (std::size_t k = 1; k <= 3 * db::Connection::kRecentStatements; ++k) {
    auto stmt = conn.prepare_recent(text(k));
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE((*stmt)->bind(1, 1).ok());
    EXPECT_EQ(first_value(**stmt), static_cast<std::int64_t>(k) + 1);
  }
  // Still 0 + 10: neither the second user's 20 nor the crowd of newer texts has touched the held
  // statement.
  EXPECT_EQ(first_value(**held), 10);
  // held is still alive and therefore part of this count, so the growth is exactly the bound,
  // although far more texts than that have been prepared.
  EXPECT_EQ(prepared_statements(conn) - before,
            static_cast<int>(db::Connection::kRecentStatements));
}

TEST(DatabaseStatements, ReadsShareOneTransactionUnlessOneIsOpen) {
  testing::TempDir dir;
  auto conn = open_ok(dir / "kepra.db");
  {
    auto reads = db::begin_reads(conn);
    ASSERT_TRUE(reads.ok());
    // begin_reads succeeds either way; the optional inside tells whether it began a transaction.
    // Here none was open, so it holds one, and the end of the scope has to close it and bring
    // autocommit back.
    EXPECT_TRUE(reads->has_value());
    EXPECT_FALSE(conn.autocommit());
  }
  EXPECT_TRUE(conn.autocommit());

  auto outer = db::Transaction::begin(conn);
  ASSERT_TRUE(outer.ok());
  // An uncommitted write that would be lost if the inner reads rolled the transaction back when
  // they went out of scope.
  ASSERT_TRUE(
      conn.exec("INSERT INTO settings (key, value, updated_at) VALUES ('theme', 'dark', 0)").ok());
  {
    auto reads = db::begin_reads(conn);
    ASSERT_TRUE(reads.ok());
    // SQLite transactions do not nest, so inside an open one begin_reads hands back an empty
    // optional and has nothing to end when it is dropped.
    EXPECT_FALSE(reads->has_value());
  }
  // The caller's transaction goes on, its write still in it.
  EXPECT_FALSE(conn.autocommit());
  ASSERT_TRUE(outer->commit().ok());
  EXPECT_EQ(one(conn, "SELECT value FROM settings WHERE key = 'theme'"), "dark");
}

TEST(DatabaseSchema, TablesColumnsForeignKeysAndIndexes) {
  testing::TempDir dir;
  auto conn = open_ok(dir / "kepra.db");

  // The map iterates in key order, the order user_tables asks for, so a missing or extra table
  // fails this comparison before the columns are compared one table at a time.
  std::vector<std::string> expected_tables;
  for (const auto& [table, columns] : kExpectedColumns) expected_tables.push_back(table);
  EXPECT_EQ(user_tables(conn), expected_tables);
  for (const auto& [table, columns] : kExpectedColumns) {
    EXPECT_EQ(rows(conn, fmt::format("SELECT name, type, \"notnull\", dflt_value, pk "
                                     "FROM pragma_table_info('{}') ORDER BY cid",
                                     table)),
              columns)
        << table;
  }
  // Expects no table without STRICT. kSchemaCases depends on this for its refusals of wrongly
  // typed values, since an ordinary table would store the text 'many' in an INTEGER column.
  EXPECT_THAT(rows(conn,
                   "SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
                   "AND name NOT LIKE 'sqlite_%' AND strict = 0"),
              IsEmpty());
  EXPECT_EQ(foreign_keys(conn), kExpectedForeignKeys);
  EXPECT_EQ(indexes(conn), kExpectedIndexes);
  // The schema has no triggers or views, so what a delete does to other tables comes from the
  // foreign key actions alone.
  EXPECT_THAT(rows(conn, "SELECT name FROM sqlite_schema WHERE type IN ('trigger', 'view')"),
              IsEmpty());
}

// One row in every table family, so constraints and cascades have something to act on.
void insert_fixture(db::Connection& conn) {
  // Parents go in before children, because foreign keys are checked as each statement ends. The
  // link to 'tag-sys-new' needs the seeded tags, so the connection must come from open_database.
  // The inserts without a column list depend on the column order in the schema.
  exec_ok(conn, R"sql(
    INSERT INTO notes (id, created_at, updated_at) VALUES ('n1', 1, 1);
    INSERT INTO vocabulary (id, word, normalized_word, source_note_id, created_at, updated_at)
      VALUES ('w1', 'Apple', 'apple', 'n1', 1, 1);
    INSERT INTO tags (id, name, created_at) VALUES ('t1', 'fruit', 1);
    INSERT INTO vocabulary_tags VALUES ('w1', 't1'), ('w1', 'tag-sys-new');
    INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days)
      VALUES ('w1', 1, 'again', 0);
    INSERT INTO vocabulary_folders (id, name, created_at, updated_at) VALUES ('f1', 'Food', 1, 1);
    INSERT INTO vocabulary_groups (id, name, created_at, updated_at, folder_id)
      VALUES ('g1', 'Fruit', 1, 1, 'f1');
    INSERT INTO vocabulary_group_memberships VALUES ('g1', 'w1', 1);
    INSERT INTO speaking_sessions (id, mode, started_at) VALUES ('s1', 'free', 1);
    INSERT INTO speaking_messages (id, session_id, role, content, created_at)
      VALUES (1, 's1', 'user', 'I has apple', 1);
    INSERT INTO speaking_errors (session_id, message_id, error_text, correction, error_type,
                                 created_at)
      VALUES ('s1', 1, 'I has', 'I have', 'grammar', 1);
    INSERT INTO speaking_vocab_suggestions (session_id, word, created_at) VALUES ('s1', 'pear', 1);
  )sql");
}

TEST(DatabaseSchema, DeletesCascadeOrSetNull) {
  struct Case {
    const char* remove;
    const char* check;  // after the delete
    const char* expected;
  };
  // Both sides are checked: what goes and what stays. Deleting the word gives "0|0|0|5|1|1": its
  // tag links, group membership and review are gone, while the five tags (four built-in and 't1'),
  // the group and the note remain. Deleting the note or the folder keeps the row that pointed at
  // it and sets the reference to NULL, shown as "1|null".
  const Case cases[] = {
      {"DELETE FROM notes WHERE id = 'n1'",
       "SELECT COUNT(*), IFNULL(source_note_id, 'null') FROM vocabulary", "1|null"},
      {"DELETE FROM vocabulary WHERE id = 'w1'",
       "SELECT (SELECT COUNT(*) FROM vocabulary_tags), (SELECT COUNT(*) FROM "
       "vocabulary_group_memberships), (SELECT COUNT(*) FROM review_history), (SELECT COUNT(*) "
       "FROM tags), (SELECT COUNT(*) FROM vocabulary_groups), (SELECT COUNT(*) FROM notes)",
       "0|0|0|5|1|1"},
      {"DELETE FROM tags WHERE id = 't1'",
       "SELECT GROUP_CONCAT(tag_id), (SELECT COUNT(*) FROM vocabulary) FROM vocabulary_tags",
       "tag-sys-new|1"},
      {"DELETE FROM vocabulary_groups WHERE id = 'g1'",
       "SELECT (SELECT COUNT(*) FROM vocabulary_group_memberships), (SELECT COUNT(*) FROM "
       "vocabulary), (SELECT COUNT(*) FROM vocabulary_folders)",
       "0|1|1"},
      {"DELETE FROM vocabulary_folders WHERE id = 'f1'",
       "SELECT COUNT(*), IFNULL(folder_id, 'null') FROM vocabulary_groups", "1|null"},
      {"DELETE FROM speaking_sessions WHERE id = 's1'",
       "SELECT (SELECT COUNT(*) FROM speaking_messages), (SELECT COUNT(*) FROM speaking_errors), "
       "(SELECT COUNT(*) FROM speaking_vocab_suggestions)",
       "0|0|0"},
  };
  for (const auto& c : cases) {
    // A new database for each case, as every delete removes rows that the other cases need.
    testing::TempDir dir;
    auto conn = open_ok(dir / "kepra.db");
    insert_fixture(conn);
    exec_ok(conn, c.remove);
    EXPECT_EQ(one(conn, c.check), c.expected) << c.remove;
  }
}

TEST(DatabaseSchema, ForeignKeysAreEnforced) {
  testing::TempDir dir;
  auto conn = open_ok(dir / "kepra.db");
  insert_fixture(conn);
  const char* refused[] = {
      // A message that an error points at has no delete action: it cannot go on its own.
      "DELETE FROM speaking_messages WHERE id = 1",
      "INSERT INTO vocabulary_tags VALUES ('w1', 'no-such-tag')",
      "INSERT INTO vocabulary_group_memberships VALUES ('no-such-group', 'w1', 1)",
      "UPDATE vocabulary SET source_note_id = 'no-such-note'",
      "UPDATE vocabulary_groups SET folder_id = 'no-such-folder'",
      "INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days) "
      "VALUES ('no-such-word', 1, 'again', 0)",
  };
  log::Capture capture;
  for (const char* sql : refused) {
    // A refused statement takes back its own changes, so the fixture is still whole for the next
    // one. The message is checked because another error, such as a misspelt column, would also
    // make the statement fail.
    auto status = conn.exec(sql);
    ASSERT_FALSE(status.ok()) << sql;
    EXPECT_EQ(status.error().kind, ErrorKind::Database) << sql;
    EXPECT_THAT(status.error().message, HasSubstr("FOREIGN KEY constraint failed")) << sql;
  }
}

// Changes the schema refuses or takes, on the rows of `insert_fixture`.
struct SchemaCase {
  const char* sql;
  // False stands for a refusal by a CHECK, a NOT NULL or a STRICT column type alike; the cases do
  // not say which.
  bool accepted;
};
// Limits are tested on both sides: evidence of 100 passes and 101 does not, a weight of -100
// passes and -101 does not. An UPDATE that matches no row succeeds without testing anything, so a
// table used here needs a row in insert_fixture. Two tests share the list, one keeping accepted
// changes from case to case and one rolling each back, so a case must not depend on those before
// it.
const SchemaCase kSchemaCases[] = {
    {"UPDATE notes SET is_favorite = 2", false},
    {"UPDATE notes SET is_listening = -1", false},
    {"UPDATE notes SET is_favorite = 1, is_listening = 1", true},
    {"UPDATE tags SET is_system = 2 WHERE id = 't1'", false},
    {"UPDATE vocabulary SET status = 'forgotten'", false},
    {"UPDATE vocabulary SET status = 'difficult'", true},
    {"UPDATE vocabulary SET is_favorite = 2", false},
    {"UPDATE vocabulary SET recognition_evidence = 101", false},
    {"UPDATE vocabulary SET recall_evidence = -1", false},
    {"UPDATE vocabulary SET production_evidence = 101", false},
    {"UPDATE vocabulary SET recognition_evidence = 100, recall_evidence = 0, "
     "production_evidence = 100",
     true},
    {"UPDATE vocabulary SET review_lapses = -1", false},
    {"UPDATE review_history SET outcome = 'maybe'", false},
    {"UPDATE review_history SET mode = 'exam'", false},
    {"UPDATE review_history SET mode = 'practice'", true},
    {"UPDATE review_history SET exercise_type = 'essay'", false},
    {"UPDATE review_history SET exercise_type = 'conversationUsage'", true},
    {"UPDATE review_history SET evaluation = 'great'", false},
    {"UPDATE review_history SET evaluation = 'minorIssue'", true},
    {"UPDATE review_history SET evidence_weight = 101", false},
    {"UPDATE review_history SET evidence_weight = -101", false},
    {"UPDATE review_history SET evidence_weight = -100", true},
    {"UPDATE review_history SET hint_used = 2", false},
    {"UPDATE review_history SET guided = 2", false},
    {"UPDATE speaking_vocab_suggestions SET added = 2", false},
    {"UPDATE speaking_vocab_suggestions SET added = 1", true},
    // STRICT tables refuse values of the wrong type.
    {"UPDATE notes SET word_count = 'many'", false},
    {"UPDATE vocabulary SET review_ease = 'easy'", false},
    {"UPDATE notes SET title = NULL", false},
};

TEST(DatabaseSchema, ChecksAndTypes) {
  testing::TempDir dir;
  auto conn = open_ok(dir / "kepra.db");
  insert_fixture(conn);
  log::Capture capture;
  for (const auto& c : kSchemaCases) {
    EXPECT_EQ(conn.exec(c.sql).ok(), c.accepted) << c.sql;
  }
}

// With the checks put off while the fixture goes in, the schema's cases end as they do with the
// engine checking each row: the same changes pass, and a refused one is refused with the
// engine's own error.
TEST(DeferredChecks, FindWhatTheEngineFindsInTheSchema) {
  // The tables that kSchemaCases updates; a case added for another table needs its table named
  // here as well.
  constexpr std::array<std::string_view, 5> kTables = {
      "notes", "tags", "vocabulary", "review_history", "speaking_vocab_suggestions"};
  testing::TempDir dir;
  auto conn = open_ok(dir / "kepra.db");
  log::Capture capture;
  for (const auto& c : kSchemaCases) {
    // The first pass records what the engine itself says. Rolling it back lets the second pass
    // insert the same fixture rows again without running into their primary keys.
    exec_ok(conn, "BEGIN");
    insert_fixture(conn);
    const Status checked = conn.exec(c.sql);
    exec_ok(conn, "ROLLBACK");

    exec_ok(conn, "BEGIN");
    Status deferred;
    {
      auto checks = db::DeferredChecks::begin(conn, kTables);
      ASSERT_TRUE(checks.ok()) << checks.error().message;
      // The fixture goes in after begin because verify looks at rows added since then; had it been
      // there before, a bad value put into it by the update would not count as new.
      insert_fixture(conn);
      deferred = conn.exec(c.sql);
      // Type and NOT NULL errors are raised by the statement itself even while CHECKs are put off,
      // so verify is needed only when the statement went through. It must not overwrite that first
      // error.
      if (deferred.ok()) deferred = checks->verify();
    }
    // Runs after the inner scope, so the DeferredChecks object is gone before the transaction it
    // worked in ends.
    exec_ok(conn, "ROLLBACK");

    EXPECT_EQ(deferred.ok(), c.accepted) << c.sql;
    // The errors can be compared only if both passes refused the change; when just one did, the
    // check above or the one on the schema cases reports it.
    if (!checked.ok() && !deferred.ok()) {
      EXPECT_EQ(deferred.error(), checked.error()) << c.sql;
    }
  }
  EXPECT_EQ(one(conn, "PRAGMA ignore_check_constraints"), "0");
}

TEST(DeferredChecks, LookOnlyAtNewRowsAndTurnTheChecksBackOn) {
  testing::TempDir dir;
  auto conn = open_ok(dir / "kepra.db");
  log::Capture capture;
  // Plants a row that breaks the CHECK by switching the checks off for one insert. The table plain
  // has no CHECK, so the list given to begin also covers a table with nothing to verify.
  exec_ok(conn,
          "CREATE TABLE t (a TEXT CHECK (a IN ('x', 'y', 'z'))); CREATE TABLE plain (b TEXT); "
          "PRAGMA ignore_check_constraints = 1; INSERT INTO t VALUES ('old'); "
          "PRAGMA ignore_check_constraints = 0");
  constexpr std::array<std::string_view, 2> kTables = {"t", "plain"};
  {
    auto checks = db::DeferredChecks::begin(conn, kTables);
    ASSERT_TRUE(checks.ok());
    // NULL passes: NULL IN (...) is NULL, and a CHECK fails only when its expression is false.
    exec_ok(conn, "INSERT INTO t VALUES ('x'), (NULL); INSERT INTO plain VALUES ('any')");
    // The row from before is not looked at.
    EXPECT_TRUE(checks->verify().ok());
    // The checks object is still alive here, so it is verify, and not the end of the scope, that
    // has put the engine's own checking back.
    EXPECT_FALSE(conn.exec("INSERT INTO t VALUES ('w')").ok());
  }
  {
    auto checks = db::DeferredChecks::begin(conn, kTables);
    ASSERT_TRUE(checks.ok());
    exec_ok(conn, "INSERT INTO t VALUES ('w')");
    // The 'w' went in unhindered, and verify finds it afterwards. Its message has the form of the
    // engine's own, with the text of the failed expression.
    const Status verified = checks->verify();
    ASSERT_FALSE(verified.ok());
    EXPECT_EQ(verified.error().message, "CHECK constraint failed: a IN ('x', 'y', 'z')");
    exec_ok(conn, "DELETE FROM t WHERE a = 'w'");
  }
  {
    // Dropped without a verify, as an import that fails part way is.
    auto checks = db::DeferredChecks::begin(conn, kTables);
    ASSERT_TRUE(checks.ok());
    exec_ok(conn, "INSERT INTO t VALUES ('w')");
  }
  // The refused 'v' and the 0 read next show that dropping the object is enough to restore the
  // checks, so a failed import cannot leave later writes on this connection unchecked.
  EXPECT_FALSE(conn.exec("INSERT INTO t VALUES ('v')").ok());
  EXPECT_EQ(one(conn, "PRAGMA ignore_check_constraints"), "0");
}

TEST(DeferredChecks, ReadTheConstraintsOfATableDefinition) {
  struct Case {
    const char* sql;
    std::vector<std::string> checks;
  };
  // What is expected is the text between a CHECK's outer parentheses. The ")" inside 'y)' does not
  // end it, and the doubled quote in 'it''s (' does not end the string, so that "(" is not
  // counted. Names like check_me, quoted identiers, strings and comments are not the keyword. Text
  // that breaks off yields the constraints completed before the break: "a > 0" but not the
  // unfinished "(b".
  const Case cases[] = {
      {"CREATE TABLE t (a INTEGER CHECK (a > 0), b TEXT check(b IN ('x', 'y)', 'z')),\n"
       "  CONSTRAINT ordered CHECK ((a + 1) * 2 > length(b)))",
       {"a > 0", "b IN ('x', 'y)', 'z')", "(a + 1) * 2 > length(b)"}},
      {"CREATE TABLE check_me (checked INTEGER, \"check\" TEXT, [check] TEXT, `check` TEXT,\n"
       "  note TEXT DEFAULT 'CHECK (1)')",
       {}},
      {"CREATE TABLE t (a -- CHECK (a)\n INTEGER /* CHECK (b) */ cHeCk /* why */ (a <> 'it''s ('))",
       {"a <> 'it''s ('"}},
      {"CREATE TABLE t (\"a \"\"(\" TEXT CHECK (\"a \"\"(\" <> ')'))", {"\"a \"\"(\" <> ')'"}},
      {"CREATE TABLE t (a CHECK (a > 0), b CHECK (b", {"a > 0"}},
      {"CREATE TABLE t (a CHECK", {}},
      {"CREATE TABLE t (a TEXT /* CHECK (a", {}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::check_expressions(c.sql), c.checks) << c.sql;
  }
}

TEST(DatabaseSchema, UniqueKeys) {
  struct Case {
    const char* first;
    const char* second;
    bool second_accepted;
  };
  // The paired rows have different ids, so a refusal comes from the unique index and not from the
  // primary key. 'Run' and 'run' clash through the shared normalized_word, and the names through
  // NOCASE. Senses clash only when word and translation both match, so 'bank' may have two
  // meanings. Two reviews without an attempt_id are both accepted, while the repeated 'att-1' is
  // not.
  const Case cases[] = {
      {"INSERT INTO tags (id, name, created_at) VALUES ('a', 'Verbs', 1)",
       "INSERT INTO tags (id, name, created_at) VALUES ('b', 'VERBS', 1)", false},
      {"INSERT INTO vocabulary (id, word, normalized_word, created_at, updated_at) "
       "VALUES ('a', 'Run', 'run', 1, 1)",
       "INSERT INTO vocabulary (id, word, normalized_word, created_at, updated_at) "
       "VALUES ('b', 'run', 'run', 1, 1)",
       false},
      {"INSERT INTO vocabulary_groups (id, name, created_at, updated_at) VALUES ('a', 'Trip', 1, "
       "1)",
       "INSERT INTO vocabulary_groups (id, name, created_at, updated_at) VALUES ('b', 'trip', 1, "
       "1)",
       false},
      {"INSERT INTO vocabulary_folders (id, name, created_at, updated_at) VALUES ('a', 'Work', 1, "
       "1)",
       "INSERT INTO vocabulary_folders (id, name, created_at, updated_at) VALUES ('b', 'WORK', 1, "
       "1)",
       false},
      {"INSERT INTO learned_senses (word, translation, created_at) VALUES ('Bank', 'Bank', 1)",
       "INSERT INTO learned_senses (word, translation, created_at) VALUES ('bank', 'BANK', 1)",
       false},
      {"INSERT INTO learned_senses (word, translation, created_at) VALUES ('bank', 'bank', 1)",
       "INSERT INTO learned_senses (word, translation, created_at) VALUES ('bank', 'qirg''oq', "
       "1)",
       true},
      {"INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days, "
       "attempt_id) VALUES ('w1', 2, 'learned', 1, 'att-1')",
       "INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days, "
       "attempt_id) VALUES ('w1', 3, 'learned', 1, 'att-1')",
       false},
      {"INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days) "
       "VALUES ('w1', 2, 'learned', 1)",
       "INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days) "
       "VALUES ('w1', 3, 'learned', 1)",
       true},
  };
  for (const auto& c : cases) {
    // The cases need separate databases: ('Bank', 'Bank') from one and ('bank', 'bank') from the
    // next would already clash with each other. The fixture supplies the word 'w1' for the
    // reviews.
    testing::TempDir dir;
    auto conn = open_ok(dir / "kepra.db");
    insert_fixture(conn);
    log::Capture capture;
    exec_ok(conn, c.first);
    EXPECT_EQ(conn.exec(c.second).ok(), c.second_accepted) << c.second;
  }
}

TEST(DatabaseMigrations, VersionTwelveFileGetsOnlyTheLaterMigrations) {
  testing::TempDir dir;
  const auto path = dir / "kepra.db";
  {
    // Builds a file as it stood at version 12 by running the first twelve scripts. The scope
    // closes it, so the open below starts from the stored file and its user_version.
    auto conn = db::open_database_with(path, db::migrations().first(12));
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(one(*conn, "PRAGMA user_version"), "12");
    exec_ok(*conn,
            "INSERT INTO learned_senses (word, translation, created_at) VALUES ('a', 'b', 7)");
  }
  log::Capture capture;
  auto conn = open_ok(path);
  EXPECT_EQ(migration_lines(capture), applied(13, 13));
  EXPECT_EQ(one(conn, "PRAGMA user_version"), "13");
  // The row written at version 12 comes through with its values, and contributed_at, which the
  // insert did not name, reads as NULL.
  EXPECT_EQ(one(conn,
                "SELECT word, translation, created_at, IFNULL(contributed_at, 'null') "
                "FROM learned_senses"),
            "a|b|7|null");
}

TEST(DatabaseMigrations, NewerFileIsLeftAlone) {
  testing::TempDir dir;
  const auto path = dir / "kepra.db";
  {
    auto conn = open_ok(path);
    // Marks the file as newer than the 13 known migrations. Opening it again must neither fail,
    // log, run a script nor lower the stored version.
    exec_ok(conn, "PRAGMA user_version = 20");
  }
  log::Capture capture;
  auto conn = open_ok(path);
  EXPECT_THAT(capture.messages(), IsEmpty());
  EXPECT_EQ(one(conn, "PRAGMA user_version"), "20");
}

TEST(DatabaseMigrations, FailingMigrationKeepsThePreviousVersionAndNothingOfItsScript) {
  testing::TempDir dir;
  const auto path = dir / "kepra.db";
  // The first three real scripts followed by one that fails, so the failure falls on the fourth
  // step with three good ones behind it.
  std::vector<std::string_view> scripts(db::migrations().begin(), db::migrations().begin() + 3);
  // The first two statements work and the third fails, so there is something to undo: a new table
  // and a column added to a table that existed before. If the script were not applied as a unit,
  // both would be left behind.
  scripts.push_back(
      "CREATE TABLE half_done (x INTEGER) STRICT;"
      "ALTER TABLE notes ADD COLUMN half_done_too TEXT;"
      "INSERT INTO no_such_table VALUES (1);");
  {
    log::Capture capture;
    auto conn = db::open_database_with(path, scripts);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().kind, ErrorKind::Database);
    EXPECT_THAT(conn.error().message, HasSubstr("no_such_table"));
    EXPECT_EQ(migration_lines(capture), applied(1, 3));
  }
  {
    // Opened without open_database, because that would run the remaining migrations and seed the
    // tags before the leftovers could be looked at.
    auto raw = db::Connection::open(path);
    ASSERT_TRUE(raw.ok());
    // Version 3 and not 0: the earlier steps were kept, and only the failing one was undone.
    EXPECT_EQ(one(*raw, "PRAGMA user_version"), "3");
    EXPECT_EQ(one(*raw, "SELECT COUNT(*) FROM sqlite_schema WHERE name = 'half_done'"), "0");
    EXPECT_EQ(one(*raw,
                  "SELECT COUNT(*) FROM pragma_table_info('notes') "
                  "WHERE name = 'half_done_too'"),
              "0");
    // The built-in tags are seeded only once the migrations succeed.
    EXPECT_EQ(one(*raw, "SELECT COUNT(*) FROM tags"), "0");
  }
  // The next open resumes with the migration that failed.
  log::Capture capture;
  auto conn = open_ok(path);
  // This open uses the real list, so the fourth step is now the proper script. Had half_done_too
  // or the version number survived the failure, the numbers here would not run from 4 to 13.
  EXPECT_EQ(migration_lines(capture), applied(4, 13));
  EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM tags WHERE is_system = 1"), "4");
}

// Two programs started together on a fresh folder, or concurrent first sign-ins to one account,
// open one new file at once: each migration step is applied once, and every open succeeds.
TEST(DatabaseOpen, ConcurrentOpensOfOneFreshFileAllSucceed) {
  testing::TempDir dir;
  // The race exists only while the file and its folder are new, so each round takes a fresh path;
  // repeating it gives the threads more chances to interleave differently.
  for (int round = 0; round < 20; ++round) {
    const auto path = dir / fmt::format("fresh-{}", round) / "pavendor.db";
    // One slot for each of the four threads. The vector is not resized while they run and each
    // writes to its own element, so no lock is needed; an empty string means the open succeeded.
    std::vector<std::string> failures(4);
    std::vector<std::thread> openers;
    for (std::size_t i = 0; i < failures.size(); ++i) {
      // i is captured by value because the loop changes it while threads are starting. The
      // references stay valid because the threads are joined within this round.
      openers.emplace_back([&, i] {
        auto conn = db::open_database(path);
        if (!conn) failures[i] = conn.error().message;
      });
    }
    // Joining comes before failures is read: it makes the threads' writes visible and guarantees
    // that they have finished.
    for (auto& opener : openers) opener.join();
    EXPECT_THAT(failures, ::testing::Each(IsEmpty())) << "round " << round;
    auto conn = db::open_database(path);
    ASSERT_TRUE(conn.ok());
    EXPECT_EQ(*conn->query_int64("PRAGMA user_version"), 13);
    // Exactly four, so openers racing to seed the built-in tags have not added them twice.
    EXPECT_EQ(*conn->query_int64("SELECT count(*) FROM tags WHERE is_system = 1"), 4);
  }
}

TEST(DatabaseOpen, ReopeningLogsAndChangesNothing) {
  testing::TempDir dir;
  const auto path = dir / "kepra.db";
  std::vector<std::string> tags_before;
  {
    auto conn = open_ok(path);
    // Takes whole rows, created_at included, so a later open that merely rewrote the tags with a
    // new timestamp would be noticed.
    tags_before = rows(conn, "SELECT * FROM tags ORDER BY id");
  }
  log::Capture capture;
  auto conn = open_ok(path);
  EXPECT_THAT(capture.messages(), IsEmpty());
  EXPECT_EQ(rows(conn, "SELECT * FROM tags ORDER BY id"), tags_before);
  EXPECT_EQ(one(conn, "PRAGMA user_version"), "13");
}

TEST(DatabaseSystemTags, MissingBuiltInReturnsAndChangedOnesKeepTheirNameAndColour) {
  testing::TempDir dir;
  const auto path = dir / "kepra.db";
  {
    auto conn = open_ok(path);
    // Two different changes: one built-in tag is removed and another is renamed, recoloured and
    // given a new time. The next open should restore the first and leave the second as it is, so
    // seeding has to go by id and not by name.
    exec_ok(conn,
            "DELETE FROM tags WHERE id = 'tag-sys-important';"
            "UPDATE tags SET name = 'Yangi', color = '#000000', created_at = 5 "
            "WHERE id = 'tag-sys-new';");
  }
  auto conn = open_ok(path);
  EXPECT_THAT(
      rows(conn, "SELECT id, name, color, is_system FROM tags ORDER BY id"),
      ElementsAre("tag-sys-difficult|Difficult|#E05252|1", "tag-sys-important|Important|#F5A524|1",
                  "tag-sys-learned|Learned|#1F9D6B|1", "tag-sys-new|Yangi|#000000|1"));
  EXPECT_EQ(one(conn, "SELECT created_at FROM tags WHERE id = 'tag-sys-new'"), "5");
}

// A learner's tag holding a built-in name must neither block the open nor be touched; the
// built-in row still appears (other stores link words to its id) under the first free name.
TEST(DatabaseSystemTags, LearnerTagHoldingABuiltInNameKeepsTheDatabaseOpenable) {
  struct Case {
    std::vector<std::string> learner_names;
    std::string built_in_name;
  };
  // Names are compared without regard to case, as ux_tags_name does. With "NEW" and "new (2)"
  // taken, "New" and "New (2)" are both refused and the built-in tag becomes "New (3)"; with "new"
  // alone, "New (2)" is free.
  const Case cases[] = {
      {{"new"}, "New (2)"},
      {{"NEW", "new (2)"}, "New (3)"},
  };
  for (const auto& c : cases) {
    testing::TempDir dir;
    const auto path = dir / "kepra.db";
    std::vector<std::string> learner_rows;
    {
      auto conn = open_ok(path);
      // The built-in row has to go first, or the unique index would refuse the learner's "new".
      exec_ok(conn, "DELETE FROM tags WHERE id = 'tag-sys-new'");
      for (std::size_t i = 0; i < c.learner_names.size(); ++i) {
        auto added = conn.execute(
            "INSERT INTO tags (id, name, color, created_at) VALUES (?1, ?2, '#123456', 9)",
            fmt::format("mine-{}", i), c.learner_names[i]);
        ASSERT_TRUE(added.ok());
      }
      exec_ok(conn,
              "INSERT INTO vocabulary (id, word, normalized_word, created_at, updated_at) "
              "VALUES ('w1', 'go', 'go', 1, 1);"
              "INSERT INTO vocabulary_tags VALUES ('w1', 'mine-0')");
      // Recorded before the reopen, with the name, colour and time as stored, to prove afterwards
      // that the learner's rows were not rewritten.
      learner_rows = rows(conn, "SELECT * FROM tags WHERE id LIKE 'mine-%' ORDER BY id");
    }
    log::Capture capture;
    auto conn = open_ok(path);
    ASSERT_TRUE(conn.is_open()) << c.built_in_name;
    EXPECT_EQ(rows(conn, "SELECT * FROM tags WHERE id LIKE 'mine-%' ORDER BY id"), learner_rows);
    EXPECT_EQ(one(conn, "SELECT tag_id FROM vocabulary_tags"), "mine-0");
    // The row returns under its fixed id and with its own colour; the name is the one thing that
    // gives way.
    EXPECT_EQ(one(conn, "SELECT name, color, is_system FROM tags WHERE id = 'tag-sys-new'"),
              c.built_in_name + "|#4F5BD5|1");
    EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM tags WHERE is_system = 1"), "4");
    const auto records = capture.records();
    // One warning and nothing else: the three built-in tags still present cause no record, and
    // neither do the migrations, as the file is already current.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, log::Level::Warn);
    EXPECT_THAT(records[0].message, HasSubstr(c.built_in_name));

    // Settled: the next open neither adds another row nor warns again.
    conn.close();
    // Drops the warning just checked, so that the next assertion sees the records of the second
    // reopen alone.
    capture.clear();
    conn = open_ok(path);
    EXPECT_THAT(capture.messages(), IsEmpty());
    // Four built-in tags plus the learner's own: 5 in the first case and 6 in the second.
    EXPECT_EQ(one(conn, "SELECT COUNT(*) FROM tags"), std::to_string(4 + c.learner_names.size()));
  }
}

TEST(DatabaseOpen, FailuresAreReportedAndLeaveTheFileAlone) {
  testing::TempDir dir;

  const auto not_a_db = dir / "notes.txt";
  // The file must not be empty, since SQLite takes an empty file for a new database and would open
  // it without complaint.
  const std::string text(4096, 'x');
  // The stream is a temporary, destroyed at the end of this statement, so the text is written out
  // and the file closed before the database tries to open it.
  std::ofstream(not_a_db) << text;
  {
    log::Capture capture;
    auto conn = db::open_database(not_a_db);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().kind, ErrorKind::Database);
    EXPECT_THAT(capture.messages(), ElementsAre(HasSubstr("sqlite: ")));
  }
  std::ifstream in(not_a_db);
  // Compares the whole content, so a header or a journal mode written before the failure was
  // noticed would show.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);

  // The folder cannot be made because a file holds its name.
  auto blocked = db::open_database(not_a_db / "kepra.db");
  ASSERT_FALSE(blocked.ok());
  EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
}

}  // namespace
}  // namespace pavendor
