/*
 * Applies a learner's grade to a word, or resets the word. grade_review turns the outcome into an
 * evaluation, lets schedule_review work out the new state, then writes state, status tags and a
 * history row in one transaction; reset_review writes its state and tags the same way. Both read
 * the item again after the commit, so callers get what was stored.
 */
#include "services/review_grading.hpp"

#include <utility>

#include "db/review.hpp"
#include "db/tags.hpp"
#include "db/vocabulary.hpp"
#include "services/review_scheduler.hpp"
#include "services/review_submission.hpp"

namespace pavendor::services {
namespace {

db::Evaluation evaluation_for(db::ReviewOutcome outcome) {
  switch (outcome) {
    case db::ReviewOutcome::Learned:
      return db::Evaluation::Correct;
    case db::ReviewOutcome::Again:
      return db::Evaluation::MinorIssue;
    case db::ReviewOutcome::Difficult:
      break;
  }
  return db::Evaluation::Incorrect;
}

}  // namespace

Json review_grade_result_json(const ReviewGradeResult& result) {
  Json out = Json::object();
  out["item"] = db::vocabulary_item_json(result.item);
  out["nextDueAt"] = result.next_due_at;
  out["intervalDays"] = result.interval_days;
  return out;
}

Result<ReviewGradeResult> grade_review(db::Connection& conn, std::string_view id,
                                       db::ReviewOutcome outcome, std::int64_t now,
                                       const std::optional<std::string>& attempt_id) {
  if (attempt_id) {
    // Looked up and written under one lock: a second call with the id finds the first's row.
    if (const auto graded_id = TRY(db::attempt_word_id(conn, *attempt_id))) {
      // A repeated attempt changes nothing: it reports the current state of the word stored with
      // the attempt, whatever `id` says.
      auto graded = TRY(db::get_vocabulary_item(conn, *graded_id));
      const std::int64_t due_at = graded.due_at.value_or(now);
      const std::int64_t interval_days = graded.review_interval_days;
      return ReviewGradeResult{std::move(graded), due_at, interval_days};
    }
    // Only an id not yet stored has to pass validation.
    TRY(validate_attempt_id(*attempt_id));
  }
  const auto word = TRY(db::get_vocabulary_item(conn, id));
  // The outcome is scheduled as if it were an ActiveRecall answer, Learned counting as Correct.
  const auto schedule =
      schedule_review(word, false, db::ExerciseType::ActiveRecall, evaluation_for(outcome), now);
  auto transaction = TRY(db::Transaction::begin(conn));
  TRY(db::write_grade_state(conn, word.id, state_update(schedule), now));
  TRY(db::sync_status_tags(conn, word.id, schedule.status));
  TRY(db::insert_review_grade(conn, word.id, now, outcome, schedule.interval_days, attempt_id));
  TRY(transaction.commit());
  // An error from this read comes after the commit, so the grade is already stored.
  return ReviewGradeResult{TRY(db::get_vocabulary_item(conn, word.id)), schedule.due_at,
                           schedule.interval_days};
}

Result<db::VocabularyItem> reset_review(db::Connection& conn, std::string_view id,
                                        std::int64_t now) {
  auto transaction = TRY(db::Transaction::begin(conn));
  // An unknown word returns here, before the tags are touched or anything is committed.
  if (!TRY(db::write_reset_state(conn, id, now))) return not_found_error("That word");
  TRY(db::sync_status_tags(conn, id, db::VocabularyStatus::New));
  TRY(transaction.commit());
  return db::get_vocabulary_item(conn, id);
}

}  // namespace pavendor::services
