#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/review_records.hpp"
#include "db/vocabulary_record.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// A learner's own grade of a word, and putting a word back to new. Callers hold the database
// lock.
namespace pavendor::services {

struct ReviewGradeResult {
  db::VocabularyItem item;
  std::int64_t next_due_at = 0;
  std::int64_t interval_days = 0;
};

Json review_grade_result_json(const ReviewGradeResult& result);

// Schedules the word as a recall answer judged by the outcome; the stored evidence values and
// lapses stay as they were. A grade with an attempt id is stored with it, once: the same id
// again (a client's retry) changes nothing and answers the word it graded as that word stands.
// A new attempt id must pass `validate_attempt_id`; NotFound "That word"; both before anything
// is written.
Result<ReviewGradeResult> grade_review(db::Connection& conn, std::string_view id,
                                       db::ReviewOutcome outcome, std::int64_t now,
                                       const std::optional<std::string>& attempt_id = {});

// The word reset and due at `now`, its status tags in step; all or nothing. The review history
// stays.
Result<db::VocabularyItem> reset_review(db::Connection& conn, std::string_view id,
                                        std::int64_t now);

}  // namespace pavendor::services
