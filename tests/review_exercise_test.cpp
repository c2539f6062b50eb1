/*
 * Checks how a review exercise is chosen and worded for a vocabulary item: its type from the
 * evidence scores and the learner's level, then its prompt, choices, blanked sentence and hint. A
 * test describes an item as a Word, make turns it into a database item, and planned or
 * choose_exercise builds the exercise from that item and a pool of words. The narrower tests call
 * the service helpers directly with the same items. No state is shared between tests, so they can
 * run in any order.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "services/review_exercises.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

using db::ExerciseType;
using services::CardKind;
using services::choose_exercise;

// Defaults describe a new word: all evidence is zero and no meaning or sentence is set, so a case
// names only the fields it depends on. Designated initializers must follow the declaration order,
// so reordering these fields breaks the cases below.
struct Word {
  std::string id = "w1";
  std::string word = "run";
  std::optional<std::string> translation{};
  std::optional<std::string> definition{};
  std::optional<std::string> example{};
  std::optional<std::string> context{};
  std::int64_t recognition = 0;
  std::int64_t recall = 0;
  std::int64_t production = 0;
};

db::VocabularyItem make(const Word& w) {
  db::VocabularyItem item;
  item.id = w.id;
  item.word = w.word;
  item.translation = w.translation;
  item.definition = w.definition;
  item.example = w.example;
  item.context_sentence = w.context;
  item.recognition_evidence = w.recognition;
  item.recall_evidence = w.recall;
  item.production_evidence = w.production;
  return item;
}

// Without a pool, the word becomes its own pool. That leaves no other meanings to choose between,
// so the result depends on the word and level alone. A caller that passes a pool includes the word
// in it.
db::ReviewExercise planned(const db::VocabularyItem& word, std::string_view level,
                           const std::vector<db::VocabularyItem>& pool = {}) {
  return choose_exercise(word, pool.empty() ? std::vector{word} : pool, level, CardKind::Planned);
}

// The name becomes the test's suffix, so it must be unique within the table and use only
// characters that GoogleTest accepts in a test name.
struct TypeCase {
  const char* name;
  Word word;
  const char* level;
  ExerciseType expected;
};

class ExerciseTypeCases : public ::testing::TestWithParam<TypeCase> {};

TEST_P(ExerciseTypeCases, FitsTheEvidenceAndTheLevel) {
  const auto& c = GetParam();
  EXPECT_EQ(planned(make(c.word), c.level).exercise_type, c.expected);
}

// Each row runs with a pool of one. With recognition at 40, recall 44 and a meaning give
// ActiveRecall even at C2 with an example, while recall 50 gives FillBlank with an example at A2
// or Translation without one at B1. Levels match by exact case: the same scores give
// ConversationUsage at "C1" but ActiveRecall at "c1". A field that is set hides its fallback even
// when it is of no use: an example lacking the word keeps the context from being used, and a
// translation of spaces keeps the definition from being used.
INSTANTIATE_TEST_SUITE_P(
    Table, ExerciseTypeCases,
    ::testing::Values(
        TypeCase{"NewWordAloneWithMeaningRecalls",
                 {.translation = "yugurmoq"},
                 "A2",
                 ExerciseType::ActiveRecall},
        TypeCase{"NewWordAloneWithoutMeaningWritesASentence",
                 {},
                 "A2",
                 ExerciseType::SentenceProduction},
        TypeCase{
            "WeakRecallWithSentenceFillsTheBlank",
            {.word = "deep", .example = "She took a Deep breath.", .recognition = 40, .recall = 50},
            "A2",
            ExerciseType::FillBlank},
        TypeCase{"WeakRecallWithoutSentenceAtB1Translates",
                 {.translation = "yugurmoq", .recognition = 40, .recall = 50},
                 "B1",
                 ExerciseType::Translation},
        TypeCase{"LowRecallWithMeaningRecallsEvenWithASentence",
                 {.translation = "yugurmoq", .example = "I run.", .recognition = 40, .recall = 44},
                 "C2",
                 ExerciseType::ActiveRecall},
        TypeCase{"StrongWordAtC1Converses",
                 {.translation = "yugurmoq", .recognition = 80, .recall = 80, .production = 72},
                 "C1",
                 ExerciseType::ConversationUsage},
        TypeCase{"LowerCaseLevelCountsAsA2",
                 {.translation = "yugurmoq", .recognition = 80, .recall = 80, .production = 72},
                 "c1",
                 ExerciseType::ActiveRecall},
        TypeCase{"UnknownLevelCountsAsA2",
                 {.translation = "yugurmoq", .recognition = 80, .recall = 80, .production = 72},
                 "",
                 ExerciseType::ActiveRecall},
        TypeCase{"B2WithoutSentenceWritesOne",
                 {.translation = "yugurmoq", .recognition = 80, .recall = 80, .production = 60},
                 "B2",
                 ExerciseType::SentenceProduction},
        TypeCase{"B2WithSentenceUsesItsContext",
                 {.translation = "yugurmoq",
                  .context = "They run every day.",
                  .recognition = 80,
                  .recall = 80,
                  .production = 60},
                 "B2",
                 ExerciseType::ContextualUsage},
        TypeCase{"ExampleWithoutTheWordHidesTheContext",
                 {.translation = "yugurmoq",
                  .example = "Nothing here.",
                  .context = "They run every day.",
                  .recognition = 80,
                  .recall = 80,
                  .production = 60},
                 "B2",
                 ExerciseType::SentenceProduction},
        TypeCase{
            "BlankTranslationIgnoresTheDefinition",
            {.translation = "   ", .definition = "to move fast", .recognition = 40, .recall = 20},
            "B1",
            ExerciseType::SentenceProduction},
        TypeCase{"MasteredWordWithoutMeaningWrites",
                 {.recognition = 100, .recall = 100, .production = 100},
                 "A1",
                 ExerciseType::SentenceProduction}),
    [](const ::testing::TestParamInfo<TypeCase>& info) { return std::string(info.param.name); });

TEST(ReviewExercise, FillBlankReplacesTheWordWhateverItsCase) {
  const auto exercise = planned(
      make({.word = "deep", .example = "She took a Deep breath.", .recognition = 40, .recall = 50}),
      "A2");
  // The stored "deep" matches "Deep" in the sentence. The blank is five underscores whatever the
  // word's length, so it does not reveal how long the answer is.
  EXPECT_EQ(exercise.prompt, "Complete the sentence: She took a _____ breath.");
  EXPECT_EQ(exercise.answer_placeholder, "Type the missing word");
  EXPECT_TRUE(exercise.choices.empty());
  EXPECT_FALSE(exercise.guided);
  EXPECT_EQ(exercise.word_id, "w1");
}

// A whole-word match later in the sentence wins over an earlier match inside another word: "party"
// is passed over for "art". An apostrophe ends a word, so "cat's" becomes "_____'s", while
// accented letters count as letters, so the end of "Tété" is not taken for "été".
TEST(ReviewExercise, FillBlankTakesAWholeWordBeforeAPartOfOne) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases{
      {"art", "At the party we saw art.", "At the party we saw _____."},
      {"Cat", "Cats chase a cat's toy.", "Cats chase a _____'s toy."},
      {"ice-cream", "Ice-creams and ice-cream.", "Ice-creams and _____."},
      {"\u00e9t\u00e9", "T\u00e9t\u00e9 an \u00c9T\u00c9.", "T\u00e9t\u00e9 an _____."},
      // Only inside another word: that place still makes the blank.
      {"art", "A party.", "A p_____y."},
  };
  for (const auto& [word, sentence, blank] : cases) {
    EXPECT_EQ(services::blank_sentence(make({.word = word, .example = sentence})), blank) << word;
  }
}

// The word is quoted with its outer spaces intact, while the meaning is trimmed before it goes
// into the prompt.
TEST(ReviewExercise, PromptsQuoteTheWordAsStored) {
  const auto translation = planned(
      make({.word = " run ", .translation = " yugurmoq ", .recognition = 40, .recall = 50}), "B1");
  EXPECT_EQ(translation.prompt,
            "Express this meaning in English using \u201C run \u201D: yugurmoq");
  EXPECT_EQ(translation.answer_placeholder, "Write an English answer");
  const auto conversation =
      planned(make({.translation = "x", .recognition = 80, .recall = 80, .production = 72}), "C1");
  EXPECT_EQ(conversation.prompt,
            "Reply naturally in 1\u20132 sentences and use \u201Crun\u201D: What is your opinion "
            "about this topic?");
  EXPECT_EQ(conversation.answer_placeholder, "Write your reply");
}

TEST(ReviewExercise, NewWordsInASessionAreRecognisedAmongOtherMeanings) {
  const std::vector<db::VocabularyItem> pool{
      make({.id = "c", .word = "cat", .translation = "mushuk"}),
      make({.id = "a", .word = "apple", .translation = "olma"}),
      make({.id = "d", .word = "dog", .translation = "it"}),
      make({.id = "b", .word = "bread", .translation = "non"}),
      make({.id = "e", .word = "egg", .translation = "tuxum"}),
  };
  const auto exercise = planned(pool[0], "A2", pool);
  // Stops the test on a wrong type, since the prompt and choices checked below apply only to
  // recognition.
  ASSERT_EQ(exercise.exercise_type, ExerciseType::Recognition);
  EXPECT_EQ(exercise.prompt, "Choose the meaning of \u201Ccat\u201D.");
  EXPECT_EQ(exercise.answer_placeholder, std::nullopt);
  // The word and the first three others of the pool, ordered by id.
  const std::vector<db::ReviewChoice> expected{
      {"a", "olma"}, {"b", "non"}, {"c", "mushuk"}, {"d", "it"}};
  EXPECT_EQ(exercise.choices, expected);
}

// Choices need at least three distinct meanings. Here "OLMA" repeats "Olma", and z's blank
// translation does not fall back to its definition, which leaves two and so an empty list.
TEST(ReviewExercise, ChoicesSkipMeaningsEqualButForCaseAndBlankOnes) {
  const auto word = make({.id = "w", .translation = "yugurmoq"});
  const std::vector<db::VocabularyItem> pool{
      word,
      make({.id = "x", .word = "x", .translation = "Olma"}),
      make({.id = "y", .word = "y", .translation = "OLMA"}),
      make({.id = "z", .word = "z", .translation = "  ", .definition = "a fruit"}),
  };
  EXPECT_TRUE(services::build_choices(word, pool).empty());
  auto fuller = pool;
  fuller.push_back(make({.id = "v", .word = "v", .translation = "non"}));
  const std::vector<db::ReviewChoice> expected{{"v", "non"}, {"w", "yugurmoq"}, {"x", "Olma"}};
  // Adding "non" brings the count to three. Sorting by id puts v first although it was added last,
  // and the repeated meaning keeps the spelling of x, its first entry in the pool.
  EXPECT_EQ(services::build_choices(word, fuller), expected);

  // The same meaning typed with other apostrophes is one choice too.
  const auto study = make({.id = "s", .translation = "o\u2018qimoq"});
  const std::vector<db::VocabularyItem> apostrophes{
      study,
      make({.id = "t", .word = "t", .translation = "O'qimoq"}),
      make({.id = "u", .word = "u", .translation = "o\u02bbqimoq"}),
      make({.id = "v", .word = "v", .translation = "non"}),
  };
  // The three apostrophe forms fold into one meaning, so with "non" there are only two and no
  // choices are built.
  EXPECT_TRUE(services::build_choices(study, apostrophes).empty());
}

// A retry ignores strong evidence and a high level: scores of 90 at C2 still lead to the simpler
// exercises. Three meanings give recognition, a lone word with a meaning gives active recall, and
// one without a meaning gives sentence production.
TEST(ReviewExercise, RetryCardsAreGuidedAndRecogniseOnlyWithThreeMeanings) {
  const auto word = make(
      {.id = "w", .translation = "yugurmoq", .recognition = 90, .recall = 90, .production = 90});
  const auto alone = choose_exercise(word, std::vector{word}, "C2", CardKind::Retry);
  EXPECT_EQ(alone.exercise_type, ExerciseType::ActiveRecall);
  EXPECT_TRUE(alone.guided);
  const auto bare = make({.id = "w", .recognition = 90, .recall = 90, .production = 90});
  EXPECT_EQ(choose_exercise(bare, std::vector{bare}, "C2", CardKind::Retry).exercise_type,
            ExerciseType::SentenceProduction);
  // The added items keep the default word "run", so it is their ids and meanings that set them
  // apart as choices.
  const std::vector<db::VocabularyItem> pool{word, make({.id = "x", .translation = "olma"}),
                                             make({.id = "y", .translation = "non"})};
  const auto retry = choose_exercise(word, pool, "C2", CardKind::Retry);
  EXPECT_EQ(retry.exercise_type, ExerciseType::Recognition);
  EXPECT_EQ(retry.choices.size(), 3U);
  EXPECT_TRUE(retry.guided);
}

// Spaces and punctuation are not counted: "Don't give up" gives 4 + 4 + 2 = 10. Characters are
// counted rather than bytes, so "Été 2" gives 3 letters and 1 digit, 4 in all. The first character
// keeps its case, and a word of only spaces has no hint.
TEST(ReviewExercise, HintCountsLettersAndDigitsOfTheTrimmedWord) {
  struct Hint {
    const char* word;
    std::optional<std::string> expected;
  };
  const std::vector<Hint> cases{
      {"ice-cream", "It starts with \u201Ci\u201D and has 8 letters."},
      {"  Don't give up ", "It starts with \u201CD\u201D and has 10 letters."},
      {"\u00C9t\u00E9 2", "It starts with \u201C\u00C9\u201D and has 4 letters."},
      {"   ", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(services::exercise_hint(make({.word = c.word})), c.expected) << c.word;
  }
}

TEST(ReviewExercise, BlankSentenceNeverSplitsACharacter) {
  // Lower-casing İ (two bytes) gives three bytes, so offsets found in the lower-cased sentence
  // can fall inside a character of the original.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"cat", "\u0130\u0130 cat \u00E9\u00E9"},
      {"cat", "\u0130 cat"},
      {"cat", "\u0130\u0130\u0130 cat \u00E9\u00E9\u00E9\u00E9"},
      {"\u00E9t\u00E9", "L'\u00C9T\u00C9 est chaud."},
  };
  for (const auto& [word, sentence] : cases) {
    const auto blank = services::blank_sentence(make({.word = word, .example = sentence}));
    // Having no blank is an accepted result here. What must hold is that any sentence returned is
    // valid UTF-8 and contains the blank.
    if (blank) {
      EXPECT_TRUE(is_valid_utf8(*blank)) << sentence;
      EXPECT_NE(blank->find("_____"), std::string::npos) << sentence;
    }
  }
  // É and é both take two bytes, so lower-casing moves no offsets and the blank lands exactly
  // after the apostrophe.
  EXPECT_EQ(services::blank_sentence(
                make({.word = "\u00E9t\u00E9", .example = "L'\u00C9T\u00C9 est chaud."})),
            "L'_____ est chaud.");
  // In the original, "cat" spans bytes 5 to 8; after lower-casing, each İ has grown by one byte
  // and it spans 7 to 10. Byte 10 of the original is the middle of the first é, so no blank is
  // made.
  EXPECT_EQ(
      services::blank_sentence(make({.word = "cat", .example = "\u0130\u0130 cat \u00E9\u00E9"})),
      std::nullopt);
}

// The context serves only when there is no example. Matching ignores case, and the sentence comes
// back unchanged. An example without the word gives no sentence, even though the context contains
// it.
TEST(ReviewExercise, UsageSentenceNeedsTheWord) {
  EXPECT_EQ(services::usage_sentence(make({.word = "Run", .context = "We run."})), "We run.");
  EXPECT_EQ(
      services::usage_sentence(make({.word = "run", .example = "Walk.", .context = "We run."})),
      std::nullopt);
  // The meaning is returned trimmed, and the definition stands in when no translation is set.
  EXPECT_EQ(services::primary_meaning(make({.translation = " yugurmoq "})), "yugurmoq");
  EXPECT_EQ(services::primary_meaning(make({.definition = " to move "})), "to move");
  EXPECT_EQ(services::primary_meaning(make({.translation = "", .definition = "to move"})),
            std::nullopt);
}

}  // namespace
}  // namespace pavendor
