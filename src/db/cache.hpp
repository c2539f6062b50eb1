#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "error.hpp"
#include "sqlite.hpp"

namespace pavendor {
struct AppState;
}

namespace pavendor::db {

struct CacheCounts {
  std::int64_t dictionary = 0;
  std::int64_t translation = 0;
};

// Where the learner's data lives and how much the answer caches hold.
struct StorageInfo {
  std::string app_version;
  std::string database_path;
  std::uint64_t database_bytes = 0;
  std::int64_t dictionary_cache_entries = 0;
  std::int64_t translation_cache_entries = 0;
};

Result<CacheCounts> count_cache_entries(Connection& conn);

// Empties both answer caches in one transaction: on failure neither is emptied. No compaction
// runs, so the file does not shrink.
Status clear_caches(Connection& conn);

// The database file plus its "-wal" and "-shm" companions; an unreadable or missing file
// counts 0.
std::uint64_t database_bytes(const std::filesystem::path& database_path);

// The path as display text; bytes that are not UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

StorageInfo make_storage_info(std::string_view app_version,
                              const std::filesystem::path& database_path, CacheCounts counts);

// Counts under the database lock, then reads the path and sizes with the lock released: the two
// locks of `state` are never held together.
Result<StorageInfo> build_storage_info(AppState& state);

// clear_caches under the database lock, then build_storage_info.
Result<StorageInfo> clear_cache_and_report(AppState& state);

Json serialize_storage_info(const StorageInfo& info);

}  // namespace pavendor::db
