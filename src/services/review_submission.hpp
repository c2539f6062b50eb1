#pragma once

#include <string>
#include <string_view>

#include "db/review_records.hpp"
#include "error.hpp"
#include "state.hpp"

// Submitting one review answer: judged once per attempt id, stored with its schedule change in
// one transaction, and replayed unchanged whenever the same attempt comes again.
namespace pavendor::services {

inline constexpr std::size_t kMaxReviewTextChars = 2000;

// Validation error for a blank or over-long attempt id.
Status validate_attempt_id(std::string_view attempt_id);

// Validation errors for a blank or over-long attempt id, a blank word id, and a blank or
// over-long answer, in that order.
Status validate_review_input(const db::ReviewSubmitInput& input);

// Trimmed, then cut to its first 2000 characters.
std::string cap_review_text(std::string_view text);

// The compact JSON text stored with the attempt.
std::string review_result_json(const db::ReviewSubmitResult& result);

// Takes the database lock only around its two groups of statements, never while the answer is
// judged (which may call the AI evaluator).
Result<db::ReviewSubmitResult> submit_review_answer(AppState& state,
                                                    const db::ReviewSubmitInput& input);

}  // namespace pavendor::services
