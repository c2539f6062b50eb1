#include "db/groups.hpp"
#include "commands/mod.hpp"
#include "db/folders.hpp"
#include "db/memberships.hpp"

namespace pavendor::commands {

void register_groups_commands(Registry& registry) {
  registry.worker("groups_list", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    auto db = TRY(state.db.lock());
    Json out = Json::array();
    for (const auto& group : TRY(db::list_vocabulary_groups(*db))) {
      out.push_back(db::vocabulary_group_json(group));
    }
    return out;
  });
  registry.worker("groups_create", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto name = call.text("name");
    auto db = TRY(state.db.lock());
    return db::vocabulary_group_json(TRY(db::create_vocabulary_group(*db, name)));
  });
  registry.worker("groups_update", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    const auto name = call.text("name");
    auto db = TRY(state.db.lock());
    return db::vocabulary_group_json(TRY(db::update_vocabulary_group(*db, id, name)));
  });
  registry.worker("groups_delete", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    auto db = TRY(state.db.lock());
    TRY(db::delete_vocabulary_group(*db, id));
    return Json(nullptr);
  });
  registry.worker("groups_set_folder", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    const auto folder_id = call.opt_text("folderId");
    auto db = TRY(state.db.lock());
    return db::vocabulary_group_json(TRY(db::set_group_folder(*db, id, folder_id)));
  });
  registry.worker("groups_add_words", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto group_id = call.text("groupId");
    const auto word_ids = call.list("wordIds");
    auto db = TRY(state.db.lock());
    return db::bulk_membership_json(TRY(db::add_words_to_group(*db, group_id, word_ids)));
  });
  registry.worker("groups_remove_words", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto group_id = call.text("groupId");
    const auto word_ids = call.list("wordIds");
    auto db = TRY(state.db.lock());
    return db::bulk_membership_json(TRY(db::remove_words_from_group(*db, group_id, word_ids)));
  });
  registry.worker("groups_move_words", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto from = call.text("fromGroupId");
    const auto to = call.text("toGroupId");
    const auto word_ids = call.list("wordIds");
    auto db = TRY(state.db.lock());
    return db::bulk_membership_json(TRY(db::move_words_between_groups(*db, from, to, word_ids)));
  });
}

}  // namespace pavendor::commands
