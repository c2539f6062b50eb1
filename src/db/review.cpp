/*
 * Ranks vocabulary words for review and records what comes of the answers. Planning starts from
 * light rows read by `review_candidates`, combines them with the ids from `recently_failed_ids`,
 * sorts them through `review_queue_key`, and loads complete words with `review_words`. On the
 * answer side, an attempt id ties a history row to its stored result, so a repeated attempt can be
 * replayed instead of recorded twice. Word state and history live in separate tables and each
 * write here is a single statement, so a caller that needs both to change together must wrap them
 * in one transaction.
 */
#include "db/review.hpp"

#include <algorithm>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "db/days.hpp"
#include "db/vocabulary.hpp"
#include "db/vocabulary_list.hpp"
#include "json.hpp"
#include "text.hpp"

namespace pavendor::db {
namespace {

// One boundary in two forms: on integers, `<= 44` and `< 45` pick the same words. Change both
// together, or a word can be weak without being study-ready.
constexpr std::int64_t kWeakEvidence = 44;
constexpr std::int64_t kStudyReadyEvidence = 45;

// One neglected skill is enough to make a word weak: evidence values of 90, 80 and 40 give 40.
std::int64_t weakest_evidence(const VocabularyItem& word) {
  return std::min({word.recognition_evidence, word.recall_evidence, word.production_evidence});
}

// Clamps instead of overflowing, which is undefined for signed integers. Overflow needs operands
// of opposite sign, so the sign of `b` tells the direction: 0 minus the smallest int64 lies above
// the range and gives the largest.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out)) {
    return b < 0 ? std::numeric_limits<std::int64_t>::max()
                 : std::numeric_limits<std::int64_t>::min();
  }
  return out;
}

// Characters and white-space separated parts of a word as stored.
struct WordShape {
  std::int64_t chars = 0;
  std::int64_t parts = 0;
};

WordShape word_shape(std::string_view word) {
  WordShape shape;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(word.data());
  // `U8_NEXT` works with 32-bit offsets, so bytes past INT32_MAX are left uncounted.
  const auto size = static_cast<std::int32_t>(std::min<std::size_t>(word.size(), INT32_MAX));
  bool in_part = false;
  for (std::int32_t i = 0; i < size;) {
    UChar32 c = 0;
    // Advances `i` itself, hence the loop header without an increment. Ill-formed bytes give a
    // negative `c`, which counts as a character that is not white space.
    U8_NEXT(bytes, i, size, c);
    ++shape.chars;
    const bool space = c >= 0 && is_white_space(static_cast<char32_t>(c));
    // A part is counted where it begins, so leading, trailing or doubled spaces add none: "take
    // off" has 8 characters and 2 parts.
    if (!space && !in_part) ++shape.parts;
    in_part = !space;
  }
  return shape;
}

// `review_candidates` reads these columns by position, so a change of order here must be made
// there too. The text stops before WHERE so that a scope can add its own filter.
constexpr std::string_view kCandidateSelect =
    "SELECT v.id, v.word, v.part_of_speech, v.status, v.due_at, v.last_reviewed_at, "
    "v.recognition_evidence, v.recall_evidence, v.production_evidence, v.review_lapses FROM "
    "vocabulary v";

