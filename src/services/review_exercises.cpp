/*
 * Turns a vocabulary item into a question card. build_session_exercises runs choose_exercise for
 * each word, which compares the item's three evidence values and the learner's level with fixed
 * thresholds and ends in make_exercise, where the card is filled in. A type whose prompt quotes a
 * meaning or a sentence is chosen only after primary_meaning, usage_sentence or blank_sentence has
 * shown that the text exists. No state is kept between calls, so a card depends only on the word,
 * the pool, the level and the card kind.
 */
#include "services/review_exercises.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include <fmt/format.h>
#include <unicode/utf8.h>

#include "text.hpp"

namespace pavendor::services {
namespace {

constexpr std::string_view kBlank = "_____";
constexpr int kDefaultLevel = 2;
// Both limits count the right answer, so a question offers one right meaning and two or three
// wrong ones.
constexpr std::size_t kMaxChoices = 4;
constexpr std::size_t kMinChoices = 3;

// Whether `index` starts a character of `text` (or is its end).
bool is_char_boundary(std::string_view text, std::size_t index) {
  if (index == 0 || index == text.size()) return true;
  if (index > text.size()) return false;
  // UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80, inside a character,
  // while "a" (0x61) gives 0x40 and starts one.
  return (static_cast<unsigned char>(text[index]) & 0xC0) != 0x80;
}

// The character at `i`, stepping past it; an ill-formed byte reads as a negative value.
UChar32 next_char(std::string_view text, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  UChar32 c = 0;
  // U8_NEXT reads the byte at i before it looks at the length, so i must be below text.size(). It
  // moves i on by at least one byte even for ill-formed input, which is what ends the loop in
  // exercise_hint.
  U8_NEXT(bytes, i, text.size(), c);
  return c;
}

// Meanings that differ only in ASCII letter case or in the apostrophe form they are typed with.
bool same_meaning(std::string_view a, std::string_view b) {
  const std::string x = fold_apostrophes(a);
  const std::string y = fold_apostrophes(b);
  // The sizes are compared first because this form of std::equal reads as many characters from y
  // as x has.
  return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), [](char p, char q) {
           return ascii_lower(p) == ascii_lower(q);
         });
}

bool is_word_char(UChar32 c) {
  // Negative stands for an ill-formed byte and, in find_word, for the start or end of the text; it
  // must be ruled out before the cast to an unsigned type.
  return c >= 0 && is_letter_or_digit(static_cast<char32_t>(c));
}

// Where `needle` (not empty) stands in `text` as a whole word, not inside another: the first
// such place, else the first place at all; npos when it is nowhere.
std::size_t find_word(std::string_view text, std::string_view needle) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t first = text.find(needle);
  // For "art" in "party art", the match at 1 is refused because "p" and "y" touch it; the search
  // resumes at 2 and accepts 6, with a blank before it and the end after it.
  for (std::size_t at = first; at != std::string_view::npos; at = text.find(needle, at + 1)) {
    UChar32 before = -1;
    if (at > 0) {
      // U8_PREV moves its index backwards, so it gets a copy and `at` stays the position to
      // return.
      auto i = static_cast<std::int32_t>(at);
      U8_PREV(bytes, 0, i, before);
    }
    std::size_t end = at + needle.size();
    const UChar32 after = end < text.size() ? next_char(text, end) : -1;
    if (!is_word_char(before) && !is_word_char(after)) return at;
  }
  // With no whole-word match an inflected form still serves: "run" in "He was running" gives 7,
  // and blank_sentence makes "He was _____ning" of it.
  return first;
}

std::string exercise_prompt(const db::VocabularyItem& word, db::ExerciseType type) {
  switch (type) {
    case db::ExerciseType::Recognition:
      return fmt::format("Choose the meaning of \u201C{}\u201D.", word.word);
    case db::ExerciseType::ActiveRecall:
      return fmt::format("What does \u201C{}\u201D mean?", word.word);
    case db::ExerciseType::FillBlank:
      // choose_exercise takes this type only when blank_sentence has a value, so the empty
      // fallback does not show in the cards it makes.
      return fmt::format("Complete the sentence: {}", blank_sentence(word).value_or(""));
    case db::ExerciseType::Translation:
      return fmt::format("Express this meaning in English using \u201C{}\u201D: {}", word.word,
                         primary_meaning(word).value_or(""));
    case db::ExerciseType::SentenceProduction:
      return fmt::format("Write a natural sentence using \u201C{}\u201D.", word.word);
    case db::ExerciseType::ContextualUsage:
      return fmt::format("Use \u201C{}\u201D in a new sentence related to this context: {}",
                         word.word, usage_sentence(word).value_or(""));
    case db::ExerciseType::ConversationUsage:
      break;
  }
  return fmt::format(
      "Reply naturally in 1\u20132 sentences and use \u201C{}\u201D: What is your opinion about "
      "this topic?",
      word.word);
}

