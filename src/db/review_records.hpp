#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/vocabulary_record.hpp"
#include "error.hpp"

// The records the review commands exchange and store: the names of exercise types, evaluations,
// modes and outcomes, the scope and options of a session, a generated exercise, a session card
// and plan, and an answer with its stored result. Writers keep the key orders below and write an
// absent value as null; readers follow the JSON reader's wording in their errors and skip keys
// they do not know.
namespace pavendor::db {

// The order is the names' order in messages and must not change.
enum class ExerciseType : std::uint8_t {
  Recognition,
  ActiveRecall,
  FillBlank,
  Translation,
  SentenceProduction,
  ContextualUsage,
  ConversationUsage,
};
enum class Evaluation : std::uint8_t { Correct, Acceptable, MinorIssue, Incorrect };
enum class ReviewMode : std::uint8_t { Scheduled, Practice };
enum class ReviewOutcome : std::uint8_t { Learned, Again, Difficult };

// The three skills an answer can move.
enum class EvidenceSlot : std::uint8_t { Recognition, Recall, Production };
EvidenceSlot evidence_slot(ExerciseType type);

std::string_view exercise_type_name(ExerciseType type);
std::string_view evaluation_name(Evaluation evaluation);
std::string_view review_mode_name(ReviewMode mode);
std::string_view review_outcome_name(ReviewOutcome outcome);

// Exactly the names above (letter case counts, nothing trimmed); none for any other text.
std::optional<ExerciseType> exercise_type_from_name(std::string_view text);
std::optional<Evaluation> parse_evaluation(std::string_view text);

// The coarse outcome stored with an answer: "learned" for correct and acceptable answers,
// "again" for a minor issue, "difficult" for an incorrect one.
ReviewOutcome outcome_for(Evaluation evaluation);

enum class ReviewScopeKind : std::uint8_t { AllDue, New, Weak, Group, Selected };

struct ReviewScope {
  ReviewScopeKind kind = ReviewScopeKind::AllDue;
  std::string group_id;               // Group only
  std::vector<std::string> word_ids;  // Selected only

  bool operator==(const ReviewScope&) const = default;
};

struct ReviewSessionOptions {
  ReviewMode mode = ReviewMode::Scheduled;
  ReviewScope scope;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> day_start;
  std::optional<std::vector<std::string>> word_ids;

  bool operator==(const ReviewSessionOptions&) const = default;
};

struct ReviewChoice {
  std::string id;
  std::string text;

  bool operator==(const ReviewChoice&) const = default;
};

struct ReviewExercise {
  std::string word_id;
  ExerciseType exercise_type = ExerciseType::Recognition;
  std::string prompt;
  std::vector<ReviewChoice> choices;
  std::optional<std::string> answer_placeholder;
  std::optional<std::string> hint;
  bool guided = false;

  bool operator==(const ReviewExercise&) const = default;
};

struct ReviewCard {
  VocabularyItem item;
  ReviewExercise exercise;
};

struct ReviewSessionPlan {
  ReviewMode mode = ReviewMode::Scheduled;
  ReviewScope scope;
  std::optional<std::string> scope_label;
  std::vector<VocabularyItem> items;
  std::vector<ReviewCard> cards;
  std::int64_t due_total = 0;
  std::int64_t reviewed_today = 0;
};

// The `input` of `review_submit`.
struct ReviewSubmitInput {
  std::string attempt_id;
  std::string word_id;
  ReviewMode mode = ReviewMode::Scheduled;
  ExerciseType exercise_type = ExerciseType::Recognition;
  std::string answer;
  bool hint_used = false;
  bool guided = false;

  bool operator==(const ReviewSubmitInput&) const = default;
};

// What `review_submit` answers, and stores with the attempt for its replay.
struct ReviewSubmitResult {
  std::string attempt_id;
  VocabularyItem item;
  Evaluation evaluation = Evaluation::Correct;
  std::string feedback;
  std::optional<std::string> correct_answer;
  std::optional<std::int64_t> next_due_at;
  std::int64_t interval_days = 0;
  bool evidence_changed = false;
  bool requeue = false;
  std::optional<ReviewExercise> retry_exercise;

  bool operator==(const ReviewSubmitResult&) const = default;
};

void write_json(json::Sink& out, const ReviewScope& scope);
void write_json(json::Sink& out, const ReviewChoice& choice);
void write_json(json::Sink& out, const ReviewExercise& exercise);
void write_json(json::Sink& out, const ReviewCard& card);
void write_json(json::Sink& out, const ReviewSessionPlan& plan);
Json review_exercise_json(const ReviewExercise& exercise);
Json review_submit_result_json(const ReviewSubmitResult& result);

// Readers of command arguments and stored copies. Errors are BadResponse in the JSON reader's
// words: "missing field `{}`", "unknown variant `{}`, expected {}", "invalid type: {}, expected
// {}" naming the record ("struct ReviewSessionOptions", "internally tagged enum ReviewScope", ...).
Result<ReviewMode> read_review_mode(const Json& value);
Result<ReviewOutcome> read_review_outcome(const Json& value);
Result<ExerciseType> read_exercise_type(const Json& value);
Result<Evaluation> read_evaluation(const Json& value);
// In a scope object `kind` may stand anywhere; keys the kind does not use are ignored.
Result<ReviewScope> read_review_scope(const Json& value);
// Every key may be missing or null.
Result<ReviewSessionOptions> read_review_session_options(const Json& value);
Result<ReviewChoice> read_review_choice(const Json& value);
// Null reads as none.
Result<std::optional<ReviewExercise>> read_review_exercise(const Json& value);
Result<ReviewSubmitInput> read_review_submit_input(const Json& value);
Result<ReviewSubmitResult> read_review_submit_result(const Json& value);
// A stored result text; a key given twice anywhere refuses it.
Result<ReviewSubmitResult> read_review_submit_result(std::string_view text);

}  // namespace pavendor::db
