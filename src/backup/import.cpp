#include "backup/import.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "backup/file.hpp"
#include "backup/id_map.hpp"
#include "backup/import_rows.hpp"
#include "backup/record_pipe.hpp"
#include "db/database.hpp"
#include "db/deferred_checks.hpp"
#include "db/folders.hpp"
#include "db/groups.hpp"
#include "db/notes.hpp"
#include "db/review_records.hpp"
#include "db/settings.hpp"
#include "db/tags.hpp"
#include "log.hpp"
#include "text.hpp"

namespace pavendor::backup {

namespace {

constexpr std::string_view kTarget = "pavendor_lib::db::backup";
constexpr std::string_view kActiveGroupSetting = "active_vocabulary_group_id";
constexpr std::size_t kTitleLabelChars = 60;

// The checkpoints started after imports that have not ended yet.
struct Checkpoints {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
};
Checkpoints g_checkpoints;

#ifdef PAVENDOR_TEST_HOOKS
std::function<void(std::size_t)> g_restore_hook;
std::function<void()> g_reading_hook;
#endif

// A failure that belongs to the record alone: its values broke a check or a unique key, or were
// too large. Disk full, I/O and every other engine failure are the database's.
bool record_fault(db::Connection& conn, const AppError& error) {
  if (error.kind != ErrorKind::Database) return false;
  const int code = sqlite3_extended_errcode(conn.raw()) & 0xff;
  return code == SQLITE_CONSTRAINT || code == SQLITE_MISMATCH || code == SQLITE_TOOBIG;
}

// Runs one record's insert, a single statement: a statement that fails on a constraint, a type
// or a size is undone whole by the engine (the schema sets no other conflict resolution), so
// the record needs no savepoint of its own. Answers the record's rejection; a database failure
// is returned as the error instead.
template <class Insert>
Result<std::optional<AppError>> insert_record(db::Connection& conn, Insert&& insert) {
  Status done = insert();
  if (done.ok()) return std::optional<AppError>();
  // The engine may have ended the transaction itself; nothing may then be written outside it.
  if (!record_fault(conn, done.error()) || conn.autocommit()) return std::move(done).error();
  return std::optional<AppError>(std::move(done).error());
}

std::string title_label(std::string_view title) {
  const std::string_view trimmed = trim_whitespace(title);
  if (trimmed.empty()) return "Untitled";
  return std::string(first_chars(trimmed, kTitleLabelChars));
}

// The page cache an import works with, in KiB. The words' random ids spread every record's
// writes across all of the vocabulary indexes; with the connection's usual cache the transaction
// spills dirty pages to the log and reads them back over and over.
constexpr std::int64_t kImportCacheKib = 256 * 1024;

// The connection's settings an import changes, each put back as it was when the import ends,
// whether it committed or not:
// - a page cache that holds the whole transaction;
// - no checkpoint in the commit: copying the log into the database file is left to
//   `checkpoint_in_background`, outside the learner's wait;
// - the log synced by the commit itself, which the checkpoint skipped here would otherwise have
//   done, so the restored data is on disk when the import answers, as before;
// - for a replace, or an import whose tables all start empty, no foreign key enforcement row by
//   row. The engine empties a table in one step only when no foreign key involves it (row by row,
//   the deletions were the larger part of a replace's wait), and looking up the references of
//   every inserted row took a tenth of a restore. A replace deletes the rows that point at others
//   before those they point at; either import checks every reference into the tables it filled
//   once before it commits (`check_references`).
class ImportSettings {
 public:
  static Result<ImportSettings> apply(db::Connection& conn, bool check_references_once) {
    ImportSettings settings(conn);
    TRY(settings.set("cache_size", -kImportCacheKib));
    TRY(settings.set("wal_autocheckpoint", 0));
    TRY(settings.set("synchronous", 2));
    // Only outside a transaction does the engine take this setting.
    if (check_references_once) TRY(settings.set("foreign_keys", 0));
    return settings;
  }
  ImportSettings(ImportSettings&& other) noexcept
      : m_conn(std::exchange(other.m_conn, nullptr)), m_previous(std::move(other.m_previous)) {}
  ImportSettings& operator=(ImportSettings&&) = delete;
  ~ImportSettings() {
    if (!m_conn) return;
    for (const auto& [name, value] : m_previous) {
      if (auto restored = m_conn->exec(fmt::format("PRAGMA {} = {}", name, value));
          !restored.ok()) {
        log::warn(kTarget, "backup: could not restore the setting {}: {}", name,
                  restored.error().message);
      }
    }
  }