std::optional<std::string> answer_placeholder(db::ExerciseType type) {
  switch (type) {
    case db::ExerciseType::Recognition:
      return std::nullopt;
    case db::ExerciseType::ActiveRecall:
      return "Type the meaning";
    case db::ExerciseType::FillBlank:
      return "Type the missing word";
    case db::ExerciseType::Translation:
      return "Write an English answer";
    case db::ExerciseType::SentenceProduction:
      return "Write your sentence";
    case db::ExerciseType::ContextualUsage:
      return "Write a new contextual sentence";
    case db::ExerciseType::ConversationUsage:
      break;
  }
  return "Write your reply";
}

db::ReviewExercise make_exercise(const db::VocabularyItem& word, db::ExerciseType type,
                                 std::vector<db::ReviewChoice> choices, CardKind kind) {
  db::ReviewExercise exercise;
  exercise.word_id = word.id;
  exercise.exercise_type = type;
  exercise.prompt = exercise_prompt(word, type);
  // Choices passed with another type are dropped.
  if (type == db::ExerciseType::Recognition) exercise.choices = std::move(choices);
  exercise.answer_placeholder = answer_placeholder(type);
  exercise.hint = exercise_hint(word);
  exercise.guided = kind == CardKind::Retry;
  return exercise;
}

// Recognition when the pool offers enough meanings, else recall of the meaning, else a sentence.
db::ReviewExercise recognition_or_fallback(const db::VocabularyItem& word,
                                           std::span<const db::VocabularyItem> pool,
                                           CardKind kind) {
  auto choices = build_choices(word, pool);
  if (!choices.empty()) {
    return make_exercise(word, db::ExerciseType::Recognition, std::move(choices), kind);
  }
  // SentenceProduction quotes nothing but the word itself, so it also works for an item without
  // meaning or example.
  const auto type =
      has_meaning(word) ? db::ExerciseType::ActiveRecall : db::ExerciseType::SentenceProduction;
  return make_exercise(word, type, {}, kind);
}

}  // namespace

int learner_level(std::string_view level) {
  static constexpr std::array<std::string_view, 6> kLevels{"A1", "A2", "B1", "B2", "C1", "C2"};
  for (std::size_t i = 0; i < kLevels.size(); ++i) {
    if (kLevels[i] == level) return static_cast<int>(i) + 1;
  }
  return kDefaultLevel;
}

std::optional<std::string> primary_meaning(const db::VocabularyItem& word) {
  const auto& source = word.translation ? word.translation : word.definition;
  if (!source) return std::nullopt;
  const std::string_view meaning = trim_whitespace(*source);
  if (meaning.empty()) return std::nullopt;
  return std::string(meaning);
}

bool has_meaning(const db::VocabularyItem& word) {
  return primary_meaning(word).has_value();
}

std::optional<std::string> usage_sentence(const db::VocabularyItem& word) {
  const auto& sentence = word.example ? word.example : word.context_sentence;
  if (!sentence) return std::nullopt;
  // A plain substring test, so "art" passes with "party"; blank_sentence decides later which
  // occurrence to blank.
  if (to_lower(*sentence).find(to_lower(word.word)) == std::string::npos) return std::nullopt;
  return sentence;
}

std::optional<std::string> blank_sentence(const db::VocabularyItem& word) {
  const auto sentence = usage_sentence(word);
  if (!sentence) return std::nullopt;
  // Only positions are taken from the lower-cased copies; the output is cut from the original
  // sentence and keeps its letter case.
  const std::string lower_word = to_lower(word.word);
  const std::string lower_sentence = to_lower(*sentence);
  // A whole-word occurrence first: "art" blanks "art", not the middle of "party".
  const std::size_t start =
      lower_word.empty() ? lower_sentence.find(lower_word) : find_word(lower_sentence, lower_word);
  if (start == std::string::npos) return std::nullopt;
  // The match is found in the lower-cased text; lower-casing can change byte lengths, so its
  // bounds are used only where they still fall between characters of the sentence.
  const std::size_t end = start + lower_word.size();
  // These checks also refuse offsets past the end of the sentence, so the substr calls below
  // cannot throw.
  if (!is_char_boundary(*sentence, start) || !is_char_boundary(*sentence, end)) {
    return std::nullopt;
  }
  std::string out = sentence->substr(0, start);
  out += kBlank;
  out += std::string_view(*sentence).substr(end);
  return out;
}

