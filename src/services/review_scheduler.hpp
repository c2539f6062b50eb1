#pragma once

#include <cstdint>

#include "db/review.hpp"
#include "db/review_records.hpp"
#include "db/vocabulary_record.hpp"

// The spaced-review scheduler: one judged answer moves a word's three skill evidence values,
// its ease, interval, repetition and lapse counts, its due time and its status. Pure: the caller
// passes the time and writes the result.
namespace pavendor::services {

inline constexpr std::int64_t kDayMs = 86'400'000;
inline constexpr std::int64_t kMaxIntervalDays = 365;

struct ReviewSchedule {
  std::int64_t recognition_evidence = 0;
  std::int64_t recall_evidence = 0;
  std::int64_t production_evidence = 0;
  std::int64_t lapses = 0;
  double ease = 2.5;
  std::int64_t repetitions = 0;
  std::int64_t interval_days = 1;
  std::int64_t due_at = 0;
  // The change added to the moved evidence value before it was clamped: 12, 8, 3 or -12.
  std::int64_t evidence_change = 0;
  db::VocabularyStatus status = db::VocabularyStatus::Learning;

  bool operator==(const ReviewSchedule&) const = default;
};

// Reads the word's ease, interval, repetitions, evidence values and lapses; `guided` marks an
// answer given with help shown, which moves the evidence by 3 at most.
ReviewSchedule schedule_review(const db::VocabularyItem& word, bool guided,
                               db::ExerciseType exercise_type, db::Evaluation evaluation,
                               std::int64_t now);

// The fields of a schedule that the review store writes.
db::ReviewStateUpdate state_update(const ReviewSchedule& schedule);

}  // namespace pavendor::services
