/*
 * Pins down how schedule_review turns a word's review state and one answer into the next ease,
 * interval, counters, scores, status and due time. The state is packed into a VocabularyItem by
 * word_in, and the outcome is compared with literal numbers at one fixed clock value. The first
 * test chains answers by copying the outcome back into the word, so it covers growth over time.
 * The parameterised test takes independent table rows, so it covers single steps such as caps,
 * floors, guided answers and overflow.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "services/review_scheduler.hpp"

namespace pavendor {
namespace {

using db::Evaluation;
using db::ExerciseType;
using db::VocabularyStatus;
using services::kDayMs;
using services::schedule_review;

// The scheduler is handed the current time, so a fixed value makes due_at exact: three days on is
// kNow + 3 * kDayMs, whenever the test runs.
constexpr std::int64_t kNow = 1'700'000'000'000;

// The defaults describe a word with no reviews and no evidence. Table rows fill this by position,
// so {2.5, 10, 3, 20, 30, 40, 1} means interval 10, repetitions 3, scores 20, 30 and 40, and one
// lapse. Reordering the fields would silently change what the rows mean.
struct State {
  // Multiplies the interval on a Correct answer, after that answer has raised it: from 2.5 and 10
  // days, 10 x 2.6 gives 26 days, not 25.
  double ease = 2.5;
  std::int64_t interval = 0;
  // Chooses the rule for a Correct answer: 0 gives one day, 1 gives three days, and the other
  // values tried here, even -1, use interval times ease.
  std::int64_t repetitions = 0;
  std::int64_t recognition = 0;
  std::int64_t recall = 0;
  std::int64_t production = 0;
  std::int64_t lapses = 0;
};

// Builds the scheduler's input. Members not assigned below keep their VocabularyItem defaults, so
// a case that needs to vary another one has to add it to State and copy it here as well.
db::VocabularyItem word_in(const State& state) {
  db::VocabularyItem word;
  word.id = "w";
  word.word = "run";
  word.review_ease = state.ease;
  word.review_interval_days = state.interval;
  word.review_repetitions = state.repetitions;
  word.recognition_evidence = state.recognition;
  word.recall_evidence = state.recall;
  word.production_evidence = state.production;
  word.review_lapses = state.lapses;
  return word;
}

// Feeds eight unguided Correct answers through one word. The clock stays at kNow, so the growth
// comes from the stored interval and not from elapsed time. The run passes the two fixed first
// steps, the ease cap of 3.0 and the 365-day cap, then goes one answer further to show that the
// last cap holds.
TEST(ReviewScheduler, RepeatedCorrectRecallGrowsTheIntervalUpToAYear) {
  struct Step {
    std::int64_t interval;
    double ease;
    std::int64_t recall;
  };
  // From the third answer on, the interval is the previous one times the new ease, rounded: 3 x
  // 2.8 = 8.4 gives 8, 8 x 2.9 = 23.2 gives 23, and 23 x 3.0 gives 69. After 207 the product is
  // 621, which is cut to 365. The long ease literals are what adding 0.1 repeatedly yields in
  // binary floating point; shortening them to 2.8 or 2.9 would make the exact comparison fail.
  const std::vector<Step> expected{
      {1, 2.6, 12},
      {3, 2.7, 24},
      {8, 2.8000000000000003, 36},
      {23, 2.9000000000000004, 48},
      {69, 3.0, 60},
      {207, 3.0, 72},
      {365, 3.0, 84},
      {365, 3.0, 96},
  };
  auto word = word_in({});
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto out =
        schedule_review(word, false, ExerciseType::ActiveRecall, Evaluation::Correct, kNow);
    SCOPED_TRACE("answer " + std::to_string(i + 1));
    EXPECT_EQ(out.interval_days, expected[i].interval);
    EXPECT_EQ(out.ease, expected[i].ease);  // exact doubles, not approximately
    EXPECT_EQ(out.recall_evidence, expected[i].recall);
    EXPECT_EQ(out.recognition_evidence, 0);
    EXPECT_EQ(out.production_evidence, 0);
    EXPECT_EQ(out.repetitions, static_cast<std::int64_t>(i + 1));
    EXPECT_EQ(out.due_at, kNow + expected[i].interval * kDayMs);
    EXPECT_EQ(out.evidence_change, 12);
    // Recall reaches 96 and the interval a year, yet the word is not Learned: with recognition and
    // production at 0, a long interval and one high score are not enough.
    EXPECT_EQ(out.status, VocabularyStatus::Learning);
    // Carries the outcome into the next pass. Leaving one of these out would freeze that value;
    // without the repetitions, for example, the interval would stay at one day.
    word.review_ease = out.ease;
    word.review_interval_days = out.interval_days;
    word.review_repetitions = out.repetitions;
    word.recall_evidence = out.recall_evidence;
  }
}

// One answer and the full outcome expected from it. Rows are written by position and many
// neighbouring members are std::int64_t, so swapped numbers still compile. Keep the member order
// and the rows in step.
struct Case {
  // Also becomes the test's name through the generator lambda, so it must be unique within the
  // table and made of letters and digits.
  const char* name;
  State before;
  // A guided answer that is Correct or Acceptable earns 3 points in place of 12 or 8. Interval and
  // ease move as they would without guidance, and an Incorrect answer still costs the full 12.
  bool guided;
  // Picks the one score that moves: recall for ActiveRecall, FillBlank and Translation; production
  // for SentenceProduction, ContextualUsage and ConversationUsage; recognition for Recognition.
  ExerciseType type;
  // Correct adds 0.1 to ease, Acceptable leaves it, MinorIssue takes 0.05 and Incorrect takes 0.2.
  // The last two also set the interval to one day and the status to Difficult.
  Evaluation evaluation;
  // Expected:
  double ease;
  std::int64_t interval;
  std::int64_t repetitions;
  // Grows on Incorrect alone, which also resets the repetitions to 0. A MinorIssue leaves both
  // counts as they were.
  std::int64_t lapses;
  std::int64_t recognition;
  std::int64_t recall;
  std::int64_t production;
  // The points the answer is worth before the score is clamped to 0 to 100, so it can differ from
  // the real movement: 95 rises to 100 with a change of 12, and 5 falls to 0 with -12.
  std::int64_t change;
  // Learned needs a long interval and three high scores together. With scores of 80 or more, 20
  // days is still Learning and 26 days is Learned; 22 days is enough with scores of 70, 78 and 70.
  VocabularyStatus status;
};

class ReviewSchedulerCases : public ::testing::TestWithParam<Case> {};

TEST_P(ReviewSchedulerCases, MovesTheWordAsTheRulesSay) {
  const Case& c = GetParam();
  const auto out = schedule_review(word_in(c.before), c.guided, c.type, c.evaluation, kNow);
  EXPECT_EQ(out.ease, c.ease);
  EXPECT_EQ(out.interval_days, c.interval);
  EXPECT_EQ(out.repetitions, c.repetitions);
  EXPECT_EQ(out.lapses, c.lapses);
  EXPECT_EQ(out.recognition_evidence, c.recognition);
  EXPECT_EQ(out.recall_evidence, c.recall);
  EXPECT_EQ(out.production_evidence, c.production);
  EXPECT_EQ(out.evidence_change, c.change);
  EXPECT_EQ(out.status, c.status);
  EXPECT_EQ(out.due_at, kNow + c.interval * kDayMs);
}

// Pushes the interval arithmetic past 64 bits. Doubling this overflows, and an Acceptable answer
// then falls back to one day, while multiplying it by 2.6 for a Correct answer ends at the 365-day
// cap. The two paths must not be merged under one overflow rule.
constexpr auto kMax = std::numeric_limits<std::int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Table, ReviewSchedulerCases,
    ::testing::Values(Case{"AcceptableOnANewWordDoublesToTwoDays",
                           {},
                           false,
                           ExerciseType::ActiveRecall,
                           Evaluation::Acceptable,
                           2.5,
                           2,
                           1,
                           0,
                           0,
                           8,
                           0,
                           8,
                           VocabularyStatus::Learning},
                      Case{"MinorIssueKeepsCountsAndLowersEase",
                           {2.5, 10, 3, 20, 30, 40, 1},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::MinorIssue,
                           2.45,
                           1,
                           3,
                           1,
                           23,
                           30,
                           40,
                           3,
                           VocabularyStatus::Difficult},
                      Case{"MinorIssueStopsAtTheEaseFloor",
                           {1.32, 4, 2, 50, 50, 50, 0},
                           false,
                           ExerciseType::SentenceProduction,
                           Evaluation::MinorIssue,
                           1.3,
                           1,
                           2,
                           0,
                           50,
                           50,
                           53,
                           3,
                           VocabularyStatus::Difficult},
                      Case{"IncorrectAtEaseOnePointThreeFive",
                           {1.35, 12, 4, 50, 50, 50, 2},
                           false,
                           ExerciseType::FillBlank,
                           Evaluation::Incorrect,
                           1.3,
                           1,
                           0,
                           3,
                           50,
                           38,
                           50,
                           -12,
                           VocabularyStatus::Difficult},
                      Case{"IncorrectKeepsItsWeightWhenGuided",
                           {2.5, 3, 1, 0, 40, 0, 0},
                           true,
                           ExerciseType::Translation,
                           Evaluation::Incorrect,
                           2.3,
                           1,
                           0,
                           1,
                           0,
                           28,
                           0,
                           -12,
                           VocabularyStatus::Difficult},
                      Case{"GuidedCorrectAddsOnlyThree",
                           {2.5, 3, 1, 10, 10, 10, 0},
                           true,
                           ExerciseType::ContextualUsage,
                           Evaluation::Correct,
                           2.6,
                           3,
                           2,
                           0,
                           10,
                           10,
                           13,
                           3,
                           VocabularyStatus::Learning},
                      Case{"GuidedAcceptableAddsOnlyThree",
                           {2.5, 3, 1, 10, 10, 10, 0},
                           true,
                           ExerciseType::Recognition,
                           Evaluation::Acceptable,
                           2.5,
                           6,
                           2,
                           0,
                           13,
                           10,
                           10,
                           3,
                           VocabularyStatus::Learning},
                      Case{"EvidenceFiveFailsToZero",
                           {2.5, 1, 1, 5, 0, 0, 0},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::Incorrect,
                           2.3,
                           1,
                           0,
                           1,
                           0,
                           0,
                           0,
                           -12,
                           VocabularyStatus::Difficult},
                      Case{"EvidenceNinetyFiveCapsAtHundred",
                           {2.5, 1, 1, 0, 0, 95, 0},
                           false,
                           ExerciseType::ConversationUsage,
                           Evaluation::Correct,
                           2.6,
                           3,
                           2,
                           0,
                           0,
                           0,
                           100,
                           12,
                           VocabularyStatus::Learning},
                      Case{"StrongWordIsLearnedFromTwentyOneDays",
                           {2.5, 10, 3, 80, 80, 80, 0},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::Correct,
                           2.6,
                           26,
                           4,
                           0,
                           92,
                           80,
                           80,
                           12,
                           VocabularyStatus::Learned},
                      Case{"StrongWordWithEightDaysStaysLearning",
                           {2.5, 3, 2, 80, 80, 80, 0},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::Correct,
                           2.6,
                           8,
                           3,
                           0,
                           92,
                           80,
                           80,
                           12,
                           VocabularyStatus::Learning},
                      Case{"StrongWordAtTwentyDaysStaysLearning",
                           {2.5, 10, 3, 80, 80, 80, 0},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::Acceptable,
                           2.5,
                           20,
                           4,
                           0,
                           88,
                           80,
                           80,
                           8,
                           VocabularyStatus::Learning},
                      Case{"StrongWordAtTwentyOneDaysIsLearned",
                           {2.5, 11, 3, 70, 70, 70, 0},
                           false,
                           ExerciseType::ActiveRecall,
                           Evaluation::Acceptable,
                           2.5,
                           22,
                           4,
                           0,
                           70,
                           78,
                           70,
                           8,
                           VocabularyStatus::Learned},
                      Case{"FourHundredDaysAcceptableIs365",
                           {2.5, 400, 5, 0, 0, 0, 0},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::Acceptable,
                           2.5,
                           365,
                           6,
                           0,
                           8,
                           0,
                           0,
                           8,
                           VocabularyStatus::Learning},
                      Case{"FourHundredDaysCorrectIs365",
                           {2.5, 400, 5, 0, 0, 0, 0},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::Correct,
                           2.6,
                           365,
                           6,
                           0,
                           12,
                           0,
                           0,
                           12,
                           VocabularyStatus::Learning},
                      Case{"EaseBelowTheFloorRisesOnCorrect",
                           {1.0, 5, 2, 0, 0, 0, 0},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::Correct,
                           1.1,
                           6,
                           3,
                           0,
                           12,
                           0,
                           0,
                           12,
                           VocabularyStatus::Learning},
                      // 1.5 x 3 = 4.5 rounds away from zero to 5 (to-even would give 4).
                      Case{"HalfDaysRoundAwayFromZero",
                           {1.4, 3, 2, 0, 0, 0, 0},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::Correct,
                           1.5,
                           5,
                           3,
                           0,
                           12,
                           0,
                           0,
                           12,
                           VocabularyStatus::Learning},
                      Case{"NegativeRepetitionsTakeTheFormula",
                           {2.5, 10, -1, 0, 0, 0, 0},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::Correct,
                           2.6,
                           26,
                           0,
                           0,
                           12,
                           0,
                           0,
                           12,
                           VocabularyStatus::Learning},
                      Case{"ZeroIntervalCountsAsOneDay",
                           {2.5, 0, 3, 0, 0, 0, 0},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::Correct,
                           2.6,
                           3,
                           4,
                           0,
                           12,
                           0,
                           0,
                           12,
                           VocabularyStatus::Learning},
                      Case{"OverflowingDoublingGivesOneDay",
                           {2.5, kMax, 1, 0, 0, 0, 0},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::Acceptable,
                           2.5,
                           1,
                           2,
                           0,
                           8,
                           0,
                           0,
                           8,
                           VocabularyStatus::Learning},
                      Case{"HugeIntervalSaturatesTo365",
                           {2.5, kMax, 3, 0, 0, 0, 0},
                           false,
                           ExerciseType::Recognition,
                           Evaluation::Correct,
                           2.6,
                           365,
                           4,
                           0,
                           12,
                           0,
                           0,
                           12,
                           VocabularyStatus::Learning}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pavendor
