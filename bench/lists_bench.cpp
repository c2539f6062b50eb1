// Builds an account database of 50,000 words, 10,000 notes, 100,000 review rows and 200 groups
// (in 20 folders), then times the list, search, review plan and statistics commands through the
// dispatcher.
// Beside each, in the same run and on the same file, a second connection runs the bare SQLite
// statements that return the same rows, prepared once and stepped to the end. Prints the median
// of each and the median of their ratio run by run, in wall-clock and in process CPU time.
//
//   lists_bench [--without-list-indexes]   (the second measures the schema without the indexes
//                                           that only speed lists up)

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
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "commands/mod.hpp"
#include "db/database.hpp"
#include "db/migrations.hpp"
#include "db/vocabulary.hpp"
#include "lib.hpp"
#include "state.hpp"
#include "support/big_account.hpp"
#include "text.hpp"

namespace fs = std::filesystem;
using namespace pavendor;
using namespace pavendor::bench;

namespace {

// Writes `count` dates as a quoted, comma-separated list for an SQL IN clause. The dates start at
// 2024-01-01 and have to be the same ones that the statistics commands are sent further down, or
// the two sides would read different rows.
std::string day_list(int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    // Months are taken as 28 days long so that each date is valid: i = 27 gives '2024-01-28' and i
    // = 28 gives '2024-02-01'. After 336 dates the list starts again from January.
    out += fmt::format("{}'{:04}-{:02}-{:02}'", i ? ", " : "", 2024, 1 + (i / 28) % 12, 1 + i % 28);
  }
  return out;
}

