// Backup export, inspection and the database copy of a large account (50,000 words, 10,000
// notes, 100,000 review rows) through the dispatcher, beside SQLite's own online backup copying the
// same database in the same run. Prints the median of the runs, the peak resident memory of each,
// and the ratios.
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
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "backup/export.hpp"
#include "backup/format.hpp"
#include "backup/import.hpp"
#include "backup/reader.hpp"
#include "backup/writer.hpp"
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

// Like `measure`, with `setup` run before each timed run and left out of its time.
Figure measure_after(const std::function<void()>& setup, const std::function<void()>& run) {
  setup();
  run();  // warm-up
  std::vector<double> samples;
  double peak = 0;
  for (int i = 0; i < kBackupRuns; ++i) {
    setup();
    reset_peak();
    const auto start = Clock::now();
    run();
    samples.push_back(ms_since(start));
    peak = std::max(peak, peak_mib());
  }
  return {median(samples), peak};
}

// Closes `conn` and opens a new, empty account database at `path` in its place.
void empty_account(db::Connection& conn, const fs::path& path) {
  conn.close();
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
  conn = check(bench::open(path, db::kSchemaVersion), "open");
}

// The first words of the document with what refers to them, cut down until its file fits the
// reader's limit.
backup::BackupFile fitting_part(const backup::BackupFile& whole, std::string& text) {
  std::size_t words = whole.vocabulary.size();
  for (;;) {
    backup::BackupFile part = whole;
    const double share = static_cast<double>(words) / static_cast<double>(whole.vocabulary.size());
    part.vocabulary.resize(words);
    part.notes.resize(static_cast<std::size_t>(share * static_cast<double>(whole.notes.size())));
    std::unordered_set<std::string> kept;
    for (const auto& item : part.vocabulary) kept.insert(item.id);
    std::erase_if(part.review_history,
                  [&](const auto& entry) { return !kept.contains(entry.vocabulary_id); });
    std::erase_if(part.group_memberships,
                  [&](const auto& membership) { return !kept.contains(membership.vocabulary_id); });
    text = backup::write_backup(part);
    if (text.size() <= backup::kMaxBackupFileBytes) return part;
    words = words * backup::kMaxBackupFileBytes / text.size() * 98 / 100;
  }
}

// Import of the whole account into an empty database and in place of itself, straight into the
// store (its file would be over the reader's limit), then through the dispatcher on the largest
// part of it that a backup file may hold.
void run_import(App& app, const fs::path& dir, const fs::path& path, const Figure& baseline) {
  backup::BackupFile whole;
  {
    auto db = check(app.state()->db.lock(), "lock");
    whole = check(backup::collect_backup(*db, "bench", now_ms()), "collect");
  }
  std::string text = backup::write_backup(whole);
  const std::size_t whole_bytes = text.size();
  const Figure parse_figure = measure([&] { check(backup::parse_backup(text), "parse"); });

  const fs::path scratch = dir / "import.db";
  db::Connection target;
  const auto import_into = [&](backup::BackupImportMode mode) {
    const auto result = check(backup::import_backup(target, whole, mode), "import");
    if (result.vocabulary_imported != whole.vocabulary.size() ||
        result.review_entries_imported != whole.review_history.size()) {
      throw std::runtime_error("the import left records out");
    }
  };
  const Figure empty_figure = measure_after([&] { empty_account(target, scratch); },
                                            [&] { import_into(backup::BackupImportMode::Merge); });
  const Figure replace_figure = measure_after(
      [&] {
        target.close();
        copy_online(path, scratch);
        target = check(bench::open(scratch, db::kSchemaVersion), "open");
      },
      [&] { import_into(backup::BackupImportMode::Replace); });
  target.close();

  const backup::BackupFile part = fitting_part(whole, text);
  const fs::path file = dir / "part.json";
  std::ofstream(file, std::ios::binary) << text;
  const Figure command_figure =
      measure_after([&] { empty_account(**app.state()->db.lock(), scratch); },
                    [&] {
                      call(app, "backup_import", {{"path", file.string()}, {"mode", "merge"}});
                    });

  fmt::print("import: whole document {:.1f} MiB in memory, {} words, {} notes, {} review rows\n",
             static_cast<double>(whole_bytes) / (1 << 20), whole.vocabulary.size(),
             whole.notes.size(), whole.review_history.size());
  print("parse whole document", parse_figure, baseline);
  print("import_backup into empty", empty_figure, baseline);
  print("import_backup replace full", replace_figure, baseline);
  fmt::print("backup_import file {:.1f} MiB: {} words, {} notes, {} review rows, {} memberships\n",
             static_cast<double>(text.size()) / (1 << 20), part.vocabulary.size(),
             part.notes.size(), part.review_history.size(), part.group_memberships.size());
  print("backup_import (file)", command_figure, baseline);
}

