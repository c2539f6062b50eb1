#include "services/review_scheduler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace pavendor::services {
namespace {

constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMinI64 = std::numeric_limits<std::int64_t>::min();

constexpr double kEaseStep = 0.1;
constexpr double kMinorIssueStep = 0.05;
constexpr double kIncorrectStep = 0.2;
constexpr double kMinEase = 1.3;
constexpr double kMaxEase = 3.0;

constexpr std::int64_t kLearnedEvidence = 70;
constexpr std::int64_t kLearnedIntervalDays = 21;

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_add_overflow(a, b, &out)) return b > 0 ? kMaxI64 : kMinI64;
  return out;
}

std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_mul_overflow(a, b, &out)) return (a < 0) == (b < 0) ? kMaxI64 : kMinI64;
  return out;
}

// A double to an integer the way a saturating cast does: NaN is 0, values past either end of
// the range are that end.
std::int64_t saturating_cast(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775808.0) return kMaxI64;
  if (value < -9223372036854775808.0) return kMinI64;
  return static_cast<std::int64_t>(value);
}

std::int64_t evidence_change(db::Evaluation evaluation, bool guided) {
  switch (evaluation) {
    case db::Evaluation::Correct:
      return guided ? 3 : 12;
    case db::Evaluation::Acceptable:
      return guided ? 3 : 8;
    case db::Evaluation::MinorIssue:
      return 3;
    case db::Evaluation::Incorrect:
      break;
  }
  return -12;
}

}  // namespace

ReviewSchedule schedule_review(const db::VocabularyItem& word, bool guided,
                               db::ExerciseType exercise_type, db::Evaluation evaluation,
                               std::int64_t now) {
  ReviewSchedule out;
  out.recognition_evidence = word.recognition_evidence;
  out.recall_evidence = word.recall_evidence;
  out.production_evidence = word.production_evidence;
  out.evidence_change = evidence_change(evaluation, guided);
  std::int64_t* moved = &out.recognition_evidence;
  switch (db::evidence_slot(exercise_type)) {
    case db::EvidenceSlot::Recognition:
      break;
    case db::EvidenceSlot::Recall:
      moved = &out.recall_evidence;
      break;
    case db::EvidenceSlot::Production:
      moved = &out.production_evidence;
      break;
  }
  *moved = std::clamp<std::int64_t>(saturating_add(*moved, out.evidence_change), 0, 100);

  const double ease = word.review_ease;
  const std::int64_t interval = std::max<std::int64_t>(word.review_interval_days, 1);
  const std::int64_t repetitions = word.review_repetitions;
  out.lapses = word.review_lapses;
  switch (evaluation) {
    case db::Evaluation::Correct: {
      // fmin, not std::min: a stored ease that is not a number still gives the ceiling.
      out.ease = std::fmin(ease + kEaseStep, kMaxEase);
      if (repetitions == 0) {
        out.interval_days = 1;
      } else if (repetitions == 1) {
        out.interval_days = 3;
      } else {
        const double days = std::round(out.ease * static_cast<double>(interval));
        out.interval_days = std::clamp<std::int64_t>(saturating_cast(days), 1, kMaxIntervalDays);
      }
      out.repetitions = saturating_add(repetitions, 1);
      break;
    }
    case db::Evaluation::Acceptable: {
      out.ease = ease;
      std::int64_t doubled = 0;
      out.interval_days = __builtin_mul_overflow(interval, std::int64_t{2}, &doubled)
                              ? 1
                              : std::min(doubled, kMaxIntervalDays);
      out.repetitions = saturating_add(repetitions, 1);
      break;
    }
    case db::Evaluation::MinorIssue:
      out.ease = std::fmax(ease - kMinorIssueStep, kMinEase);
      out.interval_days = 1;
      out.repetitions = repetitions;
      break;
    case db::Evaluation::Incorrect:
      out.ease = std::fmax(ease - kIncorrectStep, kMinEase);
      out.interval_days = 1;
      out.repetitions = 0;
      out.lapses = saturating_add(word.review_lapses, 1);
      break;
  }
  out.due_at = saturating_add(now, saturating_mul(out.interval_days, kDayMs));

  if (evaluation == db::Evaluation::Correct || evaluation == db::Evaluation::Acceptable) {
    const bool strong = out.recognition_evidence >= kLearnedEvidence &&
                        out.recall_evidence >= kLearnedEvidence &&
                        out.production_evidence >= kLearnedEvidence;
    out.status = strong && out.interval_days >= kLearnedIntervalDays
                     ? db::VocabularyStatus::Learned
                     : db::VocabularyStatus::Learning;
  } else {
    out.status = db::VocabularyStatus::Difficult;
  }
  return out;
}

db::ReviewStateUpdate state_update(const ReviewSchedule& schedule) {
  return {schedule.recognition_evidence,
          schedule.recall_evidence,
          schedule.production_evidence,
          schedule.lapses,
          schedule.ease,
          schedule.repetitions,
          schedule.interval_days,
          schedule.due_at,
          schedule.status};
}

}  // namespace pavendor::services
