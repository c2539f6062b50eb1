/*
 * Registers the commands that list, create, change and delete tags. Each one locks the database
 * for a single db call; creating and updating answer with the resulting tag, deleting with null.
 */
#include "db/tags.hpp"
#include "commands/mod.hpp"

namespace pavendor::commands {

void register_tags_commands(Registry& registry) {
  registry.worker("tags_list", [](Call& call) -> Result<JsonText> {
    auto& state = call.state();
    std::vector<db::Tag> tags;
    {
      // Scoped so that the lock is gone before the list is turned into text.
      auto db = TRY(state.db.lock());
      tags = TRY(db::list_tags(*db));
    }
    return answer_text(tags);
  });
  registry.worker("tags_create", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto name = call.text("name");
    const auto color = call.opt_text("color");
    auto db = TRY(state.db.lock());
    return db::tag_json(TRY(db::create_tag(*db, name, color)));
  });
  registry.worker("tags_update", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    // Name and color are both optional and an absent one reaches update_tag as an empty optional,
    // so a caller can send just the field it wants to change.
    const auto name = call.opt_text("name");
    const auto color = call.opt_text("color");
    auto db = TRY(state.db.lock());
    return db::tag_json(TRY(db::update_tag(*db, id, name, color)));
  });
  registry.worker("tags_delete", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    auto db = TRY(state.db.lock());
    TRY(db::delete_tag(*db, id));
    return Json(nullptr);
  });
}

}  // namespace pavendor::commands
