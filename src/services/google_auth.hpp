#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "lib.hpp"
#include "services/auth.hpp"
#include "state.hpp"

// Google sign-in through the system browser: authorization code with PKCE (S256), a loopback
// listener as the redirect target, and the maker's back end turning the id token into a session.
namespace pavendor::services::auth {

inline constexpr std::string_view kGoogleClientIdVariable = "GOOGLE_OAUTH_CLIENT_ID";
inline constexpr std::string_view kGoogleClientSecretVariable = "GOOGLE_OAUTH_CLIENT_SECRET";
inline constexpr std::string_view kGoogleAuthorizationEndpoint =
    "https://accounts.google.com/o/oauth2/v2/auth";
inline constexpr std::string_view kGoogleTokenEndpoint = "https://oauth2.googleapis.com/token";

// The build's own client, from the CMake cache (empty unless the build sets them).
std::optional<std::string_view> builtin_google_client_id();
std::optional<std::string_view> builtin_google_client_secret();

struct GoogleSignInOptions {
  std::string authorization_endpoint = std::string(kGoogleAuthorizationEndpoint);
  std::string token_endpoint = std::string(kGoogleTokenEndpoint);
  std::optional<std::string_view> builtin_client_id = builtin_google_client_id();
  std::optional<std::string_view> builtin_client_secret = builtin_google_client_secret();
  // How long the browser has to come back.
  std::chrono::milliseconds wait = std::chrono::seconds(300);
};

// The whole flow on the calling thread (blocks up to `options.wait`), ending in
// `activate_session`.
Result<User> google_sign_in(App& app, const GoogleSignInOptions& options = {});

// The trimmed value of the variable; none when unset, not UTF-8 or blank.
std::optional<std::string> env_override(std::string_view name);
// The trimmed built-in text; none when left out or blank.
std::optional<std::string> builtin_value(std::optional<std::string_view> text);

// 64 lower-case hex digits: two random version-4 UUIDs without hyphens.
std::string new_code_verifier();
// base64url (no padding) of the verifier's SHA-256 digest: 43 characters.
std::string code_challenge(std::string_view verifier);
// 32 lower-case hex digits: one random version-4 UUID without hyphens.
std::string new_state_value();

struct AuthorizationRequest {
  std::string_view client_id;
  std::string_view redirect_uri;
  std::string_view code_challenge;
  std::string_view state;
};
std::string authorization_url(std::string_view endpoint, const AuthorizationRequest& request);

// '+' becomes a space, "%XX" (either case) its byte; any other '%' stays. Invalid UTF-8 in the
// result becomes U+FFFD.
std::string decode_query_value(std::string_view raw);

// What one request to the loopback listener carries.
struct RedirectRequest {
  bool has_target = false;
  std::string path;  // the target before '?', as sent
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};
RedirectRequest examine_request(std::string_view bytes);

// The whole reply (headers and body) for the success or the neutral page.
std::string reply_page(bool success);
// One write of the page on a connected socket; a failed write is ignored.
void send_reply_page(int connection, bool success);

struct CodeExchange {
  std::string_view client_id;
  std::string_view client_secret;
  std::string_view redirect_uri;
  std::string_view code;
  std::string_view code_verifier;
};
// The form body sent to the token endpoint, pairs in their fixed order.
std::string token_form(const CodeExchange& exchange);

// The id token for the authorization code.
Result<std::string> exchange_code(AppState& state, std::string_view token_endpoint,
                                  const CodeExchange& exchange);
// The back end's session token for the id token.
Result<std::string> exchange_id_token(AppState& state, std::string_view id_token);

AppError google_status_error(std::uint16_t status);

}  // namespace pavendor::services::auth
