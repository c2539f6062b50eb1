#include "db/settings.hpp"
#include "commands/mod.hpp"
#include "commands/settings_patch.hpp"
#include "db/cache.hpp"

namespace pavendor::commands {

void register_settings_commands(Registry& registry) {
  registry.worker("settings_get", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    auto db = TRY(state.db.lock());
    return db::serialize_settings(TRY(db::load_settings(*db)));
  });
  registry.worker("settings_update", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto patch = call.record("patch", decode_settings_patch);
    auto db = TRY(state.db.lock());
    return db::serialize_settings(TRY(db::update_settings(*db, patch)));
  });
  registry.worker("settings_reset", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    auto db = TRY(state.db.lock());
    return db::serialize_settings(TRY(db::reset_settings(*db)));
  });
  registry.worker("settings_storage_info", [](Call& call) -> Result<Json> {
    return db::serialize_storage_info(TRY(db::build_storage_info(call.state())));
  });
  registry.worker("settings_clear_cache", [](Call& call) -> Result<Json> {
    return db::serialize_storage_info(TRY(db::clear_cache_and_report(call.state())));
  });
}

}  // namespace pavendor::commands
