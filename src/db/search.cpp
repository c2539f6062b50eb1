/*
 * Runs one search text against notes, vocabulary and tags and gathers the hits in one result that
 * can be written as JSON. `search_global` trims the text, answers a blank one with empty results,
 * builds a single pattern and hands it to the three queries in turn; an error in one of them ends
 * the whole search. Notes and words are limited by the caller's value and set `truncated`, while
 * tags have their own limit and do not affect it.
 */
#include "db/search.hpp"

#include <algorithm>

#include "db/row.hpp"
#include "db/tags.hpp"
#include "text.hpp"

namespace pavendor::db {
namespace {

// Every column a search looks at is matched by the same pattern in the same way, so that a note
// or word is found, and ranked, by whichever of its fields holds the text.
std::string notes_search_sql(const SearchPattern& p) {
  // The title match appears both as the `in_title` column and in the filter. SQLite gives 1 for
  // true and 0 for false, so descending order puts title matches first and the newest first within
  // each group.
  return fmt::format(
      "SELECT id, title, content_text, is_listening, updated_at, ({0}) AS in_title FROM notes "
      "WHERE {0} OR {1} ORDER BY in_title DESC, updated_at DESC LIMIT ?2",
      p.match("title", "?1"), p.match("content_text", "?1"));
}

// CASE stops at its first true branch, so a row matching in both word and example gets rank 0. The
// personal note needs no branch: a row that passed the filter without matching the other four
// fields must have matched there, and gets 4.
std::string words_search_sql(const SearchPattern& p) {
  const std::string word = p.match("v.word", "?1");
  const std::string translation = p.match("v.translation", "?1");
  const std::string definition = p.match("v.definition", "?1");
  const std::string example = p.match("v.example", "?1");
  return fmt::format(
      "SELECT v.id, v.word, v.translation, v.definition, v.example, v.personal_note, CASE WHEN "
      "{0} THEN 0 WHEN {1} THEN 1 WHEN {2} THEN 2 WHEN {3} THEN 3 ELSE 4 END AS rank FROM "
      "vocabulary v WHERE {0} OR {1} OR {2} OR {3} OR {4} ORDER BY rank ASC, v.word COLLATE "
      "NOCASE ASC LIMIT ?2",
      word, translation, definition, example, p.match("v.personal_note", "?1"));
}

// By rank: the field name and the column of the search statement the snippet comes from.
struct MatchField {
  std::string_view name;
  int column;
};
// The position is the rank from `words_search_sql`, and `column` counts from 0 in its SELECT list,
// where 0 is `v.id`: rank 3 gives "example" from column 4. Change the query and this table
// together.
constexpr MatchField kWordFields[] = {
    {"word", 1}, {"translation", 2}, {"definition", 3}, {"example", 4}, {"personalNote", 5},
};

Result<std::vector<NoteSearchHit>> search_notes(Connection& conn, const SearchPattern& pattern,
                                                std::string_view term, std::int64_t rows) {
  auto stmt = TRY(conn.prepare(notes_search_sql(pattern)));
  TRY(stmt.bind_all(pattern.pattern, rows));
  const RowReader row(stmt);
  std::vector<NoteSearchHit> hits;
  while (TRY(stmt.step())) {
    NoteSearchHit hit;
    hit.id = TRY(row.text("id"));
    hit.title = TRY(row.text("title"));
    const bool in_title = TRY(row.integer("in_title")) != 0;
    // The snippet comes from the field that `match_field` names; the content is read only when the
    // title did not match.
    hit.snippet = make_snippet(in_title ? hit.title : TRY(row.text("content_text")), term);
    hit.match_field = in_title ? "title" : "content";
    hit.is_listening = TRY(row.integer("is_listening")) != 0;
    hit.updated_at = TRY(row.integer("updated_at"));
    hits.push_back(std::move(hit));
  }
  return hits;
}

Result<std::vector<VocabularySearchHit>> search_words(Connection& conn,
                                                      const SearchPattern& pattern,
                                                      std::string_view term, std::int64_t rows) {
  auto stmt = TRY(conn.prepare(words_search_sql(pattern)));
  TRY(stmt.bind_all(pattern.pattern, rows));
  const RowReader row(stmt);
  std::vector<VocabularySearchHit> hits;
  while (TRY(stmt.step())) {
    VocabularySearchHit hit;
    hit.id = TRY(row.text("id"));
    hit.word = TRY(row.text("word"));
    hit.translation = TRY(row.opt_text("translation"));
    // Keeps the index within the five entries of `kWordFields`.
    const auto rank = std::clamp<std::int64_t>(TRY(row.integer("rank")), 0, 4);
    const auto& field = kWordFields[static_cast<std::size_t>(rank)];
    hit.match_field = field.name;
    const auto source = stmt.column_text_opt(field.column);
    // A NULL source column falls back to the word, so the hit still gets a snippet.
    hit.snippet = make_snippet(source ? *source : hit.word, term);
    hits.push_back(std::move(hit));
  }
  return hits;
}

Result<std::vector<Tag>> search_tags(Connection& conn, const SearchPattern& pattern) {
  static const std::string columns = select_list(kTagColumns, "t");
  // The left join keeps tags that no word uses. Counting `vt.vocabulary_id` skips the NULL such a
  // row carries and gives 0, where COUNT(*) would give 1.
  const std::string search = fmt::format(
      "SELECT {}, COUNT(vt.vocabulary_id) AS usage_count FROM tags t LEFT JOIN vocabulary_tags vt "
      "ON vt.tag_id = t.id WHERE {} GROUP BY t.id ORDER BY usage_count DESC, t.name COLLATE "
      "NOCASE ASC LIMIT ?2",
      columns, pattern.match("t.name", "?1"));
  auto stmt = TRY(conn.prepare(search));
  TRY(stmt.bind_all(pattern.pattern, kSearchTagLimit));
  const RowReader row(stmt);
  std::vector<Tag> tags;
  while (TRY(stmt.step())) tags.push_back(TRY(tag_from_row(row)));
  return tags;
}

}  // namespace

// A missing, zero or negative limit gives the default; a larger one than the maximum is cut down
// to it.
std::int64_t search_limit(std::optional<std::int64_t> limit) {
  if (limit && *limit > 0) return std::min(*limit, kMaxSearchLimit);
  return kDefaultSearchLimit;
}

Result<SearchResults> search_global(Connection& conn, std::string_view query,
                                    std::optional<std::int64_t> limit) {
  SearchResults results;
  const std::string_view term = trim_whitespace(query);
  // A text with nothing visible (a NUL, other control characters) is as blank as spaces: LIKE
  // would stop reading the pattern at a NUL and match everything.
  if (!has_visible_char(term)) return results;
  // Set only after the blank check, so a blank search returns an empty `query`.
  results.query = std::string(term);

  const std::int64_t cap = search_limit(limit);
  const SearchPattern pattern = TRY(search_pattern(conn, term));
  // One row past the limit tells whether there were more, without counting every match.
  results.notes = TRY(search_notes(conn, pattern, term, cap + 1));
  results.vocabulary = TRY(search_words(conn, pattern, term, cap + 1));
  results.tags = TRY(search_tags(conn, pattern));
  const auto size = static_cast<std::size_t>(cap);
  // With a limit of 20, 21 rows are asked for: 21 back means there are more, 20 back means there
  // are not. This must be worked out before the lists are cut below.
  results.truncated = results.notes.size() > size || results.vocabulary.size() > size;
  // The size check is needed because `resize` on a shorter list would append empty hits.
  if (results.notes.size() > size) results.notes.resize(size);
  if (results.vocabulary.size() > size) results.vocabulary.resize(size);
  return results;
}

void write_json(json::Sink& out, const NoteSearchHit& hit) {
  out.begin_object();
  out.text_member("id", hit.id);
  out.text_member("title", hit.title);
  out.text_member("snippet", hit.snippet);
  out.text_member("matchField", hit.match_field);
  out.boolean_member("isListening", hit.is_listening);
  out.integer_member("updatedAt", hit.updated_at);
  out.end_object();
}

void write_json(json::Sink& out, const VocabularySearchHit& hit) {
  out.begin_object();
  out.text_member("id", hit.id);
  out.text_member("word", hit.word);
  out.text_member("translation", hit.translation);
  out.text_member("snippet", hit.snippet);
  out.text_member("matchField", hit.match_field);
  out.end_object();
}

// `query` is the trimmed text that was searched for, not the text as typed.
void write_json(json::Sink& out, const SearchResults& results) {
  out.begin_object();
  out.text_member("query", results.query);
  out.key("notes");
  json::write_json(out, results.notes);
  out.key("vocabulary");
  json::write_json(out, results.vocabulary);
  out.key("tags");
  json::write_json(out, results.tags);
  out.boolean_member("truncated", results.truncated);
  out.end_object();
}

}  // namespace pavendor::db
