#pragma once

#include <cstdint>

#include "db/review_records.hpp"
#include "db/settings.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// Planning a review session: the scope's candidate words, how many of them are ready to study,
// the words the mode allows in queue order cut to the session size, and one exercise for each.
namespace pavendor::services {

inline constexpr std::int64_t kReviewDayMs = 86'400'000;

// The caller holds the database lock for the whole call, so the plan reflects one state of the
// database. `now` is the time the plan is made for.
Result<db::ReviewSessionPlan> plan_review_session(db::Connection& conn,
                                                  const db::Settings& settings,
                                                  const db::ReviewSessionOptions& options,
                                                  std::int64_t now);

}  // namespace pavendor::services
