/*
 * Signs a user in by sending the browser to Google's consent page and catching the answer on a
 * temporary port of this computer. google_sign_in drives the steps in a fixed order: find the
 * client credentials, open the listener, build the URL from its port, open the browser, wait for
 * the redirect, then trade the code for an id token and that for a session. The verifier, the
 * state value and the redirect address are made once per call and tie the steps together, so the
 * later steps must get the very values that went into the URL. The other functions here encode,
 * decode and parse text for those steps. The first failing step ends the flow with its error.
 */
#include "services/google_auth.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <stop_token>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <glib.h>

#include "db/settings.hpp"
#include "encoding.hpp"
#include "http.hpp"
#include "json.hpp"
#include "log.hpp"
#include "text.hpp"

#ifndef PAVENDOR_GOOGLE_CLIENT_ID
// The guard lets a definition from the build take precedence; this fallback only keeps the file
// compiling when there is none. The same holds for the secret below.
#define PAVENDOR_GOOGLE_CLIENT_ID ""
#endif
#ifndef PAVENDOR_GOOGLE_CLIENT_SECRET
#define PAVENDOR_GOOGLE_CLIENT_SECRET ""
#endif

namespace pavendor::services::auth {
namespace {

constexpr std::string_view kNotConfigured = "Google sign-in isn't set up on this computer yet.";
constexpr std::string_view kTimedOut = "Google sign-in timed out. Please try again.";
constexpr std::string_view kCancelled = "the Google sign-in was cancelled: the program is closing";
constexpr std::string_view kNotCompleted =
    "Google sign-in could not be completed. Please try again.";
constexpr std::string_view kUnavailable =
    "Google sign-in isn't available right now. Please try again.";
constexpr std::string_view kNoIdToken = "Google's sign-in response carried no id token";

// The pause between two looks at the non-blocking listener. It also bounds how long an idle wait
// takes to notice the deadline or a stop request.
constexpr auto kPollInterval = std::chrono::milliseconds(100);
// Connections are served one at a time, so a client that connects and sends nothing holds up the
// others for this long.
constexpr int kReadTimeoutSeconds = 5;
constexpr std::size_t kReadBufferBytes = 4096;

// The opening shared by both reply pages. It ends inside an open heading element, which reply_page
// closes after adding the heading text.
constexpr std::string_view kPageHead =
    "<!doctype html><meta charset=\"utf-8\"><title>Kepra</title><body "
    "style=\"font-family:system-ui;text-align:center;padding-top:3rem\"><h2>";
// An edit that changes the length of the text stops the build until this number is changed with
// it.
static_assert(kPageHead.size() == 132);

// Takes the code as an argument instead of reading errno, so a caller can save errno before other
// calls overwrite it.
std::string system_error_text(int code) {
  return std::system_category().message(code);
}

// Decodes the code point at `pos`; on an ill-formed sequence gives none and the length of its
// maximal valid prefix (at least 1), which is replaced by one U+FFFD.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(pos);
  if (c < 0x80) {
    ++pos;
    return c;
  }
  // `extra` counts the continuation bytes, and `lo` and `hi` bound the first of them. The narrowed
  // bounds refuse overlong forms (after E0 and F0), surrogates (after ED) and values above
  // U+10FFFF (after F4). Later continuation bytes have the full range 80 to BF.
  int extra = 0;
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  char32_t value = 0;
  if (c >= 0xC2 && c <= 0xDF) {
    extra = 1;
    value = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2;
    value = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3;
    value = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    // A stray continuation byte, C0, C1, or F5 and above cannot start a sequence. Stepping over
    // one byte keeps the caller's loop moving.
    ++pos;
    return std::nullopt;
  }
  // Each continuation byte adds six bits. For E2 82 AC the value starts at 2, becomes 0x82 and
  // ends as 0x20AC, the euro sign.
  std::size_t i = pos + 1;
  for (int k = 0; k < extra; ++k, ++i) {
    const unsigned char low = k == 0 ? lo : 0x80;
    const unsigned char high = k == 0 ? hi : 0xBF;
    if (i >= text.size() || byte(i) < low || byte(i) > high) {
      // Stops on the byte that did not fit, which may itself start a character: for E2 82 41 the
      // position moves by two and the next call reads the 41 as "A".
      pos = i;
      return std::nullopt;
    }
    value = (value << 6) | (byte(i) & 0x3F);
  }
  pos = i;
  return value;
}

// Pieces of a valid UTF-8 text between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  // npos means that no piece is open. Otherwise this is the byte offset where the current piece
  // began.
  std::size_t start = std::string_view::npos;
  while (pos < text.size()) {
    // Remembers where the code point starts, because next_code_point moves `pos` past it. A piece
    // thus ends before a blank of several bytes, not in its middle.
    const std::size_t at = pos;
    const auto c = next_code_point(text, pos);
    const bool blank = c && is_white_space(*c);
    if (blank && start != std::string_view::npos) {
      pieces.push_back(text.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!blank && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) pieces.push_back(text.substr(start));
  return pieces;
}

// Compares ranges by hand so that the result does not depend on the locale, as std::isalnum would.
bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

// Writes one byte as a percent sign and two upper-case digits: 0x2F becomes "%2F". The parameter
// is unsigned because a negative char would index outside the table, hence the casts in the
// callers.
void append_escaped(std::string& out, unsigned char c) {
  out.push_back('%');
  out.push_back(kUpperHex[c >> 4]);
  out.push_back(kUpperHex[c & 0x0F]);
}

// Query values of the authorization URL: unreserved bytes stay, all others are escaped.
std::string url_encode(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (is_ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      append_escaped(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

// application/x-www-form-urlencoded: a space is '+', a few marks stay as they are.
std::string form_encode(std::string_view value) {
  std::string out;
  // '+' is not among the marks, so a literal plus becomes "%2B" and cannot be mistaken for an
  // encoded space.
  constexpr std::string_view kMarks = "!()*-._~";
  for (const char c : value) {
    if (is_ascii_alnum(c) || kMarks.find(c) != std::string_view::npos) {
      out.push_back(c);
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      append_escaped(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

// Gives -1 for a character that is no hex digit; decode_query_value relies on this to tell a real
// escape from a plain percent sign.
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string hex_uuid() {
  std::string id = new_id();
  std::erase(id, '-');
  return id;
}

// A socket that is closed with its owner.
class Socket {
 public:
  // Takes ownership even of a negative descriptor from a failed call, so callers test fd() after
  // construction and the destructor skips such a value.
  explicit Socket(int fd) : m_fd(fd) {}
  ~Socket() {
    if (m_fd >= 0) ::close(m_fd);
  }
  // Two copies would close the same descriptor twice, and the second close could hit an unrelated
  // file that had been given the number since.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return m_fd; }

 private:
  int m_fd;
};

// Only the redirect to the URI this call registered, carrying this call's state, may decide the
// sign-in; a request from anywhere else (another page guessing the port, a stale tab) cannot end
// or steer it.
bool is_expected_redirect(const RedirectRequest& request, std::string_view state_value) {
  // The registered address has no path, so the browser asks for "/". A request for "/favicon.ico"
  // fails here, as does an unreadable request line, which leaves the path empty.
  return request.path == "/" && request.state && same_secret(*request.state, state_value);
}

// Waits for the browser's decisive request, answering every connection with one page; gives the
// authorization code.
Result<std::string> wait_for_redirect(const Socket& listener, std::string_view state_value,
                                      std::chrono::steady_clock::time_point deadline,
                                      const std::stop_token& stop) {
  while (true) {
    // Both checks come at the top of each turn, so every `continue` below passes through them and
    // a stream of unrelated requests cannot extend the wait for good.
    if (std::chrono::steady_clock::now() >= deadline) return validation_error(kTimedOut);
    if (stop.stop_requested()) return internal_error(kCancelled);

    // Without SOCK_NONBLOCK the accepted connection blocks, so its read waits up to the
    // read time-out.
    Socket connection(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.fd() < 0) {
      const int code = errno;
      // None of these means that the listener is broken: nobody is waiting yet, a signal
      // interrupted the call, or the client left before it was accepted. Any other code ends the
      // sign-in.
      if (code == EAGAIN || code == EWOULDBLOCK || code == EINTR || code == ECONNABORTED) {
        std::this_thread::sleep_for(kPollInterval);
        continue;
      }
      return internal_error(
          fmt::format("the local sign-in listener failed: {}", system_error_text(code)));
    }

    const timeval read_timeout{.tv_sec = kReadTimeoutSeconds, .tv_usec = 0};
    (void)::setsockopt(connection.fd(), SOL_SOCKET, SO_RCVTIMEO, &read_timeout,
                       sizeof read_timeout);
    std::array<char, kReadBufferBytes> buffer{};
    // Reads once, as only the request line matters. Zero means that the peer closed the
    // connection, and a negative count covers the read time-out; both get the neutral page and the
    // wait goes on.
    const ssize_t count = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
    if (count <= 0) {
      send_reply_page(connection.fd(), false);
      continue;
    }

    const RedirectRequest request =
        examine_request(std::string_view(buffer.data(), static_cast<std::size_t>(count)));
    if (!is_expected_redirect(request, state_value)) {
      send_reply_page(connection.fd(), false);
      continue;
    }
    // Looked at before the code, so a redirect that carries both counts as a refusal. The state
    // has already matched here, so the error belongs to this sign-in.
    if (request.error) {
      send_reply_page(connection.fd(), false);
      log::warn(kTarget, "Google denied the sign-in redirect: {}", *request.error);
      return validation_error(
          fmt::format("Google sign-in didn't complete ({}). Please try again.", *request.error));
    }
    // A matching redirect without a usable code decides nothing: the browser gets the neutral page
    // and the loop waits for another request.
    if (!request.code || request.code->empty()) {
      send_reply_page(connection.fd(), false);
      continue;
    }
    send_reply_page(connection.fd(), true);
    return *request.code;
  }
}

std::int64_t request_timeout_ms(AppState& state) {
  return settings_or_defaults(state).request_timeout_ms;
}

std::string trimmed(std::string_view text) {
  return std::string(trim_whitespace(text));
}

}  // namespace

std::optional<std::string_view> builtin_google_client_id() {
  return PAVENDOR_GOOGLE_CLIENT_ID;
}

std::optional<std::string_view> builtin_google_client_secret() {
  return PAVENDOR_GOOGLE_CLIENT_SECRET;
}

std::optional<std::string> env_override(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise, hence the temporary
  // copy.
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr || !is_valid_utf8(raw)) return std::nullopt;
  // Shares the trimming and the blank check with the built-in values, so a variable holding only
  // spaces counts as unset and google_sign_in falls back to the build's value.
  return builtin_value(raw);
}

std::optional<std::string> builtin_value(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view value = trim_whitespace(*text);
  if (value.empty()) return std::nullopt;
  return std::string(value);
}

// PKCE allows 43 to 128 characters from the unreserved set, and 64 hex digits satisfy both limits.
std::string new_code_verifier() {
  return hex_uuid() + hex_uuid();
}

std::string code_challenge(std::string_view verifier) {
  GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(checksum, reinterpret_cast<const guchar*>(verifier.data()),
                    static_cast<gssize>(verifier.size()));
  std::array<guint8, 32> digest{};
  // Goes in as the room in the buffer and comes back as the number of bytes written. The raw 32
  // bytes are encoded, not their hex form: ten groups of three give 40 characters and the last two
  // bytes give 3.
  gsize length = digest.size();
  g_checksum_get_digest(checksum, digest.data(), &length);
  g_checksum_free(checksum);
  return base64url_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), length));
}

std::string new_state_value() {
  return hex_uuid();
}

std::string authorization_url(std::string_view endpoint, const AuthorizationRequest& request) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"client_id", request.client_id},
      {"redirect_uri", request.redirect_uri},
      {"response_type", "code"},
      {"scope", "openid email profile"},
      {"code_challenge", request.code_challenge},
      {"code_challenge_method", "S256"},
      {"state", request.state},
      {"prompt", "select_account"},
  };
  std::string url(endpoint);
  // The first pair follows '?' and the later ones '&', so the endpoint must not bring a query of
  // its own.
  char separator = '?';
  for (const auto& [key, value] : pairs) {
    url.push_back(separator);
    url.append(key);
    url.push_back('=');
    url.append(url_encode(value));
    separator = '&';
  }
  return url;
}

std::string decode_query_value(std::string_view raw) {
  // Collects raw bytes first and checks UTF-8 only at the end, because one character may span
  // several escapes: "%C3%A9" yields two bytes that form a single letter.
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 &&
               hex_digit(raw[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2])));
      // Skips the two digits just used; the loop's own increment passes the percent sign.
      // "a%2Fb+c" gives "a/b c", while a cut "%4" at the end stays as it is.
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return utf8_lossy(bytes);
}

