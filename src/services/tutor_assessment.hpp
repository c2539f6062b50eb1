#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/speaking.hpp"
#include "error.hpp"

namespace pavendor {
struct AppState;
}

// The examiner's review of a finished speaking session: the transcript and speech measurements,
// the learner's errors when the session has none stored yet (neither when it begins nor when its
// result is stored), and the cleaned assessment, stored in one transaction at the end.
namespace pavendor::services {

inline constexpr std::size_t kTranscriptChars = 8000;
inline constexpr std::size_t kMaxExtractedErrors = 20;
inline constexpr std::size_t kMaxSummaryChars = 1200;
inline constexpr std::size_t kMaxAdviceChars = 600;
inline constexpr std::size_t kMaxSuggestions = 8;
inline constexpr std::size_t kMaxFacts = 6;
inline constexpr std::size_t kMaxSuggestionWordChars = 80;
inline constexpr std::size_t kMaxSuggestionNoteChars = 300;

struct RawVocabSuggestion {
  std::string word;
  std::optional<std::string> reason_uz;
  std::optional<std::string> example;
  std::optional<std::string> cefr;
};

struct RawMemoryFact {
  std::string kind;
  std::string content;
};

// The examiner's JSON answer as the AI writes it.
struct RawAssessment {
  std::optional<std::string> summary;
  std::optional<std::string> strengths;
  std::optional<std::string> improvements;
  std::optional<std::string> level;
  std::vector<RawVocabSuggestion> suggestions;
  std::vector<RawMemoryFact> facts;
};

// "Teacher: ..." and "Student: ..." lines of the messages with text, the last 8000 characters.
std::string session_transcript(const std::vector<db::SpeakingMessage>& messages);

// Words, turns and pace of the learner's turns as a line for the examiner.
std::string speech_metrics(const std::vector<db::SpeakingMessage>& messages);

std::string_view extraction_prompt();
// The examiner's template with its placeholders {mode}, {level} and {metrics}.
std::string_view examiner_prompt_template();

Json extraction_request_body(std::string_view transcript);
// At most 20 errors of the learner found in the transcript; a failed call or an unreadable
// answer is logged and gives none.
std::vector<db::LanguageError> extract_session_errors(std::int64_t timeout_ms, std::string_view key,
                                                      std::string_view transcript);

Json examiner_request_body(std::string_view mode, std::string_view transcript,
                           std::string_view level, std::string_view metrics);

Result<RawAssessment> read_raw_assessment(std::string_view text);
// The cleaned assessment; unreadable JSON, and an answer without advice or level, are
// BadResponse. Scores are always absent.
Result<db::SessionAssessment> parse_assessment(std::string_view text);
std::optional<db::VocabSuggestion> clean_vocab_suggestion(const RawVocabSuggestion& raw);
std::optional<db::MemoryFact> clean_memory_fact(const RawMemoryFact& raw);
// The text trimmed and upper-cased when it is one of A1..C2.
std::optional<std::string> valid_cefr_level(const std::optional<std::string>& text);

// Assesses the session and stores the result. While one assessment of a session runs, a second
// request for the same session waits for it and answers its result, so that a retry never
// extracts and stores the session's errors twice.
Result<db::SpeakingSessionDetail> end_speaking_session(AppState& state,
                                                       std::string_view session_id);

}  // namespace pavendor::services
