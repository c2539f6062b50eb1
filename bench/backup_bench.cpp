// Backup export and inspection of a large account (50,000 words, 10,000 notes, 100,000 review
// rows) through the dispatcher, beside SQLite's own online backup copying the same database in
// the same run. Prints the median of the runs, the peak resident memory of each, and the ratios.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backup/format.hpp"
#include "backup/reader.hpp"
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

// The account database every figure is taken on; one call, so the shared generator can take its
// place wholesale.
void make_account(const fs::path& path, std::int64_t now) {
  auto conn = check(bench::open(path, db::kSchemaVersion), "open");
  generate(conn, now);
}

// Peak resident memory since the last reset, in MiB.
double peak_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}

void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

Json call(App& app, const std::string& command, Json args) {
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = done->get_future();
  if (!commands::invoke_handler(app, command, std::move(args), [done](bool ok, std::string json) {
        done->set_value({ok, std::move(json)});
      })) {
    throw std::runtime_error(command + " is not a command");
  }
  auto [ok, json] = future.get();
  if (!ok) throw std::runtime_error(command + ": " + json);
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

struct Figure {
  double median_ms = 0;
  double peak = 0;
};

Figure measure(const std::function<void()>& run) {
  run();  // warm-up
  std::vector<double> samples;
  double peak = 0;
  for (int i = 0; i < kBackupRuns; ++i) {
    reset_peak();
    const auto start = Clock::now();
    run();
    samples.push_back(ms_since(start));
    peak = std::max(peak, peak_mib());
  }
  return {median(samples), peak};
}

void print(const std::string& label, const Figure& figure, const Figure& baseline) {
  fmt::print("{:<28} {:>9.1f} ms  peak {:>7.1f} MiB   online backup {:>8.1f} ms  ratio {:>5.2f}\n",
             label, figure.median_ms, figure.peak, baseline.median_ms,
             figure.median_ms / baseline.median_ms);
}

void run(const fs::path& dir) {
  const fs::path path = dir / "pavendor.db";
  {
    const auto start = Clock::now();
    make_account(path, now_ms());
    fmt::print("generated {} words, {} notes, {} review rows in {:.1f} s\n", kWords, kNotes,
               kReviews, ms_since(start) / 1000);
  }
  App app;
  auto state = std::make_unique<AppState>();
  state->data_dir = dir;
  state->app_version = "bench";
  **state->db.lock() = check(bench::open(path, db::kSchemaVersion), "open");
  app.manage(std::move(state));

  const fs::path file = dir / "backup.json";
  const fs::path copy = dir / "copy.db";
  Json exported;
  const Figure baseline = measure([&] { copy_online(path, copy); });
  const Figure export_figure = measure([&] {
    exported = call(app, "backup_export", {{"path", file.string()}});
  });
  const auto bytes = exported["bytes"].get<std::uint64_t>();
  // An account this large can outgrow what a backup file may hold; the reader is then timed on
  // the same bytes directly, past the size check.
  const bool over_limit = bytes > backup::kMaxBackupFileBytes;
  const Figure inspect_figure = measure([&] {
    if (!over_limit) {
      call(app, "backup_inspect", {{"path", file.string()}});
      return;
    }
    std::ifstream in(file, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    check(backup::parse_backup(text), "parse");
  });
  fmt::print(
      "backup file {:.1f} MiB, {} words, {} notes; database {:.1f} MiB; baseline peak "
      "{:.1f} MiB\n",
      static_cast<double>(bytes) / (1 << 20), exported["vocabulary"].get<int>(),
      exported["notes"].get<int>(), static_cast<double>(fs::file_size(path)) / (1 << 20),
      baseline.peak);
  print("backup_export", export_figure, baseline);
  print(over_limit ? "read + parse (over 64 MiB)" : "backup_inspect", inspect_figure, baseline);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/pavendor-backup-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  int status = 0;
  try {
    run(dir);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    status = 1;
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