 private:
  explicit ImportSettings(db::Connection& conn) : m_conn(&conn) {}

  Status set(std::string_view name, std::int64_t value) {
    const std::int64_t previous = TRY(m_conn->query_int64(fmt::format("PRAGMA {}", name)));
    m_previous.emplace_back(name, previous);
    return m_conn->exec(fmt::format("PRAGMA {} = {}", name, value));
  }

  db::Connection* m_conn;
  std::vector<std::pair<std::string_view, std::int64_t>> m_previous;
};

bool known_outcome(std::string_view text) {
  return text == "again" || text == "difficult" || text == "learned";
}

bool known_mode(std::string_view text) {
  return text == "practice" || text == "scheduled";
}

// The lists in the order they are restored, which is the writer's, so that its documents are
// read once: words point at notes, groups at folders, and memberships and review entries at
// words; memberships at groups too. Words point at tags as well, which the writer puts after
// them: a word's tags are linked once every list has been read (`Importer::end_records`).
constexpr std::array<BackupList, 7> kStreamedLists = {
    BackupList::Notes,  BackupList::Vocabulary,       BackupList::Tags,         BackupList::Folders,
    BackupList::Groups, BackupList::GroupMemberships, BackupList::ReviewHistory};

// The tables those lists fill.
constexpr std::array<std::string_view, 5> kFilledTables = {
    "notes", "vocabulary", "vocabulary_tags", "vocabulary_group_memberships", "review_history"};

// Every table an import writes rows to before its settings, whose CHECK constraints are held to
// them once the rows are in.
constexpr std::array<std::string_view, 8> kCheckedTables = {
    "notes",          "vocabulary", "vocabulary_tags",    "vocabulary_group_memberships",
    "review_history", "tags",       "vocabulary_folders", "vocabulary_groups"};

// What a replace deletes, in its order, and from which rows; every table an import fills is
// among them. Nothing cascades while a replace runs (see `ImportSettings`), so the rows that
// point at words, groups, folders and notes go first, as whole tables, and what they point at
// after them.
struct Cleared {
  std::string_view table;
  std::string_view rows;
};
constexpr std::array<Cleared, 9> kCleared = {{
    {"vocabulary_group_memberships", ""},
    {"vocabulary_tags", ""},
    {"review_history", ""},
    {"vocabulary_groups", ""},
    {"vocabulary_folders", ""},
    {"settings", "key = 'active_vocabulary_group_id'"},
    {"vocabulary", ""},
    {"notes", ""},
    {"tags", "is_system = 0"},
}};

class Importer {
 public:
  Importer(db::Connection& conn, BackupImportMode mode) : m_conn(conn), m_now(now_ms()) {
    m_result.mode = mode;
  }

  // Begins the transaction and clears what a replace replaces.
  Status begin() {
    // Whether the tables are empty can only change under this connection, which the import holds;
    // were it to change anyway, the check before the commit still finds any broken reference.
    m_check_references =
        m_result.mode == BackupImportMode::Replace || TRY(tables_empty(kFilledTables));
    m_settings.emplace(TRY(ImportSettings::apply(m_conn, m_check_references)));
    m_transaction.emplace(TRY(db::Transaction::begin(m_conn, "IMMEDIATE")));
    if (m_result.mode == BackupImportMode::Replace) {
      // Every table a replace fills is emptied: its secondary indexes go first, so that the
      // deletions do not keep them up to date row by row.
      for (const std::string_view table : kFilledTables) TRY(drop_secondary_indexes(table));
      TRY(clear());
    }
    for (const std::string_view table : kFilledTables) TRY(defer_indexes(table));
    m_rows.emplace(TRY(BackupRowInserts::prepare(m_conn)));
    return {};
  }

