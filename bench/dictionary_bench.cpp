// Times `dictionary_lookup` through the dispatcher for a word answered from a fresh cache row and
// for one answered from the shipped offline dictionary. Beside each, in the same run, the bare
// SQLite query that returns the same rows (the cache row on a second connection to the account
// file; the dictionary rows on a second read-only connection to the dictionary file), prepared
// once and stepped to the end. Prints median and p95 of each and their ratios.
//
//   dictionary_bench [path to dictionary_uz.db]   (default: resources/ of the build folder)
//
// Every remote service points at a loopback port that refuses connections, so the background
// refresh that follows each offline answer ends at once and nothing leaves the machine.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include "commands/mod.hpp"
#include "db/database.hpp"
#include "db/dictionary_cache.hpp"
#include "db/local_dictionary.hpp"
#include "dictionary_entry.hpp"
#include "lib.hpp"
#include "services/endpoints.hpp"
#include "sqlite.hpp"
#include "state.hpp"
#include "text.hpp"

namespace fs = std::filesystem;
using namespace pavendor;
using Clock = std::chrono::steady_clock;

namespace {

// An odd count gives the sorted samples a true middle, so the median is a run that took place and
// not a mean of two.
constexpr int kRuns = 301;
constexpr int kWarmUp = 20;
constexpr std::string_view kCachedWord = "house";
constexpr std::string_view kOfflineWord = "water";

// Unwraps a result or throws with `what` in front of the error's message, so a failing step ends
// the benchmark by name. The result is taken by value and its content moved out, which lets it
// carry things that cannot be copied.
template <class T>
T check(Result<T> result, std::string_view what) {
  if (!result.ok()) throw std::runtime_error(fmt::format("{}: {}", what, result.error().message));
  return std::move(result).value();
}

void check(const Status& status, std::string_view what) {
  if (!status.ok()) throw std::runtime_error(fmt::format("{}: {}", what, status.error().message));
}

// A bound loopback port that never listens: connections to it are refused at once.
struct RefusingPort {
  // Binding with the port left at zero makes the kernel choose a free one, and getsockname reads
  // back which it chose. Without that second call the URL would carry port 0.
  RefusingPort() {
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    url = fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port));
  }
  // The descriptor stays open for the object's whole life, because closing it would free the port
  // for another process that might answer on it. Whoever uses `url` therefore has to be gone
  // before this object is.
  ~RefusingPort() { close(fd); }
  int fd = -1;
  std::string url;
};

// An entry the size of a typical online answer: three meanings of four definitions each.
dictionary::DictionaryEntry typical_entry(std::string_view word) {
  dictionary::DictionaryEntry entry;
  entry.word = std::string(word);
  entry.phonetic = "/haʊs/";
  entry.phonetics.push_back(
      {"/haʊs/", "https://audio.example/house-uk.mp3", dictionary::PhoneticRegion::Uk});
  for (const char* part : {"noun", "verb", "adjective"}) {
    dictionary::Meaning meaning;
    meaning.part_of_speech = part;
    for (int i = 0; i < 4; ++i) {
      meaning.definitions.push_back({fmt::format("a {} sense number {} of the word", part, i),
                                     "An example sentence that uses the word.",
                                     {"home", "dwelling"},
                                     {}});
    }
    entry.meanings.push_back(std::move(meaning));
  }
  entry.source_urls.push_back("https://source.example/house");
  entry.license = "CC BY-SA 3.0";
  entry.attribution = "Free Dictionary API · CC BY-SA 3.0";
  return entry;
}

struct Figures {
  double median = 0;
  double p95 = 0;
};

