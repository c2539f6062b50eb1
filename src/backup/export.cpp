#include "backup/export.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "db/notes.hpp"
#include "db/row.hpp"
#include "db/settings.hpp"
#include "db/tags.hpp"
#include "db/vocabulary_list.hpp"

namespace pavendor::backup {

namespace {

// The large lists are sized once from their count, so that collecting them does not move every
// record again each time a list grows.
Result<std::size_t> row_count(db::Connection& conn, std::string_view sql) {
  return static_cast<std::size_t>(std::max<std::int64_t>(0, TRY(conn.query_int64(sql))));
}

}  // namespace

Result<db::SettingRows> export_settings(db::Connection& conn) {
  auto rows = TRY(db::load_setting_rows(conn));
  for (const std::string_view secret : {kGeminiKeySetting, db::kAuthTokenKey}) {
    if (const auto it = rows.find(secret); it != rows.end()) rows.erase(it);
  }
  return rows;
}

Result<std::vector<ReviewHistoryEntry>> export_review_history(db::Connection& conn) {
  auto stmt = TRY(conn.prepare(
      "SELECT vocabulary_id, reviewed_at, outcome, interval_days, attempt_id, mode, "
      "exercise_type, evaluation, evidence_weight, hint_used, guided, answer, feedback, "
      "prompt_version, model, result_json FROM review_history ORDER BY reviewed_at, id"));
  std::vector<ReviewHistoryEntry> entries;
  entries.reserve(TRY(row_count(conn, "SELECT COUNT(*) FROM review_history")));
  const db::RowReader row(stmt);
  while (TRY(stmt.step())) {
    ReviewHistoryEntry entry;
    entry.vocabulary_id = TRY(row.text("vocabulary_id"));
    entry.reviewed_at = TRY(row.integer("reviewed_at"));
    entry.outcome = TRY(row.text("outcome"));
    entry.interval_days = TRY(row.integer("interval_days"));
    entry.attempt_id = TRY(row.opt_text("attempt_id"));
    entry.mode = TRY(row.opt_text("mode"));
    entry.exercise_type = TRY(row.opt_text("exercise_type"));
    entry.evaluation = TRY(row.opt_text("evaluation"));
    entry.evidence_weight = TRY(row.integer("evidence_weight"));
    entry.hint_used = TRY(row.integer("hint_used")) != 0;
    entry.guided = TRY(row.integer("guided")) != 0;
    entry.answer = TRY(row.opt_text("answer"));
    entry.feedback = TRY(row.opt_text("feedback"));
    entry.prompt_version = TRY(row.opt_text("prompt_version"));
    entry.model = TRY(row.opt_text("model"));
    entry.result_json = TRY(row.opt_text("result_json"));
    entries.push_back(std::move(entry));
  }
  return entries;
}

Result<std::vector<BackupGroupMembership>> export_group_memberships(db::Connection& conn) {
  auto stmt = TRY(
      conn.prepare("SELECT group_id, vocabulary_id, created_at FROM vocabulary_group_memberships "
                   "ORDER BY created_at, group_id, vocabulary_id"));
  std::vector<BackupGroupMembership> memberships;
  const db::RowReader row(stmt);
  while (TRY(stmt.step())) {
    BackupGroupMembership membership;
    membership.group_id = TRY(row.text("group_id"));
    membership.vocabulary_id = TRY(row.text("vocabulary_id"));
    membership.created_at = TRY(row.integer("created_at"));
    memberships.push_back(std::move(membership));
  }
  return memberships;
}

Result<std::vector<db::Note>> export_notes(db::Connection& conn) {
  auto stmt = TRY(
      conn.prepare(fmt::format("SELECT {} FROM notes ORDER BY created_at, id", db::kNoteColumns)));
  std::vector<db::Note> notes;
  notes.reserve(TRY(row_count(conn, "SELECT COUNT(*) FROM notes")));
  while (TRY(stmt.step())) notes.push_back(TRY(db::note_from_row(stmt)));
  return notes;
}

Result<std::vector<BackupVocabularyFolder>> export_folders(db::Connection& conn) {
  auto stmt = TRY(conn.prepare(
      "SELECT id, name, created_at, updated_at FROM vocabulary_folders ORDER BY created_at, id"));
  std::vector<BackupVocabularyFolder> folders;
  const db::RowReader row(stmt);
  while (TRY(stmt.step())) {
    BackupVocabularyFolder folder;
    folder.id = TRY(row.text("id"));
    folder.name = TRY(row.text("name"));
    folder.created_at = TRY(row.integer("created_at"));
    folder.updated_at = TRY(row.integer("updated_at"));
    folders.push_back(std::move(folder));
  }
  return folders;
}

Result<std::vector<BackupVocabularyGroup>> export_groups(db::Connection& conn) {
  auto stmt =
      TRY(conn.prepare("SELECT id, name, folder_id, created_at, updated_at FROM vocabulary_groups "
                       "ORDER BY created_at, id"));
  std::vector<BackupVocabularyGroup> groups;
  const db::RowReader row(stmt);
  while (TRY(stmt.step())) {
    BackupVocabularyGroup group;
    group.id = TRY(row.text("id"));
    group.name = TRY(row.text("name"));
    group.folder_id = TRY(row.opt_text("folder_id"));
    group.created_at = TRY(row.integer("created_at"));
    group.updated_at = TRY(row.integer("updated_at"));
    groups.push_back(std::move(group));
  }
  return groups;
}

Result<std::vector<db::VocabularyItem>> export_vocabulary(db::Connection& conn) {
  // One list call answers at most a store page; the default order ends with the id, so
  // consecutive pages neither repeat nor skip a word.
  std::vector<db::VocabularyItem> items;
  items.reserve(
      std::min(TRY(row_count(conn, "SELECT COUNT(*) FROM vocabulary")), kMaxBackupEntries));
  db::VocabularyFilter filter;
  filter.limit = db::kMaxVocabularyStoreLimit;
  const auto clause = TRY(db::vocabulary_where_clause(conn, filter));
  while (items.size() < kMaxBackupEntries) {
    filter.offset = static_cast<std::int64_t>(items.size());
    filter.limit = std::min<std::int64_t>(
        db::kMaxVocabularyStoreLimit, static_cast<std::int64_t>(kMaxBackupEntries - items.size()));
    auto page = TRY(db::query_vocabulary_items(conn, filter, clause));
    const bool last = static_cast<std::int64_t>(page.size()) < *filter.limit;
    for (auto& item : page) items.push_back(std::move(item));
    if (last) break;
  }
  return items;
}

Result<BackupFile> collect_backup(db::Connection& conn, std::string app_version,
                                  std::int64_t exported_at) {
  BackupFile file;
  file.app_version = std::move(app_version);
  file.exported_at = exported_at;
  file.notes = TRY(export_notes(conn));
  file.vocabulary = TRY(export_vocabulary(conn));
  file.tags = TRY(db::list_tags(conn));
  file.folders = TRY(export_folders(conn));
  file.groups = TRY(export_groups(conn));
  file.group_memberships = TRY(export_group_memberships(conn));
  file.settings = TRY(export_settings(conn));
  file.review_history = TRY(export_review_history(conn));
  return file;
}

}  // namespace pavendor::backup
