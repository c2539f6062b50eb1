/*
 * Turns raw learner input into the form that is stored, and looks up notes and existing words for
 * a save. The cleaning functions trim first and measure afterwards, so surrounding white space
 * does not count towards a limit; over-long texts give a validation error worded for the learner.
 * `clean_senses` builds on `clean_optional_text` and `clean_word_list`. The lookups each run at
 * most one bound SELECT and treat a row that is not there as an ordinary answer, not as an error.
 */
#include "db/vocabulary_input.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "text.hpp"

namespace pavendor::db {
namespace {

// The limit itself passes: 80 characters fit `kMaxWordChars`, 81 do not.
bool longer_than(std::string_view text, std::size_t limit) {
  return count_chars(text) > static_cast<std::int64_t>(limit);
}

}  // namespace

Result<CleanWord> clean_vocabulary_word(std::string_view text) {
  CleanWord out;
  out.word = collapse_whitespace(composed(text));
  if (out.word.empty()) return validation_error("Select a word to save first.");
  if (longer_than(out.word, kMaxWordChars)) {
    return validation_error("That selection is too long to save as a vocabulary entry.");
  }
  // A word can be non-empty and still leave nothing after `clean_word`; letting that through would
  // give unrelated entries the same empty duplicate key.
  out.normalized = clean_word(out.word);
  if (out.normalized.empty()) return validation_error("That selection has no letters to save.");
  return out;
}

Result<std::optional<std::string>> clean_optional_text(const std::optional<std::string>& value) {
  if (!value) return std::optional<std::string>();
  const std::string_view trimmed = trim_whitespace(*value);
  if (trimmed.empty()) return std::optional<std::string>();
  if (longer_than(trimmed, kMaxTextChars))
    return validation_error("That text is too long to save.");
  return std::optional<std::string>(std::string(trimmed));
}

Result<std::optional<VerbForms>> clean_verb_forms(const std::optional<VerbForms>& value) {
  if (!value) return std::optional<VerbForms>();
  VerbForms forms{std::string(trim_whitespace(value->base)),
                  std::string(trim_whitespace(value->past)),
                  std::string(trim_whitespace(value->past_participle))};
  // Without a base form the other two are dropped as well: a blank base with "went" and "gone"
  // gives none.
  if (forms.base.empty()) return std::optional<VerbForms>();
  if (longer_than(forms.base, kMaxWordChars))
    return validation_error("That verb is too long to save.");
  return std::optional<VerbForms>(std::move(forms));
}

Result<std::vector<Sense>> clean_senses(std::vector<Sense> senses) {
  std::vector<Sense> kept;
  for (auto& sense : senses) {
    // Only kept senses count, so 14 senses of which 3 are blank keep 11. Whatever follows the
    // twelfth kept sense is not looked at, so an over-long text there raises no error.
    if (kept.size() >= kMaxSenses) break;
    const std::string_view definition = trim_whitespace(sense.definition);
    if (definition.empty()) continue;
    if (longer_than(definition, kMaxTextChars)) {
      return validation_error("A definition in this entry is too long to store.");
    }
    Sense cleaned;
    cleaned.definition = std::string(definition);
    cleaned.part_of_speech = TRY(clean_optional_text(sense.part_of_speech));
    cleaned.translation = TRY(clean_optional_text(sense.translation));
    cleaned.example = TRY(clean_optional_text(sense.example));
    // Unlike the texts around it, a word list cannot fail the entry: unsuitable items just fall
    // out.
    cleaned.synonyms = clean_word_list(std::move(sense.synonyms));
    cleaned.antonyms = clean_word_list(std::move(sense.antonyms));
    cleaned.cefr = TRY(clean_optional_text(sense.cefr));
    kept.push_back(std::move(cleaned));
  }
  return kept;
}

std::vector<std::string> clean_word_list(std::vector<std::string> items) {
  std::vector<std::string> kept;
  std::vector<std::string> seen;
  for (const auto& item : items) {
    if (kept.size() >= kMaxWordListItems) break;
    const std::string_view trimmed = trim_whitespace(item);
    if (trimmed.empty() || longer_than(trimmed, kMaxWordChars)) continue;
    std::string folded = to_lower(trimmed);
    // The first spelling wins and the order is kept: "Big", " big ", "BIG" gives "Big".
    if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
    seen.push_back(std::move(folded));
    kept.emplace_back(trimmed);
  }
  return kept;
}

std::vector<Sense> clone_senses(const std::vector<Sense>& senses) {
  return senses;
}

Result<bool> note_exists(Connection& conn, std::string_view id) {
  auto stmt = TRY(conn.prepare("SELECT 1 FROM notes WHERE id = ?1"));
  TRY(stmt.bind(1, id));
  return TRY(stmt.step());
}

Result<std::optional<std::string>> context_sentence_from_note(
    Connection& conn, std::string_view word, const std::optional<std::string>& note_id) {
  if (!note_id) return std::optional<std::string>();
  auto stmt = TRY(conn.prepare("SELECT content_text FROM notes WHERE id = ?1"));
  TRY(stmt.bind(1, *note_id));
  if (!TRY(stmt.step())) return std::optional<std::string>();
  auto sentence = context_sentence(stmt.column_text(0), word);
  // An over-long sentence is left out instead of failing the caller, unlike an over-long text in
  // `clean_optional_text`.
  if (sentence && longer_than(*sentence, kMaxTextChars)) return std::optional<std::string>();
  return sentence;
}

Result<std::optional<std::string>> find_vocabulary_id_by_word(Connection& conn,
                                                              std::string_view normalized) {
  // Compares with the stored key as it is, so pass `CleanWord::normalized` and not the word as
  // typed.
  auto stmt = TRY(conn.prepare("SELECT id FROM vocabulary WHERE normalized_word = ?1"));
  TRY(stmt.bind(1, normalized));
  if (!TRY(stmt.step())) return std::optional<std::string>();
  return std::optional<std::string>(stmt.column_text(0));
}

}  // namespace pavendor::db
