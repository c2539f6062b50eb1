#include "google-auth/google_auth.hpp"

#include <map>
#include <mutex>

#include <fmt/format.h>

namespace pavendor::plugins {
namespace {

constexpr std::string_view kStruct = "struct SignInRequest";

std::mutex g_states_mutex;
std::map<const App*, GoogleAuth> g_states;

std::string decode_text(const Json& value) {
  if (!value.is_string()) throw commands::DecodeError(commands::type_mismatch(value, "a string"));
  return value.get<std::string>();
}

bool decode_flag(const Json& value) {
  if (!value.is_boolean()) {
    throw commands::DecodeError(commands::type_mismatch(value, "a boolean"));
  }
  return value.get<bool>();
}

Result<Json> sign_in(commands::Call& call) {
  (void)call.record("payload", decode_sign_in_request);
  if (managed_google_auth(call.app()) == nullptr) {
    throw commands::Rejection(
        "state not managed for field `state` on command `sign_in`. You must call `.manage()` "
        "before using this command");
  }
  // The plugin's error rejects with its bare text, as the argument errors do.
  throw commands::Rejection(std::string(kNativeSignInUnavailable));
}

}  // namespace

SignInRequest decode_sign_in_request(const Json& value) {
  SignInRequest request;
  if (value.is_array()) {
    if (value.empty() || value.size() > 3) {
      throw commands::DecodeError(fmt::format("invalid length {}, expected {} with 1 to 3 elements",
                                              value.size(), kStruct));
    }
    request.server_client_id = decode_text(value[0]);
    if (value.size() > 1) request.filter_by_authorized_accounts = decode_flag(value[1]);
    if (value.size() > 2) request.auto_select_enabled = decode_flag(value[2]);
    return request;
  }
  if (!value.is_object()) throw commands::DecodeError(commands::type_mismatch(value, kStruct));

  const auto id = value.find("serverClientId");
  if (id == value.end()) throw commands::DecodeError("missing field `serverClientId`");
  request.server_client_id = decode_text(*id);
  if (const auto it = value.find("filterByAuthorizedAccounts"); it != value.end()) {
    request.filter_by_authorized_accounts = decode_flag(*it);
  }
  if (const auto it = value.find("autoSelectEnabled"); it != value.end()) {
    request.auto_select_enabled = decode_flag(*it);
  }
  return request;
}

void google_auth_setup(App& app) {
  std::lock_guard lock(g_states_mutex);
  g_states.try_emplace(&app, GoogleAuth{&app});
}

const GoogleAuth* managed_google_auth(App& app) {
  std::lock_guard lock(g_states_mutex);
  const auto it = g_states.find(&app);
  return it == g_states.end() ? nullptr : &it->second;
}

bool google_auth_invoke_handler(App& app, std::string_view command, Json args,
                                commands::Reply reply) {
  if (command != "sign_in") return false;
  static const commands::Command kSignIn{"sign_in", "Google sign in", sign_in};
  google_auth_setup(app);
  app.runtime().spawn_blocking([&app, args = std::move(args), reply = std::move(reply)] {
    commands::run_command(app, kSignIn, args, reply);
  });
  return true;
}

void register_google_auth_plugin() {
  commands::register_plugin(std::string(kGoogleAuthPlugin), google_auth_invoke_handler);
}

}  // namespace pavendor::plugins
