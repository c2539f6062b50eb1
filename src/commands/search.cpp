#include "db/search.hpp"
#include "commands/mod.hpp"

namespace pavendor::commands {

void register_search_commands(Registry& registry) {
  registry.worker("search_global", [](Call& call) -> Result<JsonText> {
    auto& state = call.state();
    const auto query = call.text("query");
    const auto limit = call.opt_integer("limit");
    db::SearchResults results;
    {
      auto db = TRY(state.db.lock());
      results = TRY(db::search_global(*db, query, limit));
    }
    return answer_text(results);
  });
}

}  // namespace pavendor::commands
