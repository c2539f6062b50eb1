// Saves 10,000 distinct words one `vocabulary_save` command at a time through the dispatcher
// and, in the same run, inserts the same rows into a second database of the same schema with
// bare prepared INSERTs. Prints the median time per word of both and their ratio.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/mod.hpp"
#include "db/database.hpp"
#include "lib.hpp"
#include "state.hpp"
#include "text.hpp"

namespace fs = std::filesystem;
using namespace pavendor;
using Clock = std::chrono::steady_clock;

namespace {

// The count fits the five-digit padding in make_rows, which holds up to 100,000 rows before the
// words stop having equal length.
constexpr int kWords = 10'000;

struct Row {
  std::string word;
  std::string translation;
  std::string definition;
  std::string example;
};

// The index makes the words distinct, and padding keeps them equally long: row 7 gives "word00007"
// and "tarjima 7".
std::vector<Row> make_rows() {
  std::vector<Row> rows;
  rows.reserve(kWords);
  for (int i = 0; i < kWords; ++i) {
    rows.push_back({fmt::format("word{:05}", i), fmt::format("tarjima {}", i),
                    fmt::format("the meaning of word number {}", i),
                    fmt::format("This sentence uses word{:05} once.", i)});
  }
  return rows;
}

// Takes its own copy, since sorting would disturb the caller's order. The samples must not be
// empty. With an even count it takes the upper of the two middle values: index 5,000 of 10,000.
double median_us(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Sends the next command only after the previous one has answered, so a sample holds one full
// round trip and no queueing behind other saves.
std::vector<double> through_dispatcher(const fs::path& dir, const std::vector<Row>& rows) {
  App app;
  auto state = std::make_unique<AppState>();
  state->data_dir = dir;
  auto conn = db::open_database(dir / "commands.db");
  if (!conn) throw std::runtime_error(conn.error().message);
  **state->db.lock() = std::move(*conn);
  // The open connection is put into the state first, because ownership of the state passes to the
  // app here.
  app.manage(std::move(state));

  std::vector<double> samples;
  samples.reserve(rows.size());
  for (const auto& row : rows) {
    Json args = {{"input",
                  {{"word", row.word},
                   {"translation", row.translation},
                   {"definition", row.definition},
                   {"example", row.example}}}};
    // The callback holds this promise by reference. Waiting on the future below keeps the promise
    // in scope until the answer has arrived.
    std::promise<bool> done;
    auto answered = done.get_future();
    // The clock starts after the JSON arguments are built, so building them is not counted.
    const auto start = Clock::now();
    commands::invoke_handler(app, "vocabulary_save", std::move(args),
                             [&done](bool ok, std::string) { done.set_value(ok); });
    const bool ok = answered.get();
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (!ok) throw std::runtime_error("a save failed: " + row.word);
  }
  app.shutdown();
  return samples;
}

// Prepares the statement once and reuses it for the whole run. Nothing here opens a transaction,
// so SQLite commits the inserts one by one.
std::vector<double> bare_inserts(const fs::path& dir, const std::vector<Row>& rows) {
  auto conn = db::open_database(dir / "bare.db");
  if (!conn) throw std::runtime_error(conn.error().message);
  // Parameter 7 fills due_at, created_at and updated_at with the same time, while the word is
  // bound twice, as word and as normalized_word.
  auto insert = conn->prepare(
      "INSERT INTO vocabulary (id, word, normalized_word, translation, definition, example, "
      "status, due_at, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'new', ?7, ?7, ?7)");
  if (!insert) throw std::runtime_error(insert.error().message);
  std::vector<double> samples;
  samples.reserve(rows.size());
  for (const auto& row : rows) {
    // The timed span covers reading the time, making the id, resetting, binding and stepping.
    const auto start = Clock::now();
    const std::int64_t now = now_ms();
    (void)insert->reset();
    // The row is stepped only if binding succeeded; a failure of either ends the benchmark.
    if (!insert
             ->bind_all(new_id(), row.word, row.word, row.translation, row.definition, row.example,
                        now)
             .ok() ||
        !insert->step().ok()) {
      throw std::runtime_error("an insert failed: " + row.word);
    }
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return samples;
}

}  // namespace

int main() {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char pattern[] = "/tmp/pavendor-vocabulary-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  const fs::path dir = pattern;
  int status = 0;
  try {
    const auto rows = make_rows();
    // The two runs use separate database files in the one directory, so neither sees the other's
    // rows.
    const auto bare = bare_inserts(dir, rows);
    const auto saved = through_dispatcher(dir, rows);
    const double save_us = median_us(saved);
    const double bare_us = median_us(bare);
    // Samples are in microseconds, so 250 adds 0.00025 s.
    double total_s = 0;
    for (double s : saved) total_s += s / 1e6;
    fmt::print("words: {}\n", kWords);
    fmt::print(
        "vocabulary_save through the dispatcher: median {:.1f} us per word ({:.2f} s in all)\n",
        save_us, total_s);
    fmt::print("bare SQLite INSERT of the same rows:     median {:.1f} us per word\n", bare_us);
    fmt::print("ratio: {:.1f}x\n", save_us / bare_us);
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "benchmark failed: %s\n", failure.what());
    status = 1;
  }
  // Runs after a caught failure too. The error_code overload reports trouble without throwing, so
  // a failed removal leaves the exit status as it was.
  std::error_code ec;
  fs::remove_all(dir, ec);
  return status;
}
