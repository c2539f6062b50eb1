#include "state.hpp"

#include <system_error>

#include "log.hpp"

namespace pavendor {

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  if (suffix.empty()) return path;
  auto text = path.native();
  text.append(suffix);
  return text;
}

std::filesystem::path current_database_path(AppState& state) {
  auto db_path = state.db_path.lock();
  if (!db_path) return state.data_dir / "pavendor.db";
  return **db_path;
}

Result<DatabaseFile> open_database_file(AppState& state) {
  auto db = TRY(state.db.lock());
  return db->file();
}

Result<std::optional<DatabaseGuard>> lock_database_of(AppState& state, const DatabaseFile& file) {
  auto db = TRY(state.db.lock());
  if (!same_database_file(db->file(), file)) return std::optional<DatabaseGuard>();
  return std::optional<DatabaseGuard>(std::move(db));
}

bool same_database_file(const DatabaseFile& a, const DatabaseFile& b) {
  if (!a || !b) return !a && !b;
  if (*a == *b) return true;
  std::error_code ec;
  return std::filesystem::equivalent(*a, *b, ec);
}

}  // namespace pavendor
