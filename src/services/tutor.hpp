#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/speaking.hpp"
#include "error.hpp"
#include "json.hpp"

namespace pavendor {
struct AppState;
}

// One written turn with the AI teacher, and the transcription of a recording, through the
// remote AI service. The database lock is held only for short groups of statements, never across
// a request.
namespace pavendor::services {

inline constexpr std::int64_t kMaxTurnChars = 2000;
inline constexpr std::int64_t kTutorHistoryMessages = 20;
inline constexpr std::size_t kMaxReplyChars = 4000;
inline constexpr std::size_t kMaxTurnErrors = 8;
inline constexpr std::size_t kMaxErrorTextChars = 300;
inline constexpr std::size_t kMaxExplanationChars = 800;

// One error as the AI writes it; missing texts are empty.
struct RawError {
  std::string error_text;
  std::string correction;
  std::optional<std::string> explanation_uz;
  std::string error_type;
};

// The teacher's JSON answer as the AI writes it.
struct RawReply {
  std::string response;
  std::vector<RawError> errors;
};

// The cleaned answer: a reply of 1 to 4000 characters and at most 8 errors.
struct TutorReply {
  std::string response;
  std::vector<db::LanguageError> errors;
};

// The answer of `speaking_send_message`.
struct SpeakingReply {
  std::string response;
  std::vector<db::LanguageError> errors;
  std::int64_t user_message_id = 0;
  std::int64_t ai_message_id = 0;
};

// {"response", "errors", "userMessageId", "aiMessageId", "scores"}; a turn has no scores (null).
Json serialize_speaking_reply(const SpeakingReply& reply);

// Readers of the model's own JSON: a missing member is empty, a present one must have the type
// asked for, and members not asked for are ignored. `alias` is a second accepted name.
// Their errors never quote a text of the answer.
namespace model_json {
AppError type_error(const Json& value, std::string_view expected);
Result<json::Fields> fields(const Json& value, std::string_view expected);
const Json* find(const json::Fields& fields, std::string_view key, std::string_view alias = {});
Result<std::string> text(const Json* value);
// Null as well as missing gives none.
Result<std::optional<std::string>> opt_text(const Json* value);
// Parses the model's text: one JSON value, white space around it allowed.
Result<Json> parse(std::string_view text);
}  // namespace model_json

// The answer text read as a RawReply; errors in the JSON reader's words.
Result<RawReply> read_raw_reply(std::string_view text);

// Stores the learner's turn (and recording), asks the teacher with the session's newest 20
// messages, stores the reply with the turn's errors and answers both message ids. A missing key
// fails after the learner's turn is stored.
Result<SpeakingReply> tutor_turn(AppState& state, std::string_view session_id,
                                 std::string_view user_text,
                                 const std::optional<std::string>& audio_base64,
                                 const std::optional<std::string>& mime_type);

// The instruction pair with the prompt, then the history (oldest first): blank messages
// skipped, consecutive messages of one side joined into one turn by line breaks.
Json tutor_request_body(std::string_view prompt, const std::vector<db::SpeakingMessage>& history);

// The model's text as a TutorReply; unreadable JSON and an empty reply are BadResponse.
Result<TutorReply> parse_tutor_reply(std::string_view text);

// At most `limit` cleaned errors, in order; errors that clean to nothing do not count.
std::vector<db::LanguageError> clean_errors(const std::vector<RawError>& raw, std::size_t limit);
// Trimmed and cut; none without an error text or a correction. Types other than "vocabulary" and
// "pronunciation" (after trimming and lower-casing) become "grammar".
std::optional<db::LanguageError> clean_error(const RawError& raw);

// The words spoken in the recording, trimmed; "" for a blank recording (no key needed) or an
// answer without text.
Result<std::string> transcribe_recording(AppState& state, std::string_view audio_base64,
                                         std::string_view mime_type);
// The one turn of a transcription: the instruction, then the audio with its media type as given.
Json transcription_request_body(std::string_view audio_base64, std::string_view mime_type);

}  // namespace pavendor::services
