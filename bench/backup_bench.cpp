// Backup export, inspection, import and the database copy of a large account (50,000 words,
// 10,000 notes, 100,000 review rows) through the dispatcher, beside SQLite's own online backup of
// the same database in the same run. The whole account's document is larger than a backup file
// may be, so its export is timed as the refusal it is; every other figure is taken on the account
// cut to the share of its rows whose backup file just fits the reader's limit, beside the online
// backup of that cut database. Prints the median of the runs, the most memory each run added to
// the process (peak resident size above the size at its start), the ratios to the online backup
// and the memory's ratio to the backup file's size. The online backup runs just before each run
// of a figure, and the figure's ratio is the median of the runs' own ratios: on a shared machine
// a slow minute slows both sides of a ratio alike. The two imports (into an empty account, and a
// replace of the account by its own backup) take turns in one loop, each beside its own online
// backup, once on disk and once in memory (tmpfs), so that the disk's share shows apart.
// `--imports` measures the imports alone, and the same rows written by the engine itself.
#include <linux/magic.h>
#include <malloc.h>
#include <sqlite3.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "backup/import.hpp"
#include "commands/mod.hpp"
#include "db/migrations.hpp"
#include "lib.hpp"
#include "state.hpp"
#include "support/big_account.hpp"
#include "text.hpp"

namespace fs = std::filesystem;
using namespace pavendor;
using namespace pavendor::bench;

namespace {

constexpr int kBackupRuns = 5;
constexpr int kImportRuns = 9;
constexpr double kMiB = 1 << 20;
// The reader's limit; the cut account's file is made to fill most of it.
constexpr double kFileLimit = 67'108'864;
constexpr double kFileShare = 0.9;

std::int64_t status_kib(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::strtoll(line.c_str() + field.size(), nullptr, 10);
  }
  return 0;
}

// Hands freed heap back to the system and restarts the peak at the present size, which it
// answers in KiB: what a run adds on top of it is its own.
std::int64_t restart_peak() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  return status_kib("VmRSS:");
}

double peak_above_kib(std::int64_t start_kib) {
  return static_cast<double>(status_kib("VmHWM:") - start_kib);
}

std::pair<bool, std::string> invoke(App& app, const std::string& command, Json args) {
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = done->get_future();
  if (!commands::invoke_handler(app, command, std::move(args), [done](bool ok, std::string json) {
        done->set_value({ok, std::move(json)});
      })) {
    throw std::runtime_error(command + " is not a command");
  }
  return future.get();
}

Json call(App& app, const std::string& command, Json args) {
  auto [ok, json] = invoke(app, command, std::move(args));
  if (!ok) throw std::runtime_error(command + ": " + json);
  return Json::parse(json);
}

// The rejection of a command that must fail.
Json refused(App& app, const std::string& command, Json args) {
  auto [ok, json] = invoke(app, command, std::move(args));
  if (ok) throw std::runtime_error(command + " succeeded where it must refuse");
  return Json::parse(json);
}

void copy_online(const fs::path& from, const fs::path& to) {
  sqlite3* source = nullptr;
  sqlite3* target = nullptr;
  fs::remove(to);
  if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
      sqlite3_open(to.c_str(), &target) != SQLITE_OK) {
    throw std::runtime_error("open for the online backup");
  }
  sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main");
  if (!backup) throw std::runtime_error(sqlite3_errmsg(target));
  while (sqlite3_backup_step(backup, 100) == SQLITE_OK) {
  }
  sqlite3_backup_finish(backup);
  sqlite3_close(target);
  sqlite3_close(source);
}

// The same rows as an import writes, written by the engine alone: one transaction on an empty
// account with the import's settings, each table filled by INSERT ... SELECT from the account
// and its secondary indexes built after. No reading or checking of a document, no row at a time:
// what writing these rows costs the engine itself, the import's floor.
void copy_rows_in_sql(db::Connection& conn, const fs::path& from) {
  check(conn.exec("PRAGMA cache_size = -262144; PRAGMA wal_autocheckpoint = 0; "
                  "PRAGMA synchronous = FULL; PRAGMA foreign_keys = OFF"),
        "settings");
  check(conn.execute("ATTACH ?1 AS source", from.string()), "attach");
  check(conn.exec("BEGIN IMMEDIATE"), "begin");
  std::vector<std::string> indexes;
  {
    auto stmt =
        check(conn.prepare("SELECT name, sql FROM main.sqlite_schema WHERE type = 'index' AND "
                           "sql IS NOT NULL AND sql NOT LIKE 'CREATE UNIQUE%' AND tbl_name IN "
                           "('notes', 'vocabulary', 'vocabulary_tags', "
                           "'vocabulary_group_memberships', 'review_history')"),
              "indexes");
    std::vector<std::string> names;
    while (check(stmt.step(), "indexes")) {
      names.push_back(stmt.column_text(0));
      indexes.push_back(stmt.column_text(1));
    }
    stmt = {};
    for (const auto& name : names) check(conn.exec("DROP INDEX main." + name), "drop");
  }
  for (const char* table :
       {"tags", "vocabulary_folders", "vocabulary_groups", "notes", "vocabulary", "vocabulary_tags",
        "vocabulary_group_memberships", "review_history", "settings"}) {
    check(conn.exec(fmt::format("INSERT OR IGNORE INTO main.{0} SELECT * FROM source.{0}", table)),
          "insert");
  }
  for (const auto& sql : indexes) check(conn.exec(sql), "index");
  check(conn.exec("COMMIT"), "commit");
  check(conn.exec("DETACH source"), "detach");
}

