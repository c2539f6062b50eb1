#include "db/review_records.hpp"

#include <utility>

#include "commands/mod.hpp"
#include "db/settings.hpp"
#include "db/vocabulary_list.hpp"
#include "services/review_grading.hpp"
#include "services/review_session.hpp"
#include "services/review_submission.hpp"
#include "text.hpp"

namespace pavendor::commands {
namespace {

// Turns a record reader into the argument decoder of Call::record, keeping the reader's words.
template <class T>
auto decoded(Result<T> (*read)(const Json&)) {
  return [read](const Json& value) -> T {
    auto result = read(value);
    if (!result) throw DecodeError(result.error().message);
    return std::move(result).value();
  };
}

}  // namespace

void register_review_commands(Registry& registry) {
  registry.worker("review_session", [](Call& call) -> Result<JsonText> {
    auto& state = call.state();
    auto options = call.opt_record("options", decoded(db::read_review_session_options));
    if (!options) {
      options.emplace();
      options->limit = call.opt_integer("limit");
      options->day_start = call.opt_integer("dayStart");
    }
    const auto settings = settings_or_defaults(state);
    db::ReviewSessionPlan plan;
    {
      auto db = TRY(state.db.lock());
      plan = TRY(services::plan_review_session(*db, settings, *options, now_ms()));
    }
    return answer_text(plan, words_text_bytes(plan.items.size() * 2));
  });
  registry.worker("review_due_count", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    auto db = TRY(state.db.lock());
    return Json(TRY(db::count_study_ready(*db)));
  });
  registry.blocking("review_submit", "review answer", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto input = call.record("input", decoded(db::read_review_submit_input));
    return db::review_submit_result_json(TRY(services::submit_review_answer(state, input)));
  });
  registry.worker("review_grade", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    const auto outcome = call.record("outcome", decoded(db::read_review_outcome));
    const auto attempt_id = call.opt_text("attemptId");
    auto db = TRY(state.db.lock());
    return services::review_grade_result_json(
        TRY(services::grade_review(*db, id, outcome, now_ms(), attempt_id)));
  });
  registry.worker("review_reset", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto id = call.text("id");
    auto db = TRY(state.db.lock());
    return db::vocabulary_item_json(TRY(services::reset_review(*db, id, now_ms())));
  });
}

}  // namespace pavendor::commands
