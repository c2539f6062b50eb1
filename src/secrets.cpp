#include "secrets.hpp"

#include <algorithm>
#include <array>
#include <mutex>

#include <libsecret/secret.h>

#include "log.hpp"

namespace pavendor::secrets {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.kepra.Pavendor.Setting",
      SECRET_SCHEMA_NONE,
      {
          {"database", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"setting", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
  };
  return &kSchema;
}

constexpr std::array<std::string_view, 2> kSecretKeys{"auth_token", "gemini_api_key"};

// The choice is made once and read from every thread; the D-Bus calls themselves are
// serialised so that a slow store cannot be entered twice at once.
std::mutex g_mutex;
bool g_probed = false;
Backend g_backend = Backend::SettingsTable;

struct ErrorText {
  GError* error = nullptr;
  ~ErrorText() {
    if (error != nullptr) g_error_free(error);
  }
  std::string text() const {
    return error != nullptr && error->message != nullptr ? error->message : "unknown failure";
  }
};

}  // namespace

Backend open_system_store() {
  std::lock_guard lock(g_mutex);
  if (g_probed) return g_backend;
  g_probed = true;
  // A harmless lookup shows whether a bus and a store answer at all.
  ErrorText failure;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &failure.error, "database", "",
                                             "setting", "probe", nullptr);
  if (found != nullptr) secret_password_free(found);
  if (failure.error != nullptr) {
    log::warn(kTarget,
              "no system secret store answered ({}); the sign-in token and the AI key stay in "
              "the local database",
              failure.text());
    g_backend = Backend::SettingsTable;
  } else {
    g_backend = Backend::SecretService;
  }
  return g_backend;
}

Backend backend() {
  std::lock_guard lock(g_mutex);
  return g_backend;
}

bool is_secret_setting(std::string_view key) {
  return std::find(kSecretKeys.begin(), kSecretKeys.end(), key) != kSecretKeys.end();
}

std::optional<std::string> lookup(const std::filesystem::path& database, std::string_view key) {
  std::lock_guard lock(g_mutex);
  const std::string setting(key);
  ErrorText failure;
  gchar* found = secret_password_lookup_sync(schema(), nullptr, &failure.error, "database",
                                             database.c_str(), "setting", setting.c_str(), nullptr);
  if (failure.error != nullptr) {
    log::warn(kTarget, "could not read {} from the secret store: {}", setting, failure.text());
    return std::nullopt;
  }
  if (found == nullptr) return std::nullopt;
  std::string value(found);
  secret_password_free(found);
  return value;
}

bool store(const std::filesystem::path& database, std::string_view key, std::string_view value) {
  std::lock_guard lock(g_mutex);
  const std::string setting(key);
  const std::string secret(value);
  const std::string label = "Pavendor " + setting + " for " + database.string();
  ErrorText failure;
  const gboolean stored = secret_password_store_sync(
      schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &failure.error,
      "database", database.c_str(), "setting", setting.c_str(), nullptr);
  if (!stored || failure.error != nullptr) {
    log::warn(kTarget, "could not keep {} in the secret store, keeping it locally: {}", setting,
              failure.text());
    return false;
  }
  return true;
}

void clear(const std::filesystem::path& database, std::string_view key) {
  std::lock_guard lock(g_mutex);
  const std::string setting(key);
  ErrorText failure;
  secret_password_clear_sync(schema(), nullptr, &failure.error, "database", database.c_str(),
                             "setting", setting.c_str(), nullptr);
  if (failure.error != nullptr) {
    log::warn(kTarget, "could not remove {} from the secret store: {}", setting, failure.text());
  }
}

void reset_for_testing() {
  std::lock_guard lock(g_mutex);
  g_probed = false;
  g_backend = Backend::SettingsTable;
}

}  // namespace pavendor::secrets
