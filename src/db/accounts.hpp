#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

namespace pavendor {

// Keeps ASCII letters, digits, '_' and '-', in order; may return an empty text.
std::string sanitize_account_id(std::string_view id);

// The `sub` claim of a sign-in token's payload, sanitized; none when anything is off.
std::optional<std::string> account_id_from_token(std::string_view token);

std::filesystem::path account_db_path(const std::filesystem::path& data_dir, std::string_view id);

Status record_active_account(const std::filesystem::path& data_dir, std::string_view id);

// Deletes `active_user`; a missing file is no error.
Status remove_active_account(const std::filesystem::path& data_dir);

// Which database set-up opens: the active account's, else an adopted signed-in legacy
// database, else the signed-out one. Never fails.
std::filesystem::path choose_startup_database(const std::filesystem::path& data_dir);

}  // namespace pavendor