RedirectRequest examine_request(std::string_view bytes) {
  // Repairs the bytes first, since split_white_space expects valid UTF-8. The views below point
  // into this string, so whatever leaves the function is copied into the result.
  const std::string text = utf8_lossy(bytes);
  const std::string_view first_line = std::string_view(text).substr(0, text.find('\n'));
  const auto words = split_white_space(first_line);
  RedirectRequest request;
  // A request line such as "GET /?code=x HTTP/1.1" has its target as the second word. With fewer
  // words the result stays empty, which is_expected_redirect refuses.
  if (words.size() < 2) return request;
  request.has_target = true;

  const std::string_view target = words[1];
  const std::size_t question = target.find('?');
  request.path = std::string(target.substr(0, question));
  std::string_view query =
      question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  // Cuts one piece off the front per turn. Keys are compared as sent, without decoding, and a
  // repeated key overwrites the earlier value: "code=a&code=b" leaves "b".
  while (!query.empty()) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    // A key without '=' is stored as an empty string and not as absent, which is why
    // wait_for_redirect also tests the code for emptiness.
    const std::string_view raw =
        eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    if (key == "code") {
      request.code = decode_query_value(raw);
    } else if (key == "state") {
      request.state = decode_query_value(raw);
    } else if (key == "error") {
      request.error = decode_query_value(raw);
    }
  }
  return request;
}

