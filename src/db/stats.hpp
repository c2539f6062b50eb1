#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/notes.hpp"
#include "db/vocabulary_record.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// Writing statistics: the words written on each local calendar day (`writing_stats`), keyed by
// the front end's day key YYYY-MM-DD. A day's total only grows.
namespace pavendor::db {

// Exactly ten bytes shaped DDDD-DD-DD with ASCII digits; the date itself is not checked.
bool is_day_key(std::string_view day);

// Adds `words` to the day's total and answers the total afterwards. A malformed key writes
// nothing and answers 0; zero or negative words write nothing and answer the unchanged total.
// The total saturates at the largest 64-bit value instead of overflowing.
Result<std::int64_t> add_words_written(Connection& conn, std::string_view day, std::int64_t words);

// The day's total; 0 for a day never written and for a malformed key.
Result<std::int64_t> words_written_on(Connection& conn, std::string_view day);

// What `words_written_on` answers for each key, in the order given, paired with the key; read
// in one statement.
Result<std::vector<std::pair<std::string, std::int64_t>>> words_written_for_days(
    Connection& conn, std::span<const std::string> days);

// A statistics call reads at most this many day keys; the rest are dropped unread.
inline constexpr std::size_t kMaxStatsDays = 400;
inline constexpr std::int64_t kDashboardRecentNotes = 6;
inline constexpr std::int64_t kDashboardRecentLookups = 10;

Result<std::int64_t> count_vocabulary_by_status(Connection& conn, VocabularyStatus status);
Result<std::int64_t> count_favorite_vocabulary(Connection& conn);

struct DailyWordCount {
  std::string day;
  std::int64_t words = 0;

  bool operator==(const DailyWordCount&) const = default;
};

// One entry per day key, in the order given (repeats included), of the first 400 keys.
Result<std::vector<DailyWordCount>> daily_word_counts(Connection& conn,
                                                      std::span<const std::string> days);

struct DashboardStats {
  std::int64_t total_notes = 0;
  std::int64_t total_words = 0;
  std::int64_t total_characters = 0;
  std::int64_t vocabulary_total = 0;
  std::int64_t vocabulary_new = 0;
  std::int64_t vocabulary_learning = 0;
  std::int64_t vocabulary_difficult = 0;
  std::int64_t vocabulary_learned = 0;
  std::int64_t vocabulary_favorites = 0;
  // Every word ready to be studied, not only those whose due time has come.
  std::int64_t due_for_review = 0;
  // The words of the last day key; 0 without keys.
  std::int64_t words_written_today = 0;
  // Day keys (of the first 400, repeats counted) with words.
  std::int64_t active_days_this_week = 0;
  std::vector<NoteSummary> recent_notes;
  std::vector<VocabularyItem> recent_vocabulary;
  std::vector<std::string> recent_lookups;
};

// Every figure of the dashboard, read in one go; the first failure ends it.
Result<DashboardStats> dashboard_stats(Connection& conn, std::span<const std::string> days);

void write_json(json::Sink& out, const DailyWordCount& count);
Json dashboard_stats_json(const DashboardStats& stats);

}  // namespace pavendor::db
