#include "backup/export.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "backup/file.hpp"
#include "db/notes.hpp"
#include "db/row.hpp"
#include "db/settings.hpp"
#include "db/tags.hpp"
#include "db/vocabulary_list.hpp"
#include "log.hpp"

namespace pavendor::backup {

namespace {

// How long the snapshot's first read waits for a database another connection holds busy.
constexpr int kSnapshotBusyMs = 5000;

// How much of the database file a read-only connection (the export's own snapshot) reads through
// a memory map rather than a read call per page: an export reads every page of the account, and
// the calls were a quarter of its time. The pages stay the system's file cache, not the program's
// memory. An export refused from the row counts alone maps nothing.
constexpr std::int64_t kSnapshotMapBytes = std::int64_t{256} << 20;

template <class T>
Result<std::vector<T>> collect(const std::function<Status(const BackupContents::Each<T>&)>& visit) {
  std::vector<T> out;
  TRY(visit([&](const T& record) -> Status {
    out.push_back(record);
    return {};
  }));
  return out;
}

// Every row of `from` ("table ORDER BY ..."), each read as its table of columns describes it and
// handed to `each`.
template <class T, class Columns>
Status each_record(db::Connection& conn, std::string_view from, const Columns& columns,
                   const BackupContents::Each<T>& each) {
  auto stmt = TRY(conn.prepare(fmt::format("SELECT {} FROM {}", db::select_list(columns), from)));
  const db::RowReader row(stmt);
  while (TRY(stmt.step())) TRY(each(TRY(db::read_record<T>(row, columns))));
  return {};
}

// The bytes a record takes at least when it stands `level` levels deep in the document: its own
// text with every line indented, on a line of its own.
template <class T>
std::uint64_t least_bytes(const T& record, std::size_t level) {
  std::string text;
  json::Writer out(text, json::kDocumentStyle);
  write_json(out, record);
  const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  return text.size() + lines * level * 2 + 1;
}

// The shortest form of each record: empty texts rather than null, one-digit numbers, true.
struct LeastRecords {
  std::uint64_t note = 0;
  std::uint64_t word = 0;
  std::uint64_t word_tag = 0;
  std::uint64_t word_group = 0;
  std::uint64_t tag = 0;
  std::uint64_t folder = 0;
  std::uint64_t group = 0;
  std::uint64_t membership = 0;
  std::uint64_t review_entry = 0;
};

// A member's value in its shortest form.
template <class Value>
void make_shortest(Value& value) {
  if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
    value = std::string();
  } else if constexpr (std::is_same_v<Value, std::optional<std::int64_t>> ||
                       std::is_same_v<Value, std::optional<double>> ||
                       std::is_same_v<Value, double>) {
    value = 0;
  } else if constexpr (std::is_same_v<Value, bool>) {
    value = true;
  }
}

// The record with each member of its table in its shortest form.
template <class T, class Columns>
T shortest(const Columns& columns) {
  T record;
  std::apply([&record](const auto&... column) { (make_shortest(record.*column.member), ...); },
             columns);
  return record;
}

LeastRecords least_records() {
  LeastRecords out;
  out.note = least_bytes(shortest<db::Note>(db::kNoteColumns), 2);
  db::VocabularyItem word = shortest<db::VocabularyItem>(db::kWordColumns);
  word.source_note_title.emplace();
  out.word = least_bytes(word, 2);
  const auto tag = shortest<db::Tag>(db::kTagColumns);
  out.word_tag = least_bytes(tag, 4);
  out.tag = least_bytes(tag, 2);
  out.word_group = least_bytes(db::VocabularyGroupSummary{}, 4);
  out.folder = least_bytes(shortest<BackupVocabularyFolder>(kFolderColumns), 2);
  out.group = least_bytes(shortest<BackupVocabularyGroup>(kGroupColumns), 2);
  out.membership = least_bytes(shortest<BackupGroupMembership>(kMembershipColumns), 2);
  out.review_entry = least_bytes(shortest<ReviewHistoryEntry>(kReviewHistoryColumns), 2);
  return out;
}

}  // namespace

Status AccountContents::notes(const Each<db::Note>& each) {
  return each_record(m_conn, "notes ORDER BY created_at, id", db::kNoteColumns, each);
}

