#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "db/settings.hpp"
#include "log.hpp"
#include "services/endpoints.hpp"
#include "services/gemini.hpp"
#include "support/fake_gemini.hpp"
#include "support/fake_http_server.hpp"
#include "support/scoped_env.hpp"

namespace pavendor {
namespace {

using namespace std::chrono_literals;
using services::kGeminiModels;
using testing::FakeGemini;
using testing::ScopedEnv;
// The model's text, or the error.
using Outcome = std::variant<std::string, AppError>;

const std::string kFirst(kGeminiModels[0]);
const std::string kSecond(kGeminiModels[1]);

const AppError kRejectedKey =
    validation_error("Gemini rejected that API key. Check it in Settings.");
const AppError kRateLimited{
    ErrorKind::Quota, "the Gemini free tier is rate limiting right now. Try again in a minute."};
const AppError kBlocked{ErrorKind::BadResponse,
                        "the AI teacher could not answer that. Try saying it another way."};
const AppError kEmpty{ErrorKind::BadResponse,
                      "the AI teacher sent an empty answer. Please try again."};

AppError unavailable(int status) {
  return {ErrorKind::ProviderUnavailable,
          "the Gemini service returned an error (" + std::to_string(status) + ")"};
}
AppError unexpected(int status) {
  return {ErrorKind::BadResponse,
          "the Gemini service answered unexpectedly (" + std::to_string(status) + ")"};
}

Outcome outcome(const Result<std::string>& result) {
  if (result) return *result;
  return result.error();
}

std::chrono::milliseconds gap(const FakeGemini::Request& earlier,
                              const FakeGemini::Request& later) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(later.at - earlier.at);
}

// A warning of the speaking services that starts with `start`.
bool has_warning(const log::Capture& capture, std::string_view start) {
  const auto records = capture.records();
  return std::any_of(records.begin(), records.end(), [&](const log::Capture::Record& record) {
    return record.level == log::Level::Warn && record.message.starts_with(start) &&
           record.target == services::kSpeakingTarget;
  });
}

// Every exchange of a test: the key is in its header and nowhere else, and never in the log.
class GeminiClient : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const auto& record : capture.records()) {
      EXPECT_EQ(record.message.find(sent_key), std::string::npos) << record.message;
    }
  }

  void expect_key_only_in_header(const FakeGemini& fake) {
    for (const auto& request : fake.requests()) {
      EXPECT_EQ(request.key, sent_key);
      EXPECT_EQ(request.target.find(sent_key), std::string::npos) << request.target;
      EXPECT_EQ(request.raw_body.find(sent_key), std::string::npos);
    }
  }

  log::Capture capture;
  std::string sent_key = "AIzaTestKey-0123456789";
  const Json body = {
      {"contents", Json::array({{{"role", "user"}, {"parts", Json::array({{{"text", "Hi"}}})}}})}};
};

TEST(GeminiKey, TheKeySettingIsTrimmedAndRequired) {
  const std::vector<std::pair<std::optional<std::string>, Outcome>> cases = {
      {std::nullopt,
       validation_error("Add a Gemini API key in Settings to practise with the AI teacher.")},
      {"", validation_error("Add a Gemini API key in Settings to practise with the AI teacher.")},
      {" \t\u00a0",
       validation_error("Add a Gemini API key in Settings to practise with the AI teacher.")},
      {"  AIza-key \n", std::string("AIza-key")},
  };
  for (const auto& [stored, expected] : cases) {
    db::Settings settings;
    settings.gemini_api_key = stored;
    EXPECT_EQ(outcome(services::require_gemini_key(settings)), expected)
        << stored.value_or("(none)");
  }
}

