#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/vocabulary_record.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// What a learner sends to save or change a word, and the checks every field passes before it
// is stored. The checks only read the database.
namespace pavendor::db {

inline constexpr std::size_t kMaxWordChars = 80;
inline constexpr std::size_t kMaxTextChars = 4000;
inline constexpr std::size_t kMaxSenses = 12;
inline constexpr std::size_t kMaxWordListItems = 12;

// The optional texts of a word, sent alike by a save and by a change.
struct WordTexts {
  std::optional<std::string> translation;
  std::optional<std::string> definition;
  std::optional<std::string> part_of_speech;
  std::optional<std::string> example;
  std::optional<std::string> pronunciation;
  std::optional<std::string> audio_url;
  std::optional<std::string> uk_pronunciation;
  std::optional<std::string> us_pronunciation;
  std::optional<std::string> uk_audio_url;
  std::optional<std::string> us_audio_url;
};

struct VocabularyInput {
  std::string word;
  WordTexts texts;
  std::optional<VerbForms> verb_forms;
  std::optional<std::vector<Sense>> senses;
  std::optional<std::string> context_sentence;
  std::optional<std::string> personal_note;
  std::optional<std::string> source_note_id;
  std::optional<VocabularyStatus> status;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> group_ids;
  // Keeps the remembered active group out of this save.
  bool no_group = false;
};

// A partial word: absent fields keep the stored value.
struct VocabularyPatch {
  std::optional<std::string> word;
  WordTexts texts;
  std::optional<VerbForms> verb_forms;
  std::optional<std::string> context_sentence;
  std::optional<std::string> personal_note;
  std::optional<VocabularyStatus> status;
  std::optional<bool> is_favorite;
  std::optional<std::vector<Sense>> senses;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::vector<std::string>> group_ids;
};

struct CleanWord {
  // White space collapsed: stored and shown.
  std::string word;
  // The duplicate key (`normalized_word`).
  std::string normalized;
};

Result<CleanWord> clean_vocabulary_word(std::string_view text);
// Trimmed; blank is none; over 4000 characters refused.
Result<std::optional<std::string>> clean_optional_text(const std::optional<std::string>& value);
// The trimmed forms; none when the base form is blank.
Result<std::optional<VerbForms>> clean_verb_forms(const std::optional<VerbForms>& value);
// Blank definitions dropped, texts checked, at most 12 kept.
Result<std::vector<Sense>> clean_senses(std::vector<Sense> senses);
// Trimmed, blank and over-long items dropped, case-insensitive duplicates dropped, at most 12.
std::vector<std::string> clean_word_list(std::vector<std::string> items);
std::vector<Sense> clone_senses(const std::vector<Sense>& senses);

Result<bool> note_exists(Connection& conn, std::string_view id);
// The sentence of the note's text around the word; none without a note, an occurrence, or when
// the sentence is longer than 4000 characters.
Result<std::optional<std::string>> context_sentence_from_note(
    Connection& conn, std::string_view word, const std::optional<std::string>& note_id);
Result<std::optional<std::string>> find_vocabulary_id_by_word(Connection& conn,
                                                              std::string_view normalized);

}  // namespace pavendor::db
