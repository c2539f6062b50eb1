#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/review_records.hpp"
#include "db/settings.hpp"
#include "db/vocabulary_record.hpp"
#include "error.hpp"

// Judging one review answer: recognition, filling the blank and recalling a saved meaning by
// fixed rules; every other answer by an optional remote AI evaluator that the operator sets up
// with three environment variables.
namespace pavendor::services {

inline constexpr std::string_view kReviewTarget = "pavendor_lib::services::review";
inline constexpr std::string_view kReviewPromptVersion = "review-semantic-v1";

struct ReviewJudgement {
  db::Evaluation evaluation = db::Evaluation::Incorrect;
  std::string feedback;
  std::optional<std::string> correct_answer;
  std::optional<std::string> prompt_version;
  std::optional<std::string> model;

  bool operator==(const ReviewJudgement&) const = default;
};

struct ReviewAiConfig {
  std::string endpoint;
  std::string model;
  std::string token;
};

// The comparison form of an answer: white space collapsed, lower case, everything but letters,
// digits, "-" and "'" turned into blanks, the pieces joined by single blanks.
std::string normalize_answer(std::string_view text);
// Whether the answer equals one of the expected text's alternatives (split at ; , / |) once both
// are normalised; an answer that normalises to nothing never matches.
bool answers_match(std::string_view answer, std::string_view expected);

// A used hint turns "correct" and "acceptable" into "minorIssue".
db::Evaluation cap_evaluation_for_hint(db::Evaluation evaluation, bool hint_used);

// PAVENDOR_REVIEW_AI_ENDPOINT, _MODEL and _TOKEN, read at every call.
Result<ReviewAiConfig> read_review_ai_config();

Result<ReviewJudgement> evaluate_with_ai(const db::VocabularyItem& word,
                                         const db::ReviewSubmitInput& input, std::string_view level,
                                         std::int64_t timeout_ms, const ReviewAiConfig& config);

// Makes no database access; only the AI path can fail.
Result<ReviewJudgement> evaluate_review_answer(const db::VocabularyItem& word,
                                               const db::ReviewSubmitInput& input,
                                               const db::Settings& settings);

}  // namespace pavendor::services