// The page is built from fixed text alone and shows nothing taken from the request, so no HTML
// escaping is needed. Content-Length counts the bytes of the body, which is therefore built first.
std::string reply_page(bool success) {
  const std::string_view heading = success ? "You're signed in" : "Sign-in";
  const std::string_view paragraph =
      success ? "You're signed in to Kepra. You can close this tab and return to the app."
              : "You can close this tab and return to Kepra.";
  const std::string body = fmt::format("{}{}</h2><p>{}</p>", kPageHead, heading, paragraph);
  return fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
      "{}\r\nConnection: close\r\n\r\n{}",
      body.size(), body);
}

void send_reply_page(int connection, bool success) {
  const std::string page = reply_page(success);
  // MSG_NOSIGNAL: a browser that already hung up must not raise SIGPIPE.
  (void)::send(connection, page.data(), page.size(), MSG_NOSIGNAL);
}

std::string token_form(const CodeExchange& exchange) {
  const std::pair<std::string_view, std::string_view> pairs[] = {
      {"client_id", exchange.client_id},         {"code", exchange.code},
      {"code_verifier", exchange.code_verifier}, {"grant_type", "authorization_code"},
      {"redirect_uri", exchange.redirect_uri},   {"client_secret", exchange.client_secret},
  };
  std::string body;
  for (const auto& [key, value] : pairs) {
    if (!body.empty()) body.push_back('&');
    body.append(form_encode(key));
    body.push_back('=');
    body.append(form_encode(value));
  }
  return body;
}

