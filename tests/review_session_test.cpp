/*
 * Runs the review_session command against a vocabulary seeded directly with SQL, and checks which
 * words it picks, in what order, and how it reads its arguments. Tests insert words and past
 * answers, send options, and compare the returned items, counts and scope. Due times and answer
 * times are offsets from the time taken in SetUp, so rows have to be described relative to it.
 * Refusals are compared in full, wording included.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/values.hpp"
#include "support/vocabulary_fixture.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

using pavendor::testing::kDay;

// The defaults make a word that a scheduled session leaves out: already learning, not due for ten
// days and with high evidence. A test then changes just the property it is about.
struct Row {
  std::string id;
  std::string status = "learning";
  // An empty value stores NULL, a word with no due time; 0 means due from the moment SetUp ran.
  std::optional<std::int64_t> due_in_days = 10;
  std::int64_t evidence = 80;
  std::int64_t created_at = 1;
  std::int64_t lapses = 0;
};

class ReviewSessionCommand : public testing::VocabularyCommands {
 protected:
  // The override replaces the base SetUp, so that has to be called here, and first. The time is
  // read once so that the rows of a test share one reference.
  void SetUp() override {
    VocabularyCommands::SetUp();
    now = now_ms();
  }

  // Writes the row without going through a command, so a test can start from a state that would
  // take days of reviews. The id doubles as word and normalised word, and evidence goes into the
  // three score columns alike.
  void add(const Row& row) {
    std::optional<std::int64_t> due;
    if (row.due_in_days) due = now + *row.due_in_days * kDay;
    sql("INSERT INTO vocabulary (id, word, normalized_word, status, due_at, recognition_evidence, "
        "recall_evidence, production_evidence, review_lapses, created_at, updated_at) VALUES (?1, "
        "?1, ?1, ?2, ?3, ?4, ?4, ?4, ?5, ?6, ?6)",
        row.id, row.status, due, row.evidence, row.lapses, row.created_at);
  }

  // Adds a history entry and leaves the vocabulary row alone. The outcome and interval are
  // constants, so evaluation, time and mode are what tests can vary.
  void answered(std::string_view id, std::string_view evaluation, std::int64_t at,
                std::string_view mode = "scheduled") {
    sql("INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days, mode, "
        "evaluation) VALUES (?1, ?2, 'difficult', 1, ?3, ?4)",
        id, at, mode, evaluation);
  }

  Json plan(Json options) { return ok("review_session", {{"options", std::move(options)}}); }

  // Keeps the order of the plan, so comparing the result checks the ranking as well as the choice.
  static std::vector<std::string> item_ids(const Json& plan) {
    std::vector<std::string> ids;
    for (const auto& item : plan["items"]) ids.push_back(item["id"].get<std::string>());
    return ids;
  }

  static Json selected(std::vector<std::string> ids, std::string_view mode = "scheduled") {
    return {{"mode", mode}, {"scope", {{"kind", "selected"}, {"wordIds", std::move(ids)}}}};
  }

  std::int64_t now = 0;
};

// The size comes from limit if given, else from the stored setting. With seven new words, the
// setting of 5 cuts the session to five, while a limit of 10 overrides it and returns the seven
// there are.
TEST_F(ReviewSessionCommand, RefusesSizesOtherThanFiveTenFifteenTwenty) {
  const auto refused = error("VALIDATION", "A review session must contain 5, 10, 15 or 20 words.");
  EXPECT_EQ(rejected("review_session", {{"options", {{"limit", 12}}}}), refused);
  EXPECT_EQ(rejected("review_session", {{"limit", 0}}), refused);
  // With options the top-level limit is ignored; the setting gives the size.
  EXPECT_EQ(ok("review_session", {{"options", Json::object()}, {"limit", 12}})["items"],
            Json::array());
  for (int i = 0; i < 7; ++i) add({.id = fmt::format("w{}", i), .status = "new"});
  sql("INSERT INTO settings (key, value, updated_at) VALUES ('review_session_size', '5', 0)");
  EXPECT_EQ(ok("review_session")["items"].size(), 5U);
  EXPECT_EQ(ok("review_session", {{"limit", 10}})["items"].size(), 7U);
}

// The three words are due in ten days, so only a recent mistake can bring one in. An answer 29
// days old counts and one 31 days old does not, and the session's total agrees with
// review_due_count.
TEST_F(ReviewSessionCommand, IncorrectAnswersCountForThirtyDays) {
  add({.id = "recent"});
  add({.id = "old"});
  add({.id = "calm"});
  answered("recent", "incorrect", now - 29 * kDay);
  answered("old", "incorrect", now - 31 * kDay);
  const auto session = plan(Json::object());
  EXPECT_EQ(item_ids(session), std::vector<std::string>{"recent"});
  EXPECT_EQ(session["dueTotal"], 1);
  EXPECT_EQ(ok("review_due_count"), 1);
}

// Overdue words lead, the longest overdue first, even though three-days has evidence of 90 and
// one-day has 0. The lapsed word that has just come due follows, then the new one, then the weak
// one that is not due yet.
TEST_F(ReviewSessionCommand, OrdersByUrgency) {
  add({.id = "one-day", .due_in_days = -1, .evidence = 0});
  add({.id = "three-days", .due_in_days = -3, .evidence = 90});
  add({.id = "lapsed", .due_in_days = 0, .evidence = 90, .lapses = 2});
  add({.id = "fresh", .status = "new", .due_in_days = std::nullopt, .evidence = 0});
  add({.id = "weak", .due_in_days = 5, .evidence = 10});
  const auto session = plan({{"mode", "practice"}});
  EXPECT_EQ(item_ids(session),
            (std::vector<std::string>{"three-days", "one-day", "lapsed", "fresh", "weak"}));
  ASSERT_EQ(session["cards"].size(), 5U);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(session["cards"][i]["item"], session["items"][i]);
    EXPECT_EQ(session["cards"][i]["exercise"]["wordId"], session["items"][i]["id"]);
  }
  EXPECT_EQ(session["mode"], "practice");
  EXPECT_EQ(session["scope"], (Json{{"kind", "allDue"}}));
  EXPECT_EQ(session["scopeLabel"], nullptr);
}

// A scheduled session drops selected words that are not ready, while practice keeps the three. A
// new word is ready even with a due time ten days off. The returned scope is sorted and still
// names the dropped words.
TEST_F(ReviewSessionCommand, SelectedWordsKeepOnlyTheReadyOnesWhenScheduled) {
  add({.id = "ready", .status = "new"});
  add({.id = "later-a"});
  add({.id = "later-b"});
  const std::vector<std::string> all{"later-b", "ready", "later-a"};
  const auto scheduled = plan(selected(all));
  EXPECT_EQ(item_ids(scheduled), std::vector<std::string>{"ready"});
  EXPECT_EQ(scheduled["dueTotal"], 1);
  EXPECT_EQ(scheduled["scope"]["wordIds"], (Json{"later-a", "later-b", "ready"}));
  EXPECT_EQ(plan(selected(all, "practice"))["items"].size(), 3U);
}

TEST_F(ReviewSessionCommand, SelectedScopeErrors) {
  add({.id = "a"});
  std::vector<std::string> many;
  // These ids do not exist, yet the expected error is about their number, so the count has to be
  // checked before the lookup.
  for (int i = 0; i < 2001; ++i) many.push_back("id-" + std::to_string(i));
  struct Case {
    std::vector<std::string> ids;
    Json expected;
  };
  const std::vector<Case> cases{
      {{"a", "nope"}, error("NOT_FOUND", "A selected vocabulary word could not be found")},
      {{"a", "   "}, error("VALIDATION", "A selected vocabulary id is missing.")},
      {{}, error("VALIDATION", "Select at least one word to review.")},
      {many, error("VALIDATION", "Too many words were selected at once.")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rejected("review_session", {{"options", selected(c.ids)}}), c.expected)
        << Json(c.ids).dump().substr(0, 40);
  }
}

// An empty id list leaves allDue in place, and a filled one turns it into a selection. Ids are
// trimmed, sorted and freed of duplicates, so " b ", "a", "a" becomes "a", "b".
TEST_F(ReviewSessionCommand, AllDueWithIdsBecomesASelection) {
  add({.id = "a", .status = "new"});
  add({.id = "b", .status = "new"});
  add({.id = "c", .status = "new"});
  EXPECT_EQ(plan({{"wordIds", Json::array()}})["items"].size(), 3U);
  const auto one = plan({{"scope", {{"kind", "allDue"}}}, {"wordIds", {" b ", "a", "a"}}});
  EXPECT_EQ(one["scope"], (Json{{"kind", "selected"}, {"wordIds", {"a", "b"}}}));
  EXPECT_EQ(one["items"].size(), 2U);
  // A selection's own ids win over the options' ids.
  auto own = selected({"c"});
  own["wordIds"] = {"a"};
  EXPECT_EQ(item_ids(plan(own)), std::vector<std::string>{"c"});
}

// Thirty ready words share the group, and dueTotal counts them before the cut to the default ten.
// The padded group id is trimmed, also in the returned scope.
TEST_F(ReviewSessionCommand, GroupScope) {
  const auto deck = group("Verbs");
  for (int i = 0; i < 30; ++i) {
    const auto id = fmt::format("v{:02}", i);
    add({.id = id, .status = "new"});
    sql("INSERT INTO vocabulary_group_memberships (group_id, vocabulary_id, created_at) VALUES "
        "(?1, ?2, 0)",
        deck, id);
  }
  add({.id = "outside", .status = "new"});
  const auto session = plan({{"scope", {{"kind", "group"}, {"groupId", " " + deck + " "}}}});
  EXPECT_EQ(session["items"].size(), 10U);
  EXPECT_EQ(session["cards"].size(), 10U);
  EXPECT_EQ(session["dueTotal"], 30);
  EXPECT_EQ(session["scopeLabel"], "Verbs");
  EXPECT_EQ(session["scope"], (Json{{"kind", "group"}, {"groupId", deck}}));
  for (const auto& item : session["items"]) EXPECT_NE(item["id"], "outside");

  EXPECT_EQ(rejected("review_session",
                     {{"options", {{"scope", {{"kind", "group"}, {"groupId", "  "}}}}}}),
            error("VALIDATION", "Choose a vocabulary group first."));
  EXPECT_EQ(rejected("review_session",
                     {{"options", {{"scope", {{"kind", "group"}, {"groupId", "nope"}}}}}}),
            error("NOT_FOUND", "That vocabulary group could not be found"));
}

// The weak limit lies between these rows: 44 is weak and 45 is not. The new word has 90, so it can
// match by status alone.
TEST_F(ReviewSessionCommand, NewAndWeakScopes) {
  add({.id = "new", .status = "new", .evidence = 90});
  add({.id = "weak", .due_in_days = -1, .evidence = 44});
  add({.id = "fine", .due_in_days = -1, .evidence = 45});
  const auto practice = [](std::string_view kind) {
    return Json{{"mode", "practice"}, {"scope", {{"kind", kind}}}};
  };
  EXPECT_EQ(item_ids(plan(practice("new"))), std::vector<std::string>{"new"});
  EXPECT_EQ(item_ids(plan(practice("weak"))), std::vector<std::string>{"weak"});
}

// Without dayStart, the answers 2 and 20 hours old count and the one 30 hours old does not,
// whatever the time of day. The practice answer from an hour ago is left out. An explicit null
// acts like a missing value.
TEST_F(ReviewSessionCommand, ReviewedTodayCountsScheduledAnswersSinceTheDayStart) {
  add({.id = "a"});
  answered("a", "correct", now - 2 * 3'600'000);
  answered("a", "correct", now - 20 * 3'600'000);
  answered("a", "correct", now - 30 * 3'600'000);
  answered("a", "correct", now - 3'600'000, "practice");
  EXPECT_EQ(plan(Json::object())["reviewedToday"], 2);
  EXPECT_EQ(plan({{"dayStart", now - 3 * 3'600'000}})["reviewedToday"], 1);
  EXPECT_EQ(ok("review_session", {{"dayStart", now - 40 * 3'600'000}})["reviewedToday"], 3);
  EXPECT_EQ(plan({{"dayStart", nullptr}, {"limit", nullptr}})["reviewedToday"], 2);
}

TEST_F(ReviewSessionCommand, ArgumentsAreReadStrictly) {
  const auto reject = [&](Json options) {
    return rejected("review_session", {{"options", std::move(options)}});
  };
  const std::string prefix = "invalid args `options` for command `review_session`: ";
  EXPECT_EQ(reject({{"scope", {{"kind", "group"}}}}), prefix + "missing field `groupId`");
  EXPECT_EQ(reject({{"scope", {{"kind", "selected"}}}}), prefix + "missing field `wordIds`");
  EXPECT_EQ(reject({{"scope", {{"groupId", "g"}}}}), prefix + "missing field `kind`");
  EXPECT_EQ(
      reject({{"scope", "allDue"}}),
      prefix + "invalid type: string \"allDue\", expected internally tagged enum ReviewScope");
  EXPECT_EQ(reject({{"mode", "Scheduled"}}),
            prefix + "unknown variant `Scheduled`, expected `scheduled` or `practice`");
  EXPECT_EQ(reject({{"scope", {{"kind", "every"}}}}),
            prefix +
                "unknown variant `every`, expected one of `allDue`, `new`, `weak`, `group`, "
                "`selected`");
  EXPECT_EQ(reject(Json::array()),
            prefix + "invalid type: sequence, expected struct ReviewSessionOptions");
  // `kind` may stand anywhere; keys the kind does not use are ignored.
  add({.id = "w", .evidence = 0});
  EXPECT_EQ(plan({{"scope", {{"groupId", "nope"}, {"kind", "weak"}}}})["scope"],
            (Json{{"kind", "weak"}}));
}

// A selection has to be applied before the cap on candidates: 6000 words are due earlier, so
// cutting to 5000 first would lose the selected one. Without a selection the cap shows in
// dueTotal, which stops at 5000.
TEST_F(ReviewSessionCommand, SelectionsReachWordsBeyondTheFirstFiveThousand) {
  // 6001 words; the selected one is due last of all.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000) "
      "INSERT INTO vocabulary (id, word, normalized_word, status, due_at, created_at, "
      "updated_at) SELECT printf('w%05d', i), printf('w%05d', i), printf('w%05d', i), 'new', ?1 "
      "+ i, 1, 1 FROM n",
      now);
  add({.id = "far", .status = "new", .due_in_days = 3650});
  const auto session = plan(selected({"far"}));
  EXPECT_EQ(item_ids(session), std::vector<std::string>{"far"});
  EXPECT_EQ(session["dueTotal"], 1);
  const auto everything = plan(Json::object());
  EXPECT_EQ(everything["dueTotal"], 5000);
  EXPECT_EQ(everything["items"].size(), 10U);
}

}  // namespace
}  // namespace pavendor