// Packs the ids into one bound parameter for `json_each`, whatever their number. Ill-formed UTF-8
// becomes replacement characters, where the default handler would throw.
std::string id_list_json(const std::vector<std::string>& ids) {
  Json list = Json::array();
  for (const auto& id : ids) list.push_back(id);
  return list.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

Result<std::int64_t> count_reviewed_since(Connection& conn, std::int64_t since) {
  return conn.query_int64(
      "SELECT COUNT(*) FROM review_history WHERE reviewed_at >= ?1 AND mode = 'scheduled'", since);
}

// Incorrect answers count in any mode, unlike in `count_reviewed_since`, which takes scheduled
// ones only.
Result<IdSet> recently_failed_ids(Connection& conn, std::int64_t now) {
  auto stmt = TRY(conn.prepare(
      "SELECT vocabulary_id FROM review_history WHERE evaluation = 'incorrect' AND reviewed_at "
      ">= ?1 GROUP BY vocabulary_id"));
  TRY(stmt.bind(1, study_ready_params(now).incorrect_since));
  IdSet ids;
  while (TRY(stmt.step())) ids.insert(stmt.column_text(0));
  return ids;
}

Result<std::vector<VocabularyItem>> review_candidates(Connection& conn, CandidateScope scope,
                                                      const std::vector<std::string>& values) {
  std::string sql(kCandidateSelect);
  if (scope == CandidateScope::Group) {
    sql +=
        " WHERE v.id IN (SELECT vocabulary_id FROM vocabulary_group_memberships WHERE "
        "group_id = ?1)";
  } else if (scope == CandidateScope::Ids) {
    sql += " WHERE v.id IN (SELECT value FROM json_each(?1))";
  }
  // SQLite sorts NULL first in ascending order, so a missing due time is replaced by the largest
  // int64 to come last. The id settles ties, which keeps the cut made by the limit repeatable.
  sql +=
      " ORDER BY COALESCE(v.due_at, 9223372036854775807) ASC, v.created_at DESC, v.id ASC "
      "LIMIT ";
  sql += std::to_string(kMaxReviewCandidates);
  auto stmt = TRY(conn.prepare(sql));
  // A group scope uses only the first value. The scope for all words has no `?1`, so nothing may
  // be bound for it.
  if (scope == CandidateScope::Group) TRY(stmt.bind(1, values.empty() ? "" : values.front()));
  if (scope == CandidateScope::Ids) TRY(stmt.bind(1, id_list_json(values)));
  std::vector<VocabularyItem> words;
  while (TRY(stmt.step())) {
    // Fields not assigned below keep their defaults, so these words serve for planning and not as
    // complete records.
    VocabularyItem word;
    word.id = stmt.column_text(0);
    word.word = stmt.column_text(1);
    word.part_of_speech = stmt.column_text_opt(2);
    word.status = status_from_text(stmt.column_text(3));
    word.due_at = stmt.column_int64_opt(4);
    word.last_reviewed_at = stmt.column_int64_opt(5);
    word.recognition_evidence = stmt.column_int64(6);
    word.recall_evidence = stmt.column_int64(7);
    word.production_evidence = stmt.column_int64(8);
    word.review_lapses = stmt.column_int64(9);
    words.push_back(std::move(word));
  }
  return words;
}

Result<std::vector<VocabularyItem>> review_words(Connection& conn,
                                                 const std::vector<std::string>& ids) {
  if (ids.empty()) return std::vector<VocabularyItem>();
  FilterClause clause;
  clause.text = " WHERE v.id IN (SELECT value FROM json_each(?))";
  clause.params.emplace_back(id_list_json(ids));
  VocabularyFilter filter;
  filter.limit = static_cast<std::int64_t>(ids.size());
  auto found = TRY(query_vocabulary_items(conn, filter, clause));
  std::unordered_map<std::string_view, std::size_t> at;
  for (std::size_t i = 0; i < found.size(); ++i) at.emplace(found[i].id, i);
  std::vector<VocabularyItem> words;
  words.reserve(ids.size());
  // Looking up each id restores the caller's order, which the query does not follow. Ids without a
  // word are skipped, so the result can be shorter than `ids`.
  for (const auto& id : ids) {
    const auto it = at.find(id);
    if (it != at.end()) words.push_back(std::move(found[it->second]));
  }
  return words;
}

// A word without a due time is not due, but can qualify otherwise. With status Learning, due
// tomorrow and no recent failure, a weakest value of 45 gives false and 44 gives true.
bool is_study_ready(const VocabularyItem& word, std::int64_t now, bool recently_failed) {
  return word.status == VocabularyStatus::New || word.status == VocabularyStatus::Difficult ||
         (word.due_at && *word.due_at <= now) || recently_failed ||
         weakest_evidence(word) < kStudyReadyEvidence;
}

IdSet new_word_ids(const std::vector<VocabularyItem>& words) {
  IdSet ids;
  for (const auto& word : words) {
    if (word.status == VocabularyStatus::New) ids.insert(word.id);
  }
  return ids;
}

IdSet weak_word_ids(const std::vector<VocabularyItem>& words) {
  IdSet ids;
  for (const auto& word : words) {
    if (weakest_evidence(word) <= kWeakEvidence) ids.insert(word.id);
  }
  return ids;
}

// Parts that should come first are made smaller, mostly by negation, so a plain ascending
// comparison gives the queue order.
ReviewQueueKey review_queue_key(const VocabularyItem& word, std::int64_t now,
                                bool recently_failed) {
  ReviewQueueKey key;
  // Counts whole days: due three and a half days ago gives -3, while due five hours ago, due later
  // or no due time all give 0.
  if (word.due_at)
    key.overdue = -(std::max<std::int64_t>(saturating_sub(now, *word.due_at), 0) / kDayMs);
  if (recently_failed) {
    key.trouble = -2;
  } else if (word.review_lapses > 0 || word.status == VocabularyStatus::Difficult) {
    key.trouble = -1;
  }
  // Separates words that tie at 0 whole days overdue: one due five hours ago gets -1 and one due
  // tomorrow stays 0. A new word gets -2 whether due or not.
  if (word.status == VocabularyStatus::New) {
    key.state = -2;
  } else if (word.due_at && *word.due_at <= now) {
    key.state = -1;
  }
  // The same 100 is taken from every word, so the order is that of the evidence itself.
  key.weakest = weakest_evidence(word) - 100;
  const auto shape = word_shape(word.word);
  // Each full ten characters, each part and a missing part of speech move the word forward by one.
  // "take off" with a part of speech gives -2; "extraordinary" without one gives -1 - 1 - 1 = -3
  // and goes first.
  key.shape = -(shape.chars / 10) - shape.parts - (word.part_of_speech ? 0 : 1);
  key.last_reviewed = word.last_reviewed_at.value_or(0);
  // A view into `word`, so the key must not outlive the word or a change of its id.
  key.id = word.id;
  return key;
}

// Both keys are rebuilt on each call. A sort must use the same `now` and set throughout, or the
// order may contradict itself.
bool compare_review_queue(const VocabularyItem& a, const VocabularyItem& b, std::int64_t now,
                          const IdSet& recently_failed) {
  return review_queue_key(a, now, recently_failed.contains(a.id)) <
         review_queue_key(b, now, recently_failed.contains(b.id));
}

Result<std::optional<ReviewSubmitResult>> replay_review_result(Connection& conn,
                                                               std::string_view attempt_id) {
  auto stmt = TRY(conn.prepare("SELECT result_json FROM review_history WHERE attempt_id = ?1"));
  TRY(stmt.bind(1, attempt_id));
  if (!TRY(stmt.step())) return std::optional<ReviewSubmitResult>();
  const auto text = stmt.column_text_opt(0);
  // `insert_review_grade` stores no result, so a row can have the attempt id and still nothing to
  // replay.
  if (!text) return std::optional<ReviewSubmitResult>();
  auto result = read_review_submit_result(std::string_view(*text));
  if (!result) {
    return AppError{ErrorKind::Database,
                    fmt::format("saved review result is unreadable: {}", result.error().message)};
  }
  return std::optional<ReviewSubmitResult>(std::move(result).value());
}

// Also finds self-grade rows stored with an attempt id, for which `replay_review_result` has no
// result to give.
Result<std::optional<std::string>> attempt_word_id(Connection& conn, std::string_view attempt_id) {
  auto stmt = TRY(conn.prepare("SELECT vocabulary_id FROM review_history WHERE attempt_id = ?1"));
  TRY(stmt.bind(1, attempt_id));
  if (!TRY(stmt.step())) return std::optional<std::string>();
  return std::optional<std::string>(stmt.column_text(0));
}

// An unknown id changes no row and still succeeds, because the count from `execute` is dropped.
Status write_answer_state(Connection& conn, std::string_view word_id,
                          const ReviewStateUpdate& update, std::int64_t now) {
  TRY(conn.execute(
      "UPDATE vocabulary SET recognition_evidence = ?2, recall_evidence = ?3, "
      "production_evidence = ?4, review_lapses = ?5, review_ease = ?6, review_repetitions = ?7, "
      "review_interval_days = ?8, due_at = ?9, last_reviewed_at = ?10, status = ?11, "
      "updated_at = ?10 WHERE id = ?1",
      word_id, update.recognition_evidence, update.recall_evidence, update.production_evidence,
      update.lapses, update.ease, update.repetitions, update.interval_days, update.due_at, now,
      status_text(update.status)));
  return {};
}

// Here the interval is bound before the repetitions, the reverse of `write_answer_state`;
// arguments must follow the numbers in the SQL.
Status write_grade_state(Connection& conn, std::string_view word_id,
                         const ReviewStateUpdate& update, std::int64_t now) {
  TRY(conn.execute(
      "UPDATE vocabulary SET review_ease = ?2, review_interval_days = ?3, review_repetitions = ?4, "
      "due_at = ?5, last_reviewed_at = ?6, status = ?7, updated_at = ?6 WHERE id = ?1",
      word_id, update.ease, update.interval_days, update.repetitions, update.due_at, now,
      status_text(update.status)));
  return {};
}

// History rows stay, so a word reset after a recent incorrect answer is still in
// `recently_failed_ids`.
Result<bool> write_reset_state(Connection& conn, std::string_view word_id, std::int64_t now) {
  const auto changed = TRY(conn.execute(
      "UPDATE vocabulary SET review_ease = 2.5, review_interval_days = 0, review_repetitions = 0, "
      "due_at = ?2, last_reviewed_at = NULL, recognition_evidence = 0, recall_evidence = 0, "
      "production_evidence = 0, review_lapses = 0, status = 'new', updated_at = ?2 WHERE id = ?1",
      word_id, now));
  return changed > 0;
}

// The conflict target with its WHERE has to match a partial unique index on `attempt_id`. Only
// that conflict is passed over; breaking another constraint is still an error.
Result<bool> insert_review_attempt(Connection& conn, const ReviewAttemptRow& row) {
  const auto inserted = TRY(conn.execute(
      "INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days, "
      "attempt_id, mode, exercise_type, evaluation, evidence_weight, hint_used, guided, answer, "
      "feedback, prompt_version, model, result_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
      "?10, ?11, ?12, ?13, ?14, ?15, ?16) ON CONFLICT(attempt_id) WHERE attempt_id IS NOT NULL "
      "DO NOTHING",
      row.vocabulary_id, row.reviewed_at, review_outcome_name(row.outcome), row.interval_days,
      row.attempt_id, review_mode_name(row.mode), exercise_type_name(row.exercise_type),
      evaluation_name(row.evaluation), row.evidence_weight, row.hint_used, row.guided, row.answer,
      row.feedback, row.prompt_version, row.model, row.result_json));
  return inserted > 0;
}

// Has no conflict clause, so a repeated attempt id is an error rather than a quiet skip. An absent
// id is stored as NULL, which the unique index leaves out, so such grades never collide.
Status insert_review_grade(Connection& conn, std::string_view word_id, std::int64_t now,
                           ReviewOutcome outcome, std::int64_t interval_days,
                           const std::optional<std::string>& attempt_id) {
  TRY(conn.execute(
      "INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days, "
      "attempt_id) VALUES (?1, ?2, ?3, ?4, ?5)",
      word_id, now, review_outcome_name(outcome), interval_days, attempt_id));
  return {};
}

}  // namespace pavendor::db
