#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "error.hpp"

namespace pavendor::db {
struct Settings;
}

// The client of the remote AI service's `generateContent` method that the speaking practice
// shares: the key check, one POST with its status mapping, one retry after a server error, the
// fall-back to the second model, and the checks that turn an answer into the model's text.
//
// The learner's key travels only in the `x-goog-api-key` header: never in an address, a body,
// an error text or the log. Request and answer bodies are never logged. Every call blocks.
namespace pavendor::services {

inline constexpr std::string_view kSpeakingTarget = "pavendor_lib::services::speaking";

// Tried in this order.
inline constexpr std::array<std::string_view, 2> kGeminiModels{"gemini-3.6-flash",
                                                               "gemini-2.5-flash"};
inline constexpr std::string_view kGeminiModelsPath = "/v1beta/models";
inline constexpr std::string_view kGeminiKeyHeader = "x-goog-api-key";
// The pause before the one repeat of a request that met a server error.
inline constexpr std::chrono::milliseconds kGeminiRetryPause{400};

// The trimmed `gemini_api_key`, or Validation when it is absent or blank.
Result<std::string> require_gemini_key(const db::Settings& settings);

// The address of one model's `generateContent`.
std::string gemini_url(std::string_view model);

// POSTs the body to the model and answers the body of a 2xx answer. A server error is sent once
// more after kGeminiRetryPause; transport failures come back as the HTTP client maps them.
Result<std::string> call_gemini(std::int64_t timeout_ms, std::string_view key,
                                std::string_view model, const Json& body);

// `call_gemini` with the first model, then, after a ProviderUnavailable, with the second.
Result<std::string> call_gemini_with_fallback(std::int64_t timeout_ms, std::string_view key,
                                              const Json& body);

// The model's text out of the answer of `call_gemini_with_fallback`: blocked prompts, missing
// candidates, content stops, cut answers and empty candidates are BadResponse.
Result<std::string> gemini_reply_text(std::int64_t timeout_ms, std::string_view key,
                                      const Json& body);

// The `text` values of the parts, in order, without separators; other parts are skipped.
std::string join_part_texts(const Json& parts);

AppError content_blocked_error();

// A JSON reader's message about an answer, without the excerpt of the answer that it quotes
// ("...; last read: '...'"), so that no part of an answer reaches the log.
std::string parse_failure_reason(std::string_view message);

// The instructions as the conversation's opening: a "user" turn with them and a "model" turn
// "Understood.".
Json instruction_turns(std::string_view instructions);
// A "user" turn holding the transcript between <transcript> tags.
Json transcript_turn(std::string_view transcript);

}  // namespace pavendor::services