// Takes the samples by value, since it sorts them and the caller's vector has to keep its order.
// At least one sample is required.
Figures figures(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    // Picks an existing sample, without interpolation: for 301 samples q = 0.5 gives index 150 and
    // q = 0.95 gives 285.95, cut to 285. The min keeps a q of 1 on the last element.
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(q * samples.size()))];
  };
  return {at(0.5), at(0.95)};
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One lookup through the dispatcher, waited for; fails on anything but the expected source.
void look_up(App& app, std::string_view word, std::string_view provider) {
  std::promise<std::pair<bool, std::string>> done;
  // The answer comes through a callback, so the future turns it into a wait. The caller's clock
  // thus covers the hand-off, the command and the parsing of its JSON below.
  auto answered = done.get_future();
  const bool taken = commands::invoke_handler(app, "dictionary_lookup", Json{{"word", word}},
                                              [&done](bool ok, std::string json) {
                                                done.set_value({ok, std::move(json)});
                                              });
  if (!taken) throw std::runtime_error("dictionary_lookup is not a command");
  auto [ok, json] = answered.get();
  if (!ok) throw std::runtime_error(fmt::format("lookup of {} failed: {}", word, json));
  // Without this check a missed cache row could be answered by the offline dictionary and still be
  // timed as a cache hit, spoiling the figure unnoticed.
  if (Json::parse(json)["provider"] != provider) {
    throw std::runtime_error(fmt::format("lookup of {} answered from elsewhere: {}", word, json));
  }
}

// Reads each column of each row and drops the value, so that the bare side also pays for fetching
// the data and not only for moving the cursor.
void step_all(db::Statement& stmt) {
  while (check(stmt.step(), "step")) {
    for (int c = 0; c < stmt.column_count(); ++c) (void)stmt.column_text_opt(c);
  }
}

void report(std::string_view label, const std::vector<double>& through,
            const std::vector<double>& bare) {
  const auto command = figures(through);
  const auto baseline = figures(bare);
  fmt::print(
      "{:<28} median {:8.3f} ms  p95 {:8.3f} ms | bare SQLite median {:7.3f} ms  p95 "
      "{:7.3f} ms | ratio {:6.1f}x (median) {:6.1f}x (p95)\n",
      label, command.median, command.p95, baseline.median, baseline.p95,
      command.median / baseline.median, command.p95 / baseline.p95);
}

}  // namespace

