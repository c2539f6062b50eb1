// Builds an account database of 50,000 words, 10,000 notes, 100,000 review rows and 200 decks,
// then times review_session through the dispatcher for the whole vocabulary, one deck and 2,000
// selected words. Beside each, in the same run and on the same file, a second connection runs the
// bare SQLite statements the plan needs (recently failed words, the candidates' planning columns,
// the chosen words whole with their tags and groups, today's count), prepared once and stepped to
// the end. Prints the median of each and the median of their ratio run by run, in wall-clock and in
// process CPU time. Then the study-ready count, alone and in the dashboard, on an account of
// twice the rows beside the first, and how much longer it takes there.
//
//   review_bench [schema version] [--without-list-indexes]   (default: every migration, with the
//                                                            indexes that only speed lists up)

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "commands/mod.hpp"
#include "db/database.hpp"
#include "db/migrations.hpp"
#include "db/review.hpp"
#include "db/vocabulary.hpp"
#include "lib.hpp"
#include "state.hpp"
#include "support/big_account.hpp"
#include "text.hpp"

namespace fs = std::filesystem;
using namespace pavendor;
using namespace pavendor::bench;

namespace {

void run(const fs::path& dir, int schema, ListIndexes list_indexes) {
  const std::int64_t now = now_ms();
  const fs::path path = dir / "pavendor.db";
  {
    auto conn = check(open(path, schema, list_indexes), "open");
    const auto start = Clock::now();
    generate(conn, now);
    fmt::print("generated {} words, {} notes, {} review rows, {} groups in {:.1f} s\n", kWords,
               kNotes, kReviews, kGroups, ms_since(start) / 1000);
  }
  App app;
  auto state = std::make_unique<AppState>();
  state->data_dir = dir;
  **state->db.lock() = check(open(path, schema, list_indexes), "open");
  app.manage(std::move(state));
  auto bare = check(open(path, schema, list_indexes), "open bare");
  Runner runner(app, bare);

  // The largest deck and 2,000 words spread over the whole due order.
  const std::string deck = largest_deck(bare);
  Json selected = Json::array();
  {
    auto stmt = check(bare.prepare("SELECT id FROM vocabulary ORDER BY id"), "ids");
    int row = 0;
    while (check(stmt.step(), "step")) {
      if (row++ % 25 == 0 && selected.size() < 2000) selected.push_back(stmt.column_text(0));
    }
  }

  for (const char* mode : {"scheduled", "practice"}) {
    runner.measure(fmt::format("review_session all ({})", mode), "review_session",
                   {{"options", {{"mode", mode}}}}, bare_review_plan("", {}, now));
    runner.measure(
        fmt::format("review_session deck ({})", mode), "review_session",
        {{"options", {{"mode", mode}, {"scope", {{"kind", "group"}, {"groupId", deck}}}}}},
        bare_review_plan(" WHERE v.id IN (SELECT vocabulary_id FROM vocabulary_group_memberships "
                         "WHERE group_id = ?1)",
                         {deck}, now));
    runner.measure(
        fmt::format("review_session 2000 selected ({})", mode), "review_session",
        {{"options", {{"mode", mode}, {"scope", {{"kind", "selected"}, {"wordIds", selected}}}}}},
        bare_review_plan(" WHERE v.id IN (SELECT value FROM json_each(?1))", {selected.dump()},
                         now));
  }
  runner.measure(
      "review_due_count", "review_due_count", Json::object(),
      {{"SELECT COUNT(*) FROM vocabulary v WHERE " + std::string(db::kStudyReadyCondition),
        {now, now - 30 * kDayMs}}});
  app.shutdown();
}

std::unique_ptr<App> account_app(const fs::path& dir, const fs::path& path, int schema,
                                 ListIndexes list_indexes) {
  auto app = std::make_unique<App>();
  auto state = std::make_unique<AppState>();
  state->data_dir = dir;
  **state->db.lock() = check(open(path, schema, list_indexes), "open");
  app->manage(std::move(state));
  return app;
}

// The study-ready count (alone and in the dashboard) on an account of twice the rows, beside the
// same command on the first account, run after run in turn. Each account keeps its own connection
// and cache, as the program would; growth in step with the rows is 2.00x.
void run_growth(const fs::path& dir, int schema, ListIndexes list_indexes) {
  const std::int64_t now = now_ms();
  const fs::path small_path = dir / "single.db";
  const fs::path large_path = dir / "double.db";
  for (const auto& [path, scale] : {std::pair{small_path, 1}, std::pair{large_path, 2}}) {
    auto conn = check(open(path, schema, list_indexes), "open");
    generate(conn, now, scale);
  }
  auto small = account_app(dir, small_path, schema, list_indexes);
  auto large = account_app(dir, large_path, schema, list_indexes);
  Json week = Json::array();
  for (int i = 0; i < 7; ++i) week.push_back(fmt::format("2024-01-{:02}", 1 + i));
  for (const auto& [command, args] :
       {std::pair<std::string, Json>{"review_due_count", Json::object()},
        std::pair<std::string, Json>{"stats_dashboard", {{"days", week}}}}) {
    std::vector<double> small_ms;
    std::vector<double> large_ms;
    std::vector<double> small_cpu;
    std::vector<double> large_cpu;
    for (int run = -2; run < kRuns; ++run) {
      double cpu_start = cpu_ms();
      auto start = Clock::now();
      invoke_command(*small, command, args);
      const double small_run = ms_since(start);
      const double small_run_cpu = cpu_ms() - cpu_start;
      cpu_start = cpu_ms();
      start = Clock::now();
      invoke_command(*large, command, args);
      const double large_run = ms_since(start);
      const double large_run_cpu = cpu_ms() - cpu_start;
      if (run < 0) continue;
      small_ms.push_back(small_run);
      large_ms.push_back(large_run);
      small_cpu.push_back(small_run_cpu);
      large_cpu.push_back(large_run_cpu);
    }
    fmt::print(
        "{:<38} {:>8.3f} ms  at {} words {:>8.3f} ms  growth {:>5.2f}x | cpu {:>8.3f} / {:>8.3f} "
        "ms {:>5.2f}x (rows 2.00x)\n",
        fmt::format("{} at {} words", command, 2 * kWords), median(large_ms), kWords,
        median(small_ms), median_ratio(large_ms, small_ms), median(large_cpu), median(small_cpu),
        median_ratio(large_cpu, small_cpu));
  }
  small->shutdown();
  large->shutdown();
}

}  // namespace

int main(int argc, char** argv) {
  const bool numbered = argc > 1 && argv[1] != std::string_view(kWithoutListIndexes);
  const int schema = numbered ? std::atoi(argv[1]) : db::kSchemaVersion;
  const auto list_indexes = list_indexes_option(argc, argv, numbered ? 2 : 1);
  if (schema < 2 || schema > db::kSchemaVersion || !list_indexes) {
    std::fprintf(stderr, "usage: review_bench [schema version 2 to %d] [%s]\n", db::kSchemaVersion,
                 kWithoutListIndexes);
    return 2;
  }
  char pattern[] = "/tmp/pavendor-review-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  int status = 0;
  try {
    fmt::print("schema version {}, list indexes {}\n", schema,
               *list_indexes == ListIndexes::Kept ? "kept" : "dropped");
    run(dir, schema, *list_indexes);
    run_growth(dir, schema, *list_indexes);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
