#pragma once

#include <string>
#include <string_view>

#include "commands/mod.hpp"
#include "error.hpp"
#include "lib.hpp"

// The shell plugin "google-auth": a native Google sign-in request that this desktop build always
// refuses. The desktop sign-in the learner uses is the command `auth_google`.
namespace pavendor::plugins {

inline constexpr std::string_view kGoogleAuthPlugin = "google-auth";
inline constexpr std::string_view kNativeSignInUnavailable =
    "Native Google sign-in is only available on Android.";

// The argument of `sign_in`: an object, or an array of one to three elements in field order.
struct SignInRequest {
  std::string server_client_id;
  bool filter_by_authorized_accounts = false;
  bool auto_select_enabled = false;

  bool operator==(const SignInRequest&) const = default;
};

// Throws commands::DecodeError with the decoder's message.
SignInRequest decode_sign_in_request(const Json& value);

// The plugin's managed state: the application it belongs to.
struct GoogleAuth {
  App* app = nullptr;
};

// Registers the state for `app` unless one is already managed (the first one stays).
void google_auth_setup(App& app);
// Null before set-up.
const GoogleAuth* managed_google_auth(App& app);

// Takes `sign_in` only (exact name); anything else is left unanswered and reported as not handled.
bool google_auth_invoke_handler(App& app, std::string_view command, Json args,
                                commands::Reply reply);

// Registers the plugin with the command layer; called once at start-up.
void register_google_auth_plugin();

}  // namespace pavendor::plugins
