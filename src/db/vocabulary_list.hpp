#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "db/vocabulary_record.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// Filtering, ordering and paging the saved words. Every list of words the back end hands out
// goes through one `VocabularyFilter`, turned into one SQL condition here. Callers hold the user
// database lock; nothing here writes.
namespace pavendor::db {

enum class VocabularySort : std::uint8_t {
  RecentlyAdded,
  Alphabetical,
  RecentlyUpdated,
  DueSoonest
};

// "recentlyAdded", "alphabetical", "recentlyUpdated", "dueSoonest" both ways.
std::string_view vocabulary_sort_name(VocabularySort sort);
std::optional<VocabularySort> parse_vocabulary_sort(std::string_view text);

// Absent fields and false flags add no condition; the present ones must all hold.
struct VocabularyFilter {
  std::optional<std::string> query;
  std::optional<VocabularyStatus> status;
  bool favorites_only = false;
  // Words carrying every one of these tags.
  std::vector<std::string> tag_ids;
  std::optional<std::string> source_note_id;
  bool due_only = false;
  bool study_ready = false;
  std::optional<std::string> group_id;
  bool ungrouped_only = false;
  VocabularySort sort = VocabularySort::RecentlyAdded;
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};

inline constexpr std::int64_t kDefaultVocabularyLimit = 500;
// The most one command call answers, and the most one call of the store answers to the back
// end's own callers.
inline constexpr std::int64_t kMaxVocabularyCommandLimit = 2000;
inline constexpr std::int64_t kMaxVocabularyStoreLimit = 5000;
inline constexpr std::int64_t kMaxVocabularyOffset = 1'000'000;
inline constexpr std::int64_t kRecentVocabularyCount = 8;
// Word ids per statement when tags and groups are attached to a list.
inline constexpr std::size_t kAttachChunk = 400;

// A command's limit: given and at least 1, at most 2000; otherwise 500.
std::int64_t command_vocabulary_limit(std::optional<std::int64_t> limit);
// Given: clamped to 0..1,000,000; otherwise 0.
std::int64_t clamp_vocabulary_offset(std::optional<std::int64_t> offset);

using SqlValue = std::variant<std::string, std::int64_t>;

// Empty, or " WHERE " and the conditions joined by " AND ", with one value per "?" in order.
struct FilterClause {
  std::string text;
  std::vector<SqlValue> params;
};

// Builds the condition of a filter at the current time. Fails with NotFound "That vocabulary
// group" for a group that does not exist, and with the id list's Validation errors for a blank
// tag id or more than 2000 distinct tag ids; repeated tag ids count once.
Result<FilterClause> vocabulary_where_clause(Connection& conn, const VocabularyFilter& filter);

// The words matching an already built clause, in the filter's order, with the filter's limit
// (above 0: at most 5000; otherwise 500) and offset, each with its tags and groups. Every order
// ends with the word's id, so consecutive pages neither repeat nor skip a word.
Result<std::vector<VocabularyItem>> query_vocabulary_items(Connection& conn,
                                                           const VocabularyFilter& filter,
                                                           const FilterClause& clause);
Result<std::vector<VocabularyItem>> list_vocabulary(Connection& conn,
                                                    const VocabularyFilter& filter);

struct VocabularyPage {
  std::vector<VocabularyItem> items;
  // Every match, regardless of limit and offset.
  std::int64_t total = 0;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
};

void write_json(json::Sink& out, const VocabularyPage& page);

// One page for a command: the command's limit and offset, the count and the words from one
// clause, so that both describe the same rows.
Result<VocabularyPage> page_vocabulary(Connection& conn, VocabularyFilter filter);

// The 8 most recently added words.
Result<std::vector<VocabularyItem>> recent_vocabulary(Connection& conn);

// Words ready to be studied now (not only those whose due time has come).
Result<std::int64_t> count_study_ready(Connection& conn);

}  // namespace pavendor::db