// Serves the replies of both Google's token endpoint and the back end. Refusals become a
// validation error that asks for another try, 503 is reported as a temporary outage, and other
// codes such as 500 follow the shared HTTP mapping.
AppError google_status_error(std::uint16_t status) {
  if (status == 400 || status == 401 || status == 403) return validation_error(kNotCompleted);
  if (status == 503) return {ErrorKind::ProviderUnavailable, std::string(kUnavailable)};
  return http::map_status("Google sign-in", status);
}

Result<std::string> exchange_code(AppState& state, std::string_view token_endpoint,
                                  const CodeExchange& exchange) {
  const auto agent = http::agent_for_timeout(http::clamp_timeout_ms(request_timeout_ms(state)));
  http::Request request{.method = http::Method::Post, .url = std::string(token_endpoint)};
  request.headers.push_back({"Content-Type", std::string(http::kFormContentType)});
  request.body = token_form(exchange);
  const http::HttpReply reply = TRY(agent.send(request));

  if (reply.status < 200 || reply.status > 299) {
    log::warn(kTarget, "Google token exchange failed: HTTP {} \u2014 {}", reply.status,
              trim_whitespace(reply.body));
    return google_status_error(reply.status);
  }
  auto parsed = json::parse(reply.body, {.max_bytes = http::kMaxBodyBytes});
  if (!parsed) return from_json_error(parsed.error().message);
  const Json answer = std::move(parsed).value();
  // An answer that is not an object, or whose id token is absent, not a string or blank, falls
  // through to the one BadResponse at the end.
  if (answer.is_object()) {
    const auto it = answer.find("id_token");
    if (it != answer.end() && it->is_string()) {
      std::string id_token = trimmed(it->get_ref<const std::string&>());
      if (!id_token.empty()) return id_token;
    }
  }
  return AppError{ErrorKind::BadResponse, std::string(kNoIdToken)};
}