  // Once every list has been read: links the words to their tags.
  Status end_records() {
    for (const auto& [word, tag] : m_word_tags) {
      if (const auto found = m_tags.find(tag)) TRY(m_rows->word_tag(word, *found));
    }
    m_word_tags = {};
    return {};
  }

  // Restores the settings the reading gathered and commits. The warnings about tags, folders
  // and groups come first, as the records that others point at.
  Result<BackupImportResult> finish(const BackupHead& head) {
    if (m_check_references) TRY(check_references());
    for (const auto& sql : m_deferred_indexes) TRY(m_conn.exec(sql));
    TRY(import_settings(head));
    TRY(m_transaction->commit());
    std::vector<std::string> warnings = std::move(m_collection_warnings);
    for (auto& text : m_result.warnings) push_import_warning(warnings, std::move(text));
    m_result.warnings = std::move(warnings);
    return std::move(m_result);
  }

  // Restores a record the reading passed on. What the record holds afterwards is the reading's
  // to free (`RecordPipe::take`).
  Status restore(PipedRecord& record) {
    return std::visit([this](auto& held) { return restore_one(held); }, record);
  }

  Status begin_list(BackupList list) {
    if (list == BackupList::Notes) return load_note_ids();
    if (list == BackupList::Vocabulary) return load_words();
    return {};
  }

  Status note(db::Note& note) {
    if (trim_whitespace(note.id).empty()) {
      warn("Skipped a note with no id.");
      ++m_result.notes_skipped;
      return {};
    }
    if (!m_seen_notes.insert(note.id)) {
      warn(fmt::format("The backup lists note {} twice.", note.id));
      ++m_result.notes_skipped;
      return {};
    }
    if (m_note_ids.contains(note.id)) {
      ++m_result.notes_skipped;
      return {};
    }
    // A title the notes store would refuse would fail every later save of the note, a flag's
    // included; its first characters are kept instead.
    const bool title_cut = count_chars(note.title) > db::kMaxNoteTitleChars;
    if (title_cut) {
      note.title =
          std::string(first_chars(note.title, static_cast<std::size_t>(db::kMaxNoteTitleChars)));
    }
    const auto rejected = TRY(insert_record(m_conn, [&] { return m_rows->note(note, m_now); }));
    if (rejected) {
      log::warn(kTarget, "backup: note {} rejected: {}", note.id, rejected->message);
      warn(fmt::format("Could not restore the note \"{}\".", title_label(note.title)));
      ++m_result.notes_skipped;
      return {};
    }
    if (title_cut) {
      warn(fmt::format("The title of the note \"{}\" was cut to {} characters.",
                       title_label(note.title), db::kMaxNoteTitleChars));
    }
    m_note_ids.insert(note.id);
    ++m_result.notes_imported;
    return {};
  }

  Status word(db::StoredWord& row) {
    const std::string_view id = trim_whitespace(row.id);
    if (id.empty() || row.normalized_word.empty()) {
      warn("Skipped a vocabulary entry with no word.");
      ++m_result.vocabulary_skipped;
      return {};
    }
    if (m_word_ids.contains(id)) {
      m_words.assign(row.id, id);
      ++m_result.vocabulary_skipped;
      return {};
    }
    if (const auto found = m_by_normalized.find(row.normalized_word)) {
      m_words.assign(row.id, *found);
      ++m_result.vocabulary_skipped;
      return {};
    }
    // The word as the file has it, for the learner's warning, kept apart only where the insert
    // spaces it otherwise.
    std::string untrimmed;
    if (collapse_whitespace(row.word) != row.word) untrimmed = row.word;
    const auto rejected =
        TRY(insert_record(m_conn, [&] { return m_rows->word(row, m_note_ids, m_now); }));
    if (rejected) {
      const std::string& text = untrimmed.empty() ? row.word : untrimmed;
      log::warn(kTarget, "backup: word {} rejected: {}", text, rejected->message);
      warn(fmt::format("Could not restore the word \"{}\".", text));
      ++m_result.vocabulary_skipped;
      return {};
    }
    m_word_ids.insert(row.id);
    m_words.assign(row.id, row.id);
    if (!row.tags.empty()) {
      // The kept copies of both ids: a word's tags are few among many words.
      const std::string_view word_id = *m_words.find(row.id);
      for (const auto& tag : row.tags) m_word_tags.emplace_back(word_id, m_tag_refs.keep(tag.id));
    }
    m_by_normalized.insert(row.normalized_word, row.id);
    ++m_result.vocabulary_imported;
    return {};
  }

