/*
 * Turns a `VocabularyFilter` into SQL and reads pages of words with it. `vocabulary_where_clause`
 * writes the conditions and collects their values side by side; `query_vocabulary_items` puts the
 * clause between the base select and the ordering, binds the values by position, and then fills in
 * tags and groups with chunked statements for the ids it found. `page_vocabulary` reuses the same
 * clause when it has to count the matches. The conditions name the word table by the alias `v`, so
 * each statement that takes a clause must use that alias.
 */
#include "db/vocabulary_list.hpp"

#include <algorithm>
#include <unordered_map>

#include "db/groups.hpp"
#include "db/row.hpp"
#include "db/tags.hpp"
#include "db/vocabulary.hpp"
#include "text.hpp"

namespace pavendor::db {
namespace {

// Each column gets its own placeholder, so the search pattern is bound once per column.
constexpr std::string_view kLikeColumns[] = {"v.word",    "v.translation",      "v.definition",
                                             "v.example", "v.context_sentence", "v.personal_note"};

constexpr std::string_view kInGroup =
    "EXISTS (SELECT 1 FROM vocabulary_group_memberships gm WHERE gm.vocabulary_id = v.id AND "
    "gm.group_id = ?)";
constexpr std::string_view kUngrouped =
    "NOT EXISTS (SELECT 1 FROM vocabulary_group_memberships gm WHERE gm.vocabulary_id = v.id)";
// The tag count is bound rather than written into the text, like every other value.
constexpr std::string_view kAllTagsHead =
    "v.id IN (SELECT vocabulary_id FROM vocabulary_tags WHERE tag_id IN (";
// Each GROUP BY group holds just the wanted tags that one word carries: for two wanted tags, a
// word with both counts 2 and stays, a word with one counts 1 and drops out.
constexpr std::string_view kAllTagsTail =
    ") GROUP BY vocabulary_id HAVING COUNT(DISTINCT tag_id) = ?)";

// Made as the program starts rather than by the first list, which would leave it among that
// list's rows on the heap.
const std::string kTagsHead = fmt::format(
    "SELECT vt.vocabulary_id AS vid, {}, 0 AS usage_count FROM vocabulary_tags vt JOIN tags t ON "
    "t.id = vt.tag_id WHERE vt.vocabulary_id IN (",
    select_list(kTagColumns, "t"));
constexpr std::string_view kTagsTail = ") ORDER BY t.is_system DESC, t.name COLLATE NOCASE ASC";
constexpr std::string_view kGroupsHead =
    "SELECT m.vocabulary_id, g.id, g.name FROM vocabulary_group_memberships m JOIN "
    "vocabulary_groups g ON g.id = m.group_id WHERE m.vocabulary_id IN (";
constexpr std::string_view kGroupsTail = ") ORDER BY g.name COLLATE NOCASE ASC";

// Each order ends with the id so that rows equal under the chosen keys keep one order between
// pages.
std::string_view order_by(VocabularySort sort) {
  switch (sort) {
    case VocabularySort::Alphabetical:
      return "v.word COLLATE NOCASE ASC, v.id ASC";
    case VocabularySort::RecentlyUpdated:
      return "v.updated_at DESC, v.id ASC";
    case VocabularySort::DueSoonest:
      // SQLite sorts NULL first in ascending order; the largest 64-bit integer takes its place so
      // that words without a due time come last, newest first among themselves.
      return "COALESCE(v.due_at, 9223372036854775807) ASC, v.created_at DESC, v.id ASC";
    case VocabularySort::RecentlyAdded:
      break;
  }
  return "v.created_at DESC, v.id ASC";
}

// "?, ?, ?" for `count` values.
std::string placeholders(std::size_t count) {
  std::string out;
  out.reserve(count * 3);
  for (std::size_t i = 0; i < count; ++i) out += i == 0 ? "?" : ", ?";
  return out;
}

Status bind_value(Statement& stmt, int index, const SqlValue& value) {
  if (const auto* text = std::get_if<std::string>(&value)) return stmt.bind(index, *text);
  return stmt.bind(index, std::get<std::int64_t>(value));
}

Status bind_clause(Statement& stmt, const FilterClause& clause) {
  // SQLite numbers placeholders from 1. The clause's own must be the first in the statement, as
  // its values are bound to 1, 2, 3 and so on.
  int index = 0;
  for (const auto& value : clause.params) TRY(bind_value(stmt, ++index, value));
  return {};
}

std::int64_t store_limit(std::optional<std::int64_t> limit) {
  // Zero and negative limits count as absent and give 500, not an empty list; 9000 gives 5000.
  if (limit && *limit > 0) return std::min(*limit, kMaxVocabularyStoreLimit);
  return kDefaultVocabularyLimit;
}

// The number of "?" in the statement for a chunk of `size` ids: the next power of two from 8 up
// to a whole chunk, the rest bound to NULL (which matches no id). So a handful of texts serve
// every page size, and each is parsed once per connection rather than for every page.
std::size_t chunk_slots(std::size_t size) {
  std::size_t slots = 8;
  while (slots < size) slots *= 2;
  // For 20 ids the slots go 8, 16, 32; for 300 they reach 512, which is cut to 400. This relies on
  // `size` being at most `kAttachChunk`, or some ids would have no slot.
  return std::min(slots, kAttachChunk);
}

// Runs `head` + one "?" per slot + `tail` over the ids in chunks, handing each row to `take`.
template <class Take>
Status for_each_chunk_row(Connection& conn, const std::vector<std::string_view>& ids,
                          std::string_view head, std::string_view tail, Take&& take) {
  // 850 ids make chunks of 400, 400 and 50, the last in 64 slots. The tail's ORDER BY holds within
  // one chunk only, which is enough because all rows of one word come from the chunk with its id.
  for (std::size_t start = 0; start < ids.size(); start += kAttachChunk) {
    const std::size_t size = std::min(kAttachChunk, ids.size() - start);
    const std::size_t slots = chunk_slots(size);
    std::string sql(head);
    sql += placeholders(slots);
    sql += tail;
    auto stmt = TRY(conn.prepare_cached(sql));
    for (std::size_t i = 0; i < slots; ++i) {
      const int index = static_cast<int>(i + 1);
      // SQLite keeps a statement's bindings across a reset, so the spare slots are set to NULL
      // outright and not left with an id from an earlier run.
      TRY(i < size ? stmt->bind(index, ids[start + i]) : stmt->bind(index, nullptr));
    }
    const RowReader row(*stmt);
    while (TRY(stmt->step())) TRY(take(*stmt, row));
  }
  return {};
}

Status attach_tags_and_groups(Connection& conn, std::vector<VocabularyItem>& items) {
  // The ids and the map's keys are views into the items' own strings and the map points at the
  // items, so the vector must not grow, shrink or be reordered until both passes are done.
  std::vector<std::string_view> ids;
  ids.reserve(items.size());
  std::unordered_map<std::string_view, VocabularyItem*> by_id;
  by_id.reserve(items.size());
  for (auto& item : items) {
    ids.emplace_back(item.id);
    by_id.emplace(item.id, &item);
  }
  TRY(for_each_chunk_row(conn, ids, kTagsHead, kTagsTail,
                         [&](const Statement& stmt, const RowReader& row) -> Status {
                           Tag tag = TRY(tag_from_row(row));
                           const auto it = by_id.find(stmt.column_text(0));
                           if (it != by_id.end()) it->second->tags.push_back(std::move(tag));
                           return {};
                         }));
  TRY(for_each_chunk_row(
      conn, ids, kGroupsHead, kGroupsTail, [&](const Statement& stmt, const RowReader&) -> Status {
        const auto it = by_id.find(stmt.column_text(0));
        if (it != by_id.end()) {
          it->second->groups.push_back({stmt.column_text(1), stmt.column_text(2)});
        }
        return {};
      }));
  return {};
}

}  // namespace

std::string_view vocabulary_sort_name(VocabularySort sort) {
  switch (sort) {
    case VocabularySort::Alphabetical:
      return "alphabetical";
    case VocabularySort::RecentlyUpdated:
      return "recentlyUpdated";
    case VocabularySort::DueSoonest:
      return "dueSoonest";
    case VocabularySort::RecentlyAdded:
      break;
  }
  return "recentlyAdded";
}

std::optional<VocabularySort> parse_vocabulary_sort(std::string_view text) {
  // Compares against `vocabulary_sort_name`, so the two directions cannot drift apart. A new sort
  // must be added to this list too, or its name would not be read back.
  for (const auto sort : {VocabularySort::RecentlyAdded, VocabularySort::Alphabetical,
                          VocabularySort::RecentlyUpdated, VocabularySort::DueSoonest}) {
    if (vocabulary_sort_name(sort) == text) return sort;
  }
  return std::nullopt;
}

std::int64_t command_vocabulary_limit(std::optional<std::int64_t> limit) {
  if (limit && *limit >= 1) return std::min(*limit, kMaxVocabularyCommandLimit);
  return kDefaultVocabularyLimit;
}

std::int64_t clamp_vocabulary_offset(std::optional<std::int64_t> offset) {
  if (!offset) return 0;
  return std::clamp<std::int64_t>(*offset, 0, kMaxVocabularyOffset);
}

Result<FilterClause> vocabulary_where_clause(Connection& conn, const VocabularyFilter& filter) {
  // Every branch adds its values in the order of the placeholders it writes, and the conditions
  // are joined in the order of the branches. Moving a condition without its values would bind them
  // to the wrong placeholder.
  FilterClause clause;
  std::vector<std::string> conditions;
  // Taken once, so the due and study-ready conditions judge by the same moment.
  const std::int64_t now = now_ms();

  if (filter.query) {
    const std::string_view term = trim_whitespace(*filter.query);
    if (has_visible_char(term)) {
      const SearchPattern pattern = TRY(search_pattern(conn, term));
      // The parentheses keep the ORs together once the conditions are joined by AND, which binds
      // tighter; without them a match in one column would bypass the other filters.
      std::string condition = "(";
      for (const auto column : kLikeColumns) {
        if (condition.size() > 1) condition += " OR ";
        condition += pattern.match(column);
        clause.params.emplace_back(pattern.pattern);
      }
      condition += ")";
      conditions.push_back(std::move(condition));
    }
  }
  if (filter.status) {
    conditions.emplace_back("v.status = ?");
    clause.params.emplace_back(std::string(status_text(*filter.status)));
  }
  if (filter.favorites_only) conditions.emplace_back("v.is_favorite = 1");
  if (filter.source_note_id && !trim_whitespace(*filter.source_note_id).empty()) {
    conditions.emplace_back("v.source_note_id = ?");
    clause.params.emplace_back(*filter.source_note_id);
  }
  if (filter.due_only) {
    conditions.emplace_back("v.due_at IS NOT NULL AND v.due_at <= ?");
    clause.params.emplace_back(now);
  }
  if (filter.study_ready) {
    conditions.emplace_back(kStudyReadyCondition);
    const auto params = study_ready_params(now);
    clause.params.emplace_back(params.now);
    clause.params.emplace_back(params.incorrect_since);
  }
  if (filter.group_id) {
    const std::string_view id = trim_whitespace(*filter.group_id);
    if (!id.empty()) {
      // An unknown group is an error, so a caller can tell it from an existing group without
      // words.
      if (!TRY(group_exists(conn, id))) return not_found_error("That vocabulary group");
      conditions.emplace_back(kInGroup);
      clause.params.emplace_back(std::string(id));
    }
  }
  if (filter.ungrouped_only) conditions.emplace_back(kUngrouped);
  if (!filter.tag_ids.empty()) {
    // A repeated id would make the count unreachable, so ids count once.
    const auto tag_ids = TRY(validate_id_list(filter.tag_ids, "tag"));
    std::string condition(kAllTagsHead);
    condition += placeholders(tag_ids.size());
    condition += kAllTagsTail;
    conditions.push_back(std::move(condition));
    for (const auto& id : tag_ids) clause.params.emplace_back(id);
    // The count goes last since its placeholder stands in the tail, after the ids.
    clause.params.emplace_back(static_cast<std::int64_t>(tag_ids.size()));
  }

  for (std::size_t i = 0; i < conditions.size(); ++i) {
    clause.text += i == 0 ? " WHERE " : " AND ";
    clause.text += conditions[i];
  }
  return clause;
}

Result<std::vector<VocabularyItem>> query_vocabulary_items(Connection& conn,
                                                           const VocabularyFilter& filter,
                                                           const FilterClause& clause) {
  std::string sql(vocabulary_select());
  sql += clause.text;
  sql += " ORDER BY ";
  sql += order_by(filter.sort);
  sql += " LIMIT ? OFFSET ?";
  // Held until return, so it spans the word rows and the tag and group rows. `page_vocabulary`
  // calls here while holding one of its own, so `begin_reads` has to allow nesting.
  const auto reads = TRY(begin_reads(conn));
  auto cached = TRY(conn.prepare_recent(sql));
  auto& stmt = *cached;
  TRY(bind_clause(stmt, clause));
  // With 3 clause values the limit is placeholder 4 and the offset 5.
  const int next = static_cast<int>(clause.params.size());
  TRY(stmt.bind(next + 1, store_limit(filter.limit)));
  TRY(stmt.bind(next + 2, clamp_vocabulary_offset(filter.offset)));

  // Room for a whole page at once: a word is large, and moving every one of them each time the
  // list grows costs more than the room a short page leaves unused.
  std::vector<VocabularyItem> items;
  items.reserve(static_cast<std::size_t>(store_limit(filter.limit)));
  const RowReader row(stmt);
  while (TRY(stmt.step())) items.push_back(TRY(vocabulary_item_from_row(row)));
  if (items.empty()) return items;
  TRY(attach_tags_and_groups(conn, items));
  return items;
}

Result<std::vector<VocabularyItem>> list_vocabulary(Connection& conn,
                                                    const VocabularyFilter& filter) {
  const auto clause = TRY(vocabulary_where_clause(conn, filter));
  return query_vocabulary_items(conn, filter, clause);
}

void write_json(json::Sink& out, const VocabularyPage& page) {
  out.begin_object();
  out.key("items");
  json::write_json(out, page.items);
  out.integer_member("total", page.total);
  out.integer_member("limit", page.limit);
  out.integer_member("offset", page.offset);
  out.end_object();
}

Result<VocabularyPage> page_vocabulary(Connection& conn, VocabularyFilter filter) {
  VocabularyPage page;
  page.limit = command_vocabulary_limit(filter.limit);
  page.offset = clamp_vocabulary_offset(filter.offset);
  // Written back so that the query uses the numbers the page reports; a command limit of 1 to 2000
  // passes `store_limit` unchanged.
  filter.limit = page.limit;
  filter.offset = page.offset;
  const auto reads = TRY(begin_reads(conn));
  const auto clause = TRY(vocabulary_where_clause(conn, filter));
  page.items = TRY(query_vocabulary_items(conn, filter, clause));
  // A page that is not full ends the matches, so it tells their number without a second pass
  // over the table; an empty page after the start does not.
  const auto size = static_cast<std::int64_t>(page.items.size());
  // With limit 50 and offset 100, 20 words mean a total of 120. No words at offset 100 leave open
  // how many there are before it, so the count is run.
  if (size < page.limit && (size > 0 || page.offset == 0)) {
    page.total = page.offset + size;
    return page;
  }
  auto count = TRY(conn.prepare_recent("SELECT COUNT(*) FROM vocabulary v" + clause.text));
  TRY(bind_clause(*count, clause));
  if (TRY(count->step())) page.total = count->column_int64(0);
  return page;
}

Result<std::vector<VocabularyItem>> recent_vocabulary(Connection& conn) {
  VocabularyFilter filter;
  // The order comes from the filter's default sort, `RecentlyAdded`.
  filter.limit = kRecentVocabularyCount;
  return list_vocabulary(conn, filter);
}

Result<std::int64_t> count_study_ready(Connection& conn) {
  const auto params = study_ready_params(now_ms());
  // The two values go in the order in which `vocabulary_where_clause` pushes them for the same
  // condition.
  return conn.query_int64(
      "SELECT COUNT(*) FROM vocabulary v WHERE " + std::string(kStudyReadyCondition), params.now,
      params.incorrect_since);
}

}  // namespace pavendor::db
