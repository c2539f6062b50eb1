#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/review_records.hpp"
#include "db/vocabulary_record.hpp"

// Exercise generation: the exercise type that fits a word's three evidence values and the
// learner's level, with its prompt, answer placeholder, first-letter hint and, for recognition,
// the answer choices. All texts are English.
namespace pavendor::services {

// "A1" is 1 up to "C2" 6, written exactly so; anything else counts as 2.
int learner_level(std::string_view level);

// The trimmed translation when the word has one (none when that is blank, whatever the
// definition), else the trimmed definition; none when blank.
std::optional<std::string> primary_meaning(const db::VocabularyItem& word);
bool has_meaning(const db::VocabularyItem& word);

// The example, else the context sentence, when it contains the word (letter case aside); an
// example without the word does not fall back to the context sentence.
std::optional<std::string> usage_sentence(const db::VocabularyItem& word);
// The usage sentence with the word's first occurrence replaced by "_____"; none when there is
// no usage sentence or the occurrence does not fall on character boundaries.
std::optional<std::string> blank_sentence(const db::VocabularyItem& word);

// The word's meaning and up to three other meanings from the pool (no repeated meaning, ASCII
// letter case aside), sorted by id; empty when fewer than three meanings were found.
std::vector<db::ReviewChoice> build_choices(const db::VocabularyItem& word,
                                            std::span<const db::VocabularyItem> pool);

// "It starts with “{first}” and has {n} letters.", counting letters and digits of the trimmed
// word; none for a blank word.
std::optional<std::string> exercise_hint(const db::VocabularyItem& word);

// A planned card, or the guided retry card that follows a wrong answer.
enum class CardKind : bool { Planned, Retry };

db::ReviewExercise choose_exercise(const db::VocabularyItem& word,
                                   std::span<const db::VocabularyItem> pool, std::string_view level,
                                   CardKind kind);

// One card per word, in order, each word's choices drawn from the words themselves.
std::vector<db::ReviewCard> build_session_exercises(std::span<const db::VocabularyItem> words,
                                                    std::string_view level);

}  // namespace pavendor::services
