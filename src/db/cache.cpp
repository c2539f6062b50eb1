/*
 * Counts and empties the dictionary and translation caches and reports them together with the size
 * and place of the database on disk. build_storage_info gathers the counts and the path from the
 * state, make_storage_info adds the file sizes, and serialize_storage_info produces the JSON.
 */
#include "db/cache.hpp"

#include <system_error>

#include "state.hpp"
#include "text.hpp"

namespace pavendor::db {
namespace {

// Uses the error_code overload so that a missing companion file adds 0 instead of throwing.
std::uint64_t file_bytes(const std::filesystem::path& path) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  return ec ? 0 : static_cast<std::uint64_t>(size);
}

}  // namespace

Result<CacheCounts> count_cache_entries(Connection& conn) {
  CacheCounts counts;
  counts.dictionary = TRY(conn.query_int64("SELECT COUNT(*) FROM dictionary_cache"));
  counts.translation = TRY(conn.query_int64("SELECT COUNT(*) FROM translation_cache"));
  return counts;
}

Status clear_caches(Connection& conn) {
  // If either delete fails, TRY returns before the commit, so the transaction ends uncommitted.
  auto tx = TRY(Transaction::begin(conn));
  TRY(conn.exec("DELETE FROM dictionary_cache"));
  TRY(conn.exec("DELETE FROM translation_cache"));
  return tx.commit();
}

std::uint64_t database_bytes(const std::filesystem::path& database_path) {
  // With 4096 bytes in the main file, no "-wal" and 32768 in "-shm", the total is 36864.
  return file_bytes(database_path) + file_bytes(with_suffix(database_path, "-wal")) +
         file_bytes(with_suffix(database_path, "-shm"));
}

std::string path_display_text(const std::filesystem::path& path) {
  return utf8_lossy(path.native());
}

StorageInfo make_storage_info(std::string_view app_version,
                              const std::filesystem::path& database_path, CacheCounts counts) {
  return StorageInfo{
      .app_version = std::string(app_version),
      .database_path = path_display_text(database_path),
      .database_bytes = database_bytes(database_path),
      .dictionary_cache_entries = counts.dictionary,
      .translation_cache_entries = counts.translation,
  };
}

Result<StorageInfo> build_storage_info(AppState& state) {
  CacheCounts counts;
  {
    auto db = TRY(state.db.lock());
    counts = TRY(count_cache_entries(*db));
  }
  return make_storage_info(state.app_version, current_database_path(state), counts);
}

Result<StorageInfo> clear_cache_and_report(AppState& state) {
  {
    // The block must end before build_storage_info, which takes the same lock again. Another
    // command may fill a cache in between, so the reported counts can be above zero.
    auto db = TRY(state.db.lock());
    TRY(clear_caches(*db));
  }
  return build_storage_info(state);
}

Json serialize_storage_info(const StorageInfo& info) {
  Json out = Json::object();
  out["appVersion"] = info.app_version;
  out["databasePath"] = info.database_path;
  out["databaseBytes"] = info.database_bytes;
  out["dictionaryCacheEntries"] = info.dictionary_cache_entries;
  out["translationCacheEntries"] = info.translation_cache_entries;
  return out;
}

}  // namespace pavendor::db