  Status membership(const BackupGroupMembership& membership) {
    const auto group = m_groups.find(membership.group_id);
    if (!group) {
      warn("Skipped a membership for an unknown vocabulary group.");
      return {};
    }
    const auto word = m_words.find(membership.vocabulary_id);
    if (!word) {
      warn("Skipped a membership for an unknown vocabulary word.");
      return {};
    }
    if (TRY(m_rows->membership(*group, *word,
                               membership.created_at < 1 ? m_now : membership.created_at))) {
      ++m_result.group_memberships_imported;
    }
    return {};
  }

  Status review_entry(const ReviewHistoryEntry& entry) {
    const auto word = m_words.find(entry.vocabulary_id);
    if (!word) return {};
    if (auto problem = review_entry_problem(entry)) {
      warn(std::move(*problem));
      return {};
    }
    if (TRY(m_rows->review_entry(entry, *word))) {
      ++m_result.review_entries_imported;
    } else {
      warn("Skipped a duplicate review attempt.");
    }
    return {};
  }

 private:
  Status restore_one(const ListMark& mark) {
    return mark.begins ? begin_list(mark.list) : Status();
  }
  Status restore_one(db::Note& record) { return note(record); }
  Status restore_one(db::StoredWord& record) { return word(record); }
  Status restore_one(const db::Tag& record) { return tag(record); }
  Status restore_one(const BackupVocabularyFolder& record) { return folder(record); }
  Status restore_one(const BackupVocabularyGroup& record) { return group(record); }
  Status restore_one(const BackupGroupMembership& record) { return membership(record); }
  Status restore_one(const ReviewHistoryEntry& record) { return review_entry(record); }

  void warn(std::string text) { push_import_warning(m_result.warnings, std::move(text)); }
  void warn_collection(std::string text) {
    push_import_warning(m_collection_warnings, std::move(text));
  }

  // Deletes what a replace replaces (`kCleared`).
  Status clear() {
    for (const auto& [table, rows] : kCleared) {
      TRY(m_conn.exec(rows.empty() ? fmt::format("DELETE FROM {}", table)
                                   : fmt::format("DELETE FROM {} WHERE {}", table, rows)));
    }
    return {};
  }

  // Fails with the engine's own words when a row points at one that is not there, as the
  // statement that left it so would have with foreign keys enforced. Every table that points at
  // a table an import fills, or a replace empties (`kCleared`), is looked at, and no other: a
  // learner's unrelated rows are not the import's to judge.
  Status check_references() {
    std::string cleared;
    for (const auto& entry : kCleared) {
      cleared += fmt::format("{}'{}'", cleared.empty() ? "" : ", ", entry.table);
    }
    std::vector<std::string> tables;
    {
      auto children = TRY(m_conn.prepare(fmt::format(
          "SELECT DISTINCT s.name FROM sqlite_schema AS s, pragma_foreign_key_list(s.name) AS f "
          "WHERE s.type = 'table' AND f.\"table\" IN ({})",
          cleared)));
      while (TRY(children.step())) tables.push_back(children.column_text(0));
    }
    for (const auto& table : tables) {
      auto dangling =
          TRY(m_conn.prepare("SELECT parent FROM pragma_foreign_key_check(?1) LIMIT 1"));
      TRY(dangling.bind(1, table));
      if (!TRY(dangling.step())) continue;
      log::warn(kTarget, "backup: a row of {} points at a missing row of {}", table,
                dangling.column_text(0));
      return from_sqlite_error({SQLITE_CONSTRAINT_FOREIGNKEY, "FOREIGN KEY constraint failed"});
    }
    return {};
  }

