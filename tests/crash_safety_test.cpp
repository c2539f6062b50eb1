// The real program in browser mode, killed with SIGKILL at a random moment of a write. The
// database it leaves behind must open sound and hold either the state from before the write or
// the state after it, never a part of each. Run alone with `ctest -L crash_safety`.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "db/sqlite.hpp"
#include "support/served_program.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;
using pavendor::testing::ServedProgram;
using pavendor::testing::TempDir;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 30;
constexpr int kAtOnce = 3;

// Every table a note save or a restore writes.
constexpr const char* kTables[] = {
    "notes",           "writing_stats",      "vocabulary",        "tags",
    "vocabulary_tags", "vocabulary_folders", "vocabulary_groups", "vocabulary_group_memberships",
    "review_history",  "settings",
};

fs::path database_of(const fs::path& home) {
  return home / "data" / "app.pavendor.desktop" / "pavendor.db";
}

std::uint64_t fnv1a(std::string_view bytes, std::uint64_t hash) {
  for (const unsigned char byte : bytes) {
    hash ^= byte;
    hash *= 1099511628211ull;
  }
  return hash;
}

// Row counts and a hash of the rows of each table, in a form a failure can print. The time of
// a row's last change is left out: it is the moment of the write, which differs between runs.
std::string fingerprint(db::Connection& conn) {
  std::string out;
  for (const std::string table : kTables) {
    auto columns =
        conn.prepare("SELECT name FROM pragma_table_info(?1) WHERE name <> 'updated_at'");
    if (!columns.ok() || !columns->bind(1, table).ok()) return "unreadable " + table;
    std::string select;
    while (true) {
      auto row = columns->step();
      if (!row.ok()) return "unreadable " + table;
      if (!*row) break;
      select +=
          (select.empty() ? "quote(\"" : " || ',' || quote(\"") + columns->column_text(0) + "\")";
    }
    auto rows = conn.prepare("SELECT " + select + " FROM \"" + table + "\"");
    if (!rows.ok()) return "unreadable " + table;
    std::vector<std::string> texts;
    while (true) {
      auto row = rows->step();
      if (!row.ok()) return "unreadable " + table;
      if (!*row) break;
      texts.push_back(rows->column_text(0));
    }
    std::sort(texts.begin(), texts.end());
    std::uint64_t hash = 1469598103934665603ull;
    for (const auto& text : texts) hash = fnv1a(text + '\n', hash);
    out += fmt::format("{}:{}:{:016x} ", table, texts.size(), hash);
  }
  return out;
}

struct Reopened {
  std::string integrity;
  std::string fingerprint;
};

Reopened reopen(const fs::path& home) {
  auto conn = db::Connection::open(database_of(home), SQLITE_OPEN_READWRITE);
  if (!conn.ok()) return {conn.error().message, ""};
  auto integrity = conn->query_text("PRAGMA integrity_check");
  return {integrity.ok() ? integrity->value_or("") : integrity.error().message, fingerprint(*conn)};
}

// A home whose program was stopped cleanly, with its log folded into the database file.
void settle(const fs::path& home) {
  auto conn = db::Connection::open(database_of(home), SQLITE_OPEN_READWRITE);
  ASSERT_TRUE(conn.ok());
  ASSERT_TRUE(conn->exec("PRAGMA wal_checkpoint(TRUNCATE)").ok());
}

void copy_home(const fs::path& from, const fs::path& to) {
  fs::remove_all(to);
  fs::copy(from, to, fs::copy_options::recursive);
}

Json ok(const ServedProgram& program, const std::string& command, const Json& args) {
  const auto answer = program.ipc(command, args);
  if (!answer) {
    ADD_FAILURE() << command << ": no answer";
    return {};
  }
  EXPECT_EQ(answer->status, 200) << command << ": " << answer->body;
  return Json::parse(answer->body);
}

class CrashSafety : public ::testing::Test {
 protected:
  // Starts the program on the template home, lets `prepare` fill it, and keeps the settled
  // result as the state before the write.
  template <class F>
  void make_template(F&& prepare) {
    {
      ServedProgram program(template_home());
      ASSERT_TRUE(program.started());
      prepare(program);
    }
    settle(template_home());
    before = reopen(template_home());
    ASSERT_EQ(before.integrity, "ok");
  }

  // One uninterrupted write on a copy of the template: the state after it and its duration.
  void measure_write(const std::string& command, const Json& args) {
    const fs::path home = dir / "reference";
    copy_home(template_home(), home);
    {
      ServedProgram program(home);
      ASSERT_TRUE(program.started());
      const auto start = Clock::now();
      ok(program, command, args);
      write_time = Clock::now() - start;
    }
    after = reopen(home);
    ASSERT_EQ(after.integrity, "ok");
    ASSERT_NE(after.fingerprint, before.fingerprint) << "the write changed nothing";
  }