// The rejection of a command that must fail.
Json refused(App& app, const std::string& command, Json args) {
  auto done = std::make_shared<std::promise<std::pair<bool, std::string>>>();
  auto future = done->get_future();
  commands::invoke_handler(app, command, std::move(args), [done](bool ok, std::string json) {
    done->set_value({ok, std::move(json)});
  });
  auto [ok, json] = future.get();
  if (ok) throw std::runtime_error(command + " succeeded where it must refuse");
  return Json::parse(json);
}

std::string read_whole(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Export and inspection. The whole account's document is larger than a backup file may be, so
// `backup_export` refuses it before writing; its work (the reads under the lock, then the text)
// is timed without the limit, and its text read back and parsed. The commands themselves run on
// the same database cut to the share of its rows whose document fits, beside the online backup
// of that database.
void run_export(App& app, const fs::path& dir, const fs::path& path, const Figure& baseline) {
  const fs::path file = dir / "backup.json";
  Json refusal;
  const Figure refused_figure = measure([&] {
    refusal = refused(app, "backup_export", {{"path", file.string()}});
  });
  if (fs::exists(file)) throw std::runtime_error("a refused export wrote its file");

  const auto collect = [&] {
    auto db = check(app.state()->db.lock(), "lock");
    return check(backup::collect_backup(*db, "bench", now_ms()), "collect");
  };
  std::size_t whole_bytes = 0;
  std::size_t words = 0;
  const Figure whole_figure = measure([&] {
    const backup::BackupFile document = collect();
    words = document.vocabulary.size();
    whole_bytes = backup::write_backup(document).size();
  });
  const fs::path whole_file = dir / "whole.json";
  std::ofstream(whole_file, std::ios::binary) << backup::write_backup(collect());
  const Figure parse_figure =
      measure([&] { check(backup::parse_backup(read_whole(whole_file)), "parse"); });
  fs::remove(whole_file);

  const auto keep_percent = static_cast<std::int64_t>(
      90.0 * static_cast<double>(backup::kMaxBackupFileBytes) / static_cast<double>(whole_bytes));
  const fs::path cut_path = dir / "cut.db";
  copy_online(path, cut_path);
  {
    auto cut = check(bench::open(cut_path, db::kSchemaVersion), "open");
    check(cut.execute("DELETE FROM vocabulary WHERE rowid % 100 >= ?1", keep_percent), "cut");
    check(cut.execute("DELETE FROM notes WHERE rowid % 100 >= ?1", keep_percent), "cut");
    for (const char* table :
         {"review_history", "vocabulary_group_memberships", "vocabulary_tags"}) {
      check(cut.exec(fmt::format(
                "DELETE FROM {} WHERE vocabulary_id NOT IN (SELECT id FROM vocabulary)", table)),
            "cut");
    }
    check(cut.exec("VACUUM"), "vacuum");
  }
  App cut_app;
  auto state = std::make_unique<AppState>();
  state->data_dir = dir;
  state->app_version = "bench";
  **state->db.lock() = check(bench::open(cut_path, db::kSchemaVersion), "open");
  cut_app.manage(std::move(state));
  const Figure cut_baseline = measure([&] { copy_online(cut_path, dir / "cut-copy.db"); });
  Json exported;
  const Figure export_figure = measure([&] {
    exported = call(cut_app, "backup_export", {{"path", file.string()}});
  });
  const Figure inspect_figure = measure([&] {
    call(cut_app, "backup_inspect", {{"path", file.string()}});
  });

  fmt::print("whole account: document {:.1f} MiB, {} words; refused with {}\n",
             static_cast<double>(whole_bytes) / (1 << 20), words,
             refusal["message"].get<std::string>());
  print("backup_export (refused)", refused_figure, baseline);
  print("export work, no limit", whole_figure, baseline);
  print("read + parse whole document", parse_figure, baseline);
  fmt::print(
      "cut account ({}% of the rows): database {:.1f} MiB, backup file {:.1f} MiB, {} words, {} "
      "notes; online backup peak {:.1f} MiB\n",
      keep_percent, static_cast<double>(fs::file_size(cut_path)) / (1 << 20),
      static_cast<double>(exported["bytes"].get<std::uint64_t>()) / (1 << 20),
      exported["vocabulary"].get<int>(), exported["notes"].get<int>(), cut_baseline.peak);
  print("backup_export", export_figure, cut_baseline);
  print("backup_inspect", inspect_figure, cut_baseline);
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

  const fs::path copy = dir / "copy.db";
  const Figure baseline = measure([&] { copy_online(path, copy); });
  fmt::print("database {:.1f} MiB; online backup peak {:.1f} MiB\n",
             static_cast<double>(fs::file_size(path)) / (1 << 20), baseline.peak);
  run_export(app, dir, path, baseline);
  // The copy command on top of the same online backup: the AI key deleted, then compaction.
  const fs::path database_copy = dir / "database-copy.db";
  const Figure copy_figure = measure([&] {
    call(app, "backup_database_copy", {{"path", database_copy.string()}});
  });
  print("backup_database_copy", copy_figure, baseline);
  run_import(app, dir, path, baseline);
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
