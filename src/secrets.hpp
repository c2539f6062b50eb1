#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The system secret store (Secret Service over D-Bus) for the settings that must not rest in
// clear text: the sign-in token and the AI key. Each secret is one entry keyed by the database
// it belongs to and the setting's key. Until `open_system_store` finds a store that answers,
// every secret stays in the `settings` table instead; callers then see Backend::SettingsTable.
// Secret values never reach a log line or an error text.
namespace pavendor::secrets {

inline constexpr std::string_view kTarget = "pavendor_lib::secrets";

enum class Backend { SettingsTable, SecretService };

// Asks the Secret Service once per process (later calls answer the first outcome). When none
// answers, logs one warning and keeps secrets in the settings table until the process ends.
// Call it at start, before the first database is read.
Backend open_system_store();

// The current choice; SettingsTable until `open_system_store` succeeded.
Backend backend();

// `auth_token` and `gemini_api_key`.
bool is_secret_setting(std::string_view key);

// The stored secret; none when there is no entry or the store failed (logged).
std::optional<std::string> lookup(const std::filesystem::path& database, std::string_view key);
// True when the store now holds `value`; false (logged) when the caller must keep it itself.
bool store(const std::filesystem::path& database, std::string_view key, std::string_view value);
// Removes the entry; a missing entry is no failure, a failing store is logged.
void clear(const std::filesystem::path& database, std::string_view key);

// Forgets the outcome of `open_system_store` (back to SettingsTable) for tests.
void reset_for_testing();

}  // namespace pavendor::secrets