struct Figure {
  double median_ms = 0;
  // MiB added to the process at the peak of the worst run.
  double peak = 0;
  // With a baseline: its median, and the median of each run's ratio to the baseline run before it.
  double baseline_ms = 0;
  double ratio = 0;
};

// `setup` runs before each run, outside its time and its memory; one warm-up run goes first.
// `baseline`, when given, runs after `setup` and just before each run, outside its memory.
Figure measure(
    const std::function<void()>& run, const std::function<void()>& setup = [] {},
    const std::function<void()>& baseline = {}) {
  setup();
  run();
  std::vector<double> samples;
  std::vector<double> baselines;
  double peak = 0;
  for (int i = 0; i < kBackupRuns; ++i) {
    setup();
    if (baseline) {
      const auto began = Clock::now();
      baseline();
      baselines.push_back(ms_since(began));
    }
    const std::int64_t start = restart_peak();
    const auto began = Clock::now();
    run();
    samples.push_back(ms_since(began));
    peak = std::max(peak, peak_above_kib(start) / 1024);
  }
  if (!baseline) return {median(samples), peak};
  return {median(samples), peak, median(baselines), median_ratio(samples, baselines)};
}

void print(const std::string& label, const Figure& figure, double file_bytes) {
  fmt::print(
      "{:<36} {:>8.1f} ms  online backup {:>7.1f} ms  ratio {:>5.2f}x | peak +{:>6.1f} MiB "
      "= {:>4.2f}x the file\n",
      label, figure.median_ms, figure.baseline_ms, figure.ratio, figure.peak,
      figure.peak * kMiB / file_bytes);
  std::fflush(stdout);
}

std::unique_ptr<AppState> state_on(const fs::path& dir, const fs::path& path) {
  auto state = std::make_unique<AppState>();
  state->data_dir = dir;
  state->app_version = "bench";
  **state->db.lock() = check(bench::open(path, db::kSchemaVersion), "open");
  return state;
}

// A copy of the account keeping `percent` of its words and notes, with what refers to them.
void cut_account(const fs::path& from, const fs::path& to, std::int64_t percent) {
  copy_online(from, to);
  auto cut = check(bench::open(to, db::kSchemaVersion), "open");
  check(cut.execute("DELETE FROM vocabulary WHERE rowid % 100 >= ?1", percent), "cut");
  check(cut.execute("DELETE FROM notes WHERE rowid % 100 >= ?1", percent), "cut");
  for (const char* table : {"review_history", "vocabulary_group_memberships", "vocabulary_tags"}) {
    check(cut.exec(fmt::format(
              "DELETE FROM {} WHERE vocabulary_id NOT IN (SELECT id FROM vocabulary)", table)),
          "cut");
  }
  check(cut.exec("VACUUM"), "vacuum");
}

// Closes the app's database, runs `change` on the files, and opens `path` in its place.
void reopen(App& app, const fs::path& path, const std::function<void()>& change) {
  auto db = check(app.state()->db.lock(), "lock");
  // An import's checkpoint may still be reading the files about to be removed.
  backup::await_background_checkpoints();
  db->close();
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(path.string() + suffix);
  change();
  *db = check(bench::open(path, db::kSchemaVersion), "open");
}

struct Storage {
  std::string label;
  fs::path dir;
};

// The times of one import beside the online backup run just before each of them, as the clock
// on the wall has them and as the CPU time of the process: on a busy machine the first grows with
// the wait for a core, the second stays the work done.
struct Series {
  std::vector<double> ms;
  std::vector<double> baseline_ms;
  std::vector<double> cpu_ms;
  std::vector<double> baseline_cpu_ms;
  double peak = 0;

