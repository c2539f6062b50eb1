// The account database the list, review and backup benchmarks share (50,000 words, 10,000
// notes, 100,000 review rows, 200 decks in 20 folders, 30 tags), and their timing: each command
// through the dispatcher beside the bare SQLite statements that return the same rows.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "error.hpp"
#include "lib.hpp"
#include "sqlite.hpp"

namespace pavendor::bench {

using Clock = std::chrono::steady_clock;

inline constexpr int kWords = 50'000;
inline constexpr int kNotes = 10'000;
inline constexpr int kReviews = 100'000;
inline constexpr int kGroups = 200;
inline constexpr int kFolders = 20;
inline constexpr int kTags = 30;
// A measurement runs at least kRuns times and for at least kMeasureMs, up to kMaxRuns times: a
// short list is timed over many calls, so that a moment of load on a shared machine does not make
// its figure.
inline constexpr int kRuns = 21;
inline constexpr int kMaxRuns = 2001;
inline constexpr double kMeasureMs = 400;
inline constexpr std::int64_t kDayMs = 86'400'000;

inline void check(const Status& status, std::string_view what) {
  if (!status.ok()) throw std::runtime_error(fmt::format("{}: {}", what, status.error().message));
}

template <class T>
T check(Result<T> result, std::string_view what) {
  if (!result.ok()) throw std::runtime_error(fmt::format("{}: {}", what, result.error().message));
  return std::move(result).value();
}

// Fills an account database that already holds the schema; `now` is in milliseconds. `scale`
// multiplies the words, notes and review rows.
void generate(db::Connection& conn, std::int64_t now, int scale = 1);
// The id of the group with the most words.
std::string largest_deck(db::Connection& conn);
// Whether a benchmark's database keeps the indexes that only speed lists up.
enum class ListIndexes { Kept, Dropped };

inline constexpr const char* kWithoutListIndexes = "--without-list-indexes";

// The benchmark's last argument, from `index` on: none keeps the list indexes, the flag drops
// them, anything else is not understood (none).
inline std::optional<ListIndexes> list_indexes_option(int argc, char** argv, int index) {
  if (argc <= index) return ListIndexes::Kept;
  if (argc == index + 1 && std::string_view(argv[index]) == kWithoutListIndexes) {
    return ListIndexes::Dropped;
  }
  return std::nullopt;
}

// The account database at `path` with the first `schema` migrations applied; at the current
// version the list indexes come with it unless they are to be dropped.
Result<db::Connection> open(const std::filesystem::path& path, int schema,
                            ListIndexes list_indexes = ListIndexes::Kept);

double median(std::vector<double> samples);
// The median of each run's ratio, `times[i] / baselines[i]`: every run beside its own baseline.
double median_ratio(const std::vector<double>& times, const std::vector<double>& baselines);
double ms_since(Clock::time_point start);
// CPU time of the whole process (the command's worker included), in milliseconds: on a busy
// machine it shows the work apart from the wait for a core.
double cpu_ms();

using Param = std::variant<std::int64_t, std::string>;

// One bare statement with its parameters, read column by column to the end.
struct Bare {
  std::string sql;
  std::vector<Param> params{};
};

// The bare statements of one vocabulary page: the count (unless `count` is false), the rows, and
// the tag and group rows of those words in one statement each.
std::vector<Bare> bare_vocabulary_page(const std::string& where, const std::vector<Param>& params,
                                       const std::string& order, int limit, bool count = true);

// The statements of one review plan: the recently failed words, the candidates' planning columns,
// the ten chosen words whole with their tags and groups, and the count of today's answers.
std::vector<Bare> bare_review_plan(const std::string& where, const std::vector<Param>& params,
                                   std::int64_t now);

// Runs a command through the dispatcher and answers the size of its answer; throws when it fails.
std::size_t invoke_command(App& app, const std::string& command, const Json& args);

class Runner {
 public:
  Runner(App& app, db::Connection& bare) : m_app(app), m_bare(bare) {}

  // Runs the command and then the bare statements, in turn, after two warm-up runs (how many times:
  // kRuns above), and prints the median of each and the median of the runs' ratios; with no bare
  // statements, the command's time alone.
  void measure(const std::string& label, const std::string& command, const Json& args,
               const std::vector<Bare>& baseline);

 private:
  std::size_t invoke(const std::string& command, const Json& args);

  App& m_app;
  db::Connection& m_bare;
};

}  // namespace pavendor::bench