TEST_F(GeminiClient, StatusesMapToErrorsAndOnlyServerErrorsAreSentAgain) {
  struct Case {
    std::string name;
    std::vector<FakeGemini::Reply> replies;
    Outcome expected;
    std::size_t requests;
  };
  const std::string invalid_key(FakeGemini::kInvalidKeyBody);
  const std::vector<Case> cases = {
      {"success", {{200, R"({"a":1})"}}, std::string(R"({"a":1})"), 1},
      {"success without a body", {{204, ""}}, std::string(), 1},
      {"invalid key in a 400", {{400, invalid_key}}, kRejectedKey, 1},
      {"key text under another status", {{404, "API key not valid."}}, kRejectedKey, 1},
      {"key text in a server error", {{503, "API_KEY_INVALID"}}, kRejectedKey, 1},
      {"401", {{401, "{}"}}, kRejectedKey, 1},
      {"403", {{403, "{}"}}, kRejectedKey, 1},
      {"429", {{429, "{}"}}, kRateLimited, 1},
      {"404", {{404, "{}"}}, unexpected(404), 1},
      {"400", {{400, "{}"}}, unexpected(400), 1},
      {"503 then 200", {{503, "{}"}, {200, "later"}}, std::string("later"), 2},
      {"502 then 429", {{502, "{}"}, {429, "{}"}}, kRateLimited, 2},
      {"503 then 500", {{503, "{}"}, {500, "{}"}}, unavailable(500), 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGemini gemini(sent_key);
    for (const auto& reply : c.replies) gemini.then(kFirst, reply);
    capture.clear();

    EXPECT_EQ(outcome(services::call_gemini(5000, sent_key, kFirst, body)), c.expected);

    const auto requests = gemini.requests();
    ASSERT_EQ(requests.size(), c.requests);
    EXPECT_EQ(requests[0].target, "/v1beta/models/" + kFirst + ":generateContent");
    EXPECT_EQ(requests[0].body, body);
    if (c.requests == 2) {
      EXPECT_GE(gap(requests[0], requests[1]), services::kGeminiRetryPause);
      EXPECT_EQ(requests[1].raw_body, requests[0].raw_body);
    }
    for (std::size_t i = 0; i < c.requests; ++i) {
      const int status = c.replies[i].status;
      EXPECT_EQ(has_warning(capture, "Gemini answered HTTP " + std::to_string(status)),
                status >= 300);
    }
    expect_key_only_in_header(gemini);
  }
}

TEST_F(GeminiClient, OnlyAnUnavailableFirstModelHandsOverToTheSecond) {
  struct Case {
    std::string name;
    std::vector<FakeGemini::Reply> first;
    std::vector<FakeGemini::Reply> second;
    Outcome expected;
    std::vector<std::string> models;
  };
  const std::vector<Case> cases = {
      {"two 503s go to the second model",
       {{503, "{}"}, {503, "{}"}},
       {{200, "second"}},
       std::string("second"),
       {kFirst, kFirst, kSecond}},
      {"four server errors in all",
       {{503, "{}"}, {500, "{}"}},
       {{502, "{}"}, {504, "{}"}},
       unavailable(504),
       {kFirst, kFirst, kSecond, kSecond}},
      {"a repeat that succeeds",
       {{503, "{}"}, {200, "first"}},
       {},
       std::string("first"),
       {kFirst, kFirst}},
      {"rate limited", {{429, "{}"}}, {}, kRateLimited, {kFirst}},
      {"unknown model", {{404, "{}"}}, {}, unexpected(404), {kFirst}},
      {"rejected key",
       {{400, std::string(FakeGemini::kInvalidKeyBody)}},
       {},
       kRejectedKey,
       {kFirst}},
      {"answered", {{200, "ok"}}, {}, std::string("ok"), {kFirst}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGemini gemini(sent_key);
    for (const auto& reply : c.first) gemini.then(kFirst, reply);
    for (const auto& reply : c.second) gemini.then(kSecond, reply);

    EXPECT_EQ(outcome(services::call_gemini_with_fallback(5000, sent_key, body)), c.expected);

    EXPECT_EQ(gemini.models(), c.models);
    const auto requests = gemini.requests();
    for (std::size_t i = 1; i < requests.size(); ++i) {
      if (requests[i].model == requests[i - 1].model) {
        EXPECT_GE(gap(requests[i - 1], requests[i]), services::kGeminiRetryPause);
      }
    }
    expect_key_only_in_header(gemini);
  }
}

TEST_F(GeminiClient, ATimeOutGoesStraightToTheSecondModel) {
  FakeGemini gemini(sent_key);
  gemini.always(kFirst, {200, "too late", 1500ms});
  gemini.always(kSecond, {200, "in time"});

  EXPECT_EQ(outcome(services::call_gemini_with_fallback(1000, sent_key, body)),
            Outcome(std::string("in time")));

  const auto requests = gemini.requests();
  ASSERT_EQ(gemini.models(), (std::vector<std::string>{kFirst, kSecond}));
  // The time-out itself, and no pause after it.
  EXPECT_GE(gap(requests[0], requests[1]), 900ms);
  EXPECT_LT(gap(requests[0], requests[1]), 1000ms + services::kGeminiRetryPause - 10ms);
  expect_key_only_in_header(gemini);
}

TEST_F(GeminiClient, WithoutANetworkTheSecondModelIsNotTried) {
  const int closed_port = testing::FakeHttpServer().port();
  ScopedEnv override_url("PAVENDOR_SERVICE_URLS",
                         "gemini=http://127.0.0.1:" + std::to_string(closed_port));

  EXPECT_EQ(outcome(services::call_gemini_with_fallback(2000, sent_key, body)),
            Outcome(AppError{ErrorKind::Offline, "could not reach the network"}));

  const auto messages = capture.messages();
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
    return message.find(kFirst) != std::string::npos;
  }));
  EXPECT_FALSE(std::any_of(messages.begin(), messages.end(), [](const std::string& message) {
    return message.find(kSecond) != std::string::npos;
  }));
}

