#pragma once

#include <chrono>
#include <cstdlib>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "error.hpp"
#include "services/endpoints.hpp"
#include "services/gemini.hpp"
#include "support/fake_http_server.hpp"
#include "support/waiting.hpp"

namespace pavendor::testing {

// A loopback stand-in for the AI service's `generateContent`, reached through the service
// address override. Each model answers its queued replies in order, then its standing reply;
// a request with another key than the expected one gets the service's invalid-key answer.
//
//   FakeGemini gemini;
//   gemini.then("gemini-3.6-flash", {503, "{}"});
//   gemini.always("gemini-3.6-flash", FakeGemini::text("Hello"));
//   ... gemini.requests()[0].body["contents"] ...
//
// Construct it before any command runs and destroy it after the last: it sets and restores
// the environment variable, which must not change while a command reads it.
class FakeGemini {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::chrono::milliseconds delay{0};
    // When set, the answer waits until the test opens it.
    std::shared_ptr<Gate> hold = nullptr;
  };

  struct Request {
    std::string model;
    std::string target;  // path and query as sent
    std::optional<std::string> key;
    std::string raw_body;
    Json body;
    std::chrono::steady_clock::time_point at;
  };

  static constexpr std::string_view kInvalidKeyBody =
      R"({"error":{"code":400,"message":"API key not valid. Please pass a valid API key.",)"
      R"("status":"INVALID_ARGUMENT","details":[{"reason":"API_KEY_INVALID"}]}})";

  explicit FakeGemini(std::string key = "AIzaTestKey-0123456789") : m_key(std::move(key)) {
    const char* old = std::getenv(kVariable);
    if (old != nullptr) m_saved = old;
    setenv(kVariable, ("gemini=" + m_server.base_url()).c_str(), 1);
    for (const auto model : services::kGeminiModels) {
      const std::string name(model);
      m_server.on("POST", path_of(name),
                  [this, name](const httplib::Request& request, httplib::Response& response) {
                    answer(name, request, response);
                  });
    }
  }

  ~FakeGemini() {
    if (m_saved) {
      setenv(kVariable, m_saved->c_str(), 1);
    } else {
      unsetenv(kVariable);
    }
  }

  FakeGemini(const FakeGemini&) = delete;
  FakeGemini& operator=(const FakeGemini&) = delete;

  const std::string& key() const { return m_key; }
  FakeHttpServer& server() { return m_server; }

  // A candidate answer whose only part holds `text`.
  static Reply text(std::string_view text, std::chrono::milliseconds delay = {}) {
    const Json body = {
        {"candidates",
         Json::array({{{"content", {{"role", "model"}, {"parts", Json::array({{{"text", text}}})}}},
                       {"finishReason", "STOP"}}})}};
    return {200, body.dump(), delay};
  }
  // A candidate answer carrying `value` as the model's JSON text.
  static Reply json(const Json& value, std::chrono::milliseconds delay = {}) {
    return text(value.dump(), delay);
  }

  void then(std::string_view model, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_queued[std::string(model)].push_back(std::move(reply));
  }
  void always(std::string_view model, Reply reply) {
    std::lock_guard lock(m_mutex);
    m_standing[std::string(model)] = std::move(reply);
  }
  // The same standing reply from both models.
  void always(const Reply& reply) {
    for (const auto model : services::kGeminiModels) always(model, reply);
  }

  std::vector<Request> requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
  }
  std::vector<std::string> models() const {
    std::vector<std::string> out;
    for (const auto& request : requests()) out.push_back(request.model);
    return out;
  }

 private:
  static constexpr const char* kVariable = "PAVENDOR_SERVICE_URLS";

  static std::string path_of(const std::string& model) {
    return std::string(services::kGeminiModelsPath) + "/" + model + ":generateContent";
  }

  void answer(const std::string& model, const httplib::Request& request,
              httplib::Response& response) {
    Request recorded{.model = model,
                     .target = request.target,
                     .key = std::nullopt,
                     .raw_body = request.body,
                     .body = Json::parse(request.body, nullptr, false),
                     .at = std::chrono::steady_clock::now()};
    if (request.has_header("x-goog-api-key")) {
      recorded.key = request.get_header_value("x-goog-api-key");
    }
    Reply reply{418, "unscripted request", {}};
    {
      std::lock_guard lock(m_mutex);
      m_requests.push_back(recorded);
      if (recorded.key != m_key) {
        reply = {400, std::string(kInvalidKeyBody), {}};
      } else if (auto& queue = m_queued[model]; !queue.empty()) {
        reply = std::move(queue.front());
        queue.pop_front();
      } else if (const auto standing = m_standing.find(model); standing != m_standing.end()) {
        reply = standing->second;
      }
    }
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    if (reply.hold) reply.hold->wait();
    response.status = reply.status;
    response.set_content(reply.body, "application/json");
  }

  std::string m_key;
  std::optional<std::string> m_saved;
  FakeHttpServer m_server;
  mutable std::mutex m_mutex;
  std::map<std::string, std::deque<Reply>> m_queued;
  std::map<std::string, Reply> m_standing;
  std::vector<Request> m_requests;
};

}  // namespace pavendor::testing