  Result<bool> tables_empty(std::span<const std::string_view> tables) {
    for (const std::string_view table : tables) {
      if (TRY(m_conn.query_int64(fmt::format("SELECT EXISTS (SELECT 1 FROM {})", table))) != 0) {
        return false;
      }
    }
    return true;
  }

  // A table that starts empty (after a replace's deletions, or in a fresh account) is filled
  // without its secondary indexes, which are built again once it is full: one sort per index
  // instead of a search per row and index. The unique indexes stay, for the conflicts they find.
  Status defer_indexes(std::string_view table) {
    const std::array tables{table};
    if (!TRY(tables_empty(tables))) return {};
    return drop_secondary_indexes(table);
  }

  // Drops the table's indexes that are not unique and keeps their definitions for `finish`.
  Status drop_secondary_indexes(std::string_view table) {
    std::vector<std::pair<std::string, std::string>> indexes;
    {
      auto stmt =
          TRY(m_conn.prepare("SELECT s.name, s.sql FROM pragma_index_list(?1) AS l "
                             "JOIN sqlite_schema AS s ON s.type = 'index' AND s.name = l.name "
                             "WHERE l.\"unique\" = 0 AND l.origin = 'c' AND s.sql IS NOT NULL"));
      TRY(stmt.bind(1, table));
      while (TRY(stmt.step())) indexes.emplace_back(stmt.column_text(0), stmt.column_text(1));
    }
    for (auto& [name, sql] : indexes) {
      TRY(m_conn.exec(fmt::format("DROP INDEX \"{}\"", name)));
      m_deferred_indexes.push_back(std::move(sql));
    }
    return {};
  }

  // The id of the row whose name matches, ignoring ASCII letter case.
  Result<std::optional<std::string>> id_by_name(std::string_view sql, std::string_view name) {
    auto stmt = TRY(m_conn.prepare_cached(sql));
    TRY(stmt->bind(1, name));
    if (!TRY(stmt->step())) return std::optional<std::string>();
    return std::optional<std::string>(stmt->column_text(0));
  }

  Status tag(const db::Tag& tag) {
    const std::string_view name = trim_whitespace(tag.name);
    if (trim_whitespace(tag.id).empty() || name.empty()) {
      warn_collection("Skipped a tag with no name.");
      return {};
    }
    if (db::get_tag(m_conn, tag.id).ok()) {
      m_tags.assign(tag.id, tag.id);
      return {};
    }
    if (auto found = TRY(id_by_name("SELECT id FROM tags WHERE name = ?1 COLLATE NOCASE", name))) {
      m_tags.assign(tag.id, *found);
      return {};
    }
    db::Tag row = tag;
    row.name = name;
    TRY(db::insert_tag(m_conn, row));
    m_tags.assign(tag.id, tag.id);
    ++m_result.tags_imported;
    return {};
  }

  Status folder(const BackupVocabularyFolder& folder) {
    const std::string id(trim_whitespace(folder.id));
    auto name = db::clean_collection_name(folder.name, "folder");
    if (id.empty() || !name.ok()) {
      warn_collection("Skipped a vocabulary folder with no valid name or id.");
      return {};
    }
    if (TRY(db::folder_exists(m_conn, id))) {
      m_folders.assign(folder.id, id);
      return {};
    }
    if (auto found = TRY(id_by_name(
            "SELECT id FROM vocabulary_folders WHERE name = ?1 COLLATE NOCASE", *name))) {
      m_folders.assign(folder.id, *found);
      return {};
    }
    const std::int64_t created_at = folder.created_at < 1 ? m_now : folder.created_at;
    TRY(m_conn.execute(
        "INSERT INTO vocabulary_folders (id, name, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4)",
        id, *name, created_at, folder.updated_at < 1 ? created_at : folder.updated_at));
    m_folders.assign(folder.id, id);
    ++m_result.folders_imported;
    return {};
  }