std::vector<db::ReviewChoice> build_choices(const db::VocabularyItem& word,
                                            std::span<const db::VocabularyItem> pool) {
  auto meaning = primary_meaning(word);
  if (!meaning) return {};
  std::vector<db::ReviewChoice> choices;
  // The right answer goes in first, so the limit cannot push it out and a pool meaning equal to it
  // is rejected as a repeat.
  choices.push_back({word.id, std::move(*meaning)});
  for (const auto& other : pool) {
    if (choices.size() >= kMaxChoices) break;
    // The pool may hold the word itself, as it does when build_session_exercises passes the whole
    // session.
    if (other.id == word.id) continue;
    auto text = primary_meaning(other);
    if (!text) continue;
    const bool repeated = std::any_of(choices.begin(), choices.end(), [&](const auto& choice) {
      return same_meaning(choice.text, *text);
    });
    if (!repeated) choices.push_back({other.id, std::move(*text)});
  }
  // One right meaning and one distinct other make two, below the minimum, and the empty result
  // tells recognition_or_fallback to use another type.
  if (choices.size() < kMinChoices) return {};
  // The right answer's place follows the ids, not the order the meanings were found in.
  std::sort(choices.begin(), choices.end(),
            [](const auto& a, const auto& b) { return a.id < b.id; });
  return choices;
}

std::optional<std::string> exercise_hint(const db::VocabularyItem& word) {
  const std::string_view trimmed = trim_whitespace(word.word);
  if (trimmed.empty()) return std::nullopt;
  std::size_t i = 0;
  // After this call i is the byte length of the first character, so a first letter of several
  // bytes is quoted whole.
  next_char(trimmed, i);
  const std::string_view first = trimmed.substr(0, i);
  std::int64_t letters = 0;
  for (std::size_t at = 0; at < trimmed.size();) {
    const UChar32 c = next_char(trimmed, at);
    // Hyphens, blanks and ill-formed bytes are not counted: "well-being" has 9 letters.
    if (c >= 0 && is_letter_or_digit(static_cast<char32_t>(c))) ++letters;
  }
  return fmt::format("It starts with \u201C{}\u201D and has {} letters.", first, letters);
}

db::ReviewExercise choose_exercise(const db::VocabularyItem& word,
                                   std::span<const db::VocabularyItem> pool, std::string_view level,
                                   CardKind kind) {
  // A retry ignores evidence and level and goes back to recognition, or to its fallback.
  if (kind == CardKind::Retry) return recognition_or_fallback(word, pool, kind);

  const std::int64_t recognition = word.recognition_evidence;
  const std::int64_t recall = word.recall_evidence;
  const std::int64_t production = word.production_evidence;
  const std::int64_t weakest = std::min({recognition, recall, production});
  const int learner = learner_level(level);
  const auto make = [&](db::ExerciseType type) { return make_exercise(word, type, {}, kind); };

  // The first matching rule wins, so the order matters. At B2 (4) with recall 80 and production
  // 60, Translation and ConversationUsage are passed over and ContextualUsage is taken; without a
  // usage sentence the next rule gives SentenceProduction, as 60 is at least 35.
  const auto by_level = [&]() -> db::ReviewExercise {
    const bool meaning = has_meaning(word);
    if (learner >= 3 && recall < 75 && meaning) return make(db::ExerciseType::Translation);
    if (learner >= 5 && production >= 70) return make(db::ExerciseType::ConversationUsage);
    if (learner >= 4 && production >= 55 && usage_sentence(word)) {
      return make(db::ExerciseType::ContextualUsage);
    }
    if (learner >= 3 && production >= 35) return make(db::ExerciseType::SentenceProduction);
    if (blank_sentence(word)) return make(db::ExerciseType::FillBlank);
    if (meaning) return make(db::ExerciseType::ActiveRecall);
    if (weakest >= 100) return make(db::ExerciseType::SentenceProduction);
    // Reached only without a meaning, so build_choices returns nothing and the result is
    // SentenceProduction here too.
    return recognition_or_fallback(word, pool, kind);
  };
  const auto fill_blank = [&]() -> db::ReviewExercise {
    if (blank_sentence(word)) return make(db::ExerciseType::FillBlank);
    // by_level never calls back into fill_blank, so this cannot loop; its own FillBlank rule fails
    // for the same word and the later ones decide.
    return by_level();
  };

  // Recognition is the first gate, then recall in bands: with recognition 30 or more, recall up to
  // 44 asks for the meaning, 45 to 59 for the missing word, and from 60 on the level decides.
  if (recognition < 30) return recognition_or_fallback(word, pool, kind);
  if (recall <= 44) return has_meaning(word) ? make(db::ExerciseType::ActiveRecall) : fill_blank();
  if (recall <= 59) return fill_blank();
  return by_level();
}

std::vector<db::ReviewCard> build_session_exercises(std::span<const db::VocabularyItem> words,
                                                    std::string_view level) {
  std::vector<db::ReviewCard> cards;
  cards.reserve(words.size());
  for (const auto& word : words) {
    // The words are also the pool, so a session of two words cannot reach three choices and gets
    // no recognition cards.
    cards.push_back({word, choose_exercise(word, words, level, CardKind::Planned)});
  }
  return cards;
}

}  // namespace pavendor::services
