// Saves one 5,000-word note over and over through the notes_save command and, interleaved in
// the same run on the same database and connection, writes the same row with a bare UPDATE. Both
// run under the program's own journal and sync settings; a counting file layer under SQLite
// reports the syncs each kind of write cost.

#include <sqlite3.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "commands/mod.hpp"
#include "db/database.hpp"
#include "db/notes.hpp"
#include "lib.hpp"
#include "state.hpp"
#include "text.hpp"

namespace fs = std::filesystem;
using namespace pavendor;

namespace {

constexpr int kWarmUp = 20;
// Must be a multiple of kBlock: the loop runs kRounds / kBlock blocks, here 8, and the report
// divides by kRounds.
constexpr int kRounds = 400;
// Must be even. Writes alternate between the longer and shorter text, starting with the longer, so
// an even block ends on the shorter one and the next block's first write still changes the row.
constexpr int kBlock = 50;
// Must be a multiple of 50, so that the last paragraph is closed and note_bodies can cut the final
// word just before its closing tag.
constexpr int kWords = 5000;

// Atomic because the command does its work on another thread than the one that reads the counters.
std::atomic<std::int64_t> g_syncs = 0;
// Syncs of the database file itself: only a checkpoint makes them.
std::atomic<std::int64_t> g_db_syncs = 0;

// A pass-through file layer that counts xSync calls. The real file sits right behind ours.
struct CountingFile {
  // Must stay the first member: SQLite only knows the sqlite3_file at the start of the block, and
  // the callbacks cast that pointer back to CountingFile.
  sqlite3_file base;
  sqlite3_file* real;
  bool main_db;
};

// Set by install_counting_vfs; c_open needs it for every file it opens.
sqlite3_vfs* g_real_vfs = nullptr;

sqlite3_file* real(sqlite3_file* file) {
  return reinterpret_cast<CountingFile*>(file)->real;
}

int c_close(sqlite3_file* f) {
  return real(f)->pMethods->xClose(real(f));
}
int c_read(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  return real(f)->pMethods->xRead(real(f), buf, n, off);
}
int c_write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  return real(f)->pMethods->xWrite(real(f), buf, n, off);
}
int c_truncate(sqlite3_file* f, sqlite3_int64 size) {
  return real(f)->pMethods->xTruncate(real(f), size);
}
// Counts the call before passing it on, whatever the result. Syncs of the journal or WAL raise
// only g_syncs, while those of the main database raise both counters.
int c_sync(sqlite3_file* f, int flags) {
  ++g_syncs;
  if (reinterpret_cast<CountingFile*>(f)->main_db) ++g_db_syncs;
  return real(f)->pMethods->xSync(real(f), flags);
}
int c_file_size(sqlite3_file* f, sqlite3_int64* size) {
  return real(f)->pMethods->xFileSize(real(f), size);
}
int c_lock(sqlite3_file* f, int level) {
  return real(f)->pMethods->xLock(real(f), level);
}
int c_unlock(sqlite3_file* f, int level) {
  return real(f)->pMethods->xUnlock(real(f), level);
}
int c_check_reserved(sqlite3_file* f, int* out) {
  return real(f)->pMethods->xCheckReservedLock(real(f), out);
}
int c_file_control(sqlite3_file* f, int op, void* arg) {
  return real(f)->pMethods->xFileControl(real(f), op, arg);
}
int c_sector_size(sqlite3_file* f) {
  return real(f)->pMethods->xSectorSize(real(f));
}
int c_device(sqlite3_file* f) {
  return real(f)->pMethods->xDeviceCharacteristics(real(f));
}
int c_shm_map(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return real(f)->pMethods->xShmMap(real(f), page, size, extend, out);
}
int c_shm_lock(sqlite3_file* f, int offset, int n, int flags) {
  return real(f)->pMethods->xShmLock(real(f), offset, n, flags);
}
void c_shm_barrier(sqlite3_file* f) {
  real(f)->pMethods->xShmBarrier(real(f));
}
int c_shm_unmap(sqlite3_file* f, int delete_flag) {
  return real(f)->pMethods->xShmUnmap(real(f), delete_flag);
}
int c_fetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  return real(f)->pMethods->xFetch(real(f), off, n, out);
}
int c_unfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  return real(f)->pMethods->xUnfetch(real(f), off, p);
}

