#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "services/endpoints.hpp"
#include "support/fake_http_server.hpp"
#include "support/scoped_env.hpp"

namespace pavendor::testing {

// The path of Google's translation endpoint, which the dictionary and translation tests fake.
inline constexpr std::string_view kGoogleTranslatePath = "/translate_a/single";

// A loopback address that refuses connections: its port stays bound without listening, so no
// other socket takes it while the test runs.
class RefusingAddress {
 public:
  RefusingAddress() {
    m_fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
    m_url = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
  }
  ~RefusingAddress() { close(m_fd); }
  RefusingAddress(const RefusingAddress&) = delete;
  RefusingAddress& operator=(const RefusingAddress&) = delete;

  const std::string& url() const { return m_url; }

 private:
  int m_fd = -1;
  std::string m_url;
};

// One loopback server standing in for the dictionaries, the translation services and the maker's
// back end at once (their paths do not overlap), reached through the service address override
// and KEPRA_API_URL. Requests that reach no handler get 404.
//
//   FakeServices fake;
//   fake.server.reply("GET", "/get", 200, R"({"responseData":{"translatedText":"salom"}})");
//
// Construct it before any command runs and destroy it after the last: it sets and restores the
// environment, which must not change while a command reads it.
class FakeServices {
 public:
  FakeServices()
      : m_services(std::string(services::endpoints::kOverrideVariable), overrides()),
        m_api("KEPRA_API_URL", server.base_url()) {}

  // Points one service (by its name in the override) elsewhere for the rest of the scope.
  void point(std::string_view name, const std::string& address) {
    m_pointed.emplace_back(std::string(name), address);
    setenv(std::string(services::endpoints::kOverrideVariable).c_str(), overrides().c_str(), 1);
  }

  FakeHttpServer server;

 private:
  std::string overrides() const {
    std::string value;
    for (const auto& endpoint : services::endpoints::kEndpoints) {
      std::string target = server.base_url();
      for (const auto& [name, address] : m_pointed) {
        if (name == endpoint.name) target = address;
      }
      value += fmt::format("{}={} ", endpoint.name, target);
    }
    return value;
  }

  std::vector<std::pair<std::string, std::string>> m_pointed;
  ScopedEnv m_services;
  ScopedEnv m_api;
};

}  // namespace pavendor::testing
