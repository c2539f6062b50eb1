#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error.hpp"

// The one HTTP client of the back end. Calls block the calling thread; there are no retries.
namespace pavendor::http {

inline constexpr std::string_view kTarget = "pavendor_lib::http";

inline constexpr std::int64_t kMinTimeoutMs = 1000;
inline constexpr std::int64_t kMaxTimeoutMs = 30000;
// Larger bodies (after gzip decoding) fail the call rather than being cut short.
inline constexpr std::size_t kMaxBodyBytes = 512 * 1024;
inline constexpr long kMaxRedirects = 3;

inline constexpr std::string_view kUserAgent = "Pavendor/1.0 (+https://kepra.app)";
inline constexpr std::string_view kJsonContentType = "application/json; charset=utf-8";
inline constexpr std::string_view kFormContentType = "application/x-www-form-urlencoded";
// Placeholder until the maker's API host is settled; KEPRA_API_URL overrides it.
inline constexpr std::string_view kDefaultApiBaseUrl = "https://api.kepra.app";

// The result of every exchange whatever its status; the caller decides what a status means.
struct HttpReply {
  std::uint16_t status = 0;
  std::string body;

  bool operator==(const HttpReply&) const = default;
};

struct Header {
  std::string name;
  std::string value;
};

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

enum class Method { Get, Post };

// A request under construction. `url` has no query pairs and is the address in log lines, so
// the looked-up words and other query values stay out of the log.
struct Request {
  Method method = Method::Get;
  std::string url{};
  std::string query{};  // "name=value&..." built by `encode_query`
  std::vector<Header> headers{};
  std::string body{};  // sent with POST only
};

// Appends one percent-encoded pair to the request's query.
Request& encode_query(Request& request, std::string_view name, std::string_view value);
// UTF-8 bytes; letters, digits and ! ( ) * - . _ ~ stay, every other byte becomes %XX.
std::string percent_encode(std::string_view text);
// The address actually requested: `url`, then "?" (or "&" when it has a query) and the query.
std::string full_url(const Request& request);

// Clamps to kMinTimeoutMs..kMaxTimeoutMs.
std::uint32_t clamp_timeout_ms(std::int64_t timeout_ms);

struct ProxySettings {
  std::string proxy;     // empty: direct connections
  std::string no_proxy;  // comma-separated exceptions
};

// NO_PROXY, else no_proxy; the proxy from the first of ALL_PROXY, all_proxy, HTTPS_PROXY,
// https_proxy, HTTP_PROXY, http_proxy that holds a valid proxy address. It serves every scheme.
ProxySettings proxy_from_environment();
bool is_valid_proxy_address(std::string_view address);

namespace detail {
struct AgentState;
}

// A configured client with its own pool of idle connections; thread-safe and cheap to copy.
// Its time-out covers the whole exchange, from address lookup to the end of the body.
class Agent {
 public:
  explicit Agent(std::shared_ptr<detail::AgentState> state) : m_state(std::move(state)) {}

  std::uint32_t timeout_ms() const;
  const ProxySettings& proxy() const;

  // Sends the request; transport failures go through `map_transport_error`, unreadable
  // bodies become BadResponse "the response could not be read". Every status is a reply.
  // Up to kMaxRedirects redirects to http or https addresses are followed; the Authorization
  // and x-goog-api-key headers go only to the scheme, host and port first asked.
  Result<HttpReply> send(const Request& request) const;

  // The same underlying client (copies of one agent compare equal).
  bool operator==(const Agent& other) const { return m_state == other.m_state; }

 private:
  std::shared_ptr<detail::AgentState> m_state;
};

// Builds an agent for an already clamped time-out, reading the proxy variables now.
Agent build_agent(std::uint32_t timeout_ms);
// The process-wide agent for an already clamped time-out, built on first use.
Agent agent_for_timeout(std::uint32_t timeout_ms);

// POSTs `body` as indented JSON with Content-Type kJsonContentType.
Result<HttpReply> post_json(std::string_view url, const Json& body,
                            const std::optional<Header>& extra_header, std::int64_t timeout_ms);
// As post_json, with "Authorization: Bearer <token>" unless the trimmed token is empty.
Result<HttpReply> post_json_authorized(std::string_view url, const Json& body,
                                       std::string_view token, std::int64_t timeout_ms);
// POSTs the pairs as an application/x-www-form-urlencoded body.
Result<HttpReply> post_form(std::string_view url, const QueryPairs& pairs, std::int64_t timeout_ms);
// GETs `url` with the query pairs in the given order.
Result<HttpReply> get_json(std::string_view url, const QueryPairs& pairs, std::int64_t timeout_ms);
// GETs `url` with the query pairs and the given headers.
Result<HttpReply> get_with_headers(std::string_view url, const QueryPairs& pairs,
                                   const std::vector<Header>& headers, std::int64_t timeout_ms);

// "Authorization: Bearer <trimmed token>", or nothing for a blank token.
std::optional<Header> bearer_header(std::string_view token);

// A failure before a response arrived: libcurl's code (0 when none) and its text.
struct TransportError {
  int code = 0;
  std::string text;
};

// Logs "{url}: {text}" and classifies: time-outs, then an unreachable network, else
// "the connection failed".
AppError map_transport_error(const TransportError& error, std::string_view url);
// Logs "{label} answered HTTP {status}" and maps a status that the caller does not handle.
AppError map_status(std::string_view label, std::uint16_t status);

// The maker's back end: KEPRA_API_URL trimmed, without trailing "/", else kDefaultApiBaseUrl.
// Only https:// is accepted, and http:// for loopback hosts (127.0.0.0/8, localhost, [::1]);
// anything else is a Validation error, so credentials never travel in clear.
Result<std::string> api_base_url();

// Trusts one more certificate authority (PEM text) for every later https exchange, besides the
// system's own. Only code can call this; no variable or setting adds trust. Tests use it for
// fake services whose certificates come from a CA they make at start.
void trust_extra_certificate_authority(std::string pem);

// An http:// or https:// address whose host, as libcurl parses it, is a loopback host
// (127.0.0.0/8, localhost, [::1]).
bool is_loopback_address(std::string_view address);

}  // namespace pavendor::http