Status AccountContents::vocabulary(const Each<db::VocabularyItem>& each) {
  // One list call answers at most a store page; the default order ends with the id, so
  // consecutive pages neither repeat nor skip a word.
  db::VocabularyFilter filter;
  const auto clause = TRY(db::vocabulary_where_clause(m_conn, filter));
  std::size_t done = 0;
  while (done < kMaxBackupEntries) {
    filter.offset = static_cast<std::int64_t>(done);
    filter.limit = std::min<std::int64_t>(db::kMaxVocabularyStoreLimit,
                                          static_cast<std::int64_t>(kMaxBackupEntries - done));
    const auto page = TRY(db::query_vocabulary_items(m_conn, filter, clause));
    for (const auto& item : page) TRY(each(item));
    done += page.size();
    if (static_cast<std::int64_t>(page.size()) < *filter.limit) break;
  }
  return {};
}

Status AccountContents::tags(const Each<db::Tag>& each) {
  for (const auto& tag : TRY(db::list_tags(m_conn))) TRY(each(tag));
  return {};
}

Status AccountContents::folders(const Each<BackupVocabularyFolder>& each) {
  return each_record(m_conn, "vocabulary_folders ORDER BY created_at, id", kFolderColumns, each);
}

Status AccountContents::groups(const Each<BackupVocabularyGroup>& each) {
  return each_record(m_conn, "vocabulary_groups ORDER BY created_at, id", kGroupColumns, each);
}

Status AccountContents::group_memberships(const Each<BackupGroupMembership>& each) {
  return each_record(m_conn,
                     "vocabulary_group_memberships ORDER BY created_at, group_id, vocabulary_id",
                     kMembershipColumns, each);
}

Result<db::SettingRows> AccountContents::settings() {
  auto rows = TRY(db::load_setting_rows(m_conn));
  for (const std::string_view secret : {kGeminiKeySetting, db::kAuthTokenKey}) {
    if (const auto it = rows.find(secret); it != rows.end()) rows.erase(it);
  }
  return rows;
}

Status AccountContents::review_history(const Each<ReviewHistoryEntry>& each) {
  return each_record(m_conn, "review_history ORDER BY reviewed_at, id", kReviewHistoryColumns,
                     each);
}

Result<db::SettingRows> export_settings(db::Connection& conn) {
  return AccountContents(conn).settings();
}

Result<std::vector<ReviewHistoryEntry>> export_review_history(db::Connection& conn) {
  AccountContents contents(conn);
  return collect<ReviewHistoryEntry>(
      [&](const auto& each) { return contents.review_history(each); });
}

Result<std::vector<BackupGroupMembership>> export_group_memberships(db::Connection& conn) {
  AccountContents contents(conn);
  return collect<BackupGroupMembership>(
      [&](const auto& each) { return contents.group_memberships(each); });
}

Result<BackupFile> collect_backup(db::Connection& conn, std::string app_version,
                                  std::int64_t exported_at) {
  AccountContents contents(conn);
  BackupFile file;
  file.app_version = std::move(app_version);
  file.exported_at = exported_at;
  file.notes = TRY(collect<db::Note>([&](const auto& each) { return contents.notes(each); }));
  file.vocabulary =
      TRY(collect<db::VocabularyItem>([&](const auto& each) { return contents.vocabulary(each); }));
  file.tags = TRY(collect<db::Tag>([&](const auto& each) { return contents.tags(each); }));
  file.folders = TRY(
      collect<BackupVocabularyFolder>([&](const auto& each) { return contents.folders(each); }));
  file.groups =
      TRY(collect<BackupVocabularyGroup>([&](const auto& each) { return contents.groups(each); }));
  file.group_memberships = TRY(export_group_memberships(conn));
  file.settings = TRY(contents.settings());
  file.review_history = TRY(export_review_history(conn));
  return file;
}

Result<std::optional<AccountSnapshot>> AccountSnapshot::take(db::Connection& locked) {
  const char* name = sqlite3_db_filename(locked.raw(), "main");
  if (name == nullptr || *name == '\0') return std::optional<AccountSnapshot>();
  // Only the write-ahead log lets a reader keep its state while others write; under the rollback
  // journal the snapshot's read would block every write until the export ends.
  if (TRY(locked.query_int64("SELECT journal_mode = 'wal' FROM pragma_journal_mode")) == 0) {
    return std::optional<AccountSnapshot>();
  }
  auto conn = TRY(db::Connection::open(name, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX));
  sqlite3_busy_timeout(conn.raw(), kSnapshotBusyMs);
  TRY(conn.exec("PRAGMA temp_store = MEMORY; BEGIN"));
  // The first read fixes the state the snapshot sees from then on.
  TRY(conn.query_int64("SELECT COUNT(*) FROM sqlite_schema"));
  return std::optional<AccountSnapshot>(AccountSnapshot(std::move(conn)));
}