  Status group(const BackupVocabularyGroup& group) {
    const std::string id(trim_whitespace(group.id));
    auto name = db::clean_collection_name(group.name, "vocabulary group");
    if (id.empty() || !name.ok()) {
      warn_collection("Skipped a vocabulary group with no valid name or id.");
      return {};
    }
    if (TRY(db::group_exists(m_conn, id))) {
      m_groups.assign(group.id, id);
      return {};
    }
    if (auto found = TRY(
            id_by_name("SELECT id FROM vocabulary_groups WHERE name = ?1 COLLATE NOCASE", *name))) {
      m_groups.assign(group.id, *found);
      return {};
    }
    std::optional<std::string> folder_id;
    if (group.folder_id && !trim_whitespace(*group.folder_id).empty()) {
      if (const auto found = m_folders.find(*group.folder_id)) {
        folder_id = std::string(*found);
      } else {
        warn_collection(fmt::format("The group \"{}\" was restored without its folder.", *name));
      }
    }
    const std::int64_t created_at = group.created_at < 1 ? m_now : group.created_at;
    TRY(m_conn.execute(
        "INSERT INTO vocabulary_groups (id, name, folder_id, created_at, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5)",
        id, *name, folder_id, created_at, group.updated_at < 1 ? created_at : group.updated_at));
    m_groups.assign(group.id, id);
    ++m_result.groups_imported;
    return {};
  }

  // The notes the database holds, which the backup's notes must not repeat and its words may
  // point at.
  Status load_note_ids() {
    if (m_note_ids_loaded) return {};
    auto stmt = TRY(m_conn.prepare("SELECT id FROM notes"));
    while (TRY(stmt.step())) m_note_ids.insert(stmt.column_text(0));
    m_note_ids_loaded = true;
    return {};
  }

  Status load_words() {
    TRY(load_note_ids());
    auto stmt = TRY(m_conn.prepare("SELECT id, normalized_word FROM vocabulary"));
    while (TRY(stmt.step())) {
      const std::string id = stmt.column_text(0);
      m_word_ids.insert(id);
      m_by_normalized.insert(stmt.column_text(1), id);
    }
    return {};
  }

  // The warning for an entry that cannot be stored, or none.
  static std::optional<std::string> review_entry_problem(const ReviewHistoryEntry& entry) {
    if (!known_outcome(entry.outcome)) {
      return fmt::format("Ignored an unknown review outcome \"{}\".", entry.outcome);
    }
    if (entry.mode && !known_mode(*entry.mode)) {
      return fmt::format("Ignored an unknown review mode \"{}\".", *entry.mode);
    }
    if (entry.exercise_type && !db::exercise_type_from_name(*entry.exercise_type)) {
      return fmt::format("Ignored an unknown exercise type \"{}\".", *entry.exercise_type);
    }
    if (entry.evaluation && !db::parse_evaluation(*entry.evaluation)) {
      return fmt::format("Ignored an unknown review evaluation \"{}\".", *entry.evaluation);
    }
    return std::nullopt;
  }

  Status import_settings(const BackupHead& head) {
    if (head.settings.empty()) return {};
    db::SettingRows rows = head.settings;
    drop_stale_group_settings(rows, head.outline.version);
    std::map<std::string, std::string> values(rows.begin(), rows.end());
    if (head.outline.version >= 3) {
      if (const auto active = values.find(std::string(kActiveGroupSetting));
          active != values.end()) {
        if (const auto group = m_groups.find(active->second)) {
          active->second = *group;
        } else {
          values.erase(active);
        }
      }
    }
    TRY(db::restore_settings(m_conn, values));
    m_result.settings_restored = true;
    return {};
  }

