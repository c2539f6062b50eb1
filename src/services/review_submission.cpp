#include "services/review_submission.hpp"

#include "db/review.hpp"
#include "db/settings.hpp"
#include "db/tags.hpp"
#include "db/vocabulary.hpp"
#include "json.hpp"
#include "services/review_evaluation.hpp"
#include "services/review_exercises.hpp"
#include "services/review_scheduler.hpp"
#include "text.hpp"

namespace pavendor::services {
namespace {

constexpr std::int64_t kMaxAttemptIdChars = 100;

// Phase 3: under the lock until the end. The word is read again so the schedule starts from the
// state the answer is stored against.
Result<db::ReviewSubmitResult> store_answer(db::Connection& conn,
                                            const db::ReviewSubmitInput& input,
                                            const ReviewJudgement& judgement,
                                            const db::Settings& settings) {
  if (auto stored = TRY(db::replay_review_result(conn, input.attempt_id))) return *stored;
  const auto word = TRY(db::get_vocabulary_item(conn, input.word_id));
  const auto evaluation = cap_evaluation_for_hint(judgement.evaluation, input.hint_used);
  const std::int64_t now = now_ms();
  const auto schedule = schedule_review(word, input.guided, input.exercise_type, evaluation, now);
  const bool scheduled = input.mode == db::ReviewMode::Scheduled;

  db::ReviewSubmitResult result;
  result.attempt_id = input.attempt_id;
  result.item = word;
  result.evaluation = evaluation;
  result.feedback = cap_review_text(judgement.feedback);
  if (judgement.correct_answer) result.correct_answer = cap_review_text(*judgement.correct_answer);
  result.next_due_at = scheduled ? std::optional(schedule.due_at) : word.due_at;
  result.interval_days = scheduled ? schedule.interval_days : word.review_interval_days;
  result.evidence_changed = scheduled;
  result.requeue = evaluation == db::Evaluation::Incorrect && !input.guided;
  if (result.requeue) {
    result.retry_exercise =
        choose_exercise(word, {&word, 1}, settings.learner_cefr_level, CardKind::Retry);
  }

  auto transaction = TRY(db::Transaction::begin(conn));
  if (scheduled) {
    TRY(db::write_answer_state(conn, word.id, state_update(schedule), now));
    TRY(db::sync_status_tags(conn, word.id, schedule.status));
    result.item = TRY(db::get_vocabulary_item(conn, word.id));
  }
  db::ReviewAttemptRow row;
  row.vocabulary_id = word.id;
  row.reviewed_at = now;
  row.outcome = db::outcome_for(evaluation);
  row.interval_days = result.interval_days;
  row.attempt_id = input.attempt_id;
  row.mode = input.mode;
  row.exercise_type = input.exercise_type;
  row.evaluation = evaluation;
  row.evidence_weight = scheduled ? schedule.evidence_change : 0;
  row.hint_used = input.hint_used;
  row.guided = input.guided;
  row.answer = cap_review_text(input.answer);
  row.feedback = result.feedback;
  row.prompt_version = judgement.prompt_version;
  row.model = judgement.model;
  row.result_json = review_result_json(result);
  if (TRY(db::insert_review_attempt(conn, row))) {
    TRY(transaction.commit());
    return result;
  }
  // A row with this attempt id exists without having been replayed above (one brought in
  // without a stored result): nothing of this answer may stay.
  transaction.rollback();
  if (auto stored = TRY(db::replay_review_result(conn, input.attempt_id))) return *stored;
  return AppError{ErrorKind::Database, "the duplicate review attempt could not be replayed"};
}

}  // namespace

Status validate_attempt_id(std::string_view attempt_id) {
  if (trim_whitespace(attempt_id).empty() || count_chars(attempt_id) > kMaxAttemptIdChars) {
    return validation_error("That review attempt id is not valid.");
  }
  return {};
}

Status validate_review_input(const db::ReviewSubmitInput& input) {
  TRY(validate_attempt_id(input.attempt_id));
  if (trim_whitespace(input.word_id).empty()) {
    return validation_error("Choose a review word first.");
  }
  if (trim_whitespace(input.answer).empty()) {
    return validation_error("Type an answer before checking it.");
  }
  if (count_chars(input.answer) > static_cast<std::int64_t>(kMaxReviewTextChars)) {
    return validation_error("That review answer is too long.");
  }
  return {};
}

std::string cap_review_text(std::string_view text) {
  return std::string(first_chars(trim_whitespace(text), kMaxReviewTextChars));
}

std::string review_result_json(const db::ReviewSubmitResult& result) {
  std::string out;
  json::write_compact(db::review_submit_result_json(result), out);
  return out;
}

Result<db::ReviewSubmitResult> submit_review_answer(AppState& state,
                                                    const db::ReviewSubmitInput& input) {
  db::VocabularyItem word;
  {
    auto db = TRY(state.db.lock());
    if (auto stored = TRY(db::replay_review_result(*db, input.attempt_id))) return *stored;
    TRY(validate_review_input(input));
    word = TRY(db::get_vocabulary_item(*db, input.word_id));
  }
  const auto settings = settings_or_defaults(state);
  const auto judgement = TRY(evaluate_review_answer(word, input, settings));
  auto db = TRY(state.db.lock());
  return store_answer(*db, input, judgement, settings);
}

}  // namespace pavendor::services
