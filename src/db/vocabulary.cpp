#include "db/vocabulary.hpp"

#include "db/tags.hpp"
#include "text.hpp"

namespace pavendor::db {
namespace {

// Stored JSON that does not read is treated as missing: a damaged column must not hide the word.
std::optional<VerbForms> stored_verb_forms(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto forms = dictionary::deserialize_verb_forms(std::string_view(*text));
  if (!forms.ok()) return std::nullopt;
  return std::move(forms).value();
}

std::vector<Sense> stored_senses(const std::optional<std::string>& text) {
  if (!text) return {};
  auto senses = deserialize_senses(std::string_view(*text));
  if (!senses.ok()) return {};
  return std::move(senses).value();
}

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

StudyReadyParams study_ready_params(std::int64_t now) {
  return {now, now - kIncorrectReviewWindowMs};
}

Result<VocabularyItem> vocabulary_item_from_row(const RowReader& row) {
  VocabularyItem item;
  item.id = TRY(row.text("id"));
  item.word = TRY(row.text("word"));
  item.translation = TRY(row.opt_text("translation"));
  item.definition = TRY(row.opt_text("definition"));
  item.part_of_speech = TRY(row.opt_text("part_of_speech"));
  item.example = TRY(row.opt_text("example"));
  item.pronunciation = TRY(row.opt_text("pronunciation"));
  item.audio_url = TRY(row.opt_text("audio_url"));
  item.uk_pronunciation = TRY(row.opt_text("uk_pronunciation"));
  item.us_pronunciation = TRY(row.opt_text("us_pronunciation"));
  item.uk_audio_url = TRY(row.opt_text("uk_audio_url"));
  item.us_audio_url = TRY(row.opt_text("us_audio_url"));
  item.verb_forms = stored_verb_forms(TRY(row.opt_text("verb_forms")));
  item.context_sentence = TRY(row.opt_text("context_sentence"));
  item.personal_note = TRY(row.opt_text("personal_note"));
  item.source_note_id = TRY(row.opt_text("source_note_id"));
  item.source_note_title = TRY(row.opt_text("source_note_title"));
  item.status = status_from_text(TRY(row.text("status")));
  item.is_favorite = TRY(row.integer("is_favorite")) != 0;
  item.review_ease = TRY(row.real("review_ease"));
  item.review_interval_days = TRY(row.integer("review_interval_days"));
  item.review_repetitions = TRY(row.integer("review_repetitions"));
  item.due_at = TRY(row.opt_integer("due_at"));
  item.last_reviewed_at = TRY(row.opt_integer("last_reviewed_at"));
  item.recognition_evidence = TRY(row.integer("recognition_evidence"));
  item.recall_evidence = TRY(row.integer("recall_evidence"));
  item.production_evidence = TRY(row.integer("production_evidence"));
  item.review_lapses = TRY(row.integer("review_lapses"));
  item.created_at = TRY(row.integer("created_at"));
  item.updated_at = TRY(row.integer("updated_at"));
  item.senses = stored_senses(TRY(row.opt_text("senses")));
  return item;
}

Result<VocabularyItem> get_vocabulary_item(Connection& conn, std::string_view id) {
  auto stmt = TRY(conn.prepare(std::string(kVocabularySelect) + " WHERE v.id = ?1"));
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
