#include "backup/import_rows.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "db/vocabulary.hpp"
#include "text.hpp"

namespace pavendor::backup {

namespace {

constexpr std::size_t kMaxReviewTextChars = 4000;
constexpr std::int64_t kMaxAttemptIdChars = 128;

std::int64_t or_now(std::int64_t value, std::int64_t now) {
  return value < 1 ? now : value;
}

// Trimmed; blank is none; cut to the column's length unless `whole`.
std::optional<std::string> review_text(const std::optional<std::string>& value,
                                       bool whole = false) {
  if (!value) return std::nullopt;
  std::string_view text = trim_whitespace(*value);
  if (text.empty()) return std::nullopt;
  if (!whole) text = first_chars(text, kMaxReviewTextChars);
  return std::string(text);
}

// Binds a text without a copy of its own, other values as `Statement::bind` does. The text must
// stay put until the row is in: `run` resets the statement, which lets go of every binding,
// before the caller's values go.
template <class Value>
Status bind_kept(db::Statement& stmt, int index, const Value& value) {
  if constexpr (std::is_same_v<Value, std::string> || std::is_same_v<Value, std::string_view>) {
    // An empty view may point nowhere, which would bind NULL.
    const char* text = value.empty() ? "" : value.data();
    const int rc =
        sqlite3_bind_text64(stmt.raw(), index, text, value.size(), SQLITE_STATIC, SQLITE_UTF8);
    if (rc == SQLITE_OK) return {};
    return from_sqlite_error({rc, sqlite3_errmsg(sqlite3_db_handle(stmt.raw())), false});
  } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
    if (!value) return stmt.bind(index, nullptr);
    return bind_kept(stmt, index, *value);
  } else {
    return stmt.bind(index, value);
  }
}

// `Statement::bind_all` with the texts bound as `bind_kept` binds them.
template <class... Values>
Status bind_all_kept(db::Statement& stmt, const Values&... values) {
  int index = 0;
  Status status;
  static_cast<void>(((status = bind_kept(stmt, ++index, values)).ok() && ...));
  return status;
}

// `db::bind_in_order` for the word's columns, its own texts bound as `bind_kept` binds them; a
// value converted for its column is a text of the moment and is copied.
Status bind_word(db::Statement& stmt, const db::StoredWord& row) {
  int index = 0;
  Status status;
  db::columns_detail::each_column(db::kStoredWordColumns, [&](const auto& column) {
    const auto& value = row.*column.member;
    if constexpr (db::columns_detail::kPlain<std::remove_cvref_t<decltype(value)>>) {
      status = bind_kept(stmt, ++index, value);
    } else {
      status = db::columns_detail::bind_cell(stmt, ++index, value);
    }
    return status.ok();
  });
  return status;
}

}  // namespace

Result<BackupRowInserts> BackupRowInserts::prepare(db::Connection& conn) {
  BackupRowInserts inserts(conn);
  inserts.m_note = TRY(conn.prepare(
      "INSERT INTO notes (id, title, content_html, content_text, word_count, char_count,\n"
      "  is_favorite, is_listening, audio_path, created_at, updated_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)"));
  inserts.m_word = TRY(conn.prepare(db::insert_statement("vocabulary", db::kStoredWordColumns)));
  inserts.m_review_entry = TRY(conn.prepare(
      "INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days,\n"
      "  attempt_id, mode, exercise_type, evaluation, evidence_weight, hint_used, guided,\n"
      "  answer, feedback, prompt_version, model, result_json)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)\n"
      "ON CONFLICT(attempt_id) WHERE attempt_id IS NOT NULL DO NOTHING"));
  // Rows the import adds come after these: a review is matched only against those it found.
  inserts.m_history_before =
      TRY(conn.query_int64("SELECT COALESCE(MAX(id), 0) FROM review_history"));
  inserts.m_held_reviews = TRY(conn.prepare(
      "SELECT COUNT(*) FROM review_history WHERE vocabulary_id = ?1 AND reviewed_at = ?2 AND\n"
      "  outcome = ?3 AND attempt_id IS NULL AND id <= ?4"));
  inserts.m_word_tag =
      TRY(conn.prepare("INSERT INTO vocabulary_tags (vocabulary_id, tag_id) VALUES (?1, ?2) "
                       "ON CONFLICT DO NOTHING"));
  inserts.m_membership = TRY(
      conn.prepare("INSERT INTO vocabulary_group_memberships (group_id, vocabulary_id, created_at) "
                   "VALUES (?1, ?2, ?3) ON CONFLICT DO NOTHING"));
  return inserts;
}

