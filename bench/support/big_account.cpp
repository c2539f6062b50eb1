/*
 * Fills a database with a large generated account and times the program's commands on it against
 * plain SQLite statements. open gives a connection at a chosen schema version, and generate then
 * writes notes, words, reviews, decks and tags in one transaction, in that order because later
 * rows pick ids from earlier ones. The bare_ functions list SQL with its parameters;
 * Runner::measure prepares such a list, then alternates a command sent through invoke_command with
 * a full read of the statements. Medians are taken over the runs, in wall-clock and process CPU
 * time.
 */
#include "support/big_account.hpp"

#include <time.h>

#include <algorithm>
#include <future>
#include <optional>
#include <random>

#include "commands/mod.hpp"
#include "db/database.hpp"
#include "db/migrations.hpp"
#include "db/vocabulary.hpp"
#include "text.hpp"

namespace pavendor::bench {
namespace {

const char* const kFiller[] = {"the",   "river",  "walks", "quiet", "morning", "bright", "story",
                               "under", "window", "carry", "green", "letter",  "simple", "travel",
                               "open",  "market", "learn", "north", "friend",  "paper"};

std::string sentence(std::mt19937& rng, int words) {
  std::string out;
  for (int i = 0; i < words; ++i) {
    if (i) out += ' ';
    out += kFiller[rng() % std::size(kFiller)];
  }
  return out;
}

void step_all(db::Statement& stmt) {
  while (check(stmt.step(), "step")) {
  }
}

}  // namespace

// The fixed seed gives the same sequence of draws on each run; a draw added or removed anywhere
// shifts those after it. Ids come from new_id, not from this generator. Scale multiplies notes,
// words and reviews, while folders, decks, tags, lookups and writing days keep their number.
void generate(db::Connection& conn, std::int64_t now, int scale) {
  std::mt19937 rng(20240501);
  const int notes = kNotes * scale;
  const int words = kWords * scale;
  const int reviews = kReviews * scale;
  // One transaction holds all the rows; otherwise SQLite would commit each insert on its own,
  // which takes far longer.
  auto transaction = check(db::Transaction::begin(conn, "DEFERRED"), "begin");

  auto note = check(conn.prepare("INSERT INTO notes (id, title, content_html, content_text, "
                                 "word_count, char_count, is_favorite, is_listening, created_at, "
                                 "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, ?8, ?9)"),
                    "notes");
  std::vector<std::string> note_ids;
  for (int i = 0; i < notes; ++i) {
    std::string text = sentence(rng, 100 + static_cast<int>(rng() % 60));
    if (i % 1000 == 7) text += " kestrel";
    const std::string html = "<p>" + text + "</p>";
    const std::int64_t created = now - static_cast<std::int64_t>(rng() % 400) * kDayMs;
    note_ids.push_back(new_id());
    // SQLite refuses to bind to a statement that has been stepped until it is reset; the same
    // holds for the other prepared inserts below.
    check(note.reset(), "reset");
    check(note.bind_all(note_ids.back(), fmt::format("Note {} {}", i, kFiller[i % 20]), html, text,
                        count_words(text), count_chars(text), i % 50 == 0, created,
                        created + static_cast<std::int64_t>(rng() % 1000)),
          "bind");
    step_all(note);
  }

  auto word = check(
      conn.prepare("INSERT INTO vocabulary (id, word, normalized_word, translation, definition, "
                   "part_of_speech, example, context_sentence, personal_note, source_note_id, "
                   "status, is_favorite, review_interval_days, due_at, recognition_evidence, "
                   "recall_evidence, production_evidence, senses, created_at, updated_at) VALUES "
                   "(?1, ?2, ?2, ?3, ?4, 'noun', ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
                   "?15, ?16, ?17, ?18)"),
      "vocabulary");
  // Learning and learned stand twice, so each of them gets about a third of the words, and new and
  // difficult about a sixth.
  const char* const statuses[] = {"new", "learning", "learning", "difficult", "learned", "learned"};
  std::vector<std::string> word_ids;
  for (int i = 0; i < words; ++i) {
    word_ids.push_back(new_id());
    const std::string name = fmt::format("word{:05}", i);
    const std::string definition = "a word that means " + sentence(rng, 8);
    const std::string senses = fmt::format(
        R"([{{"partOfSpeech":"noun","definition":"{}","translation":"tarjima {}","example":"{}",)"
        R"("synonyms":[],"antonyms":[],"cefr":"B1"}}])",
        definition, i, sentence(rng, 6));
    std::optional<std::int64_t> due;
    // About a quarter of the words get no due time. The others fall between 20 days ago and 39
    // days ahead. The cast comes before the subtraction because the draw is unsigned: 5 - 20 would
    // wrap to a huge number instead of -15.
    if (rng() % 4 != 0) due = now + (static_cast<std::int64_t>(rng() % 60) - 20) * kDayMs;
    const std::int64_t created = now - static_cast<std::int64_t>(rng() % 700) * kDayMs -
                                 static_cast<std::int64_t>(rng() % kDayMs);
    std::optional<std::string> source;
    if (i % 5 == 0) source = note_ids[rng() % note_ids.size()];
    std::optional<std::string> personal;
    if (i % 3 == 0) personal = sentence(rng, 5);
    check(word.reset(), "reset");
    check(word.bind_all(word_ids.back(), name, fmt::format("tarjima {}", i), definition,
                        sentence(rng, 9), sentence(rng, 12), personal, source,
                        statuses[rng() % std::size(statuses)], rng() % 20 == 0,
                        static_cast<std::int64_t>(rng() % 40), due,
                        static_cast<std::int64_t>(30 + rng() % 71),
                        static_cast<std::int64_t>(30 + rng() % 71),
                        static_cast<std::int64_t>(30 + rng() % 71), senses, created,
                        created + static_cast<std::int64_t>(rng() % (30 * kDayMs))),
          "bind");
    step_all(word);
  }

  // Outcome and interval are constant; the evaluation is drawn, and about a quarter of the rows
  // are the incorrect ones that the first statement of bare_review_plan looks for.
  auto review = check(conn.prepare("INSERT INTO review_history (vocabulary_id, reviewed_at, "
                                   "outcome, interval_days, evaluation) VALUES (?1, ?2, 'again', "
                                   "1, ?3)"),
                      "review");
  const char* const evaluations[] = {"correct", "acceptable", "minorIssue", "incorrect"};
  for (int i = 0; i < reviews; ++i) {
    check(review.reset(), "reset");
    check(review.bind_all(word_ids[rng() % word_ids.size()],
                          now - static_cast<std::int64_t>(rng() % (90 * kDayMs)),
                          evaluations[rng() % 4]),
          "bind");
    step_all(review);
  }

  std::vector<std::string> folder_ids;
  for (int i = 0; i < kFolders; ++i) {
    folder_ids.push_back(new_id());
    check(conn.execute("INSERT INTO vocabulary_folders (id, name, created_at, updated_at) VALUES "
                       "(?1, ?2, ?3, ?3)",
                       folder_ids.back(), fmt::format("Folder {}", i), now - i),
          "folder");
  }
  std::vector<std::string> group_ids;
  for (int i = 0; i < kGroups; ++i) {
    group_ids.push_back(new_id());
    std::optional<std::string> folder;
    if (i % 4 != 0) folder = folder_ids[static_cast<std::size_t>(i) % folder_ids.size()];
    check(conn.execute("INSERT INTO vocabulary_groups (id, name, folder_id, created_at, "
                       "updated_at) VALUES (?1, ?2, ?3, ?4, ?4)",
                       group_ids.back(), fmt::format("Deck {}", i), folder, now - i),
          "group");
  }
  // Both draws for a word can land on the same deck; OR IGNORE then drops the second row instead
  // of failing.
  auto member = check(conn.prepare("INSERT OR IGNORE INTO vocabulary_group_memberships "
                                   "(group_id, vocabulary_id, created_at) VALUES (?1, ?2, 0)"),
                      "member");
  for (std::size_t i = 0; i < word_ids.size(); ++i) {
    // Ten must be tested before five, since its multiples pass both tests. Of words 0 to 9, word 0
    // gets no deck, word 5 draws two and the other eight draw one.
    const int memberships = i % 10 == 0 ? 0 : (i % 5 == 0 ? 2 : 1);
    for (int m = 0; m < memberships; ++m) {
      check(member.reset(), "reset");
      check(member.bind_all(group_ids[rng() % group_ids.size()], word_ids[i]), "bind");
      step_all(member);
    }
  }

  std::vector<std::string> tag_ids;
  for (int i = 0; i < kTags; ++i) {
    tag_ids.push_back(new_id());
    check(conn.execute("INSERT INTO tags (id, name, created_at) VALUES (?1, ?2, 0)", tag_ids.back(),
                       fmt::format("topic {}", i)),
          "tag");
  }
  auto tagged = check(conn.prepare("INSERT OR IGNORE INTO vocabulary_tags (vocabulary_id, tag_id) "
                                   "VALUES (?1, ?2)"),
                      "tagged");
  for (std::size_t i = 0; i < word_ids.size(); ++i) {
    // The limit is drawn anew on each pass: the first passes with a chance of 2 in 3, the second
    // with 1 in 3, and the third never, since the limit is at most 2. So a word makes at most two
    // draws, and about 4 words in 9 make just one.
    for (unsigned t = 0; t < rng() % 3; ++t) {
      check(tagged.reset(), "reset");
      check(tagged.bind_all(word_ids[i], tag_ids[rng() % tag_ids.size()]), "bind");
      step_all(tagged);
    }
  }
  check(conn.exec("INSERT OR IGNORE INTO vocabulary_tags (vocabulary_id, tag_id) "
                  "SELECT id, 'tag-sys-' || status FROM vocabulary WHERE status <> 'learning'"),
        "status tags");

  for (int i = 0; i < 500; ++i) {
    check(conn.execute("INSERT INTO lookup_history (word, looked_up_at) VALUES (?1, ?2)",
                       fmt::format("word{:05}", rng() % words), now - i * 1000),
          "lookup");
  }
  // Months are cut to 28 days, so no date is invalid or repeated and a year is 336 steps: 335
  // gives 2023-12-28, 336 gives 2024-01-01 and the last, 399, gives 2024-03-08.
  for (int i = 0; i < 400; ++i) {
    check(conn.execute(
              "INSERT INTO writing_stats (day, words_written, updated_at) VALUES "
              "(?1, ?2, 0)",
              fmt::format("{:04}-{:02}-{:02}", 2023 + i / 336, 1 + (i / 28) % 12, 1 + i % 28),
              static_cast<std::int64_t>(rng() % 900)),
          "writing");
  }
  check(transaction.commit(), "commit");
  // ANALYZE comes after the inserts so that the query planner's statistics describe the filled
  // tables.
  check(conn.exec("ANALYZE"), "analyze");
}

std::string largest_deck(db::Connection& conn) {
  return check(conn.query_text("SELECT group_id FROM vocabulary_group_memberships GROUP BY "
                               "group_id ORDER BY COUNT(*) DESC LIMIT 1"),
               "deck")
      .value_or("");
}

// where is either empty or a whole clause with its leading space, and it is pasted into each
// statement, so each one takes the same params. The ids subquery repeats the order and limit too,
// so the tags and decks read are those of the words on the page.
std::vector<Bare> bare_vocabulary_page(const std::string& where, const std::vector<Param>& params,
                                       const std::string& order, int limit, bool count) {
  const std::string page_ids =
      fmt::format("SELECT v.id FROM vocabulary v{} ORDER BY {} LIMIT {}", where, order, limit);
  std::vector<Bare> out;
  if (count) out.push_back({"SELECT COUNT(*) FROM vocabulary v" + where, params});
  out.push_back(
      {fmt::format("{}{} ORDER BY {} LIMIT {}", db::vocabulary_select(), where, order, limit),
       params});
  out.push_back(
      {"SELECT vt.vocabulary_id, t.id, t.name, t.color, t.is_system, t.created_at FROM "
       "vocabulary_tags vt JOIN tags t ON t.id = vt.tag_id WHERE vt.vocabulary_id IN (" +
           page_ids + ") ORDER BY t.is_system DESC, t.name COLLATE NOCASE",
       params});
  out.push_back(
      {"SELECT m.vocabulary_id, g.id, g.name FROM vocabulary_group_memberships m JOIN "
       "vocabulary_groups g ON g.id = m.group_id WHERE m.vocabulary_id IN (" +
           page_ids + ") ORDER BY g.name COLLATE NOCASE",
       params});
  return out;
}

std::vector<Bare> bare_review_plan(const std::string& where, const std::vector<Param>& params,
                                   std::int64_t now) {
  // Words without a due time count as the largest 64-bit integer and so come last; v.id settles
  // ties, which keeps the order the same wherever it is used below.
  const std::string order = "COALESCE(v.due_at, 9223372036854775807) ASC, v.created_at DESC, v.id";
  const std::string chosen =
      fmt::format("SELECT v.id FROM vocabulary v{} ORDER BY {} LIMIT 10", where, order);
  // The first and last statements don't use where: their ?1 is a time, 30 days and one day before
  // now. The rest bind the caller's params.
  return {
      {"SELECT vocabulary_id FROM review_history WHERE evaluation = 'incorrect' AND reviewed_at "
       ">= ?1 GROUP BY vocabulary_id",
       {now - 30 * kDayMs}},
      {fmt::format("SELECT v.id, v.word, v.part_of_speech, v.status, v.due_at, "
                   "v.last_reviewed_at, v.recognition_evidence, v.recall_evidence, "
                   "v.production_evidence, v.review_lapses FROM vocabulary v{} ORDER BY {} LIMIT "
                   "5000",
                   where, order),
       params},
      {fmt::format("{} WHERE v.id IN ({})", db::vocabulary_select(), chosen), params},
      {"SELECT vt.vocabulary_id, t.id, t.name, t.color, t.is_system, t.created_at FROM "
       "vocabulary_tags vt JOIN tags t ON t.id = vt.tag_id WHERE vt.vocabulary_id IN (" +
           chosen + ") ORDER BY t.is_system DESC, t.name COLLATE NOCASE",
       params},
      {"SELECT m.vocabulary_id, g.id, g.name FROM vocabulary_group_memberships m JOIN "
       "vocabulary_groups g ON g.id = m.group_id WHERE m.vocabulary_id IN (" +
           chosen + ") ORDER BY g.name COLLATE NOCASE",
       params},
      {"SELECT COUNT(*) FROM review_history WHERE reviewed_at >= ?1 AND mode = 'scheduled'",
       {now - kDayMs}},
  };
}

Result<db::Connection> open(const std::filesystem::path& path, int schema,
                            ListIndexes list_indexes) {
  auto conn =
      TRY(db::open_database_with(path, db::migrations().first(static_cast<std::size_t>(schema))));
  if (list_indexes == ListIndexes::Dropped) {
    for (const auto& index : db::list_indexes()) {
      // IF EXISTS is needed because an earlier schema may not have created some of these indexes
      // yet.
      TRY(conn.exec(fmt::format("DROP INDEX IF EXISTS {}", index.name)));
    }
  }
  return conn;
}

// The copy is sorted, not the caller's samples. There must be at least one, and an even count
// gives the upper middle value: 1, 2, 3, 4 gives 3.
double median(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Pairs the runs by index, so a moment when the machine was slow weighs on both sides. Times 2, 4,
// 9 over baselines 1, 4, 3 give ratios 2, 1, 3 and a median of 2, where dividing the medians would
// give 1.33. baselines must be at least as long as times.
double median_ratio(const std::vector<double>& times, const std::vector<double>& baselines) {
  std::vector<double> ratios;
  for (std::size_t i = 0; i < times.size(); ++i) ratios.push_back(times[i] / baselines[i]);
  return median(std::move(ratios));
}

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Counts all threads of the process, so work a command does on another thread is included, while
// time spent waiting is not.
double cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void Runner::measure(const std::string& label, const std::string& command, const Json& args,
                     const std::vector<Bare>& baseline) {
  std::vector<db::Statement> statements;
  for (const auto& b : baseline) statements.push_back(check(m_bare.prepare(b.sql), b.sql));
  std::vector<double> through;
  std::vector<double> bare;
  std::vector<double> through_cpu;
  std::vector<double> bare_cpu;
  std::size_t answer_bytes = 0;
  const auto began = Clock::now();
  // Runs -2 and -1 warm the caches and aren't recorded. At least kRuns follow, and quick commands
  // go on until kMeasureMs has passed or kMaxRuns is reached.
  for (int run = -2; run < kRuns || (run < kMaxRuns && ms_since(began) < kMeasureMs); ++run) {
    const double cpu_start = cpu_ms();
    const auto start = Clock::now();
    answer_bytes = invoke(command, args);
    const double command_ms = ms_since(start);
    const double command_cpu = cpu_ms() - cpu_start;
    const double bare_cpu_start = cpu_ms();
    const auto bare_start = Clock::now();
    for (std::size_t i = 0; i < statements.size(); ++i) {
      auto& stmt = statements[i];
      check(stmt.reset(), "reset");
      int index = 0;
      for (const auto& param : baseline[i].params) {
        const auto* text = std::get_if<std::string>(&param);
        check(text ? stmt.bind(++index, *text) : stmt.bind(++index, std::get<std::int64_t>(param)),
              "bind");
      }
      while (check(stmt.step(), "step")) {
        // Reading the columns makes SQLite fetch the values too; stepping alone could leave long
        // text unread.
        for (int c = 0; c < stmt.column_count(); ++c) (void)stmt.column_text_opt(c);
      }
    }
    const double bare_ms = ms_since(bare_start);
    const double bare_cpu_ms = cpu_ms() - bare_cpu_start;
    if (run >= 0) {
      through.push_back(command_ms);
      bare.push_back(bare_ms);
      through_cpu.push_back(command_cpu);
      bare_cpu.push_back(bare_cpu_ms);
    }
  }
  const double c = median(through);
  const double b = median(bare);
  const double cc = median(through_cpu);
  const double bc = median(bare_cpu);
  if (baseline.empty()) {
    fmt::print("{:<38} {:>8.3f} ms  (no bare statement)       | cpu {:>8.3f} ms\n", label, c, cc);
  } else {
    fmt::print(
        "{:<38} {:>8.3f} ms  bare {:>8.3f} ms  ratio {:>5.2f}x | cpu {:>8.3f} / {:>8.3f} ms "
        "{:>5.2f}x | {} KiB\n",
        label, c, b, median_ratio(through, bare), cc, bc, median_ratio(through_cpu, bare_cpu),
        answer_bytes / 1024);
  }
  std::fflush(stdout);
}

std::size_t Runner::invoke(const std::string& command, const Json& args) {
  return invoke_command(m_app, command, args);
}

std::size_t invoke_command(App& app, const std::string& command, const Json& args) {
  // The answer may come on another thread; get() waits for it, which keeps done alive for the
  // callback. The handler has to answer exactly once: a second set_value would throw, and no
  // answer at all would leave this waiting.
  std::promise<std::pair<bool, std::string>> done;
  auto answered = done.get_future();
  commands::invoke_handler(app, command, args, [&done](bool ok, std::string json) {
    done.set_value({ok, std::move(json)});
  });
  auto [ok, json] = answered.get();
  if (!ok) throw std::runtime_error(command + " failed: " + json);
  return json.size();
}

}  // namespace pavendor::bench
