#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace pavendor::db {

// The schema version of a database that has every migration applied.
inline constexpr int kSchemaVersion = 13;

// The schema scripts in order: script n - 1 takes `PRAGMA user_version` from n - 1 to n.
// Append only; a script once released never changes, since files in the field recorded it.
std::span<const std::string_view> migrations();

// An index that only speeds reading up: its name and what follows "ON" in its definition.
struct ListIndex {
  std::string_view name;
  std::string_view definition;
};

// The indexes every database at the current version gets when it is opened, in creation order.
// Append only: the first `kEarlierBuildListIndexes` are those an earlier build made as a
// fourteenth migration.
std::span<const ListIndex> list_indexes();
inline constexpr std::size_t kEarlierBuildListIndexes = 8;

}  // namespace pavendor::db