TEST_F(GeminiClient, AnAnswerYieldsTheModelsTextOrSaysWhyNot) {
  const auto candidate = [](const std::string& finish, const Json& parts) {
    Json candidate = {{"content", {{"parts", parts}, {"role", "model"}}}};
    if (!finish.empty()) candidate["finishReason"] = finish;
    return Json{{"candidates", Json::array({candidate})}}.dump();
  };
  const Json two_texts = Json::array({{{"text", "Good "}}, {{"text", "morning!"}}});
  struct Case {
    std::string name;
    std::string answer;
    Outcome expected;
    std::string warning;
  };
  std::vector<Case> cases = {
      {"texts joined without a separator", candidate("STOP", two_texts),
       std::string("Good morning!"), ""},
      {"a finish reason not listed", candidate("FINISH_REASON_UNSPECIFIED", two_texts),
       std::string("Good morning!"), ""},
      {"no finish reason", candidate("", two_texts), std::string("Good morning!"), ""},
      {"blanks around the text are kept", candidate("STOP", Json::array({{{"text", " Hi \n"}}})),
       std::string(" Hi \n"), ""},
      {"inline data between texts is skipped",
       candidate("STOP", Json::array({{{"text", "a"}},
                                      {{"inline_data", {{"mime_type", "audio/wav"}}}},
                                      {{"text", 7}},
                                      {{"text", "b"}}})),
       std::string("ab"), ""},
      {"a blocked prompt wins over its candidates",
       R"({"promptFeedback":{"blockReason":"OTHER"},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})",
       kBlocked, "Gemini blocked the prompt: OTHER"},
      {"a block reason that is no text is ignored",
       R"({"promptFeedback":{"blockReason":3},"candidates":[{"content":{"parts":[{"text":"x"}]}}]})",
       std::string("x"), ""},
      {"no candidates", R"({"usageMetadata":{}})",
       AppError{ErrorKind::BadResponse, "the AI teacher did not answer. Please try again."},
       "Gemini returned no candidates"},
      {"an empty candidate list", R"({"candidates":[]})",
       AppError{ErrorKind::BadResponse, "the AI teacher did not answer. Please try again."},
       "Gemini returned no candidates"},
      {"candidates that are no list", R"({"candidates":{"0":{}}})",
       AppError{ErrorKind::BadResponse, "the AI teacher did not answer. Please try again."},
       "Gemini returned no candidates"},
      {"cut at the token limit", candidate("MAX_TOKENS", two_texts),
       AppError{ErrorKind::BadResponse,
                "the AI teacher's answer was cut short. Try a shorter turn."},
       "Gemini stopped at the token limit"},
      {"only inline data",
       candidate("STOP", Json::array({{{"inline_data", {{"mime_type", "audio/wav"}}}}})), kEmpty,
       "Gemini returned an empty candidate"},
      {"only blanks", candidate("STOP", Json::array({{{"text", " "}}, {{"text", "\n\t"}}})), kEmpty,
       "Gemini returned an empty candidate"},
      {"no content", R"({"candidates":[{"finishReason":"STOP"}]})", kEmpty,
       "Gemini returned an empty candidate"},
      {"parts that are no list", R"({"candidates":[{"content":{"parts":"text"}}]})", kEmpty,
       "Gemini returned an empty candidate"},
      {"not JSON", "<html>secret</html>",
       AppError{ErrorKind::BadResponse, "the AI teacher sent an answer we could not read"},
       "Gemini sent unreadable JSON: "},
      {"JSON cut short inside a text", R"({"candidates":[{"content":{"parts":[{"text":"secret)",
       AppError{ErrorKind::BadResponse, "the AI teacher sent an answer we could not read"},
       "Gemini sent unreadable JSON: "},
  };
  for (const std::string reason :
       {"SAFETY", "SPII", "BLOCKLIST", "RECITATION", "PROHIBITED_CONTENT"}) {
    cases.push_back({"stopped for " + reason, candidate(reason, two_texts), kBlocked,
                     "Gemini stopped for a content reason"});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeGemini gemini(sent_key);
    gemini.always(kFirst, {200, c.answer});
    capture.clear();

    EXPECT_EQ(outcome(services::gemini_reply_text(5000, sent_key, body)), c.expected);

    EXPECT_EQ(gemini.models(), std::vector<std::string>{kFirst});
    if (!c.warning.empty()) {
      EXPECT_TRUE(has_warning(capture, c.warning));
    }
    // The answer itself never reaches the log.
    for (const auto& message : capture.messages()) {
      EXPECT_EQ(message.find("morning"), std::string::npos) << message;
      EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
  }
}