// The entries are positional and must follow the order of sqlite3_io_methods. Version 3 tells
// SQLite that the shared-memory calls, which WAL mode uses, and the fetch pair are present.
const sqlite3_io_methods kCountingMethods = {
    3,           c_close,   c_read,     c_write,          c_truncate,     c_sync,
    c_file_size, c_lock,    c_unlock,   c_check_reserved, c_file_control, c_sector_size,
    c_device,    c_shm_map, c_shm_lock, c_shm_barrier,    c_shm_unmap,    c_fetch,
    c_unfetch,
};

int c_open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
  auto* counting = reinterpret_cast<CountingFile*>(file);
  // The real layer's file object lives directly behind this struct, in the extra room that
  // szOsFile reserves.
  counting->real = reinterpret_cast<sqlite3_file*>(counting + 1);
  counting->base.pMethods = nullptr;
  counting->main_db = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  const int rc = g_real_vfs->xOpen(g_real_vfs, name, counting->real, flags, out_flags);
  // SQLite calls xClose after xOpen exactly when pMethods is set, even if opening failed.
  // Mirroring the real file's state means it gets closed when it needs to be and is left alone
  // otherwise.
  if (counting->real->pMethods) counting->base.pMethods = &kCountingMethods;
  return rc;
}

sqlite3_vfs g_counting_vfs;

void install_counting_vfs() {
  g_real_vfs = sqlite3_vfs_find(nullptr);
  // Starts as a copy of the default layer, so everything but opening files, such as deleting or
  // checking paths, keeps its real implementation.
  g_counting_vfs = *g_real_vfs;
  g_counting_vfs.zName = "counting";
  // SQLite allocates this many bytes per file, so it must cover our struct and the real layer's
  // object behind it.
  g_counting_vfs.szOsFile = static_cast<int>(sizeof(CountingFile)) + g_real_vfs->szOsFile;
  g_counting_vfs.xOpen = c_open;
  g_counting_vfs.pAppData = nullptr;
  // The 1 makes this the default layer, so databases opened later without naming a layer go
  // through it.
  if (sqlite3_vfs_register(&g_counting_vfs, 1) != SQLITE_OK) {
    throw std::runtime_error("could not register the counting file layer");
  }
}

std::atomic<std::int64_t> g_commits = 0;

int count_commit(void*) {
  ++g_commits;
  // A value other than zero would make SQLite turn the commit into a rollback.
  return 0;
}

// 5,000 words in paragraphs of 50, and the same text less its last word.
std::pair<std::string, std::string> note_bodies() {
  static const char* const kPool[] = {"river",   "morning", "teacher", "quickly", "because",
                                      "library", "answer",  "between", "weather", "journey",
                                      "kitchen", "promise", "without", "several", "thought"};
  std::string html;
  std::uint32_t x = 12345;
  for (int i = 0; i < kWords; ++i) {
    if (i % 50 == 0) html += "<p>";
    // A linear congruential step that wraps at 32 bits, so the text is the same in every run. The
    // next line uses the upper bits, as the lowest ones repeat in short cycles.
    x = x * 1103515245u + 12345u;
    html += kPool[(x >> 16) % 15];
    html += (i % 50 == 49) ? "</p>" : " ";
  }
  std::string shorter = html;
  // Removes the last space and word but keeps the 4 characters of the closing tag: in "a b</p>"
  // the space is at 1, so 7 - 1 - 4 = 2 characters go and "a</p>" remains.
  shorter.erase(shorter.rfind(' '), shorter.size() - shorter.rfind(' ') - 4);
  return {html, shorter};
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  // For 400 values this is index 200, the upper of the two middle ones.
  return values[values.size() / 2];
}

// CPU time of the whole process: the command's work runs on a runtime worker. Unlike wall time it
// does not grow when other programs preempt the benchmark.
double process_cpu_us() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

// Collects the results of one kind of write. measure adds one entry to each list per write and
// accumulates the counters; most_syncs is the highest number seen in a single write.
struct Figures {
  std::vector<double> wall_us;
  std::vector<double> cpu_us;
  std::int64_t syncs = 0;
  std::int64_t db_syncs = 0;
  std::int64_t most_syncs = 0;
  std::int64_t without_sync = 0;
  std::int64_t commits = 0;

  // Sums only the time spent inside this kind's own writes, so the blocks of the other kinds in
  // between do not count.
  double total_s() const {
    double sum = 0;
    for (double us : wall_us) sum += us;
    return sum / 1e6;
  }
};