  db::Connection& m_conn;
  const std::int64_t m_now;
  // Foreign keys are checked once before the commit rather than row by row (`ImportSettings`).
  bool m_check_references = false;
  std::optional<ImportSettings> m_settings;
  std::optional<db::Transaction> m_transaction;
  std::optional<BackupRowInserts> m_rows;
  BackupImportResult m_result;
  // The warnings about tags, folders and groups, which lead the result's.
  std::vector<std::string> m_collection_warnings;
  // Each restored word's tags, by the backup's tag ids, until the tags have been read.
  std::vector<std::pair<std::string_view, std::string_view>> m_word_tags;
  // The tag ids the words name, each kept once.
  IdSet m_tag_refs;
  // The creating statements of the indexes dropped while their tables fill.
  std::vector<std::string> m_deferred_indexes;
  IdMap m_tags;
  IdMap m_folders;
  IdMap m_groups;
  IdMap m_words;
  IdSet m_note_ids;
  bool m_note_ids_loaded = false;
  IdSet m_seen_notes;
  IdSet m_word_ids;
  IdMap m_by_normalized;
};

// What a failed import's file is held to, as strictly as before any import: every list is read
// as JSON and counted, the records of the small lists are read too, and so are the settings.
class FileCheck final : public BackupRecords {
 public:
  bool takes(BackupList list) const override {
    return list == BackupList::Tags || list == BackupList::Folders || list == BackupList::Groups;
  }
};

AppError changed_while_restored() {
  log::warn(kTarget, "backup: the file changed while it was restored");
  return AppError{ErrorKind::InvalidBackup,
                  "That file could not be read as a Pavendor backup. It may be from another "
                  "program, or damaged."};
}

// Reads the lists in their restore order, as many times as the document's order needs: a list
// that comes before the one it follows is taken by a later reading. The first reading gives the
// document's header, which is checked before anything else is read, and its settings (`head`).
Status read_streamed(BackupFileReader& file, PipeFeeder& feeder, BackupHead& head) {
  bool first = true;
  while (first || !feeder.complete()) {
    const std::size_t done = feeder.lists_done();
#ifdef PAVENDOR_TEST_HOOKS
    if (!first && g_reading_hook) g_reading_hook();
#endif
    auto read = TRY(file.read(feeder));
    if (first) {
      TRY(check_backup_header(read.outline));
      head = std::move(read);
      feeder.settle(head.outline);
      first = false;
    } else if (read.outline.entries != head.outline.entries || feeder.lists_done() == done) {
      return changed_while_restored();
    }
  }
  return {};
}

// Stores what the reading passes on until it finishes; fails only with the restore's own failure.
Status restore_piped(Importer& importer, RecordPipe& pipe) {
  // How many records ahead the texts are asked for; the records themselves twice as far.
  constexpr std::size_t kAhead = 4;
  std::deque<PipedRecord> batch;
#ifdef PAVENDOR_TEST_HOOKS
  std::size_t restored = 0;
#endif
  while (pipe.take(batch)) {
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (i + 2 * kAhead < batch.size()) prefetch_record(batch[i + 2 * kAhead]);
      if (i + kAhead < batch.size()) prefetch_texts(batch[i + kAhead]);
#ifdef PAVENDOR_TEST_HOOKS
      if (g_restore_hook) g_restore_hook(restored++);
#endif
      TRY(importer.restore(batch[i]));
    }
  }
  return {};
}

struct AbandonOnExit {
  RecordPipe& pipe;
  ~AbandonOnExit() { pipe.abandon(); }
};

// The file is read and parsed on a thread of its own while the records already read are stored
// here. The first failure in the document's order is the import's; whatever was read past it is
// dropped.
Status restore_streamed(Importer& importer, BackupFileReader& file, BackupHead& head) {
  RecordPipe pipe;
  PipeFeeder feeder(pipe, kStreamedLists);
  std::exception_ptr thrown;
  Status restored;
  {
    std::jthread reading([&] {
      try {
        pipe.finish(read_streamed(file, feeder, head));
      } catch (...) {
        thrown = std::current_exception();
        pipe.finish(AppError{ErrorKind::Internal, "the reading stopped"});
      }
    });
    // However the restore ends, a throw included, the reading is stopped before it is joined:
    // left waiting for room it would never end, and the join would hold the database lock.
    const AbandonOnExit abandon{pipe};
    restored = restore_piped(importer, pipe);
  }
  TRY(restored);
  // A reading that threw goes on as the throw it was, as it would have on this thread.
  if (thrown) std::rethrow_exception(thrown);
  return pipe.outcome();
}

}  // namespace

