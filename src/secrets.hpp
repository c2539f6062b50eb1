#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// The system secret store (Secret Service over D-Bus) for the settings that must not rest in
// clear text: the sign-in token and the AI key. Each secret is one entry keyed by the database
// it belongs to and the setting's key. Secret values never reach a log line or an error text.
//
// The store may be slow or ask the learner for a password, so nothing waits on it while holding
// a database lock or while reading settings: every call to it runs on one thread of its own with
// a time-out, and readers see what this start already knows (`known`). A refused or failed call
// is remembered for the rest of the session: from then on secrets stay in the settings table.
namespace pavendor::secrets {

inline constexpr std::string_view kTarget = "pavendor_lib::secrets";

// How long one call to the store may take, a password prompt included.
inline constexpr std::chrono::seconds kCallTimeout{30};

enum class Backend { SettingsTable, SecretService };

// Asks the Secret Service once per process (later calls answer the first outcome). When none
// answers, logs one warning and keeps secrets in the settings table until the process ends.
// Call it at start, before the first database is read; it waits for a probe already started.
Backend open_system_store();
// Starts the same probe on the store's thread and returns at once.
void start_system_store_probe();
// Waits for a probe that was started and has not finished; returns at once otherwise.
void await_system_store_probe();

// The current choice; SettingsTable until `open_system_store` succeeded, and again after the
// store refused a call.
Backend backend();

// `auth_token` and `gemini_api_key`.
bool is_secret_setting(std::string_view key);

// Starts reading the secrets of `database` from the store, once per database and start.
// Returns at once.
void load(const std::filesystem::path& database);
// Waits until the secrets of every database asked for have been read (or the read failed).
// Never call it with a database lock held: a read may wait for the learner to answer a prompt.
void await_loaded();

// What this start knows of the secret: what the store held when the database was loaded, or
// what was kept or forgotten since. Never waits and never calls the store.
std::optional<std::string> known(const std::filesystem::path& database, std::string_view key);

// Records the secret and hands it to the store's thread; `moved` runs there once the store holds
// it, so that the caller can drop its clear copy. Returns at once.
void keep(const std::filesystem::path& database, std::string_view key, std::string_view value,
          std::function<void()> moved);
// Forgets the secret and removes it from the store on the store's thread. Returns at once.
void forget(const std::filesystem::path& database, std::string_view key);

// Waits until every call handed to the store's thread so far has finished.
void flush();

// Reads the entry from the store now, on the store's thread, and waits for it: none when there
// is no entry or the store failed (logged).
std::optional<std::string> lookup(const std::filesystem::path& database, std::string_view key);

// Forgets the outcome of `open_system_store` (back to SettingsTable) and everything known, after
// the calls already handed over have finished; for tests.
void reset_for_testing();

}  // namespace pavendor::secrets
