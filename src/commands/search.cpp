#include "db/search.hpp"
#include "commands/mod.hpp"

namespace pavendor::commands {

void register_search_commands(Registry& registry) {
  registry.worker("search_global", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto query = call.text("query");
    const auto limit = call.opt_integer("limit");
    auto db = TRY(state.db.lock());
    return db::search_results_json(TRY(db::search_global(*db, query, limit)));
  });
}

}  // namespace pavendor::commands
