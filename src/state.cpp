#include "state.hpp"

#include "db/database.hpp"
#include "db/settings.hpp"
#include "log.hpp"

namespace pavendor {

std::filesystem::path with_suffix(const std::filesystem::path& path, std::string_view suffix) {
  if (suffix.empty()) return path;
  auto text = path.native();
  text.append(suffix);
  return text;
}

Status switch_database(AppState& state, std::filesystem::path path) {
  auto conn = TRY(db::open_database(path));
  {
    auto db = TRY(state.db.lock());
    *db = std::move(conn);
  }
  {
    auto db_path = TRY(state.db_path.lock());
    *db_path = path;
  }
  log::info("pavendor_lib::state", "database switched to {}", path.string());
  return {};
}

std::filesystem::path current_database_path(AppState& state) {
  auto db_path = state.db_path.lock();
  if (!db_path) return state.data_dir / "pavendor.db";
  return **db_path;
}

db::Settings settings_or_defaults(AppState& state) {
  auto settings = db::load_settings_locked(state);
  if (settings) return std::move(settings).value();
  log::warn("pavendor_lib::state", "settings unreadable, using defaults: {}",
            app_error_display(settings.error()));
  return db::default_settings();
}

}  // namespace pavendor
