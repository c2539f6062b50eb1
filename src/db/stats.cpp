/*
 * Keeps a running word total per day in SQLite and gathers the figures of the dashboard. Writing
 * goes through add_words_written, which reads the day's total both before and after its upsert.
 * Reading several days goes through words_written_for_days, which daily_word_counts and
 * dashboard_stats call once they have cut the key list to its limit. Day keys are checked for
 * shape before they reach SQL, so a malformed key reads as 0 instead of failing. The JSON
 * functions work on finished structs and do not touch the database.
 */
#include "db/stats.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "db/dictionary_cache.hpp"
#include "db/vocabulary_list.hpp"
#include "text.hpp"

namespace pavendor::db {
namespace {

// In the update branch the bare words_written is the stored value and excluded.words_written the
// offered one: a day at 120 that is offered 30 becomes 150.
constexpr std::string_view kAddWords =
    "INSERT INTO writing_stats (day, words_written, updated_at) VALUES (?1, ?2, ?3)\n"
    "         ON CONFLICT(day) DO UPDATE SET\n"
    "             words_written = words_written + excluded.words_written,\n"
    "             updated_at = excluded.updated_at";

constexpr std::string_view kWordsOfDay = "SELECT words_written FROM writing_stats WHERE day = ?1";
// json_each turns one bound JSON array into rows, so the statement text stays the same for any
// number of keys and can be cached.
constexpr std::string_view kWordsOfDays =
    "SELECT day, words_written FROM writing_stats WHERE day IN (SELECT value FROM json_each(?1))";

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

bool is_day_key(std::string_view day) {
  if (day.size() != 10) return false;
  for (std::size_t i = 0; i < day.size(); ++i) {
    // Dashes belong at index 4 and 7: "2024-03-09" passes, "2024-3-09" already fails on its length
    // of 9, and "2024-99-99" passes because nothing but the shape counts.
    const bool dash = i == 4 || i == 7;
    if (dash ? day[i] != '-' : !is_digit(day[i])) return false;
  }
  return true;
}

Result<std::int64_t> add_words_written(Connection& conn, std::string_view day, std::int64_t words) {
  if (!is_day_key(day)) return std::int64_t{0};
  if (words > 0) {
    // The total stops at the largest integer: past it SQLite makes the sum a REAL, which the
    // column refuses, and every later save of that day that grows a note would fail.
    const std::int64_t before = std::max<std::int64_t>(TRY(words_written_on(conn, day)), 0);
    // The floor of 0 above keeps this subtraction from overflowing, which a negative stored total
    // would cause. With a total 100 below the maximum, room is 100 and an offer of 250 adds 100.
    const std::int64_t room = std::numeric_limits<std::int64_t>::max() - before;
    TRY(conn.execute(kAddWords, day, std::min(words, room), now_ms()));
  }
  // Read back rather than computed, so the answer is what the column holds, also when nothing was
  // written.
  return words_written_on(conn, day);
}

Result<std::int64_t> words_written_on(Connection& conn, std::string_view day) {
  if (!is_day_key(day)) return std::int64_t{0};
  // Asked after every note save: parsing the statement each time would cost more than running it.
  auto stmt = TRY(conn.prepare_cached(kWordsOfDay));
  TRY(stmt->bind(1, day));
  if (!TRY(stmt->step())) return std::int64_t{0};
  return stmt->column_int64(0);
}

Result<std::vector<std::pair<std::string, std::int64_t>>> words_written_for_days(
    Connection& conn, std::span<const std::string> days) {
  // The well-formed keys in one statement, as a JSON list (a key is digits and dashes only): a
  // statement per day cost several times what the rows do.
  std::string keys;
  for (const auto& day : days) {
    // The first well-formed key opens the list and later ones add a comma, giving
    // ["2024-03-08","2024-03-09"]. Without a well-formed key the text stays empty and the query is
    // skipped.
    if (is_day_key(day)) keys += fmt::format("{}\"{}\"", keys.empty() ? "[" : ",", day);
  }
  // Rows come back in whatever order SQLite picks and days without a row are absent; the map lets
  // the second loop restore the caller's order.
  std::unordered_map<std::string, std::int64_t, TextHash, std::equal_to<>> written;
  if (!keys.empty()) {
    keys += ']';
    auto stmt = TRY(conn.prepare_cached(kWordsOfDays));
    TRY(stmt->bind(1, keys));
    while (TRY(stmt->step())) written.emplace(stmt->column_text(0), stmt->column_int64(1));
  }
  std::vector<std::pair<std::string, std::int64_t>> out;
  out.reserve(days.size());
  for (const auto& day : days) {
    const auto found = written.find(day);
    // Every given key gets an entry: a repeat gets the same total again, while a malformed or
    // unwritten day is not in the map and gets 0.
    out.emplace_back(day, found == written.end() ? 0 : found->second);
  }
  return out;
}

Result<std::int64_t> count_vocabulary_by_status(Connection& conn, VocabularyStatus status) {
  return conn.query_int64("SELECT COUNT(*) FROM vocabulary WHERE status = ?1", status_text(status));
}

Result<std::int64_t> count_favorite_vocabulary(Connection& conn) {
  return conn.query_int64("SELECT COUNT(*) FROM vocabulary WHERE is_favorite = 1");
}

Result<std::vector<DailyWordCount>> daily_word_counts(Connection& conn,
                                                      std::span<const std::string> days) {
  // first() must not be asked for more elements than the span has, hence the min. Of 500 keys the
  // first 400 are kept.
  const auto kept = days.first(std::min(days.size(), kMaxStatsDays));
  std::vector<DailyWordCount> out;
  for (auto& [day, words] : TRY(words_written_for_days(conn, kept))) {
    // The pairs belong to the vector made for this loop, so the key can be moved out instead of
    // copied.
    out.push_back({std::move(day), words});
  }
  return out;
}

// The figures come from separate statements, so they describe one state of the data only while the
// caller keeps writers out.
Result<DashboardStats> dashboard_stats(Connection& conn, std::span<const std::string> days) {
  const auto kept = days.first(std::min(days.size(), kMaxStatsDays));
  DashboardStats stats;
  {
    // SUM over an empty table is NULL, which COALESCE turns into 0. The enclosing block ends this
    // statement's life before the next queries start.
    auto totals =
        TRY(conn.prepare("SELECT COALESCE(SUM(word_count), 0), COALESCE(SUM(char_count), 0) "
                         "FROM notes"));
    if (TRY(totals.step())) {
      stats.total_words = totals.column_int64(0);
      stats.total_characters = totals.column_int64(1);
    }
  }
  const auto written = TRY(words_written_for_days(conn, kept));
  // The last kept key is taken as today, so the caller puts today last and sends no more than 400
  // keys; of 401, the 400th would be reported.
  if (!written.empty()) stats.words_written_today = written.back().second;
  for (const auto& [day, words] : written) {
    // Totals of 0, 12, 0 and 5 count as 2 active days.
    if (words > 0) ++stats.active_days_this_week;
  }
  stats.total_notes = TRY(conn.query_int64("SELECT COUNT(*) FROM notes"));
  stats.vocabulary_total = TRY(conn.query_int64("SELECT COUNT(*) FROM vocabulary"));
  stats.vocabulary_new = TRY(count_vocabulary_by_status(conn, VocabularyStatus::New));
  stats.vocabulary_learning = TRY(count_vocabulary_by_status(conn, VocabularyStatus::Learning));
  stats.vocabulary_difficult = TRY(count_vocabulary_by_status(conn, VocabularyStatus::Difficult));
  stats.vocabulary_learned = TRY(count_vocabulary_by_status(conn, VocabularyStatus::Learned));
  stats.vocabulary_favorites = TRY(count_favorite_vocabulary(conn));
  stats.due_for_review = TRY(count_study_ready(conn));
  NoteListQuery recent;
  recent.limit = kDashboardRecentNotes;
  stats.recent_notes = TRY(list_notes(conn, recent));
  stats.recent_vocabulary = TRY(recent_vocabulary(conn));
  stats.recent_lookups = TRY(recent_lookups(conn, kDashboardRecentLookups));
  return stats;
}

// Writes straight into the sink, while dashboard_stats_json builds a Json value in memory and
// returns it.
void write_json(json::Sink& out, const DailyWordCount& count) {
  out.begin_object();
  out.text_member("day", count.day);
  out.integer_member("words", count.words);
  out.end_object();
}

Json dashboard_stats_json(const DashboardStats& stats) {
  Json notes = Json::array();
  for (const auto& note : stats.recent_notes) notes.push_back(serialize_note_summary(note));
  Json words = Json::array();
  for (const auto& item : stats.recent_vocabulary) words.push_back(vocabulary_item_json(item));
  Json out = Json::object();
  out["totalNotes"] = stats.total_notes;
  out["totalWords"] = stats.total_words;
  out["totalCharacters"] = stats.total_characters;
  out["vocabularyTotal"] = stats.vocabulary_total;
  out["vocabularyNew"] = stats.vocabulary_new;
  out["vocabularyLearning"] = stats.vocabulary_learning;
  out["vocabularyDifficult"] = stats.vocabulary_difficult;
  out["vocabularyLearned"] = stats.vocabulary_learned;
  out["vocabularyFavorites"] = stats.vocabulary_favorites;
  out["dueForReview"] = stats.due_for_review;
  out["wordsWrittenToday"] = stats.words_written_today;
  out["activeDaysThisWeek"] = stats.active_days_this_week;
  out["recentNotes"] = std::move(notes);
  out["recentVocabulary"] = std::move(words);
  // The lookups are plain strings and convert to an array directly; notes and words need their own
  // serializers above.
  out["recentLookups"] = stats.recent_lookups;
  return out;
}

}  // namespace pavendor::db
