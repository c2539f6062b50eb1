#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <httplib.h>

#include "support/waiting.hpp"

namespace pavendor::testing {

class TestCa;

// A request as the fake server received it.
struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // the raw text after "?", still percent-encoded
  std::vector<std::pair<std::string, std::string>> headers;  // sorted by name
  std::string body;

  // The first value of a header, by case-insensitive name.
  std::optional<std::string> header(std::string_view name) const;
};

// A real HTTP/1.1 server on 127.0.0.1 with a system-chosen port, for tests of the services
// that call remote hosts. It listens from construction until destruction.
//
//   FakeHttpServer server;
//   server.reply("POST", "/auth/login", 200, R"({"token":"t"})");
//   server.on("GET", "/slow", [](const httplib::Request&, httplib::Response& res) {
//     std::this_thread::sleep_for(std::chrono::milliseconds(1500));
//     res.set_content("late", "text/plain");
//   });
//   auto reply = http::post_json(server.url("/auth/login"), body, std::nullopt, 5000);
//   EXPECT_EQ(server.requests().at(0).header("Content-Type"), "application/json; charset=utf-8");
//
// Handlers are matched by method and exact path (the query is ignored); they may be added or
// replaced at any time, also while requests run. A request without a handler gets 404 with the
// body "no handler". Every request is recorded before its handler runs.
//
// With Scheme::Https it serves TLS with a fresh self-signed certificate for 127.0.0.1 that no
// client trusts, for testing certificate checks. Made with a TestCa, it serves TLS with a
// certificate that CA issued.
//
// Construction also sets `no_proxy` and `NO_PROXY` to "127.0.0.1,localhost" so that the
// client never sends loopback requests to a proxy from the environment.
class FakeHttpServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  enum class Scheme { Http, Https };

  explicit FakeHttpServer(Scheme scheme = Scheme::Http);
  explicit FakeHttpServer(const TestCa& ca);
  ~FakeHttpServer();
  FakeHttpServer(const FakeHttpServer&) = delete;
  FakeHttpServer& operator=(const FakeHttpServer&) = delete;

  // method: "GET", "POST", "PUT", "PATCH", "DELETE" or "OPTIONS".
  void on(const std::string& method, const std::string& path, Handler handler);
  // A fixed answer; `content_type` defaults to JSON.
  void reply(const std::string& method, const std::string& path, int status, std::string body,
             std::string content_type = "application/json");

  int port() const { return m_port; }
  // "http://127.0.0.1:{port}" (or https), without a trailing "/".
  std::string base_url() const;
  // base_url() followed by `path` (which starts with "/").
  std::string url(std::string_view path) const;

  std::vector<RecordedRequest> requests() const;
  std::optional<RecordedRequest> last_request() const;
  void clear_requests();

  // The gzip form of `text`, for handlers that answer with "Content-Encoding: gzip".
  static std::string gzip(std::string_view text);

 private:
  FakeHttpServer(Scheme scheme, std::unique_ptr<httplib::Server> server);
  void dispatch(const httplib::Request& request, httplib::Response& response);

  Scheme m_scheme;
  std::unique_ptr<httplib::Server> m_server;
  int m_port = 0;
  std::thread m_thread;
  mutable std::mutex m_mutex;
  std::map<std::pair<std::string, std::string>, std::shared_ptr<Handler>> m_handlers;
  std::vector<RecordedRequest> m_requests;
};

}  // namespace pavendor::testing
