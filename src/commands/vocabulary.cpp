/*
 * Registers the commands that read, save, change, delete and list vocabulary items. Structured
 * arguments pass through the decoders of vocabulary_args before the database is locked, so
 * malformed input is refused without touching it. Commands on one item build their JSON under the
 * lock, while the two list commands copy their rows out first and build the text after releasing
 * it.
 */
#include "db/vocabulary.hpp"
#include "commands/mod.hpp"
#include "commands/vocabulary_args.hpp"
#include "db/vocabulary_list.hpp"

namespace pavendor::commands {

void register_vocabulary_commands(Registry& registry) {
  registry.worker("vocabulary_get", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    auto db = TRY(state.db.lock());
    return db::vocabulary_item_json(TRY(db::get_vocabulary_item(*db, id)));
  });
  registry.worker("vocabulary_find_by_word", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto word = call.text("word");
    auto db = TRY(state.db.lock());
    const auto found = TRY(db::find_vocabulary_by_word(*db, word));
    // An unknown word is a normal outcome here and is answered with null instead of an error.
    return found ? db::vocabulary_item_json(*found) : Json(nullptr);
  });
  registry.worker("vocabulary_save", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto input = call.record("input", decode_vocabulary_input);
    auto db = TRY(state.db.lock());
    return db::vocabulary_item_json(TRY(db::add_vocabulary(*db, input)));
  });
  registry.worker("vocabulary_update", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    const auto patch = call.record("patch", decode_vocabulary_patch);
    auto db = TRY(state.db.lock());
    return db::vocabulary_item_json(TRY(db::update_vocabulary(*db, id, patch)));
  });
  registry.worker("vocabulary_delete", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    auto db = TRY(state.db.lock());
    TRY(db::delete_vocabulary(*db, id));
    return Json(nullptr);
  });
  registry.worker("vocabulary_delete_many", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto ids = call.list("ids");
    auto db = TRY(state.db.lock());
    // Answers with the result of delete_vocabulary_many, where the single delete answers null.
    return Json(TRY(db::delete_vocabulary_many(*db, ids)));
  });
  registry.worker("vocabulary_page", [](Call& call) -> Result<JsonText> {
    auto& state = call.state();
    // A missing filter becomes a default-constructed one, so both cases share one path. It is not
    // const because it is moved into page_vocabulary below.
    auto filter =
        call.opt_record("filter", decode_vocabulary_filter).value_or(db::VocabularyFilter{});
    db::VocabularyPage page;
    {
      // The lock covers the query alone; `page` outlives the block so that the text is built
      // without it.
      auto db = TRY(state.db.lock());
      page = TRY(db::page_vocabulary(*db, std::move(filter)));
    }
    return answer_text(page, words_text_bytes(page.items.size()));
  });
  registry.worker("vocabulary_list", [](Call& call) -> Result<JsonText> {
    auto& state = call.state();
    auto filter =
        call.opt_record("filter", decode_vocabulary_filter).value_or(db::VocabularyFilter{});
    // The requested limit goes through command_vocabulary_limit before the query runs.
    // `vocabulary_page` has no such step and passes its limit on as decoded.
    filter.limit = db::command_vocabulary_limit(filter.limit);
    std::vector<db::VocabularyItem> items;
    {
      auto db = TRY(state.db.lock());
      items = TRY(db::list_vocabulary(*db, filter));
    }
    return answer_text(items, words_text_bytes(items.size()));
  });
  registry.worker("vocabulary_set_favorite", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    // The caller sends the wanted state rather than asking for a toggle, so a repeated call asks
    // for the same result.
    const bool value = call.boolean("value");
    auto db = TRY(state.db.lock());
    return db::vocabulary_item_json(TRY(db::set_vocabulary_favorite(*db, id, value)));
  });
}

}  // namespace pavendor::commands