AccountSnapshot::~AccountSnapshot() {
  if (m_conn.is_open() && !m_conn.autocommit()) (void)m_conn.exec("ROLLBACK");
}

namespace {

constexpr std::string_view kExportTarget = "pavendor_lib::commands::backup";

// The rows of each table the document is made from, counted once per export.
struct AccountRows {
  std::uint64_t notes = 0;
  std::uint64_t words = 0;
  std::uint64_t word_tags = 0;
  std::uint64_t tags = 0;
  std::uint64_t folders = 0;
  std::uint64_t groups = 0;
  std::uint64_t memberships = 0;
  std::uint64_t review_entries = 0;
};

Result<AccountRows> count_rows(db::Connection& conn) {
  const auto rows = [&](std::string_view table) -> Result<std::uint64_t> {
    return static_cast<std::uint64_t>(
        TRY(conn.query_int64(fmt::format("SELECT COUNT(*) FROM {}", table))));
  };
  return AccountRows{
      .notes = TRY(rows("notes")),
      .words = TRY(rows("vocabulary")),
      .word_tags = TRY(rows("vocabulary_tags")),
      .tags = TRY(rows("tags")),
      .folders = TRY(rows("vocabulary_folders")),
      .groups = TRY(rows("vocabulary_groups")),
      .memberships = TRY(rows("vocabulary_group_memberships")),
      .review_entries = TRY(rows("review_history")),
  };
}

std::uint64_t least_bytes(const AccountRows& rows) {
  static const LeastRecords least = least_records();
  std::uint64_t bytes = rows.notes * least.note + rows.tags * least.tag +
                        rows.folders * least.folder + rows.groups * least.group +
                        rows.memberships * least.membership +
                        rows.review_entries * least.review_entry;
  // Past the most a backup holds, some words and what hangs on them stay out of the document.
  if (rows.words <= kMaxBackupEntries) {
    bytes += rows.words * least.word + rows.word_tags * least.word_tag +
             rows.memberships * least.word_group;
  }
  return bytes;
}

// Refuses, before anything is written, a document with a list longer than a restore reads.
Status check_list_lengths(const AccountRows& rows, const std::filesystem::path& target) {
  // The lists the document carries whole, with what a learner calls their entries. The words
  // stop at the most a restore reads, the newest kept.
  const std::array<std::pair<std::uint64_t, std::string_view>, 6> whole_lists{{
      {rows.notes, "notes"},
      {rows.tags, "tags"},
      {rows.folders, "folders"},
      {rows.groups, "decks"},
      {rows.memberships, "words in decks"},
      {rows.review_entries, "review answers"},
  }};
  for (const auto& [count, entries] : whole_lists) {
    if (count <= kMaxBackupEntries) continue;
    log::warn(kExportTarget, "backup for {} not written: {} {}", target.string(), count, entries);
    return AppError{ErrorKind::Io,
                    fmt::format("that backup would hold {} {}, more than the {} a restore can "
                                "read. Use Copy database to keep a full copy instead.",
                                count, entries, kMaxBackupEntries)};
  }
  return {};
}

}  // namespace

Result<std::uint64_t> least_document_bytes(db::Connection& conn) {
  return least_bytes(TRY(count_rows(conn)));
}

Result<ExportedBackup> export_backup(db::Connection& conn, std::string_view app_version,
                                     std::int64_t exported_at, const std::filesystem::path& target,
                                     std::uint64_t max_bytes) {
  const AccountRows rows = TRY(count_rows(conn));
  TRY(check_list_lengths(rows, target));
  if (least_bytes(rows) > max_bytes) {
    return too_large_to_restore(target, max_bytes);
  }
  if (sqlite3_db_readonly(conn.raw(), "main") == 1) {
    TRY(conn.exec(fmt::format("PRAGMA mmap_size = {}", kSnapshotMapBytes)));
  }
  AccountContents contents(conn);
  return save_document({kBackupFormat, kBackupVersion, app_version, exported_at}, contents, target,
                       max_bytes);
}

}  // namespace pavendor::backup
