/*
 * Drives the `vocabulary_page` and `vocabulary_list` commands against rows written with SQL, and
 * checks which words a filter picks, in what order, with what total, and how a bad filter is
 * refused. A test fills the tables through add(), add_many(), tag() and join(), sends a filter
 * through page(), and compares the ids that come back, order included. Without a sort key the
 * newest word comes first, so several tests give their rows falling created times and list the
 * expected ids in the order of insertion. Some tests go below the commands with with_db(), to hold
 * the store's own limits, its study-ready count and the query plan to the rules the commands show.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "db/vocabulary.hpp"
#include "db/vocabulary_list.hpp"
#include "support/values.hpp"
#include "support/vocabulary_fixture.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

using pavendor::testing::kDay;
using Strings = std::vector<std::string>;
using ::testing::Contains;
using ::testing::HasSubstr;

// A row written straight into the table, so that times, review state and texts are exact.
struct WordRow {
  std::string id;
  // The default order sorts on this, newest first, so rows take different numbers unless a test
  // wants a tie.
  std::int64_t created = 0;
  std::string status = "learning";
  std::optional<std::string> word{};  // the id when absent
  std::optional<std::string> translation{};
  std::optional<std::string> definition{};
  std::optional<std::string> example{};
  std::optional<std::string> context{};
  std::optional<std::string> note{};
  std::optional<std::string> senses{};
  std::optional<std::string> source{};
  bool favorite = false;
  std::optional<std::int64_t> due{};
  // Goes into all three evidence columns. 100 is well above the 45 at which a learned word counts
  // as settled, so a row is weak only where a test lowers it.
  int evidence = 100;
  std::int64_t updated = 0;
};

class VocabularyList : public testing::VocabularyCommands {
 protected:
  void add(const WordRow& w) {
    // The id also fills normalized_word (?1 appears twice), so rows can hold words that differ
    // only in case, such as "apple" and "APPLE", and still have distinct normalized forms.
    // Evidence (?13) is written three times, which is how 15 arguments fill 18 columns: a new
    // column means renumbering, with the arguments kept in the same order.
    sql("INSERT INTO vocabulary (id, word, normalized_word, translation, definition, example, "
        "context_sentence, personal_note, senses, source_note_id, status, is_favorite, due_at, "
        "recognition_evidence, recall_evidence, production_evidence, created_at, updated_at) "
        "VALUES (?1, ?2, ?1, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?13, ?13, ?14, ?15)",
        w.id, w.word.value_or(w.id), w.translation, w.definition, w.example, w.context, w.note,
        w.senses, w.source, w.status, w.favorite, w.due, w.evidence, w.created, w.updated);
  }

  // `count` plain words w00000, w00001, ... created at their number.
  void add_many(int count) {
    // The recursion starts at 0 and goes on while the next number is below `count`, so 5100 gives
    // w00000 to w05099. The starting row is not tested, so a count of 0 would still add one word.
    // Five padded digits keep text order and number order the same.
    sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < ?1) "
        "INSERT INTO vocabulary (id, word, normalized_word, created_at, updated_at) "
        "SELECT printf('w%05d', i), printf('w%05d', i), printf('w%05d', i), i, i FROM n",
        count);
  }

  void tag(const std::string& word, const std::string& tag_id) {
    // The first call for a tag creates it, with its id as its name; later calls leave that row
    // alone, so one tag can be put on many words.
    sql("INSERT OR IGNORE INTO tags (id, name, created_at) VALUES (?1, ?1, 0)", tag_id);
    sql("INSERT INTO vocabulary_tags (vocabulary_id, tag_id) VALUES (?1, ?2)", word, tag_id);
  }

  void join(const std::string& group_id, const std::string& word) {
    // `group_id` is the id that group() returned, not the name of the deck.
    sql("INSERT INTO vocabulary_group_memberships (group_id, vocabulary_id, created_at) "
        "VALUES (?1, ?2, 0)",
        group_id, word);
  }

  Json page(Json filter) { return ok("vocabulary_page", {{"filter", std::move(filter)}}); }

  // Keeps the order of the items, so comparing with an expected list checks the sorting as well as
  // the choice of words.
  static Strings ids(const Json& items) {
    Strings out;
    for (const auto& item : items) out.push_back(item["id"].get<std::string>());
    return out;
  }

  Strings page_ids(Json filter) { return ids(page(std::move(filter))["items"]); }
};

// Each of the first seven rows holds the word in a different column, so the result names the
// columns that are searched. `in_senses` contains "apple" as well, yet is missing from `apples`:
// the stored senses are not one of the six.
TEST_F(VocabularyList, TextQueryMatchesSixColumnsLiterally) {
  add({.id = "in_word", .created = 12, .word = "Apple pie"});
  add({.id = "in_translation", .created = 11, .translation = "apple"});
  add({.id = "in_definition", .created = 10, .definition = "an APPLE a day"});
  add({.id = "in_example", .created = 9, .example = "Apples fall."});
  add({.id = "in_context", .created = 8, .context = "under the apple tree"});
  add({.id = "in_note", .created = 7, .note = "apple!"});
  add({.id = "in_senses", .created = 6, .senses = R"([{"definition":"apple"}])"});
  // The next rows come in pairs with a decoy. Were the query used as a LIKE pattern, `50%` would
  // also take "500 off" and `a_b` would also take "axb".
  add({.id = "percent", .created = 5, .word = "50% off"});
  add({.id = "fifty", .created = 4, .word = "500 off"});
  add({.id = "underscore", .created = 3, .word = "a_b"});
  add({.id = "axb", .created = 2, .word = "axb"});
  add({.id = "backslash", .created = 1, .word = "c\\d"});
  const Strings everything = {"in_word",    "in_translation", "in_definition", "in_example",
                              "in_context", "in_note",        "in_senses",     "percent",
                              "fifty",      "underscore",     "axb",           "backslash"};
  const Strings apples = {"in_word",    "in_translation", "in_definition",
                          "in_example", "in_context",     "in_note"};
  // A query that is blank once white space and invisible characters are set aside filters nothing,
  // just like null: a zero-width space, control characters and a NUL byte all give the full list.
  // The NUL is built with a length, because a plain literal would end before it and test the empty
  // string again.
  const struct {
    // A Json and not a string, so that null can stand in the table beside the texts.
    Json query;
    Strings expected;
  } cases[] = {
      {"apple", apples},        {" \t APPLE \n", apples}, {"50%", {"percent"}},
      {"a_b", {"underscore"}},  {"c\\d", {"backslash"}},  {"%", {"percent"}},
      {"   ", everything},      {"", everything},         {nullptr, everything},
      {"\u200B", everything},   {"\x01\x1F", everything}, {std::string(1, '\0'), everything},
      {"\xC2\xA0", everything},  // a no-break space is white space too
  };
  for (const auto& c : cases) {
    const Json answer = page({{"query", c.query}});
    EXPECT_EQ(ids(answer["items"]), c.expected) << c.query.dump();
    // The total counts every match, not the page. No case here fills a page, so the two must
    // agree.
    EXPECT_EQ(answer["total"], c.expected.size()) << c.query.dump();
  }
}

// Uzbek is typed with every apostrophe there is: each form finds the others, in the page and in
// the plain list alike.
TEST_F(VocabularyList, EveryApostropheFindsEveryOther) {
  // Four rows spell the word with four different apostrophes, one of them in the word column
  // instead of the translation.
  add({.id = "turned", .created = 5, .translation = "o\u2018qituvchi"});
  add({.id = "ascii", .created = 4, .translation = "o'qituvchi"});
  add({.id = "okina", .created = 3, .translation = "o\u02BBqituvchi"});
  add({.id = "right", .created = 2, .word = "o\u2019qituvchi"});
  add({.id = "other", .created = 1, .translation = "oqituvchi"});
  const Strings teachers = {"turned", "ascii", "okina", "right"};
  // The queries add what no row holds: a backtick, upper case letters, and only the beginning of
  // the word.
  for (const std::string_view query :
       {"o'qituvchi", "o`qituvchi", "o\u02BBqituvchi", "O\u2019QITUVCHI", "o\u2018qit"}) {
    SCOPED_TRACE(query);
    const Json answer = page({{"query", query}});
    EXPECT_EQ(ids(answer["items"]), teachers);
    EXPECT_EQ(answer["total"], teachers.size());
    EXPECT_EQ(ids(ok("vocabulary_list", {{"filter", {{"query", query}}}})), teachers);
  }
  // Without an apostrophe the word is another one.
  EXPECT_EQ(page_ids({{"query", "oqituvchi"}}), Strings{"other"});
}

// An apostrophe stands for an apostrophe of any form, in each of the six columns, and for no
// other character.
TEST_F(VocabularyList, AnApostropheMatchesOnlyAnApostrophe) {
  // One row for each searched column, with the form of the apostrophe or the letter case varied
  // between them.
  add({.id = "word", .created = 9, .word = "don't"});
  add({.id = "translation", .created = 8, .translation = "don\u2019t"});
  add({.id = "definition", .created = 7, .definition = "I DON\u02BCT"});
  add({.id = "example", .created = 6, .example = "don`t go"});
  add({.id = "context", .created = 5, .context = "you don\u2018t"});
  add({.id = "note", .created = 4, .note = "don't!"});
  // Guards against treating the apostrophe as "any one character": `don_t` as a pattern would
  // match both "donut" and "don t".
  add({.id = "donut", .created = 3, .word = "donut", .translation = "don t"});
  add({.id = "teacher", .created = 2, .translation = "o\u2018qituvchi"});
  // Has an "a" where the apostrophe would stand, and a real apostrophe only in the senses, so
  // neither "o'q" nor a lone "'" may find it.
  add({.id = "oaq",
       .created = 1,
       .translation = "oaqituvchi",
       .senses = R"([{"definition":"o'q"}])"});
  const Strings dont = {"word", "translation", "definition", "example", "context", "note"};
  const struct {
    const char* query;
    Strings expected;
  } cases[] = {
      {"don't", dont},
      {"DON\u02BBT", dont},
      {"'", {"word", "translation", "definition", "example", "context", "note", "teacher"}},
      {"o'qituvchi", {"teacher"}},
      {"o\u2019q", {"teacher"}},
      {"don t", {"donut"}},
  };
  // A lone apostrophe is a query of its own and finds seven rows: the six spellings of "don't" and
  // `teacher`. The reverse holds as well: "don t" finds the row with the space and none with an
  // apostrophe.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const Json answer = page({{"query", c.query}});
    EXPECT_EQ(ids(answer["items"]), c.expected);
    EXPECT_EQ(answer["total"], c.expected.size());
    EXPECT_EQ(ids(ok("vocabulary_list", {{"filter", {{"query", c.query}}}})), c.expected);
  }
}

TEST_F(VocabularyList, EachKeyNarrowsTheListAndKeysCombine) {
  add_note("n1", "Source", "");
  const std::string deck = group("Deck");
  // Due times lie a whole day to either side of now, so the time the test takes to run cannot
  // carry a word across the line.
  const std::int64_t now = now_ms();
  add({.id = "favourite", .created = 7, .status = "learned", .favorite = true});
  add({.id = "from_note", .created = 6, .source = "n1"});
  add({.id = "due", .created = 5, .due = now - kDay});
  add({.id = "later", .created = 4, .due = now + kDay});
  add({.id = "grouped", .created = 3, .status = "learned"});
  add({.id = "tagged", .created = 2});
  add({.id = "plain", .created = 1, .status = "new"});
  // `grouped` carries both tags while `tagged` and `favourite` carry one each, which tells "has
  // all of these tags" apart from "has one of them".
  join(deck, "grouped");
  tag("grouped", "tag-a");
  tag("grouped", "tag-b");
  tag("tagged", "tag-a");
  tag("favourite", "tag-b");
  const Strings all = {"favourite", "from_note", "due", "later", "grouped", "tagged", "plain"};

  // Keys combine with AND, and so do the ids inside `tagIds`: an id no word carries empties the
  // result, while repeats and padded copies count once. Blank handling differs by key. A group id
  // is trimmed, so " deck " works, but " n1" as a source note finds nothing; for both, a text of
  // spaces alone means no filter. A false flag, a null value, an empty tag list and an unknown key
  // leave the list as it is.
  const struct {
    Json filter;
    Strings expected;
  } cases[] = {
      {Json::object(), all},
      {{{"status", "learned"}}, {"favourite", "grouped"}},
      {{{"status", "new"}}, {"plain"}},
      {{{"favoritesOnly", true}}, {"favourite"}},
      {{{"favoritesOnly", false}}, all},
      {{{"sourceNoteId", "n1"}}, {"from_note"}},
      {{{"sourceNoteId", " n1"}}, {}},
      {{{"sourceNoteId", " "}}, all},
      {{{"dueOnly", true}}, {"due"}},
      {{{"groupId", deck}}, {"grouped"}},
      {{{"groupId", " " + deck + " "}}, {"grouped"}},
      {{{"groupId", "  "}}, all},
      {{{"ungroupedOnly", true}}, {"favourite", "from_note", "due", "later", "tagged", "plain"}},
      {{{"groupId", deck}, {"ungroupedOnly", true}}, {}},
      {{{"tagIds", {"tag-a", "tag-b"}}}, {"grouped"}},
      {{{"tagIds", {"tag-a"}}}, {"grouped", "tagged"}},
      {{{"tagIds", {"tag-a", " tag-a", "tag-a"}}}, {"grouped", "tagged"}},
      {{{"tagIds", {"tag-b", "tag-missing"}}}, {}},
      {{{"tagIds", Json::array()}}, all},
      {{{"status", "learned"}, {"tagIds", {"tag-b"}}, {"favoritesOnly", true}}, {"favourite"}},
      {{{"status", nullptr}, {"sort", nullptr}, {"unknownKey", 5}}, all},
  };
  for (const auto& c : cases) {
    const Json answer = page(c.filter);
    EXPECT_EQ(ids(answer["items"]), c.expected) << c.filter.dump();
    EXPECT_EQ(answer["total"], c.expected.size()) << c.filter.dump();
    // The plain list must accept the same filter as the page and pick the same words in the same
    // order; it just answers the bare items without a total.
    EXPECT_EQ(ids(ok("vocabulary_list", {{"filter", c.filter}})), c.expected) << c.filter.dump();
  }
  // A filter left out, or given as null, behaves like an empty one.
  EXPECT_EQ(ids(ok("vocabulary_list")), all);
  EXPECT_EQ(ids(ok("vocabulary_page", {{"filter", nullptr}})["items"]), all);
}

// A due time 30 days ahead takes dueness out of play, so each row with it can be ready for one
// other reason only: its status, weak evidence or a recent wrong answer. `weak_44` and `settled`
// sit on either side of the evidence limit of 45, and the two wrong answers, 29 and 31 days old,
// on either side of a limit in between.
TEST_F(VocabularyList, StudyReadyRuleAtItsEdges) {
  const std::int64_t now = now_ms();
  const std::int64_t far = now + 30 * kDay;
  add({.id = "new", .created = 1, .status = "new", .due = far});
  add({.id = "difficult", .created = 2, .status = "difficult", .due = far});
  add({.id = "learned_due", .created = 3, .status = "learned", .due = now - kDay});
  add({.id = "weak_44", .created = 4, .status = "learned", .due = far, .evidence = 44});
  add({.id = "wrong_29_days", .created = 5, .status = "learned", .due = far});
  add({.id = "settled", .created = 6, .status = "learned", .due = far, .evidence = 45});
  add({.id = "wrong_31_days", .created = 7, .status = "learned", .due = far});
  add({.id = "right_today", .created = 8, .status = "learning", .due = far});
  // No due time at all is not the same as being due: this word stays out.
  add({.id = "never_due", .created = 9, .status = "learning"});
  // Each review is stored with the outcome 'again', even the correct one, so only the evaluation
  // can explain why `right_today` is not ready.
  const auto review = [&](const char* word, const char* evaluation, std::int64_t at) {
    sql("INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days, "
        "evaluation) VALUES (?1, ?2, 'again', 0, ?3)",
        word, at, evaluation);
  };
  review("wrong_29_days", "incorrect", now - 29 * kDay);
  review("wrong_31_days", "incorrect", now - 31 * kDay);
  review("right_today", "correct", now);

  const Strings ready = {"wrong_29_days", "weak_44", "learned_due", "difficult", "new"};
  const Json answer = page({{"studyReady", true}});
  EXPECT_EQ(ids(answer["items"]), ready);
  EXPECT_EQ(answer["total"], 5);
  // False switches the condition off; it does not ask for the words that are not ready.
  EXPECT_EQ(page({{"studyReady", false}})["total"], 9);
  EXPECT_EQ(page_ids({{"studyReady", true}, {"status", "learned"}}),
            (Strings{"wrong_29_days", "weak_44", "learned_due"}));
  // The store's own count has to give the same five as the filter, or a displayed number and the
  // list behind it would drift apart.
  with_db([](db::Connection& conn) { EXPECT_EQ(*db::count_study_ready(conn), 5); });
}

// The count reads two narrow indexes and no row: the words' review state, and the incorrect
// answers alone. Reading the rows, or every answer, makes it outgrow the page cache on a large
// account.
TEST_F(VocabularyList, StudyReadyCountReadsOnlyTheNarrowIndexes) {
  with_db([](db::Connection& conn) {
    // The condition comes from the shared constant, so a change to it is planned here as well. It
    // refers to the table by the alias `v`, which the query has to provide.
    auto plan = conn.prepare("EXPLAIN QUERY PLAN SELECT COUNT(*) FROM vocabulary v WHERE " +
                             std::string(db::kStudyReadyCondition));
    ASSERT_TRUE(plan.ok()) << plan.error().message;
    // The condition has two parameters, and both take the current time.
    ASSERT_TRUE(plan->bind_all(now_ms(), now_ms()).ok());
    // Column 3 of SQLite's EXPLAIN QUERY PLAN holds the readable text of a step, such as "SCAN v
    // USING COVERING INDEX ...". "COVERING" is the word that matters: it means that the index
    // alone answers and the table rows stay unread.
    Strings steps;
    while (*plan->step()) steps.push_back(plan->column_text(3));
    EXPECT_THAT(steps, Contains("SCAN v USING COVERING INDEX idx_vocabulary_review_state"));
    EXPECT_THAT(steps, Contains(HasSubstr("USING COVERING INDEX idx_review_history_incorrect")));
  });
}

TEST_F(VocabularyList, EveryOrderEndsWithTheIdSoPagesNeitherRepeatNorSkip) {
  // Equal keys in every order: created 5 twice, updated 9 twice, no due time twice, and words
  // that differ only in letter case.
  add({.id = "d", .created = 5, .word = "apple", .due = 300, .updated = 9});
  // Inserted after "d" although it sorts before it, so insertion order cannot pass for the
  // tie-break by id.
  add({.id = "b", .created = 5, .word = "APPLE", .updated = 1});
  add({.id = "c", .created = 7, .word = "Cherry", .due = 100, .updated = 9});
  add({.id = "a", .created = 3, .word = "banana", .updated = 4});
  add({.id = "e", .created = 4, .word = "Äpfel", .due = 100, .updated = 2});

  // In recentlyAdded, b and d share created 5 and fall back to the id. Alphabetical ignores case
  // for b and d but puts "Äpfel" after "Cherry". In dueSoonest the missing due times come last,
  // and the newer word goes first among equals before the id is asked: c (created 7) precedes e
  // (4), and b (5) precedes a (3), which the id alone would turn round.
  const struct {
    const char* sort;
    Strings expected;
  } cases[] = {
      {"recentlyAdded", {"c", "b", "d", "e", "a"}},
      {"alphabetical", {"b", "d", "a", "c", "e"}},
      {"recentlyUpdated", {"c", "d", "a", "e", "b"}},
      {"dueSoonest", {"c", "e", "d", "b", "a"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(page_ids({{"sort", c.sort}}), c.expected) << c.sort;
    for (int size = 1; size <= 3; ++size) {
      Strings paged;
      // With five words and pages of two, the offsets are 0, 2 and 4 and the last page holds one
      // word. Joined together, the pages must equal the undivided list.
      for (int offset = 0; offset < 5; offset += size) {
        const Json answer = page({{"sort", c.sort}, {"limit", size}, {"offset", offset}});
        EXPECT_EQ(answer["total"], 5);
        for (auto& id : ids(answer["items"])) paged.push_back(std::move(id));
      }
      EXPECT_EQ(paged, c.expected) << c.sort << " in pages of " << size;
    }
  }
  // No sort key means recentlyAdded.
  EXPECT_EQ(page_ids(Json::object()), cases[0].expected);
}

TEST_F(VocabularyList, LimitsAndOffsetsAreClamped) {
  // More words than the highest limit, 5000, so that each cap shows in the number of items and not
  // just in the echoed value.
  add_many(5100);
  // The answer echoes the limit and offset actually used. Zero or a negative limit falls back to
  // 500, anything above 2000 becomes 2000, and the offset is held between 0 and 1,000,000. At
  // offset 5000 only 100 of the 5100 words are left.
  const struct {
    Json filter;
    std::int64_t limit;
    std::int64_t offset;
    std::size_t items;
  } cases[] = {
      {Json::object(), 500, 0, 500},
      {{{"limit", 0}}, 500, 0, 500},
      {{{"limit", -1}}, 500, 0, 500},
      {{{"limit", 1}}, 1, 0, 1},
      {{{"limit", 3000}}, 2000, 0, 2000},
      {{{"offset", -5}}, 500, 0, 500},
      {{{"offset", 5000}, {"limit", 2000}}, 2000, 5000, 100},
      {{{"offset", 5'000'000}}, 500, 1'000'000, 0},
  };
  for (const auto& c : cases) {
    const Json answer = page(c.filter);
    EXPECT_EQ(answer["limit"], c.limit) << c.filter.dump();
    EXPECT_EQ(answer["offset"], c.offset) << c.filter.dump();
    EXPECT_EQ(answer["items"].size(), c.items) << c.filter.dump();
    // The total ignores paging, even for an offset past the end.
    EXPECT_EQ(answer["total"], 5100) << c.filter.dump();
  }
  EXPECT_EQ(page({{"limit", 2}})["items"][0]["id"], "w05099");
  EXPECT_EQ(ok("vocabulary_list", {{"filter", {{"limit", 3000}}}}).size(), 2000u);
  EXPECT_EQ(ok("vocabulary_list", {{"filter", {{"limit", -4}}}}).size(), 500u);
  EXPECT_EQ(ok("vocabulary_list", {{"filter", {{"offset", 5090}}}}).size(), 10u);

  // The back end's own callers may take up to 5000 words at once.
  with_db([](db::Connection& conn) {
    // 4999 passes unchanged, though a command would cut it to 2000; 6000 becomes 5000 and not the
    // 5100 that exist.
    const struct {
      std::optional<std::int64_t> limit;
      std::size_t items;
    } store_cases[] = {{std::nullopt, 500}, {0, 500}, {4999, 4999}, {6000, 5000}};
    for (const auto& c : store_cases) {
      db::VocabularyFilter filter;
      filter.limit = c.limit;
      auto items = db::list_vocabulary(conn, filter);
      ASSERT_TRUE(items.ok()) << items.error().message;
      EXPECT_EQ(items->size(), c.items);
    }
    auto recent = db::recent_vocabulary(conn);
    ASSERT_TRUE(recent.ok());
    ASSERT_EQ(recent->size(), 8u);
    EXPECT_EQ(recent->front().id, "w05099");
    EXPECT_EQ(recent->back().id, "w05092");
  });
}

TEST_F(VocabularyList, TagsAndGroupsAttachInOrderAcrossChunks) {
  add_many(450);
  const std::string b_deck = group("b deck");
  const std::string a_deck = group("A deck");
  // Newest first, these four stand at positions 0, 449, 400 and 399 of the page: its two ends, and
  // a neighbouring pair around position 400. A word given its neighbour's tags, or lost between
  // two chunks, would show here.
  for (const char* word : {"w00449", "w00000", "w00049", "w00050"}) {
    tag(word, "beta");
    tag(word, "Alpha");
    // This system tag is already in the database, so it is attached without being created.
    sql("INSERT INTO vocabulary_tags (vocabulary_id, tag_id) VALUES (?1, 'tag-sys-new')", word);
    join(b_deck, word);
    join(a_deck, word);
  }
  // The page holds 450 words: their tags and groups are read in two chunks of ids.
  const Json items = page({{"limit", 450}})["items"];
  ASSERT_EQ(items.size(), 450u);
  for (const auto& item : items) {
    const std::string id = item["id"];
    const bool decorated = id == "w00449" || id == "w00000" || id == "w00049" || id == "w00050";
    // Words without tags or groups carry empty lists, not null and not a neighbour's entries.
    if (!decorated) {
      EXPECT_EQ(item["tags"], Json::array()) << id;
      EXPECT_EQ(item["groups"], Json::array()) << id;
      continue;
    }
    Strings names;
    for (const auto& t : item["tags"]) names.push_back(t["name"].get<std::string>());
    // The system tag comes first, then the others by name, although "beta" was attached before
    // "Alpha".
    EXPECT_EQ(names, (Strings{"New", "Alpha", "beta"})) << id;
    // Four words carry this tag, yet an item reports 0: the usage is not counted here.
    EXPECT_EQ(item["tags"][0]["usageCount"], 0);
    EXPECT_EQ(group_ids(item), (Strings{a_deck, b_deck})) << id;
    EXPECT_EQ(item["groups"][0], (Json{{"id", a_deck}, {"name", "A deck"}}));
  }
  // Each item is the record `vocabulary_get` answers.
  EXPECT_EQ(items[0], ok("vocabulary_get", {{"id", "w00449"}}));
}

TEST_F(VocabularyList, BadFiltersAreRefused) {
  add({.id = "only"});
  const std::string deck = group("Deck");
  Strings many;
  for (int i = 0; i < 2001; ++i) many.push_back("tag-" + std::to_string(i));
  // Drops the last id and repeats the first, giving 2001 entries with 2000 distinct ids. Repeats
  // are removed before the bound is applied, so this list passes where `many` fails.
  Strings exactly_enough(many.begin(), many.end() - 1);
  exactly_enough.push_back(many.front());
  // These filters decode but break a rule, so the error carries a code. The group is looked up
  // even beside `ungroupedOnly`, where the result would be empty anyway, and a blank tag id is an
  // error although a blank group id means no filter.
  const struct {
    Json filter;
    Json error;
  } failures[] = {
      {{{"groupId", "missing"}}, error("NOT_FOUND", "That vocabulary group could not be found")},
      {{{"groupId", "missing"}, {"ungroupedOnly", true}},
       error("NOT_FOUND", "That vocabulary group could not be found")},
      {{{"tagIds", {"tag-a", " "}}}, error("VALIDATION", "A tag id is missing.")},
      {{{"tagIds", many}}, error("VALIDATION", "Too many words were selected at once.")},
  };
  for (const auto& f : failures) {
    EXPECT_EQ(rejected("vocabulary_page", {{"filter", f.filter}}), f.error) << f.filter.dump();
    EXPECT_EQ(rejected("vocabulary_list", {{"filter", f.filter}}), f.error) << f.filter.dump();
  }
  // 2001 entries that hold 2000 distinct ids are within bounds.
  EXPECT_EQ(page({{"tagIds", exactly_enough}})["total"], 0);

  // These filters do not decode at all, and the rejection is then a plain string instead of an
  // object with a code. Nothing is converted: "5" is no number, 1.5 no integer and 1 no boolean.
  const struct {
    Json filter;
    const char* message;
  } undecodable[] = {
      {{{"sort", "newest"}},
       "unknown variant `newest`, expected one of `recentlyAdded`, `alphabetical`, "
       "`recentlyUpdated`, `dueSoonest` at key `sort`"},
      {{{"status", "old"}}, "unknown variant `old`"},
      {{{"limit", "5"}}, "invalid type: string \"5\", expected i64"},
      {{{"offset", 1.5}}, "expected i64"},
      {{{"favoritesOnly", 1}}, "expected a boolean at key `favoritesOnly`"},
      {{{"tagIds", "tag-a"}}, "expected a sequence"},
      {{{"query", 5}}, "expected a string at key `query`"},
      {Json::array(), "expected struct VocabularyFilter"},
  };
  for (const auto& u : undecodable) {
    for (const char* command : {"vocabulary_page", "vocabulary_list"}) {
      const Json answer = rejected(command, {{"filter", u.filter}});
      ASSERT_TRUE(answer.is_string()) << answer.dump();
      EXPECT_THAT(answer.get<std::string>(), HasSubstr(u.message));
    }
  }
}

}  // namespace
}  // namespace pavendor
