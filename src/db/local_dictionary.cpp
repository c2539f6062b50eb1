#include "db/local_dictionary.hpp"

#include <system_error>

#include "log.hpp"

namespace pavendor {
namespace {

constexpr std::string_view kLocalDictionaryTarget = "pavendor_lib::db::local_dictionary";
const std::filesystem::path kRelative = std::filesystem::path("resources") / "dictionary_uz.db";

}  // namespace

std::unique_ptr<LocalDictionary> open_local_dictionary_file(const std::filesystem::path& path) {
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    log::warn(kLocalDictionaryTarget,
              "offline dictionary not found at {} \u2014 Uzbek glosses will come from the network "
              "only",
              path.string());
    return nullptr;
  }
  auto conn = db::Connection::open(path, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX);
  if (!conn) return nullptr;
  if (const int rc = sqlite3_busy_timeout(conn->raw(), 2000); rc != SQLITE_OK) {
    (void)from_sqlite_error(conn->last_error(rc));
    return nullptr;
  }
  std::int64_t senses = 0;
  {
    sqlite3_stmt* count = nullptr;
    int rc =
        sqlite3_prepare_v2(conn->raw(), "SELECT COUNT(*) FROM dictionary", -1, &count, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(count);
    if (rc == SQLITE_ROW) senses = sqlite3_column_int64(count, 0);
    sqlite3_finalize(count);
    if (rc != SQLITE_ROW) {
      log::warn(kLocalDictionaryTarget, "{} is not a usable dictionary ({}); continuing without it",
                path.string(), sqlite3_errmsg(conn->raw()));
      return nullptr;
    }
    // The count read a whole index; a lookup needs a few pages of it, which the system's file
    // cache keeps anyway, so the pages are not held in this process from start-up on.
    sqlite3_db_release_memory(conn->raw());
  }
  auto dictionary = std::make_unique<LocalDictionary>();
  dictionary->path = path;
  dictionary->senses = senses;
  {
    auto guard = dictionary->connection.lock();
    **guard = std::move(*conn);
  }
  log::info(kLocalDictionaryTarget, "offline dictionary ready: {} senses in {}", senses,
            path.string());
  return dictionary;
}

}  // namespace pavendor

namespace pavendor {

std::filesystem::path local_dictionary_path(const std::filesystem::path& resource_dir) {
  return resource_dir / kRelative;
}

std::unique_ptr<LocalDictionary> open_local_dictionary(const std::filesystem::path& resource_dir) {
  std::error_code ec;
  auto path = local_dictionary_path(resource_dir);
  if (resource_dir.empty() || !std::filesystem::exists(path, ec)) {
    path = std::filesystem::path(PAVENDOR_SOURCE_DIR) / kRelative;
  }
  return open_local_dictionary_file(path);
}

}  // namespace pavendor
