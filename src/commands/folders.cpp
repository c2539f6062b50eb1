#include "db/folders.hpp"
#include "commands/mod.hpp"

namespace pavendor::commands {

void register_folders_commands(Registry& registry) {
  registry.worker("folders_list", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    auto db = TRY(state.db.lock());
    Json out = Json::array();
    for (const auto& folder : TRY(db::list_vocabulary_folders(*db))) {
      out.push_back(db::vocabulary_folder_json(folder));
    }
    return out;
  });
  registry.worker("folders_create", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto name = call.text("name");
    auto db = TRY(state.db.lock());
    return db::vocabulary_folder_json(TRY(db::create_vocabulary_folder(*db, name)));
  });
  registry.worker("folders_update", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    const auto name = call.text("name");
    auto db = TRY(state.db.lock());
    return db::vocabulary_folder_json(TRY(db::update_vocabulary_folder(*db, id, name)));
  });
  registry.worker("folders_delete", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    auto db = TRY(state.db.lock());
    TRY(db::delete_vocabulary_folder(*db, id));
    return Json(nullptr);
  });
}

}  // namespace pavendor::commands
