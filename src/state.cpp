#include "state.hpp"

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

}  // namespace pavendor
