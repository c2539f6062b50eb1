#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "db/review_records.hpp"
#include "db/vocabulary_record.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// The review store: the history of answers, the words a session may draw from, the order of the
// review queue, and the writes of a word's review state. Callers hold the user database lock.
namespace pavendor::db {

using IdSet = std::unordered_set<std::string>;

// Scheduled answers recorded at or after `since`.
Result<std::int64_t> count_reviewed_since(Connection& conn, std::int64_t since);

// Words with an "incorrect" answer within the 30 days before `now`.
Result<IdSet> recently_failed_ids(Connection& conn, std::int64_t now);

// The words a session draws from, earliest due first (words without a due time last, then newer
// words first), as far as planning reads them: id, word, part of speech, status, due and last
// review times, evidence values and lapses. The whole vocabulary's first 5000, or every word of
// one group, or the listed ids (ids that name no word are left out).
inline constexpr std::int64_t kMaxReviewCandidates = 5000;
enum class CandidateScope : std::uint8_t { All, Group, Ids };
Result<std::vector<VocabularyItem>> review_candidates(Connection& conn, CandidateScope scope,
                                                      const std::vector<std::string>& values);
// The full words with their tags and groups, in the order of `ids`.
Result<std::vector<VocabularyItem>> review_words(Connection& conn,
                                                 const std::vector<std::string>& ids);

// Study-ready: new or difficult, due by `now`, weak in any evidence value, or recently failed.
bool is_study_ready(const VocabularyItem& word, std::int64_t now, bool recently_failed);

IdSet new_word_ids(const std::vector<VocabularyItem>& words);
// Words whose weakest evidence value is 44 or less.
IdSet weak_word_ids(const std::vector<VocabularyItem>& words);

// Smaller sorts first, part by part: most overdue, recent failures and lapses, new then due,
// weakest evidence, longer words and phrases, least recently reviewed, then the id.
struct ReviewQueueKey {
  std::int64_t overdue = 0;
  std::int64_t trouble = 0;
  std::int64_t state = 0;
  std::int64_t weakest = 0;
  std::int64_t shape = 0;
  std::int64_t last_reviewed = 0;
  std::string_view id;

  auto operator<=>(const ReviewQueueKey&) const = default;
};
ReviewQueueKey review_queue_key(const VocabularyItem& word, std::int64_t now, bool recently_failed);
// Whether `a` goes before `b`.
bool compare_review_queue(const VocabularyItem& a, const VocabularyItem& b, std::int64_t now,
                          const IdSet& recently_failed);

// The stored result of an attempt; none when no row has the id or its result is null. An
// unreadable result is Database "saved review result is unreadable: {}".
Result<std::optional<ReviewSubmitResult>> replay_review_result(Connection& conn,
                                                               std::string_view attempt_id);

// The word of the stored attempt; none when no row has the id.
Result<std::optional<std::string>> attempt_word_id(Connection& conn, std::string_view attempt_id);

// The review fields of a word that an answer or a grade writes.
struct ReviewStateUpdate {
  std::int64_t recognition_evidence = 0;
  std::int64_t recall_evidence = 0;
  std::int64_t production_evidence = 0;
  std::int64_t lapses = 0;
  double ease = 2.5;
  std::int64_t repetitions = 0;
  std::int64_t interval_days = 0;
  std::int64_t due_at = 0;
  VocabularyStatus status = VocabularyStatus::Learning;
};

// Writes every field of `update`, with `now` as the last review and update time.
Status write_answer_state(Connection& conn, std::string_view word_id,
                          const ReviewStateUpdate& update, std::int64_t now);
// Writes the schedule of a self-grade; the evidence values and lapses stay as stored.
Status write_grade_state(Connection& conn, std::string_view word_id,
                         const ReviewStateUpdate& update, std::int64_t now);
// Puts the word back to a new word due at `now`; false when no row has the id.
Result<bool> write_reset_state(Connection& conn, std::string_view word_id, std::int64_t now);

struct ReviewAttemptRow {
  std::string vocabulary_id;
  std::int64_t reviewed_at = 0;
  ReviewOutcome outcome = ReviewOutcome::Learned;
  std::int64_t interval_days = 0;
  std::string attempt_id;
  ReviewMode mode = ReviewMode::Scheduled;
  ExerciseType exercise_type = ExerciseType::Recognition;
  Evaluation evaluation = Evaluation::Correct;
  std::int64_t evidence_weight = 0;
  bool hint_used = false;
  bool guided = false;
  std::string answer;
  std::string feedback;
  std::optional<std::string> prompt_version;
  std::optional<std::string> model;
  std::string result_json;
};

// False when a row with this attempt id already exists (nothing written).
Result<bool> insert_review_attempt(Connection& conn, const ReviewAttemptRow& row);
// The short row of a self-grade: no exercise or evaluation, and an attempt id only when the
// grade came with one.
Status insert_review_grade(Connection& conn, std::string_view word_id, std::int64_t now,
                           ReviewOutcome outcome, std::int64_t interval_days,
                           const std::optional<std::string>& attempt_id);

}  // namespace pavendor::db