// Fills the database through a connection of its own, then opens it twice more: once for the app
// and once for the bare statements. The runner then takes one command at a time together with the
// SQL that returns the same rows. A change to a command's query, default order or default limit
// has to be repeated in its SQL here, or the ratio compares different work.
void run(const fs::path& dir, ListIndexes list_indexes) {
  const std::int64_t now = now_ms();
  const fs::path path = dir / "pavendor.db";
  {
    // This connection lives only in this block, so it is closed before the app opens the file.
    auto conn = check(open(path, db::kSchemaVersion, list_indexes), "open");
    const auto start = Clock::now();
    generate(conn, now);
    fmt::print("generated {} words, {} notes, {} review rows, {} groups in {:.1f} s\n", kWords,
               kNotes, kReviews, kGroups, ms_since(start) / 1000);
  }

  App app;
  auto state = std::make_unique<AppState>();
  state->data_dir = dir;
  **state->db.lock() = check(open(path, db::kSchemaVersion, list_indexes), "open");
  app.manage(std::move(state));
  // Opened with the same `list_indexes` as the app's connection, so that both sides work on the
  // same schema.
  auto bare = check(open(path, db::kSchemaVersion, list_indexes), "open bare");
  Runner runner(app, bare);

  // The start of a 30-day window that ends at `now`. One `now` serves the generated rows and the
  // bare queries alike, so that what counts as due does not shift between measurements.
  const std::int64_t since = now - 30 * kDayMs;
  // The order matters: these values are bound by position to the placeholders of the study-ready
  // condition, `now` first.
  const std::vector<Param> ready = {now, since};
  const std::string ready_where = " WHERE " + std::string(db::kStudyReadyCondition);
  const std::string pattern = like_pattern("morning river");
  std::string text_where = " WHERE (";
  std::vector<Param> text_params;
  // Each column adds a plain `?`, which takes a parameter of its own, so the same pattern is
  // pushed six times. The still empty parameter list also marks the first column, which gets no OR
  // before it.
  for (const char* column : {"v.word", "v.translation", "v.definition", "v.example",
                             "v.context_sentence", "v.personal_note"}) {
    if (!text_params.empty()) text_where += " OR ";
    text_where += fmt::format("{} LIKE ? ESCAPE '\\'", column);
    text_params.emplace_back(pattern);
  }
  text_where += ")";

  // Each sort name of the command beside the ORDER BY it stands for. Ending on the id makes each
  // order total, so that rows with equal keys cannot change places at the edge of a page. COALESCE
  // gives words without a due date the largest 64-bit value and so puts them last. Later calls use
  // entries 0 and 1 by position, so new orders belong at the end.
  const struct {
    const char* sort;
    const char* order;
  } orders[] = {
      {"recentlyAdded", "v.created_at DESC, v.id ASC"},
      {"alphabetical", "v.word COLLATE NOCASE ASC, v.id ASC"},
      {"recentlyUpdated", "v.updated_at DESC, v.id ASC"},
      {"dueSoonest", "COALESCE(v.due_at, 9223372036854775807) ASC, v.created_at DESC, v.id ASC"},
  };
  // The filter names no limit, so the command applies its default. The 500 given to the bare query
  // has to equal that default.
  for (const auto& o : orders) {
    runner.measure(fmt::format("vocabulary_page {} (500)", o.sort), "vocabulary_page",
                   {{"filter", {{"sort", o.sort}}}}, bare_vocabulary_page("", {}, o.order, 500));
  }
  // The same orders with a smaller page show how much of the cost grows with the rows returned and
  // how much is spent finding them.
  for (const auto& o : orders) {
    runner.measure(fmt::format("vocabulary_page {} (100)", o.sort), "vocabulary_page",
                   {{"filter", {{"sort", o.sort}, {"limit", 100}}}},
                   bare_vocabulary_page("", {}, o.order, 100));
  }
  runner.measure("vocabulary_list recentlyAdded (500)", "vocabulary_list", Json::object(),
                 bare_vocabulary_page("", {}, orders[0].order, 500, false));
  runner.measure("vocabulary_list alphabetical (2000)", "vocabulary_list",
                 {{"filter", {{"sort", "alphabetical"}, {"limit", 2000}}}},
                 bare_vocabulary_page("", {}, orders[1].order, 2000, false));
  // The filter names no sort here, so the bare query uses the recentlyAdded order, which has to be
  // the command's default. The study-ready page below relies on the same.
  runner.measure("vocabulary_page text query (100)", "vocabulary_page",
                 {{"filter", {{"query", "morning river"}, {"limit", 100}}}},
                 bare_vocabulary_page(text_where, text_params, orders[0].order, 100));
  runner.measure("vocabulary_page study-ready (100)", "vocabulary_page",
                 {{"filter", {{"studyReady", true}, {"limit", 100}}}},
                 bare_vocabulary_page(ready_where, ready, orders[0].order, 100));

  const std::string note_columns =
      "SELECT id, title, content_text, word_count, is_favorite, is_listening, created_at, "
      "updated_at FROM notes";
  runner.measure(
      "notes_list (500)", "notes_list", Json::object(),
      {{note_columns + " ORDER BY updated_at DESC, created_at DESC, id DESC LIMIT 500"}});
  // The CASE sorts titles that are empty or only spaces after all others, since they would
  // otherwise come first. The order rests on an expression, not on the bare column.
  runner.measure("notes_list title (5000)", "notes_list",
                 {{"query", {{"sort", "title"}, {"limit", 5000}}}},
                 {{note_columns +
                   " ORDER BY CASE WHEN TRIM(title) = '' THEN 1 ELSE 0 END, title COLLATE NOCASE "
                   "ASC, id ASC LIMIT 5000"}});
  // Here `?1` is numbered and used twice, so a single pattern serves both columns, unlike the
  // plain placeholders of the vocabulary text query.
  runner.measure(
      "notes_list favourites \"river\" (500)", "notes_list",
      {{"query", {{"query", "river"}, {"favoritesOnly", true}}}},
      {{note_columns +
            " WHERE (title LIKE ?1 ESCAPE '\\' OR content_text LIKE ?1 ESCAPE '\\') "
            "AND is_favorite = 1 ORDER BY updated_at DESC, created_at DESC, id DESC LIMIT 500",
        {like_pattern("river")}}});

  // The same word with limits of 6 and 30 shows what the limit alone changes. The other word shows
  // the effect of a different set of matches.
  const struct {
    const char* query;
    std::int64_t limit;
  } searches[] = {{"river", 6}, {"kestrel", 6}, {"kestrel", 30}};
  for (const auto& s : searches) {
    const std::string p = like_pattern(s.query);
    // The note and word statements ask for one row above the limit, 7 for a limit of 6, while the
    // tag statement stops at a fixed 12. A word's rank is the first column that matches: a hit in
    // both translation and example gives 1, and a hit in the personal note alone falls through to
    // 4.
    runner.measure(fmt::format("search_global \"{}\" (limit {})", s.query, s.limit),
                   "search_global", {{"query", s.query}, {"limit", s.limit}},
                   {
                       {"SELECT id, title, content_text, is_listening, updated_at, (title LIKE "
                        "?1 ESCAPE '\\') AS in_title FROM notes WHERE title LIKE ?1 ESCAPE '\\' "
                        "OR content_text LIKE ?1 ESCAPE '\\' ORDER BY in_title DESC, updated_at "
                        "DESC LIMIT ?2",
                        {p, s.limit + 1}},
                       {"SELECT v.id, v.word, v.translation, v.definition, v.example, "
                        "v.personal_note, CASE WHEN v.word LIKE ?1 ESCAPE '\\' THEN 0 WHEN "
                        "v.translation LIKE ?1 ESCAPE '\\' THEN 1 WHEN v.definition LIKE ?1 "
                        "ESCAPE '\\' THEN 2 WHEN v.example LIKE ?1 ESCAPE '\\' THEN 3 ELSE 4 END "
                        "AS rank FROM vocabulary v WHERE v.word LIKE ?1 ESCAPE '\\' OR "
                        "v.translation LIKE ?1 ESCAPE '\\' OR v.definition LIKE ?1 ESCAPE '\\' OR "
                        "v.example LIKE ?1 ESCAPE '\\' OR v.personal_note LIKE ?1 ESCAPE '\\' "
                        "ORDER BY rank ASC, v.word COLLATE NOCASE ASC LIMIT ?2",
                        {p, s.limit + 1}},
                       {"SELECT t.id, t.name, t.color, t.is_system, t.created_at, "
                        "COUNT(vt.vocabulary_id) AS usage_count FROM tags t LEFT JOIN "
                        "vocabulary_tags vt ON vt.tag_id = t.id WHERE t.name LIKE ?1 ESCAPE '\\' "
                        "GROUP BY t.id ORDER BY usage_count DESC, t.name COLLATE NOCASE ASC "
                        "LIMIT 12",
                        {p}},
                   });
  }

  // These have to be the days that day_list(7) writes, 2024-01-01 to 2024-01-07.
  Json week = Json::array();
  for (int i = 0; i < 7; ++i) week.push_back(fmt::format("2024-01-{:02}", 1 + i));
  // One command answers all of these at once, so its baseline is a whole list of statements. The
  // study-ready count is the only one here that takes parameters.
  std::vector<Bare> dashboard = {
      {"SELECT COALESCE(SUM(word_count), 0), COALESCE(SUM(char_count), 0) FROM notes"},
      {"SELECT day, words_written FROM writing_stats WHERE day IN (" + day_list(7) + ")"},
      {"SELECT COUNT(*) FROM notes"},
      {"SELECT COUNT(*) FROM vocabulary"},
      {"SELECT status, COUNT(*) FROM vocabulary GROUP BY status"},
      {"SELECT COUNT(*) FROM vocabulary WHERE is_favorite = 1"},
      {"SELECT COUNT(*) FROM vocabulary v" + ready_where, ready},
      {"SELECT id, title, content_text, word_count, is_favorite, is_listening, created_at, "
       "updated_at FROM notes ORDER BY updated_at DESC LIMIT 6"},
      {"SELECT word FROM lookup_history GROUP BY word COLLATE NOCASE ORDER BY MAX(looked_up_at) "
       "DESC, MAX(id) DESC LIMIT 10"},
  };
  // The helper's statements for the eight newest words complete the baseline. Its count is left
  // out because the list above already counts the vocabulary, and counting twice would flatter the
  // command's ratio.
  for (auto& b : bare_vocabulary_page("", {}, orders[0].order, 8)) {
    if (!b.sql.starts_with("SELECT COUNT")) dashboard.push_back(std::move(b));
  }
  runner.measure("stats_dashboard", "stats_dashboard", {{"days", week}}, dashboard);

  Json fourteen = Json::array();
  for (int i = 0; i < 14; ++i) fourteen.push_back(fmt::format("2024-01-{:02}", 1 + i));
  runner.measure(
      "stats_daily (14 days)", "stats_daily", {{"days", fourteen}},
      {{"SELECT day, words_written FROM writing_stats WHERE day IN (" + day_list(14) + ")"}});
  // What any command costs beyond its own work: the hand-off to a worker thread and back.
  runner.measure("stats_daily (no days)", "stats_daily", {{"days", Json::array()}}, {});

  // The left joins keep groups without words. For these COUNT skips the NULL and gives 0, and the
  // `v.id IS NOT NULL` tests keep the empty row out of the sums. MIN with several arguments
  // compares within one row, so evidence of 80, 60 and 40 counts as below 45. The last sum asks
  // for all three at 70 or more as well as the status and the interval.
  runner.measure(
      "groups_list", "groups_list", Json::object(),
      {{"SELECT g.id, g.name, g.folder_id, g.created_at, g.updated_at, COUNT(m.vocabulary_id), "
        "COALESCE(SUM(CASE WHEN v.id IS NOT NULL AND " +
            std::string(db::kStudyReadyCondition) +
            " THEN 1 ELSE 0 END), 0), COALESCE(SUM(CASE WHEN v.id IS NOT NULL AND "
            "MIN(v.recognition_evidence, v.recall_evidence, v.production_evidence) < 45 THEN 1 "
            "ELSE 0 END), 0), COALESCE(SUM(CASE WHEN v.status = 'learned' AND "
            "v.recognition_evidence >= 70 AND v.recall_evidence >= 70 AND v.production_evidence "
            ">= 70 AND v.review_interval_days >= 21 THEN 1 ELSE 0 END), 0) FROM "
            "vocabulary_groups g LEFT JOIN vocabulary_group_memberships m ON m.group_id = g.id "
            "LEFT JOIN vocabulary v ON v.id = m.vocabulary_id GROUP BY g.id ORDER BY g.updated_at "
            "DESC, g.name COLLATE NOCASE ASC",
        ready}});

  // COUNT on the joined column and not on `*` gives an unused tag 0, where `*` would count its one
  // empty row as 1.
  runner.measure("tags_list", "tags_list", Json::object(),
                 {{"SELECT t.id, t.name, t.color, t.is_system, t.created_at, "
                   "COUNT(vt.vocabulary_id) AS usage_count FROM tags t LEFT JOIN vocabulary_tags "
                   "vt ON vt.tag_id = t.id GROUP BY t.id ORDER BY t.is_system DESC, t.name COLLATE "
                   "NOCASE ASC"}});

  // The largest deck, and a plan over the whole vocabulary in each mode.
  const std::string deck = largest_deck(bare);
  // Both modes are set against the same bare plan, so a difference between their ratios comes from
  // the command's side.
  for (const char* mode : {"scheduled", "practice"}) {
    runner.measure(fmt::format("review_session all ({})", mode), "review_session",
                   {{"options", {{"mode", mode}}}}, bare_review_plan("", {}, now));
  }
  // The deck's id fills `?1` of the condition, while `now` is handed over separately for the rest
  // of the plan.
  runner.measure(
      "review_session deck (practice)", "review_session",
      {{"options", {{"mode", "practice"}, {"scope", {{"kind", "group"}, {"groupId", deck}}}}}},
      bare_review_plan(" WHERE v.id IN (SELECT vocabulary_id FROM vocabulary_group_memberships "
                       "WHERE group_id = ?1)",
                       {deck}, now));

  // DISTINCT counts a word once per folder, however many of its groups hold it: groups of 5 and 4
  // words that share 2 give 7.
  runner.measure(
      "folders_list", "folders_list", Json::object(),
      {{"SELECT f.id, f.name, f.created_at, f.updated_at, (SELECT COUNT(*) FROM "
        "vocabulary_groups g WHERE g.folder_id = f.id), (SELECT COUNT(DISTINCT m.vocabulary_id) "
        "FROM vocabulary_groups g JOIN vocabulary_group_memberships m ON m.group_id = g.id WHERE "
        "g.folder_id = f.id) FROM vocabulary_folders f ORDER BY f.updated_at DESC, f.name COLLATE "
        "NOCASE ASC"}});
  app.shutdown();
}

}  // namespace

// Exit code 2 stands for a wrong argument, and 1 for a missing temporary folder or a failed run.
int main(int argc, char** argv) {
  const auto list_indexes = list_indexes_option(argc, argv, 1);
  if (!list_indexes) {
    std::fprintf(stderr, "usage: lists_bench [%s]\n", kWithoutListIndexes);
    return 2;
  }
  char pattern[] = "/tmp/pavendor-lists-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  int status = 0;
  // The exception is caught here so that the folder is removed after a failure too. By then the
  // connections opened in `run` have been closed by leaving it.
  try {
    fmt::print("list indexes {}\n", *list_indexes == ListIndexes::Kept ? "kept" : "dropped");
    run(dir, *list_indexes);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    status = 1;
  }
  std::error_code ec;
  // With an error code remove_all reports a failure instead of throwing, so trouble in the
  // clean-up does not change the exit status of the run.
  fs::remove_all(dir, ec);
  return status;
}
