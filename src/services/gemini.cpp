/*
 * Sends a request to Gemini and extracts the answer's text. `gemini_reply_text` goes through
 * `call_gemini_with_fallback` to `call_gemini`, and the error kind set by `map_gemini_status`
 * decides whether a request is repeated or passed to the second model. The worst case is four
 * requests, two per model, each with the full time-out, plus a pause before each repeat. The
 * calling thread blocks throughout.
 */
#include "services/gemini.hpp"

#include <thread>

#include <fmt/format.h>

#include "db/settings.hpp"
#include "http.hpp"
#include "json.hpp"
#include "log.hpp"
#include "services/answer_reading.hpp"
#include "services/endpoints.hpp"
#include "text.hpp"

namespace pavendor::services {
namespace {

// The longest block reason that reaches the log; the service sends short enum names.
constexpr std::size_t kMaxLoggedReasonChars = 120;

AppError rejected_key_error() {
  return validation_error("Gemini rejected that API key. Check it in Settings.");
}

bool is_server_error(std::uint16_t status) {
  return status >= 500 && status <= 599;
}

AppError map_gemini_status(const http::HttpReply& reply) {
  log::warn(kSpeakingTarget, "Gemini answered HTTP {}", reply.status);
  // The body is checked before the status, so a 400 that names an invalid key is reported as a
  // rejected key and not as an unexpected answer.
  if (reply.body.find("API_KEY_INVALID") != std::string::npos ||
      reply.body.find("API key not valid") != std::string::npos) {
    return rejected_key_error();
  }
  if (reply.status == 401 || reply.status == 403) return rejected_key_error();
  if (reply.status == 429) {
    return {ErrorKind::Quota,
            "the Gemini free tier is rate limiting right now. Try again in a minute."};
  }
  if (is_server_error(reply.status)) {
    // This kind is what triggers the retry and the second model; giving server errors another kind
    // would switch both off.
    return {ErrorKind::ProviderUnavailable,
            fmt::format("the Gemini service returned an error ({})", reply.status)};
  }
  return bad_response(fmt::format("the Gemini service answered unexpectedly ({})", reply.status));
}

// The pointer refers into `value` and is valid only while that JSON lives unchanged.
const std::string* text_member(const Json& value, std::string_view key) {
  const Json* found = member(value, key);
  return found != nullptr && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

bool is_content_stop(std::string_view reason) {
  return reason == "SAFETY" || reason == "SPII" || reason == "BLOCKLIST" ||
         reason == "RECITATION" || reason == "PROHIBITED_CONTENT";
}

// `Json::array` keeps `parts` a list holding one object; a bare brace list of string-keyed pairs
// would become an object.
Json text_turn(std::string_view role, std::string_view text) {
  return {{"role", role}, {"parts", Json::array({{{"text", text}}})}};
}

}  // namespace

Result<std::string> require_gemini_key(const db::Settings& settings) {
  if (settings.gemini_api_key) {
    // A key of only white space counts as missing, and the key is returned without surrounding
    // blanks, ready for the header.
    const auto key = trim_whitespace(*settings.gemini_api_key);
    if (!key.empty()) return std::string(key);
  }
  return validation_error("Add a Gemini API key in Settings to practise with the AI teacher.");
}

std::string gemini_url(std::string_view model) {
  return fmt::format("{}{}/{}:generateContent", endpoints::base_url(endpoints::Service::Gemini),
                     kGeminiModelsPath, model);
}

Result<std::string> call_gemini(std::int64_t timeout_ms, std::string_view key,
                                std::string_view model, const Json& body) {
  const std::string url = gemini_url(model);
  const http::Header key_header{std::string(kGeminiKeyHeader), std::string(key)};
  for (int attempt = 1;; ++attempt) {
    // A failure to get any reply returns from here at once; only an HTTP server error reaches the
    // retry below.
    auto reply = TRY(http::post_json(url, body, key_header, timeout_ms));
    if (reply.status >= 200 && reply.status <= 299) return std::move(reply.body);
    auto error = map_gemini_status(reply);
    // Only a plain server error is worth one more try; a rejected key stays rejected.
    if (attempt > 1 || error.kind != ErrorKind::ProviderUnavailable) return error;
    std::this_thread::sleep_for(kGeminiRetryPause);
  }
}

Result<std::string> call_gemini_with_fallback(std::int64_t timeout_ms, std::string_view key,
                                              const Json& body) {
  auto first = call_gemini(timeout_ms, key, kGeminiModels[0], body);
  // A rejected key or a used-up quota is returned as it is. After a switch to the second model,
  // its result replaces the first error.
  if (first.ok() || first.error().kind != ErrorKind::ProviderUnavailable) return first;
  return call_gemini(timeout_ms, key, kGeminiModels[1], body);
}

Result<std::string> gemini_reply_text(std::int64_t timeout_ms, std::string_view key,
                                      const Json& body) {
  const std::string text = TRY(call_gemini_with_fallback(timeout_ms, key, body));
  const auto parsed = json::parse(text, {.max_bytes = http::kMaxBodyBytes});
  if (!parsed) {
    log::warn(kSpeakingTarget, "Gemini sent unreadable JSON: {}",
              parse_failure_reason(parsed.error().message));
    return bad_response("the AI teacher sent an answer we could not read");
  }
  const Json& answer = *parsed;

  // Checked before the candidates, because a blocked prompt may come without any and would then be
  // reported as a missing answer.
  if (const Json* feedback = member(answer, "promptFeedback")) {
    if (const std::string* reason = text_member(*feedback, "blockReason")) {
      log::warn(kSpeakingTarget, "Gemini blocked the prompt: {}",
                first_chars(*reason, kMaxLoggedReasonChars));
      return content_blocked_error();
    }
  }

  const Json* candidates = member(answer, "candidates");
  // The test for emptiness protects `front()`, which is undefined on an empty array.
  if (candidates == nullptr || !candidates->is_array() || candidates->empty()) {
    log::warn(kSpeakingTarget, "Gemini returned no candidates");
    return bad_response("the AI teacher did not answer. Please try again.");
  }
  const Json& candidate = candidates->front();

  // The finish reason is judged before the content, so a partial text from a blocked or cut-off
  // answer is not returned. Other reasons fall through to the text.
  if (const std::string* reason = text_member(candidate, "finishReason")) {
    if (is_content_stop(*reason)) {
      log::warn(kSpeakingTarget, "Gemini stopped for a content reason");
      return content_blocked_error();
    }
    if (*reason == "MAX_TOKENS") {
      log::warn(kSpeakingTarget, "Gemini stopped at the token limit");
      return bad_response("the AI teacher's answer was cut short. Try a shorter turn.");
    }
  }

  if (const Json* content = member(candidate, "content")) {
    if (const Json* parts = member(*content, "parts"); parts != nullptr && parts->is_array()) {
      std::string joined = join_part_texts(*parts);
      // Trimming serves only the test; the text is returned with its own white space.
      if (!trim_whitespace(joined).empty()) return joined;
    }
  }
  log::warn(kSpeakingTarget, "Gemini returned an empty candidate");
  return bad_response("the AI teacher sent an empty answer. Please try again.");
}

// Texts are joined without a separator, so "Hel" and "lo" give "Hello"; parts without a text
// string are skipped.
std::string join_part_texts(const Json& parts) {
  std::string out;
  if (!parts.is_array()) return out;
  for (const Json& part : parts) {
    if (const std::string* text = text_member(part, "text")) out += *text;
  }
  return out;
}

std::string parse_failure_reason(std::string_view message) {
  const auto excerpt = message.find("; last read:");
  // Without the marker, `find` gives `npos` and the whole message is kept; "bad token; last read:
  // x" becomes "bad token".
  return std::string(message.substr(0, excerpt));
}

AppError content_blocked_error() {
  return bad_response("the AI teacher could not answer that. Try saying it another way.");
}

Json instruction_turns(std::string_view instructions) {
  // The instructions go in as a user turn with a ready-made model reply, so a user turn can follow
  // with the roles still alternating.
  return Json::array({text_turn("user", instructions), text_turn("model", "Understood.")});
}

Json transcript_turn(std::string_view transcript) {
  // The tags mark where the transcript begins and ends; its text is inserted unchanged.
  return text_turn("user", fmt::format("<transcript>\n{}\n</transcript>", transcript));
}

}  // namespace pavendor::services
