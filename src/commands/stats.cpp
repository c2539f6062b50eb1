/*
 * Registers the commands that add to a day's written words and read the counts back. Each handler
 * reads its arguments before it locks the database, and the days to report on are supplied by the
 * caller.
 */
#include "db/stats.hpp"
#include "commands/mod.hpp"

namespace pavendor::commands {

void register_stats_commands(Registry& registry) {
  registry.worker("stats_record_words", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto day = call.text("day");
    const auto delta = call.integer("delta");
    auto db = TRY(state.db.lock());
    return Json(TRY(db::add_words_written(*db, day, delta)));
  });
  registry.worker("stats_daily", [](Call& call) -> Result<JsonText> {
    auto& state = call.state();
    const auto days = call.list("days");
    std::vector<db::DailyWordCount> counts;
    {
      // The block ends the lock before answer_text runs, so building the text does not hold up
      // other commands; `counts` is declared outside to outlive it.
      auto db = TRY(state.db.lock());
      counts = TRY(db::daily_word_counts(*db, days));
    }
    return answer_text(counts);
  });
  registry.worker("stats_dashboard", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto days = call.list("days");
    auto db = TRY(state.db.lock());
    return db::dashboard_stats_json(TRY(db::dashboard_stats(*db, days)));
  });
}

}  // namespace pavendor::commands
