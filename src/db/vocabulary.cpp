#include "db/vocabulary.hpp"

#include "db/tags.hpp"
#include "text.hpp"

namespace pavendor::db {
namespace {

// Made as the program starts rather than by the first reader, which would leave it among the
// first list's rows on the heap.
const std::string kVocabularySelectText = fmt::format(
    "SELECT {}, NULLIF(TRIM(n.title), '') AS source_note_title FROM vocabulary v LEFT JOIN notes n "
    "ON n.id = v.source_note_id",
    select_list(kWordColumns, "v"));

Result<std::vector<VocabularyGroupSummary>> list_word_groups(Connection& conn,
                                                             std::string_view word_id) {
  auto stmt =
      TRY(conn.prepare("SELECT g.id, g.name\n"
                       "         FROM vocabulary_group_memberships m\n"
                       "         JOIN vocabulary_groups g ON g.id = m.group_id\n"
                       "         WHERE m.vocabulary_id = ?1\n"
                       "         ORDER BY g.name COLLATE NOCASE ASC"));
  TRY(stmt.bind(1, word_id));
  std::vector<VocabularyGroupSummary> groups;
  while (TRY(stmt.step())) groups.push_back({stmt.column_text(0), stmt.column_text(1)});
  return groups;
}

}  // namespace

std::string_view vocabulary_select() {
  return kVocabularySelectText;
}

StudyReadyParams study_ready_params(std::int64_t now) {
  return {now, now - kIncorrectReviewWindowMs};
}

Result<VocabularyItem> vocabulary_item_from_row(const RowReader& row) {
  VocabularyItem item = TRY(read_record<VocabularyItem>(row, kWordColumns));
  item.source_note_title = TRY(row.opt_text("source_note_title"));
  return item;
}

Result<VocabularyItem> get_vocabulary_item(Connection& conn, std::string_view id) {
  auto stmt = TRY(conn.prepare(std::string(vocabulary_select()) + " WHERE v.id = ?1"));
  TRY(stmt.bind(1, id));
  if (!TRY(stmt.step())) return not_found_error("That word");
  VocabularyItem item = TRY(vocabulary_item_from_row(RowReader(stmt)));
  item.tags = TRY(list_word_tags(conn, id));
  item.groups = TRY(list_word_groups(conn, id));
  return item;
}

Result<std::optional<VocabularyItem>> find_vocabulary_by_word(Connection& conn,
                                                              std::string_view text) {
  // Saving collapses inner white space before it takes the key, so the lookup does too: a text
  // that saving would merge into a word finds that word.
  const std::string key = clean_word(collapse_whitespace(text));
  if (key.empty()) return std::optional<VocabularyItem>();
  const auto id = TRY(find_vocabulary_id_by_word(conn, key));
  if (!id) return std::optional<VocabularyItem>();
  return std::optional<VocabularyItem>(TRY(get_vocabulary_item(conn, *id)));
}

}  // namespace pavendor::db