  void print(const std::string& label, double file_bytes) const {
    ::print(label, {median(ms), peak, median(baseline_ms), median_ratio(ms, baseline_ms)},
            file_bytes);
    fmt::print("{:<36} {:>8.1f} ms  online backup {:>7.1f} ms  ratio {:>5.2f}x  (CPU time)\n", "",
               median(cpu_ms), median(baseline_cpu_ms), median_ratio(cpu_ms, baseline_cpu_ms));
  }
};

// Both imports and the online backup of the same database, all three in `storage`: a run of each
// import in turn, each after a backup of its own, so that a slow spell of the machine or of its
// disk falls on both sides of a ratio. The online backup writes its copy with the engine's
// defaults (a rollback journal, synchronised at its commit); the import commits to the
// account's write-ahead log, synchronised at its commit: one wait for the disk on each side.
// Answers the median times of the two imports.
std::pair<double, double> measure_imports(const Storage& storage, const fs::path& backup_file,
                                          const fs::path& source_db, const Json& words,
                                          double file_bytes) {
  const fs::path file = storage.dir / "backup.json";
  const fs::path source = storage.dir / "source.db";
  const fs::path copy = storage.dir / "copy.db";
  const fs::path scratch = storage.dir / "import.db";
  fs::copy_file(backup_file, file, fs::copy_options::overwrite_existing);
  copy_online(source_db, source);
  App app;
  app.manage(state_on(storage.dir, scratch));
  const auto one = [&](Series& series, const std::function<void()>& change, const char* mode) {
    reopen(app, scratch, change);
    auto began = Clock::now();
    double cpu_began = cpu_ms();
    copy_online(source, copy);
    series.baseline_cpu_ms.push_back(cpu_ms() - cpu_began);
    series.baseline_ms.push_back(ms_since(began));
    const std::int64_t start = restart_peak();
    began = Clock::now();
    cpu_began = cpu_ms();
    const Json imported = call(app, "backup_import", {{"path", file.string()}, {"mode", mode}});
    series.cpu_ms.push_back(cpu_ms() - cpu_began);
    series.ms.push_back(ms_since(began));
    series.peak = std::max(series.peak, peak_above_kib(start) / 1024);
    if (imported["vocabularyImported"] != words) {
      throw std::runtime_error("the import left words out: " + imported.dump());
    }
  };
  const auto empty = [&] { fs::remove(scratch); };
  const auto itself = [&] { copy_online(source, scratch); };
  Series warm_up;
  one(warm_up, empty, "merge");
  one(warm_up, itself, "replace");
  Series merge;
  Series replace;
  for (int i = 0; i < kImportRuns; ++i) {
    one(merge, empty, "merge");
    one(replace, itself, "replace");
  }
  merge.print(fmt::format("backup_import into empty, {}", storage.label), file_bytes);
  replace.print(fmt::format("backup_import replace, {}", storage.label), file_bytes);
  app.shutdown();
  return {median(merge.ms), median(replace.ms)};
}

// The whole account: its online backup, the refusal of its export, and its database copy.
void measure_whole(App& app, const fs::path& dir, const fs::path& path, const fs::path& file) {
  const fs::path copy = dir / "copy.db";
  const auto whole_backup = [&] { copy_online(path, copy); };
  const Figure whole_baseline = measure(whole_backup);
  fmt::print("whole account: database {:.1f} MiB; online backup {:.1f} ms, peak +{:.1f} MiB\n",
             static_cast<double>(fs::file_size(path)) / kMiB, whole_baseline.median_ms,
             whole_baseline.peak);

  Json refusal;
  const Figure refused_figure = measure(
      [&] {
        refusal = refused(app, "backup_export", {{"path", file.string()}});
      },
      [] {}, whole_backup);
  if (fs::exists(file)) throw std::runtime_error("a refused export wrote its file");
  fmt::print("whole account export refused with: {}\n", refusal["message"].get<std::string>());
  print("backup_export (refused)", refused_figure, kFileLimit);
  const Figure copy_figure = measure(
      [&] {
        call(app, "backup_database_copy", {{"path", (dir / "database-copy.db").string()}});
      },
      [] {}, whole_backup);
  print("backup_database_copy", copy_figure, kFileLimit);
}