  // Kills the program at a moment drawn from the write's duration and a little beyond, on a
  // fresh copy of the template each time. A few runs go at once, each in a home of its own.
  void kill_during(const std::string& command, const Json& args) {
    std::random_device device;
    const unsigned seed = device();
    std::mt19937 random(seed);
    const auto longest = std::chrono::duration_cast<std::chrono::microseconds>(write_time * 1.5);
    std::uniform_int_distribution<std::int64_t> moment(0, longest.count());
    int kept_before = 0;
    int kept_after = 0;
    for (int first = 0; first < kRuns; first += kAtOnce) {
      std::vector<std::chrono::microseconds> delays;
      std::vector<std::future<Reopened>> runs;
      for (int run = first; run < std::min(first + kAtOnce, kRuns); ++run) {
        delays.emplace_back(moment(random));
        runs.push_back(std::async(std::launch::async, [&, run, delay = delays.back()] {
          return crash_once(dir / fmt::format("run-{}", run), command, args, delay);
        }));
      }
      for (std::size_t i = 0; i < runs.size(); ++i) {
        const Reopened state = runs[i].get();
        SCOPED_TRACE(
            fmt::format("seed {}, run {}, killed after {} us", seed, first + i, delays[i].count()));
        ASSERT_EQ(state.integrity, "ok");
        if (state.fingerprint == before.fingerprint) {
          ++kept_before;
        } else if (state.fingerprint == after.fingerprint) {
          ++kept_after;
        } else {
          FAIL() << "a mixed state:\n  " << state.fingerprint << "\nbefore:\n  "
                 << before.fingerprint << "\nafter:\n  " << after.fingerprint;
        }
      }
    }
    fmt::print("{} runs: {} before the write, {} after it (write {} ms)\n", kRuns, kept_before,
               kept_after,
               std::chrono::duration_cast<std::chrono::milliseconds>(write_time).count());
  }

  Reopened crash_once(const fs::path& home, const std::string& command, const Json& args,
                      std::chrono::microseconds delay) {
    copy_home(template_home(), home);
    {
      ServedProgram program(home);
      if (!program.started()) return {"the program did not start", ""};
      auto request = std::async(std::launch::async, [&] { return program.ipc(command, args); });
      std::this_thread::sleep_for(delay);
      program.stop(SIGKILL);
      request.wait();
    }
    Reopened state = reopen(home);
    fs::remove_all(home);
    return state;
  }

  fs::path template_home() const { return dir / "template"; }

  TempDir dir;
  Reopened before;
  Reopened after;
  Clock::duration write_time{};
};

// Text of about `bytes` bytes in words of `word`.
std::string words_of(std::string_view word, std::size_t bytes) {
  std::string text;
  for (int i = 0; text.size() < bytes; ++i) text += fmt::format("{}{} ", word, i);
  return text;
}

TEST_F(CrashSafety, NoteSave) {
  std::string id;
  make_template([&](const ServedProgram& program) {
    const std::string text = words_of("alpha", 64 << 10);
    const Json note = ok(program, "notes_create",
                         {{"input",
                           {{"title", "Long note"},
                            {"contentHtml", "<p>" + text + "</p>"},
                            {"contentText", text}}}});
    id = note["id"].get<std::string>();
    ok(program, "notes_save",
       {{"id", id}, {"patch", {{"contentText", text}}}, {"day", "2026-03-01"}});
  });
  const std::string text = words_of("beta", 256 << 10);
  const Json save = {{"id", id},
                     {"patch", {{"contentHtml", "<p>" + text + "</p>"}, {"contentText", text}}},
                     {"day", "2026-03-01"}};
  measure_write("notes_save", save);
  kill_during("notes_save", save);
}

// A backup large enough that its restore takes a while: notes, words with review history, and
// a setting.
void write_large_backup(const fs::path& path) {
  Json notes = Json::array();
  Json vocabulary = Json::array();
  Json history = Json::array();
  const std::string body = words_of("gamma", 600);
  for (int i = 0; i < 3000; ++i) {
    notes.push_back({{"id", fmt::format("note-{}", i)},
                     {"title", fmt::format("Note {}", i)},
                     {"contentHtml", "<p>" + body + "</p>"},
                     {"contentText", body},
                     {"wordCount", 0},
                     {"charCount", 0},
                     {"isFavorite", i % 7 == 0},
                     {"isListening", false},
                     {"audioPath", nullptr},
                     {"createdAt", 1000 + i},
                     {"updatedAt", 2000 + i}});
    vocabulary.push_back({{"id", fmt::format("word-{}", i)},
                          {"word", fmt::format("lexeme{}", i)},
                          {"translation", fmt::format("tarjima {}", i)},
                          {"status", "learning"},
                          {"isFavorite", false},
                          {"reviewEase", 2.5},
                          {"reviewIntervalDays", i % 30},
                          {"reviewRepetitions", 2},
                          {"createdAt", 1000 + i},
                          {"updatedAt", 2000 + i},
                          {"tags", Json::array()}});
    history.push_back({{"vocabularyId", fmt::format("word-{}", i)},
                       {"reviewedAt", 5000 + i},
                       {"outcome", "learned"},
                       {"intervalDays", 3},
                       {"attemptId", fmt::format("attempt-{}", i)}});
  }
  const Json file = {{"format", "pavendor.backup"},
                     {"version", 4},
                     {"appVersion", "1.0.0"},
                     {"exportedAt", 1},
                     {"notes", notes},
                     {"vocabulary", vocabulary},
                     {"reviewHistory", history},
                     {"settings", {{"theme", "dark"}}}};
  std::ofstream(path) << file.dump();
}

TEST_F(CrashSafety, ReplaceImport) {
  const fs::path backup = dir / "large.json";
  write_large_backup(backup);
  make_template([&](const ServedProgram& program) {
    ok(program, "notes_create", {{"input", {{"title", "Mine"}, {"contentHtml", "<p>kept</p>"}}}});
    const Json word = ok(program, "vocabulary_save", {{"input", {{"word", "harbour"}}}});
    const Json group = ok(program, "groups_create", {{"name", "Sea"}});
    ok(program, "groups_add_words", {{"groupId", group["id"]}, {"wordIds", {word["id"]}}});
  });
  const Json import = {{"path", backup.string()}, {"mode", "replace"}};
  measure_write("backup_import", import);
  ASSERT_NE(after.fingerprint.find("notes:3000:"), std::string::npos) << after.fingerprint;
  kill_during("backup_import", import);
}

}  // namespace
}  // namespace pavendor