std::string_view import_mode_name(BackupImportMode mode) {
  return mode == BackupImportMode::Replace ? "replace" : "merge";
}

std::optional<BackupImportMode> parse_import_mode(std::string_view text) {
  if (text == "merge") return BackupImportMode::Merge;
  if (text == "replace") return BackupImportMode::Replace;
  return std::nullopt;
}

Json import_result_json(const BackupImportResult& result) {
  Json out = Json::object();
  out["mode"] = import_mode_name(result.mode);
  out["notesImported"] = result.notes_imported;
  out["notesSkipped"] = result.notes_skipped;
  out["vocabularyImported"] = result.vocabulary_imported;
  out["vocabularySkipped"] = result.vocabulary_skipped;
  out["tagsImported"] = result.tags_imported;
  out["foldersImported"] = result.folders_imported;
  out["groupsImported"] = result.groups_imported;
  out["groupMembershipsImported"] = result.group_memberships_imported;
  out["reviewEntriesImported"] = result.review_entries_imported;
  out["settingsRestored"] = result.settings_restored;
  out["warnings"] = result.warnings;
  return out;
}

void push_import_warning(std::vector<std::string>& warnings, std::string text) {
  if (warnings.size() < kMaxImportWarnings) {
    warnings.push_back(std::move(text));
  } else if (warnings.size() == kMaxImportWarnings) {
    warnings.emplace_back("More problems were found and skipped.");
  }
}

Status check_import_file(BackupFileReader& file) {
  FileCheck records;
  const auto head = TRY(file.read(records));
  return check_backup_header(head.outline);
}

Result<BackupImportResult> import_backup(db::Connection& conn, BackupFileReader& file,
                                         BackupImportMode mode) {
  Importer importer(conn, mode);
  TRY(importer.begin());
  // The rows read from the file are held to the tables' CHECK constraints in one pass per table
  // once they are all in, instead of row by row.
  auto checks = TRY(db::DeferredChecks::begin(conn, kCheckedTables));
  BackupHead head;
  TRY(restore_streamed(importer, file, head));
  TRY(importer.end_records());
  TRY(checks.verify());
  return importer.finish(head);
}

#ifdef PAVENDOR_TEST_HOOKS
void set_restore_hook(std::function<void(std::size_t restored)> hook) {
  g_restore_hook = std::move(hook);
}

void set_reading_hook(std::function<void()> hook) {
  g_reading_hook = std::move(hook);
}
#endif

void checkpoint_in_background(Runtime& runtime, std::filesystem::path database) {
  {
    const std::scoped_lock lock(g_checkpoints.mutex);
    ++g_checkpoints.running;
  }
  // Ends the count whether the task runs or the closing pool drops it unrun.
  auto ended = std::shared_ptr<void>(nullptr, [](void*) {
    const std::scoped_lock lock(g_checkpoints.mutex);
    --g_checkpoints.running;
    g_checkpoints.ended.notify_all();
  });
  runtime.spawn_blocking([database = std::move(database), ended = std::move(ended)] {
    auto checkpointed = [&]() -> Status {
      auto conn = TRY(db::Connection::open(database, SQLITE_OPEN_READWRITE));
      sqlite3_busy_timeout(conn.raw(), db::kBusyTimeoutMs);
      return conn.exec("PRAGMA wal_checkpoint(PASSIVE)");
    }();
    if (!checkpointed.ok()) {
      log::warn(kTarget, "backup: the checkpoint after the import failed: {}",
                checkpointed.error().message);
    }
  });
}

void await_background_checkpoints() {
  std::unique_lock lock(g_checkpoints.mutex);
  g_checkpoints.ended.wait(lock, [] { return g_checkpoints.running == 0; });
}

}  // namespace pavendor::backup