Result<bool> BackupRowInserts::run(db::Statement& stmt, Status bound) {
  if (bound.ok()) {
    bound = [&stmt]() -> Status {
      while (TRY(stmt.step())) {
      }
      return {};
    }();
  }
  // Ready for the next row whatever happened, its values let go.
  TRY(stmt.reset());
  TRY(bound);
  return m_conn->changes() > 0;
}

Status BackupRowInserts::note(const db::Note& note, std::int64_t now) {
  const std::int64_t created_at = or_now(note.created_at, now);
  TRY(run(m_note,
          bind_all_kept(m_note, note.id, note.title, note.content_html, note.content_text,
                        note.word_count, note.char_count, note.is_favorite, note.is_listening,
                        note.audio_path, created_at, or_now(note.updated_at, created_at))));
  return {};
}

Status BackupRowInserts::word(db::StoredWord& row, const IdSet& note_ids, std::int64_t now) {
  // A document may come from anywhere: its word is stored as saving would have left it, and its
  // learning state within the ranges the scheduler keeps.
  if (std::string word = collapse_whitespace(row.word); word != row.word) {
    row.word = std::move(word);
  }
  if (row.source_note_id && !note_ids.contains(*row.source_note_id)) row.source_note_id.reset();
  row.review_ease = std::clamp(row.review_ease, 1.3, 3.0);
  row.review_interval_days = std::clamp<std::int64_t>(row.review_interval_days, 0, 365);
  row.review_repetitions = std::max<std::int64_t>(row.review_repetitions, 0);
  row.recognition_evidence = std::clamp<std::int64_t>(row.recognition_evidence, 0, 100);
  row.recall_evidence = std::clamp<std::int64_t>(row.recall_evidence, 0, 100);
  row.production_evidence = std::clamp<std::int64_t>(row.production_evidence, 0, 100);
  row.review_lapses = std::max<std::int64_t>(row.review_lapses, 0);
  row.created_at = or_now(row.created_at, now);
  row.updated_at = or_now(row.updated_at, row.created_at);

  TRY(run(m_word, bind_word(m_word, row)));
  return {};
}

Result<bool> BackupRowInserts::review_entry(const ReviewHistoryEntry& entry,
                                            std::string_view vocabulary_id) {
  auto attempt_id = review_text(entry.attempt_id);
  if (attempt_id && count_chars(*attempt_id) > kMaxAttemptIdChars) attempt_id.reset();
  if (!attempt_id && TRY(held_review(entry, vocabulary_id))) return false;
  // The trimmed texts and the default mode live until the end of the statement, past `run`.
  return run(
      m_review_entry,
      bind_all_kept(m_review_entry, vocabulary_id, entry.reviewed_at, entry.outcome,
                    std::clamp<std::int64_t>(entry.interval_days, 0, 365), attempt_id,
                    entry.mode.value_or("scheduled"), entry.exercise_type, entry.evaluation,
                    std::clamp<std::int64_t>(entry.evidence_weight, -100, 100), entry.hint_used,
                    entry.guided, review_text(entry.answer), review_text(entry.feedback),
                    review_text(entry.prompt_version), review_text(entry.model),
                    // Stored answers are JSON: a cut one could never be read back.
                    review_text(entry.result_json, true)));
}

Result<bool> BackupRowInserts::held_review(const ReviewHistoryEntry& entry,
                                           std::string_view vocabulary_id) {
  if (m_history_before == 0) return false;
  std::int64_t held = 0;
  Status counted = bind_all_kept(m_held_reviews, vocabulary_id, entry.reviewed_at, entry.outcome,
                                 m_history_before);
  if (counted.ok()) {
    counted = [&]() -> Status {
      if (TRY(m_held_reviews.step())) held = m_held_reviews.column_int64(0);
      return {};
    }();
  }
  TRY(m_held_reviews.reset());
  TRY(counted);
  if (held == 0) return false;
  // Each held row answers for one entry: alike entries beyond the rows held are other reviews.
  std::int64_t& matched =
      m_matched_reviews[{std::string(vocabulary_id), entry.reviewed_at, entry.outcome}];
  if (matched == held) return false;
  ++matched;
  return true;
}

Result<bool> BackupRowInserts::word_tag(std::string_view vocabulary_id, std::string_view tag_id) {
  return run(m_word_tag, bind_all_kept(m_word_tag, vocabulary_id, tag_id));
}

Result<bool> BackupRowInserts::membership(std::string_view group_id, std::string_view vocabulary_id,
                                          std::int64_t created_at) {
  return run(m_membership, bind_all_kept(m_membership, group_id, vocabulary_id, created_at));
}

}  // namespace pavendor::backup