Result<std::string> exchange_id_token(AppState& state, std::string_view id_token) {
  const std::int64_t timeout_ms = request_timeout_ms(state);
  const std::string base = TRY(http::api_base_url());
  const Json body{{"id_token", std::string(id_token)}};
  const http::HttpReply reply =
      TRY(http::post_json(base + "/auth/google", body, std::nullopt, timeout_ms));
  if (reply.status < 200 || reply.status > 299) {
    log::warn(kTarget, "server /auth/google rejected the sign-in: HTTP {} \u2014 {}", reply.status,
              trim_whitespace(reply.body));
    return google_status_error(reply.status);
  }
  return parse_access_token(reply.body);
}

Result<User> google_sign_in(App& app, const GoogleSignInOptions& options) {
  AppState* state = app.state();
  if (state == nullptr) return internal_error("the application state is not ready");

  // The environment comes before the build's value, for the id and the secret separately. Both are
  // settled before a port or the browser is opened, so a missing one has no side effects.
  auto client_id = env_override(kGoogleClientIdVariable);
  if (!client_id) client_id = builtin_value(options.builtin_client_id);
  if (!client_id) return validation_error(kNotConfigured);
  auto client_secret = env_override(kGoogleClientSecretVariable);
  if (!client_secret) client_secret = builtin_value(options.builtin_client_secret);
  if (!client_secret) return validation_error(kNotConfigured);

  // Non-blocking from the start: the wait polls accept() so that it can watch its deadline.
  const Socket listener(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (listener.fd() < 0) {
    return internal_error(
        fmt::format("could not open a local sign-in port: {}", system_error_text(errno)));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // Binds to the loopback address only, so other machines cannot connect. Port 0 lets the system
  // pick a free one, which getsockname reads back below.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.fd(), SOMAXCONN) != 0) {
    return internal_error(
        fmt::format("could not open a local sign-in port: {}", system_error_text(errno)));
  }
  socklen_t length = sizeof address;
  if (::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return internal_error(
        fmt::format("could not read the local sign-in port: {}", system_error_text(errno)));
  }
  // Built after listen has succeeded, so the port is already taking connections when the browser
  // is sent to it.
  const std::string redirect_uri = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));

  const std::string verifier = new_code_verifier();
  const std::string challenge = code_challenge(verifier);
  const std::string state_value = new_state_value();
  const std::string url =
      authorization_url(options.authorization_endpoint, {.client_id = *client_id,
                                                         .redirect_uri = redirect_uri,
                                                         .code_challenge = challenge,
                                                         .state = state_value});

  const auto& open_url = app.services().open_url;
  if (!open_url) {
    return internal_error("could not open the browser for Google sign-in: no opener is available");
  }
  if (auto opened = open_url(url); !opened) {
    return internal_error(
        fmt::format("could not open the browser for Google sign-in: {}", opened.error().message));
  }

  // The clock starts once the opener has returned, so a slow browser start does not use up the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + options.wait;
  const std::string code =
      TRY(wait_for_redirect(listener, state_value, deadline, app.runtime().stop_token()));

  // The redirect address must equal the one in the authorization URL, and the verifier must hash
  // to the challenge sent there; otherwise Google refuses the code.
  const std::string id_token = TRY(exchange_code(*state, options.token_endpoint,
                                                 {.client_id = *client_id,
                                                  .client_secret = *client_secret,
                                                  .redirect_uri = redirect_uri,
                                                  .code = code,
                                                  .code_verifier = verifier}));
  const std::string session_token = TRY(exchange_id_token(*state, id_token));
  return activate_session(*state, session_token);
}

}  // namespace pavendor::services::auth