template <class F>
void measure(Figures& f, F&& write) {
  // The counters are global and keep growing, so each write is charged with the difference between
  // before and after. This works only if writes run one at a time and have finished when write
  // returns.
  const auto syncs_before = g_syncs.load();
  const auto db_syncs_before = g_db_syncs.load();
  const auto commits_before = g_commits.load();
  const double cpu_before = process_cpu_us();
  // The wall clock is read last before the write and first after it, which keeps the other
  // bookkeeping out of the wall time.
  const auto start = std::chrono::steady_clock::now();
  write();
  const auto end = std::chrono::steady_clock::now();
  f.cpu_us.push_back(process_cpu_us() - cpu_before);
  f.wall_us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  const auto syncs = g_syncs.load() - syncs_before;
  f.syncs += syncs;
  f.db_syncs += g_db_syncs.load() - db_syncs_before;
  f.most_syncs = std::max(f.most_syncs, syncs);
  // The comparison adds 1 for a write that caused no sync at all and 0 otherwise.
  f.without_sync += syncs == 0;
  f.commits += g_commits.load() - commits_before;
}

// The answer's text as the page would receive it; parsing it is the page's work, not timed.
std::string call_raw(App& app, std::string_view name, Json args) {
  std::promise<std::pair<bool, std::string>> done;
  auto answer = done.get_future();
  const bool taken =
      commands::invoke_handler(app, name, std::move(args), [&done](bool ok, std::string json) {
        done.set_value({ok, std::move(json)});
      });
  if (!taken) throw std::runtime_error(fmt::format("{} is not a command", name));
  auto [ok, json] = answer.get();
  if (!ok) throw std::runtime_error(fmt::format("{} failed: {}", name, json));
  return json;
}

Json call(App& app, std::string_view name, Json args) {
  return Json::parse(call_raw(app, name, std::move(args)));
}