// Prepares the environment first, then the seeded account and the app, then the two bare queries,
// and only then enters the timed loop. The function-level try also covers all of the setup, so any
// standard exception ends in the message and exit code 1 at the bottom.
int main(int argc, char** argv) try {
  // By default the path is found from the running binary, not from the working directory:
  // /build/bench/dictionary_bench leads to /build/resources/dictionary_uz.db.
  const fs::path dictionary_file =
      argc > 1 ? fs::path(argv[1])
               : fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "resources" /
                     "dictionary_uz.db";

  // Declared ahead of `app`, so it is destroyed after it and the port stays reserved for as long
  // as the app can still send requests.
  RefusingPort refusing;
  std::string overrides;
  // Builds one string of name=url pairs, each followed by a space, with the same refusing URL for
  // every endpoint in the table.
  for (const auto& endpoint : services::endpoints::kEndpoints) {
    overrides += fmt::format("{}={} ", endpoint.name, refusing.url);
  }
  // The variables are set before the app exists, because changing the environment while other
  // threads read it is not thread-safe. The name is copied into a string as setenv needs a
  // terminated one, which a string_view does not promise.
  setenv(std::string(services::endpoints::kOverrideVariable).c_str(), overrides.c_str(), 1);
  setenv("KEPRA_API_URL", refusing.url.c_str(), 1);
  // Keeps an HTTP client that honours this variable from passing the loopback requests to a
  // configured proxy, which would be contacted instead of the refusing port.
  setenv("no_proxy", "127.0.0.1,localhost", 1);

  // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
  // literal.
  char pattern[] = "/tmp/dictionary-bench-XXXXXX";
  if (!mkdtemp(pattern)) throw std::runtime_error("no temporary folder");
  const fs::path dir = pattern;
  const fs::path account = dir / "pavendor.db";

  App app;
  {
    auto state = std::make_unique<AppState>();
    state->data_dir = dir;
    state->local_dictionary = open_local_dictionary_file(dictionary_file);
    if (!state->local_dictionary) {
      throw std::runtime_error(fmt::format("no usable dictionary at {}", dictionary_file.string()));
    }
    auto conn = check(db::open_database(account), "open");
    // Only the cached word gets a row. The offline word gets none in this fresh account, which is
    // what sends its lookup on to the dictionary file.
    check(db::store_cached_entry(conn, kCachedWord, dictionary::DictionaryProvider::FreeDictionary,
                                 typical_entry(kCachedWord)),
          "seed");
    *check(state->db.lock(), "lock") = std::move(conn);
    *check(state->db_path.lock(), "lock") = account;
    app.manage(std::move(state));
  }

  auto cache_reader = check(db::Connection::open(account), "second connection");
  auto cache_query = check(cache_reader.prepare("SELECT payload, fetched_at FROM dictionary_cache "
                                                "WHERE word = ?1 AND provider = ?2"),
                           "cache query");
  // NOMUTEX drops SQLite's own locking on this connection, which is allowed because only this
  // thread uses it.
  auto dictionary_reader = check(
      db::Connection::open(dictionary_file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX), "reader");
  // Only the column is lowered, so the bound word must already be in lower case. The cast sorts
  // ids by number even if they are stored as text, where "10" would come before "9".
  auto dictionary_query = check(dictionary_reader.prepare("SELECT english, type, transcript, "
                                                          "uzbek, countable FROM dictionary "
                                                          "WHERE lower(english) = ?1 "
                                                          "ORDER BY CAST(id AS INTEGER) LIMIT ?2"),
                                "dictionary query");

  std::vector<double> cached_through, cached_bare, offline_through, offline_bare;
  // Negative run numbers are the warm-up: the loop goes from -20 to 300 and the 20 passes below
  // zero are measured but not kept. All four timings take turns within a pass, so a slow spell of
  // the machine touches both sides of each ratio.
  for (int run = -kWarmUp; run < kRuns; ++run) {
    auto start = Clock::now();
    look_up(app, kCachedWord, "freeDictionary");
    const double through = ms_since(start);

    start = Clock::now();
    // The reset has to come before the bind, since SQLite refuses new values on a statement that
    // has been stepped and not reset. It is timed too, as part of what reusing a prepared
    // statement costs.
    check(cache_query.reset(), "reset");
    check(cache_query.bind_all(kCachedWord, "freeDictionary"), "bind");
    step_all(cache_query);
    const double bare = ms_since(start);

    start = Clock::now();
    look_up(app, kOfflineWord, "offline");
    const double offline = ms_since(start);

    start = Clock::now();
    check(dictionary_query.reset(), "reset");
    check(dictionary_query.bind_all(kOfflineWord, std::int64_t{24}), "bind");
    step_all(dictionary_query);
    const double offline_baseline = ms_since(start);

    if (run < 0) continue;
    cached_through.push_back(through);
    cached_bare.push_back(bare);
    offline_through.push_back(offline);
    offline_bare.push_back(offline_baseline);
  }

  fmt::print("dictionary_lookup, {} runs each after {} warm-up runs, same process and files\n",
             kRuns, kWarmUp);
  report("fresh cache row", cached_through, cached_bare);
  report("offline dictionary", offline_through, offline_bare);
  // The goal is judged on the command's own median, not on its ratio to SQLite. The comparison is
  // strict, so exactly 2 ms counts as missed.
  const double goal = figures(cached_through).median;
  fmt::print("goal: under 2 ms median from the cache: {:.3f} ms, {}\n", goal,
             goal < 2.0 ? "met" : "missed");

  // The app is stopped before its folder goes, since its state holds the account file open and a
  // background refresh may still be under way.
  app.shutdown();
  fs::remove_all(dir);
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "dictionary_bench: %s\n", error.what());
  return 1;
}
