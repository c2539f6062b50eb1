#include "services/tutor.hpp"

#include <fmt/format.h>

#include "db/settings.hpp"
#include "http.hpp"
#include "log.hpp"
#include "services/answer_reading.hpp"
#include "services/gemini.hpp"
#include "services/speaking_recordings.hpp"
#include "services/tutor_prompt.hpp"
#include "state.hpp"
#include "text.hpp"

namespace pavendor::services {
namespace {

constexpr std::string_view kTranscriptionInstruction =
    "Listen to this audio recording carefully. Transcribe exactly what the person says in "
    "English. Output ONLY the transcribed English words and punctuation, with no introductory "
    "text, no explanations, and no quotes. If the audio is completely silent or empty, output "
    "nothing.";

constexpr double kTutorTemperature = 0.7;
constexpr double kTranscriptionTemperature = 0.1;

Result<RawError> read_raw_error(const Json& value) {
  const auto fields = TRY(model_json::fields(value, "struct RawError"));
  RawError raw;
  raw.error_text = TRY(model_json::text(model_json::find(fields, "error_text", "errorText")));
  raw.correction = TRY(model_json::text(model_json::find(fields, "correction")));
  raw.explanation_uz =
      TRY(model_json::opt_text(model_json::find(fields, "explanation_uz", "explanationUz")));
  raw.error_type = TRY(model_json::text(model_json::find(fields, "error_type", "errorType")));
  return raw;
}

Json language_error_json(const db::LanguageError& error) {
  Json out = Json::object();
  out["errorText"] = error.error_text;
  out["correction"] = error.correction;
  out["explanationUz"] = error.explanation_uz ? Json(*error.explanation_uz) : Json(nullptr);
  out["errorType"] = error.error_type;
  return out;
}

// The learner's recording as a file, or none when it cannot be kept: a turn does not fail for
// its audio.
std::optional<std::string> keep_recording(AppState& state, std::string_view session_id,
                                          const std::optional<std::string>& audio_base64,
                                          const std::optional<std::string>& mime_type) {
  if (!audio_base64 || trim_whitespace(*audio_base64).empty()) return std::nullopt;
  auto saved =
      save_recording(state.data_dir, session_id, *audio_base64, mime_type.value_or("audio/webm"));
  if (saved) return std::move(saved).value();
  log::warn(kSpeakingTarget, "could not save the learner's recording: {}",
            app_error_display(saved.error()));
  return std::nullopt;
}

}  // namespace

namespace model_json {

AppError type_error(const Json& value, std::string_view expected) {
  if (value.is_string())
    return json::reading_error(fmt::format("invalid type: string, expected {}", expected));
  return json::reading_error(json::invalid_type(value, expected));
}

Result<json::Fields> fields(const Json& value, std::string_view expected) {
  if (!value.is_object()) return type_error(value, expected);
  return json::Fields::of(value, expected);
}

const Json* find(const json::Fields& fields, std::string_view key, std::string_view alias) {
  if (const Json* value = fields.find(key)) return value;
  return alias.empty() ? nullptr : fields.find(alias);
}

Result<std::string> text(const Json* value) {
  if (value == nullptr) return std::string();
  if (!value->is_string()) return type_error(*value, "a string");
  return value->get<std::string>();
}

Result<std::optional<std::string>> opt_text(const Json* value) {
  if (value == nullptr || value->is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(text(value)));
}

Result<Json> parse(std::string_view text) {
  return json::parse(text, {.max_bytes = http::kMaxBodyBytes});
}

}  // namespace model_json

Json serialize_speaking_reply(const SpeakingReply& reply) {
  Json out = Json::object();
  out["response"] = reply.response;
  Json errors = Json::array();
  for (const auto& error : reply.errors) errors.push_back(language_error_json(error));
  out["errors"] = std::move(errors);
  out["userMessageId"] = reply.user_message_id;
  out["aiMessageId"] = reply.ai_message_id;
  out["scores"] = nullptr;
  return out;
}

Result<RawReply> read_raw_reply(std::string_view text) {
  const Json value = TRY(model_json::parse(text));
  const auto fields = TRY(model_json::fields(value, "struct RawReply"));
  RawReply raw;
  raw.response = TRY(model_json::text(fields.find("response")));
  if (const Json* errors = fields.find("errors")) {
    if (!errors->is_array()) return model_json::type_error(*errors, "a sequence");
    for (const Json& error : *errors) raw.errors.push_back(TRY(read_raw_error(error)));
  }
  return raw;
}

Result<SpeakingReply> tutor_turn(AppState& state, std::string_view session_id,
                                 std::string_view user_text,
                                 const std::optional<std::string>& audio_base64,
                                 const std::optional<std::string>& mime_type) {
  const auto text = trim_whitespace(user_text);
  if (text.empty()) return validation_error("Say something for the teacher to answer.");
  if (count_chars(text) > kMaxTurnChars) {
    return validation_error(
        "That turn is too long for the teacher to answer at once. Try a shorter one.");
  }

  const auto session = TRY([&]() -> Result<db::SpeakingSession> {
    auto db = TRY(state.db.lock());
    return db::load_speaking_session(*db, session_id);
  }());

  const auto audio_path = keep_recording(state, session_id, audio_base64, mime_type);

  const auto user_message = TRY([&]() -> Result<db::SpeakingMessage> {
    auto db = TRY(state.db.lock());
    return db::insert_speaking_message(*db, session_id, "user", text, audio_path);
  }());

  const auto settings = settings_or_defaults(state);
  const auto key = TRY(require_gemini_key(settings));

  const auto history = TRY([&]() -> Result<std::vector<db::SpeakingMessage>> {
    auto db = TRY(state.db.lock());
    return db::list_recent_speaking_messages(*db, session_id, kTutorHistoryMessages);
  }());

  const auto prompt = tutor_system_prompt(session, settings.learner_cefr_level,
                                          db::learner_memory_context(settings));
  const auto answer =
      TRY(gemini_reply_text(settings.request_timeout_ms, key, tutor_request_body(prompt, history)));
  auto reply = TRY(parse_tutor_reply(answer));

  const auto tutor_message =
      TRY(db::save_tutor_reply(state, session_id, reply.response, reply.errors, user_message.id));
  return SpeakingReply{
      .response = std::move(reply.response),
      .errors = std::move(reply.errors),
      .user_message_id = user_message.id,
      .ai_message_id = tutor_message.id,
  };
}

Json tutor_request_body(std::string_view prompt, const std::vector<db::SpeakingMessage>& history) {
  Json contents = instruction_turns(prompt);
  std::string last_role;
  for (const auto& message : history) {
    const auto content = trim_whitespace(message.content);
    if (content.empty()) continue;
    const auto role = trim_whitespace(message.role);
    const std::string turn_role = role == "assistant" || role == "model" ? "model" : "user";
    if (turn_role == last_role) {
      auto& text = contents.back()["parts"][0]["text"].get_ref<std::string&>();
      text += '\n';
      text += content;
      continue;
    }
    contents.push_back({{"role", turn_role}, {"parts", Json::array({Json{{"text", content}}})}});
    last_role = turn_role;
  }
  return {{"contents", std::move(contents)},
          {"generationConfig",
           {{"temperature", kTutorTemperature}, {"responseMimeType", "application/json"}}}};
}

Result<TutorReply> parse_tutor_reply(std::string_view text) {
  auto raw = read_raw_reply(text);
  if (!raw) {
    log::warn(kSpeakingTarget, "the tutor sent unreadable JSON: {}",
              parse_failure_reason(raw.error().message));
    return bad_response("the AI teacher's answer could not be read. Please try that turn again.");
  }
  const auto response = trim_whitespace(raw->response);
  if (response.empty()) {
    log::warn(kSpeakingTarget, "the tutor answered without a reply");
    return bad_response("the AI teacher sent an empty answer. Please try again.");
  }
  return TutorReply{
      .response = std::string(first_chars(response, kMaxReplyChars)),
      .errors = clean_errors(raw->errors, kMaxTurnErrors),
  };
}

std::vector<db::LanguageError> clean_errors(const std::vector<RawError>& raw, std::size_t limit) {
  std::vector<db::LanguageError> kept;
  for (const auto& error : raw) {
    if (kept.size() >= limit) break;
    if (auto cleaned = clean_error(error)) kept.push_back(std::move(*cleaned));
  }
  return kept;
}

std::optional<db::LanguageError> clean_error(const RawError& raw) {
  auto error_text = trimmed_prefix(raw.error_text, kMaxErrorTextChars);
  auto correction = trimmed_prefix(raw.correction, kMaxErrorTextChars);
  if (!error_text || !correction) return std::nullopt;
  const std::string type = to_lower(trim_whitespace(raw.error_type));
  return db::LanguageError{
      .error_text = std::move(*error_text),
      .correction = std::move(*correction),
      .explanation_uz = raw.explanation_uz
                            ? trimmed_prefix(*raw.explanation_uz, kMaxExplanationChars)
                            : std::nullopt,
      .error_type = type == "vocabulary" || type == "pronunciation" ? type : "grammar",
  };
}

Result<std::string> transcribe_recording(AppState& state, std::string_view audio_base64,
                                         std::string_view mime_type) {
  const auto audio = trim_whitespace(audio_base64);
  if (audio.empty()) return std::string();

  const auto settings = settings_or_defaults(state);
  const auto key = TRY(require_gemini_key(settings));
  const auto answer = TRY(call_gemini_with_fallback(settings.request_timeout_ms, key,
                                                    transcription_request_body(audio, mime_type)));

  const auto parsed = model_json::parse(answer);
  if (!parsed) {
    log::warn(kSpeakingTarget, "Gemini sent unreadable transcription JSON: {}",
              parse_failure_reason(parsed.error().message));
    return bad_response("the transcription could not be read. Please try again.");
  }
  // A blocked prompt, no candidate or no parts all mean that nothing was heard.
  std::string text;
  const Json& value = *parsed;
  if (value.is_object()) {
    const auto candidates = value.find("candidates");
    if (candidates != value.end() && candidates->is_array() && !candidates->empty() &&
        candidates->front().is_object()) {
      const Json& candidate = candidates->front();
      const auto content = candidate.find("content");
      if (content != candidate.end() && content->is_object()) {
        const auto parts = content->find("parts");
        if (parts != content->end() && parts->is_array()) text = join_part_texts(*parts);
      }
    }
  }
  return std::string(trim_whitespace(text));
}

Json transcription_request_body(std::string_view audio_base64, std::string_view mime_type) {
  Json parts = Json::array();
  parts.push_back({{"text", kTranscriptionInstruction}});
  parts.push_back({{"inline_data", {{"mime_type", mime_type}, {"data", audio_base64}}}});
  Json turn = Json::object();
  turn["parts"] = std::move(parts);
  return {{"contents", Json::array({std::move(turn)})},
          {"generationConfig", {{"temperature", kTranscriptionTemperature}}}};
}

}  // namespace pavendor::services