TEST(GeminiParts, OnlyTextValuesAreJoined) {
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array({{{"text", "a"}}, {{"text", ""}}, {{"text", "b c"}}}), "ab c"},
      {Json::array({{{"text", nullptr}}, {{"thought", true}}, "text", 5, {{"text", "z"}}}), "z"},
      {Json::array(), ""},
      {Json::object({{"text", "not a list"}}), ""},
  };
  for (const auto& [parts, joined] : cases) {
    EXPECT_EQ(services::join_part_texts(parts), joined) << parts.dump();
  }
}

TEST(ServiceEndpoints, AnOverrideIsHonouredOnlyOnALoopbackHost) {
  const std::string public_url = "https://generativelanguage.googleapis.com";
  struct Case {
    std::optional<std::string> variable;
    std::string expected;
    std::string warning;  // the start of the logged warning, if any
  };
  const std::vector<Case> cases = {
      {std::nullopt, public_url, ""},
      {"", public_url, ""},
      {"gemini=http://127.0.0.1:4101/", "http://127.0.0.1:4101", ""},
      {"gemini=http://127.8.9.10:4102", "http://127.8.9.10:4102", ""},
      {"gemini=https://LOCALHOST:4103/v9//", "https://LOCALHOST:4103/v9", ""},
      {"  other=http://127.0.0.1:4104 ,gemini=http://[::1]:4105", "http://[::1]:4105",
       "PAVENDOR_SERVICE_URLS: ignoring the unknown service \"other\""},
      {"gemini=http://example.com:4106", public_url,
       "PAVENDOR_SERVICE_URLS: refused gemini at http://example.com:4106"},
      {"gemini=http://127.0.0.1.nip.io:4107", public_url,
       "PAVENDOR_SERVICE_URLS: refused gemini at http://127.0.0.1.nip.io:4107"},
      {"gemini=http://[::2]:4108", public_url,
       "PAVENDOR_SERVICE_URLS: refused gemini at http://[::2]:4108"},
      {"gemini=ftp://127.0.0.1:4109", public_url,
       "PAVENDOR_SERVICE_URLS: refused gemini at ftp://127.0.0.1:4109"},
      {"gemini=127.0.0.1:4110", public_url,
       "PAVENDOR_SERVICE_URLS: refused gemini at 127.0.0.1:4110"},
      {"gemini=http://attacker.example@127.0.0.1:4111", "http://attacker.example@127.0.0.1:4111",
       ""},
      {"gemini=http://127.0.0.1:4112@attacker.example", public_url,
       "PAVENDOR_SERVICE_URLS: refused gemini at http://127.0.0.1:4112@attacker.example"},
      {"http://127.0.0.1:4113", public_url,
       "PAVENDOR_SERVICE_URLS: ignoring \"http://127.0.0.1:4113\", which is no name=address pair"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable.value_or("(unset)"));
    ScopedEnv variable("PAVENDOR_SERVICE_URLS", c.variable);
    log::Capture capture;
    EXPECT_EQ(services::endpoints::base_url(services::endpoints::Service::Gemini), c.expected);
    const auto records = capture.records();
    if (c.warning.empty()) {
      EXPECT_TRUE(records.empty()) << records.front().message;
    } else {
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(records[0].level, log::Level::Warn);
      EXPECT_THAT(records[0].message, ::testing::StartsWith(c.warning));
    }
  }
  ScopedEnv unset("PAVENDOR_SERVICE_URLS", std::nullopt);
  EXPECT_EQ(services::gemini_url("gemini-2.5-flash"),
            public_url + "/v1beta/models/gemini-2.5-flash:generateContent");
}

}  // namespace
}  // namespace pavendor