void run(const fs::path& dir) {
  // Must come before the database is opened, or its files would bypass the counting layer.
  install_counting_vfs();
  const fs::path db_path = dir / "pavendor.db";
  auto conn = db::open_database(db_path);
  if (!conn) throw std::runtime_error(conn.error().message);
  // The hook belongs to this connection, which the command, the store call and the bare UPDATE all
  // share, so one counter serves all three.
  sqlite3_commit_hook(conn->raw(), count_commit, nullptr);

  App app;
  auto state = std::make_unique<AppState>();
  state->data_dir = dir;
  **state->db.lock() = std::move(*conn);
  **state->db_path.lock() = db_path;
  app.manage(std::move(state));

  const auto [longer, shorter] = note_bodies();
  const Json note =
      call(app, "notes_create", {{"input", {{"title", "Essay"}, {"contentHtml", longer}}}});
  const std::string id = note["id"];
  std::printf(
      "note: %lld words, %zu bytes of HTML, %zu bytes of text; journal %s, synchronous %lld\n",
      static_cast<long long>(note["wordCount"].get<std::int64_t>()), longer.size(),
      note["contentText"].get<std::string>().size(),
      [&] {
        auto db = app.state()->db.lock();
        return (**db).query_text("PRAGMA journal_mode").value().value_or("?");
      }()
          .c_str(),
      [&] {
        auto db = app.state()->db.lock();
        return static_cast<long long>((**db).query_int64("PRAGMA synchronous").value());
      }());

  // The baseline writes what the save writes, without reading, deriving, counting or answering.
  const std::string longer_text = html_to_text(longer);
  const std::string shorter_text = html_to_text(shorter);
  const auto bare_update = [&](bool grow) {
    // The baseline takes the same lock as the other writers, so locking is part of its time too.
    auto db = app.state()->db.lock();
    auto done = (**db).execute(
        "UPDATE notes SET content_html = ?2, content_text = ?3, updated_at = ?4 WHERE id = ?1", id,
        grow ? longer : shorter, grow ? longer_text : shorter_text, now_ms());
    if (!done) throw std::runtime_error(done.error().message);
  };
  const auto save = [&](bool grow) {
    // Building the JSON arguments, including a copy of the note's HTML, is part of the measured
    // command.
    call_raw(
        app, "notes_save",
        {{"id", id}, {"patch", {{"contentHtml", grow ? longer : shorter}}}, {"day", "2024-05-01"}});
  };
  // Calls the store function directly with the same patch and day as the command, so the gap
  // between the two rows is the cost of the command layer.
  const auto store_save = [&](bool grow) {
    auto db = app.state()->db.lock();
    db::NotePatch patch;
    patch.content_html = grow ? longer : shorter;
    auto done = db::save_note(**db, id, patch, std::string("2024-05-01"));
    if (!done) throw std::runtime_error(done.error().message);
  };

  // Each kind writes in blocks of its own, the blocks taking turns, so that every kind follows
  // writes of its own kind and meets the same checkpoints over the run.
  // What the command adds to the store call, without the database: its answer written as JSON.
  db::NoteSaveResult answer;
  {
    // The inner block ends the lock's scope before the timed writes need the database again.
    auto db = app.state()->db.lock();
    answer.note = db::get_note(**db, id).value();
  }
  const auto write_answer = [&] {
    const std::string text = db::serialize_note_save_result(answer).dump();
    // The JSON contains the note's HTML, so it cannot be shorter than that; the check also keeps
    // the result in use.
    if (text.size() < answer.note.content_html.size()) throw std::runtime_error("short answer");
  };

  Figures saves, stores, bares, answers;
  // Untimed saves to get past first-use costs. The even count ends on the shorter text, so the
  // first measured write, with the longer one, changes the row.
  for (int i = 0; i < kWarmUp; ++i) save(i % 2 == 0);
  for (int block = 0; block < kRounds / kBlock; ++block) {
    for (int i = 0; i < kBlock; ++i) measure(saves, [&] { save(i % 2 == 0); });
    for (int i = 0; i < kBlock; ++i) measure(stores, [&] { store_save(i % 2 == 0); });
    for (int i = 0; i < kBlock; ++i) measure(bares, [&] { bare_update(i % 2 == 0); });
    for (int i = 0; i < kBlock; ++i) measure(answers, write_answer);
  }

  const double bare_wall = median_of(bares.wall_us);
  const double bare_cpu = median_of(bares.cpu_us);
  std::printf("\n%-24s %9s %9s %7s %9s %7s %8s %9s %11s %10s\n", "", "wall us", "per sec", "ratio",
              "cpu us", "ratio", "commits", "syncs", "no-sync", "most syncs");
  // Ratios are against the bare UPDATE's medians, so its own row shows 1.00. The rate is derived
  // from the median: 250 us gives 4,000 per second.
  const auto row = [&](const char* name, const Figures& f) {
    const double wall = median_of(f.wall_us);
    const double cpu = median_of(f.cpu_us);
    std::printf("%-24s %9.1f %9.0f %7.2f %9.1f %7.2f %8lld %9lld %7lld/%-3d %10lld\n", name, wall,
                1e6 / wall, wall / bare_wall, cpu, cpu / bare_cpu,
                static_cast<long long>(f.commits), static_cast<long long>(f.syncs),
                static_cast<long long>(f.without_sync), kRounds,
                static_cast<long long>(f.most_syncs));
  };
  row("notes_save (command)", saves);
  row("save_note (store call)", stores);
  row("bare UPDATE (baseline)", bares);
  row("answer as JSON (no db)", answers);
  // Unlike the table's rate, these figures use the summed time and so include the slow writes that
  // a median hides: 400 writes in 0.2 s are 2,000 per second.
  std::printf(
      "\nmedians of %d writes each; saves per second over the whole run: %.0f (command), %.0f "
      "(store), %.0f (bare)\n",
      kRounds, kRounds / saves.total_s(), kRounds / stores.total_s(), kRounds / bares.total_s());
  std::printf(
      "database file syncs (one per checkpoint): %lld (command), %lld (store), %lld (bare)\n",
      static_cast<long long>(saves.db_syncs), static_cast<long long>(stores.db_syncs),
      static_cast<long long>(bares.db_syncs));
  app.shutdown();
}

}  // namespace

int main() {
  const fs::path dir =
      fs::temp_directory_path() / fmt::format("pavendor-notes-bench-{}", ::getpid());
  try {
    fs::create_directories(dir);
    run(dir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "notes_bench: %s\n", e.what());
    fs::remove_all(dir);
    return 1;
  }
  // run has returned, so its App and the state it managed are gone before the database's directory
  // is deleted.
  fs::remove_all(dir);
  return 0;
}