void run(const fs::path& dir, const std::vector<Storage>& storages, bool imports_only) {
  const fs::path path = dir / "pavendor.db";
  {
    const auto start = Clock::now();
    auto conn = check(bench::open(path, db::kSchemaVersion), "open");
    generate(conn, now_ms());
    fmt::print("generated {} words, {} notes, {} review rows in {:.1f} s\n", kWords, kNotes,
               kReviews, ms_since(start) / 1000);
  }
  App app;
  app.manage(state_on(dir, path));
  const fs::path file = dir / "backup.json";
  if (!imports_only) measure_whole(app, dir, path, file);

  // The share of the rows whose file fills most of the limit, from the file of a tenth of them.
  const fs::path cut_path = dir / "cut.db";
  cut_account(path, cut_path, 10);
  App cut_app;
  cut_app.manage(state_on(dir, cut_path));
  const auto tenth = call(cut_app, "backup_export", {{"path", file.string()}})["bytes"];
  auto percent = static_cast<std::int64_t>(10 * kFileShare * kFileLimit /
                                           static_cast<double>(tenth.get<std::uint64_t>()));
  Json exported;
  for (;; --percent) {
    reopen(cut_app, cut_path, [&] { cut_account(path, cut_path, percent); });
    auto [ok, json] = invoke(cut_app, "backup_export", {{"path", file.string()}});
    if (ok) {
      exported = Json::parse(json);
      break;
    }
  }
  const auto file_bytes = static_cast<double>(exported["bytes"].get<std::uint64_t>());
  const fs::path cut_copy = dir / "cut-copy.db";
  const fs::path cut_source = dir / "cut-source.db";
  copy_online(cut_path, cut_source);
  const auto backup = [&] { copy_online(cut_path, cut_copy); };
  const Figure baseline = measure(backup);
  fmt::print(
      "cut account ({}% of the rows): database {:.1f} MiB, backup file {:.1f} MiB, {} words, {} "
      "notes; online backup {:.1f} ms, peak +{:.1f} MiB\n",
      percent, static_cast<double>(fs::file_size(cut_path)) / kMiB, file_bytes / kMiB,
      exported["vocabulary"].get<int>(), exported["notes"].get<int>(), baseline.median_ms,
      baseline.peak);

  if (!imports_only) {
    const Figure export_figure = measure(
        [&] {
          call(cut_app, "backup_export", {{"path", file.string()}});
        },
        [] {}, backup);
    print("backup_export", export_figure, file_bytes);
    const Figure inspect_figure = measure(
        [&] {
          call(cut_app, "backup_inspect", {{"path", file.string()}});
        },
        [] {}, backup);
    print("backup_inspect", inspect_figure, file_bytes);
  }
  std::vector<std::pair<double, double>> imports;
  for (const Storage& storage : storages) {
    imports.push_back(
        measure_imports(storage, file, cut_source, exported["vocabulary"], file_bytes));
  }
  // The engine's floor is written where the first imports were, beside the database.
  const fs::path rows = dir / "rows.db";
  std::optional<db::Connection> rows_conn;
  const Figure rows_figure = measure([&] { copy_rows_in_sql(*rows_conn, cut_path); },
                                     [&] {
                                       rows_conn.reset();
                                       for (const char* suffix : {"", "-wal", "-shm"}) {
                                         fs::remove(rows.string() + suffix);
                                       }
                                       rows_conn =
                                           check(bench::open(rows, db::kSchemaVersion), "open");
                                     },
                                     backup);
  print("rows by INSERT ... SELECT", rows_figure, file_bytes);
  fmt::print(
      "backup_import ({}) against the same rows by INSERT ... SELECT: into empty {:.2f}x, "
      "replace {:.2f}x\n",
      storages.front().label, imports.front().first / rows_figure.median_ms,
      imports.front().second / rows_figure.median_ms);
  cut_app.shutdown();
  app.shutdown();
}

// Where the imports are measured: the benchmark's folder, and a folder in memory beside it unless
// that folder is already in memory, so that what the disk adds shows apart.
std::vector<Storage> storages(const fs::path& dir, std::optional<fs::path> memory) {
  struct statfs info {};
  const bool in_memory = statfs(dir.c_str(), &info) == 0 && info.f_type == TMPFS_MAGIC;
  std::vector<Storage> out{{in_memory ? "memory" : "disk", dir / "imports"}};
  fs::create_directories(out.front().dir);
  if (memory && !in_memory) out.push_back({"memory", *memory});
  return out;
}

}  // namespace

// `--imports` measures the imports alone, with what they need.
int main(int argc, char** argv) {
  const bool imports_only = argc == 2 && std::string_view(argv[1]) == "--imports";
  if (argc > 1 && !imports_only) {
    std::fprintf(stderr, "usage: backup_bench [--imports]\n");
    return 2;
  }
  char pattern[] = "/tmp/pavendor-backup-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  char memory_pattern[] = "/dev/shm/pavendor-backup-bench-XXXXXX";
  std::optional<fs::path> memory;
  if (fs::is_directory("/dev/shm") && mkdtemp(memory_pattern)) memory = memory_pattern;
  const fs::path dir = pattern;
  int status = 0;
  try {
    run(dir, storages(dir, memory), imports_only);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (memory) fs::remove_all(*memory, ec);
  return status;
}
