#include <algorithm>

#include "commands/mod.hpp"
#include "db/dictionary_cache.hpp"
#include "log.hpp"
#include "services/lookup.hpp"
#include "text.hpp"

namespace pavendor::commands {
namespace {

constexpr std::int64_t kDefaultRecent = 10;
constexpr std::int64_t kMaxRecent = 50;

// A stale or offline answer is shown at once and looked up online again behind it; the runtime's
// shutdown waits for that task, so it never outlives the state. The refresh belongs to the
// database the lookup was answered from, which a sign-in or sign-out may have replaced by the
// time it runs.
void start_background_refresh(App& app, AppState& state, std::string word, DatabaseFile database) {
  app.runtime().spawn_blocking(
      [&app, &state, word = std::move(word), database = std::move(database)] {
        try {
          dictionary::refresh_entry_in_background(state, app.events(), word, database);
        } catch (const std::exception& failure) {
          log::error(dictionary::kLookupCommandTarget, "background refresh for {} failed: {}", word,
                     failure.what());
        } catch (...) {
          log::error(dictionary::kLookupCommandTarget, "background refresh for {} failed", word);
        }
      });
}

}  // namespace

void register_dictionary_commands(Registry& registry) {
  registry.blocking("dictionary_lookup", "lookup", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    std::string word = call.text("word");
    const bool force_refresh = call.opt_boolean("forceRefresh").value_or(false);
    auto database = TRY(open_database_file(state));
    auto result = TRY(dictionary::resolve_lookup(state, word, force_refresh));
    if (!force_refresh &&
        (result.stale || result.provider == dictionary::DictionaryProvider::Offline)) {
      start_background_refresh(call.app(), state, std::move(word), std::move(database));
    }
    return dictionary::lookup_result_to_json(result);
  });
  registry.worker("dictionary_recent", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const std::int64_t asked = call.opt_integer("limit").value_or(0);
    const std::int64_t limit = asked > 0 ? std::min(asked, kMaxRecent) : kDefaultRecent;
    auto db = TRY(state.db.lock());
    return Json(TRY(db::recent_lookups(*db, limit)));
  });
  registry.worker("dictionary_context_sentence", [](Call& call) -> Result<Json> {
    const std::string body = call.text("textBody");
    const auto sentence = context_sentence(body, call.text("word"));
    return sentence ? Json(*sentence) : Json(nullptr);
  });
}

}  // namespace pavendor::commands
