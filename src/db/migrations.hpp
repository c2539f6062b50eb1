#pragma once

#include <span>
#include <string_view>

namespace pavendor::db {

// The schema version of a database that has every migration applied.
inline constexpr int kSchemaVersion = 14;

// The schema scripts in order: script n - 1 takes `PRAGMA user_version` from n - 1 to n.
// Append only; a script once released never changes, since files in the field recorded it.
std::span<const std::string_view> migrations();

}  // namespace pavendor::db
