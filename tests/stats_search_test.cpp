/*
 * Runs the statistics and search commands by name against a database whose rows are written with
 * raw SQL, then compares the JSON answers. Going round the application's own write commands lets a
 * test choose timestamps, statuses and counters freely, and ordering, due dates and limits depend
 * on these. Both suite names are aliases of one fixture class, so they share its insert helpers. A
 * typical test seeds rows, sends one command and checks counts, order and snippets; the
 * word-recording tests instead send a series of commands whose answers build on each other.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "support/values.hpp"
#include "support/vocabulary_fixture.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

using pavendor::testing::kDay;
using Strings = std::vector<std::string>;

// Notes, words, tags and lookups written straight into their tables.
class Figures : public testing::VocabularyCommands {
 protected:
  // The counters are stored as given, not worked out from the text, so a four-letter note can
  // claim 70 characters. Creation time is fixed at 0; only the update time varies, and it is what
  // the expected note orders rely on.
  void note(const std::string& id, const std::string& title, const std::string& text,
            std::int64_t updated, std::int64_t words = 0, std::int64_t chars = 0,
            bool listening = false) {
    sql("INSERT INTO notes (id, title, content_text, word_count, char_count, is_listening, "
        "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0, ?7)",
        id, title, text, words, chars, listening, updated);
  }

  // Tests fill this with designated initializers, which C++ accepts only in declaration order, so
  // moving a field breaks the callers that name it. Defaults describe a non-favorite word in the
  // learning state with no due time.
  struct Word {
    std::string id;
    std::int64_t created = 0;
    std::string status = "learning";
    std::optional<std::string> word{};  // the id when absent
    std::optional<std::string> translation{};
    std::optional<std::string> definition{};
    std::optional<std::string> example{};
    std::optional<std::string> note{};
    bool favorite = false;
    std::optional<std::int64_t> due{};
  };

  void word(const Word& w) {
    // Parameter ?1 fills both id and normalized_word, even when a different word is given, so
    // several rows may share the word "edge" and still differ in normalized_word. Parameter ?10
    // sets both timestamps. The three evidence columns are the same for each row and so cannot
    // explain a difference between words.
    sql("INSERT INTO vocabulary (id, word, normalized_word, translation, definition, example, "
        "personal_note, status, is_favorite, due_at, recognition_evidence, recall_evidence, "
        "production_evidence, created_at, updated_at) VALUES (?1, ?2, ?1, ?3, ?4, ?5, ?6, ?7, "
        "?8, ?9, 100, 100, 100, ?10, ?10)",
        w.id, w.word.value_or(w.id), w.translation, w.definition, w.example, w.note, w.status,
        w.favorite, w.due, w.created);
  }

  // A plain insert that bypasses stats_record_words, so it can seed a day without that command's
  // rules on deltas and day format.
  void written(const std::string& day, std::int64_t words) {
    sql("INSERT INTO writing_stats (day, words_written, updated_at) VALUES (?1, ?2, 0)", day,
        words);
  }

  // Keeps the list's order, so comparing the result with a literal list checks ranking as well as
  // membership.
  static Strings field(const Json& list, const char* key) {
    Strings out;
    for (const auto& entry : list) out.push_back(entry[key].get<std::string>());
    return out;
  }

  // `count` distinct day keys from 2020-01-01 on.
  static Strings day_keys(int count) {
    Strings out;
    for (int i = 0; i < count; ++i) {
      // Months are 28 days long here and a year is 336, so the day number stays valid in any
      // month. Index 27 gives 2020-01-28, 28 gives 2020-02-01, 336 gives 2021-01-01 and 399 gives
      // 2021-03-08. Keys come out in ascending order.
      out.push_back(
          fmt::format("{:04}-{:02}-{:02}", 2020 + i / 336, 1 + (i / 28) % 12, 1 + i % 28));
    }
    return out;
  }
};

using Statistics = Figures;
using Search = Figures;

TEST_F(Statistics, ANewLearnersDashboardIsAllZeros) {
  const Json zeros = {{"totalNotes", 0},
                      {"totalWords", 0},
                      {"totalCharacters", 0},
                      {"vocabularyTotal", 0},
                      {"vocabularyNew", 0},
                      {"vocabularyLearning", 0},
                      {"vocabularyDifficult", 0},
                      {"vocabularyLearned", 0},
                      {"vocabularyFavorites", 0},
                      {"dueForReview", 0},
                      {"wordsWrittenToday", 0},
                      {"activeDaysThisWeek", 0},
                      {"recentNotes", Json::array()},
                      {"recentVocabulary", Json::array()},
                      {"recentLookups", Json::array()}};
  // Comparing dumped text pins the key order and the number format too: a count of 0.0 would equal
  // 0 as JSON but print differently. An empty day list must give the same answer as a week without
  // any writing.
  EXPECT_EQ(ok("stats_dashboard", {{"days", Json::array()}}).dump(), zeros.dump());
  EXPECT_EQ(ok("stats_dashboard", {{"days", day_keys(7)}}).dump(), zeros.dump());
  EXPECT_EQ(ok("stats_daily", {{"days", {"2024-03-01", "2024-03-02"}}}),
            Json::parse(R"([{"day":"2024-03-01","words":0},{"day":"2024-03-02","words":0}])"));
  // A day list of the wrong type is refused with a plain string, unlike the database failure
  // further down, which is compared with a value built by error().
  EXPECT_TRUE(rejected("stats_dashboard", {{"days", "2024-03-01"}}).is_string());
}

TEST_F(Statistics, DashboardCountsNotesWordsAndReviewState) {
  for (int i = 1; i <= 7; ++i) {
    // Seven notes are one more than the dashboard lists. Their counters add up to 1 + ... + 7 = 28
    // words and ten times that, 280 characters.
    note("n" + std::to_string(i), "Note " + std::to_string(i), "text", i, i, 10 * i);
  }
  // The clock is read once and the due times lie kDay on either side of it, so the time the test
  // itself takes cannot move a word from due to not due.
  const std::int64_t now = now_ms();
  // Creation times rise from 1 to 10 across the ten words, which makes the newest-first order of
  // the recent list unambiguous.
  word({.id = "new1", .created = 1, .status = "new"});
  word({.id = "new2", .created = 2, .status = "new", .favorite = true});
  word({.id = "learning", .created = 3});
  word({.id = "difficult", .created = 4, .status = "difficult"});
  word({.id = "learned_due", .created = 5, .status = "learned", .due = now - kDay});
  word({.id = "learned", .created = 6, .status = "learned", .favorite = true, .due = now + kDay});
  for (int i = 7; i <= 10; ++i) word({.id = "later" + std::to_string(i), .created = i});
  for (int i = 0; i < 12; ++i) {
    sql("INSERT INTO lookup_history (word, looked_up_at) VALUES (?1, ?2)",
        "look" + std::to_string(i), i);
  }
  // The same word as look3 in another case, looked up last. It must move that word to the front
  // rather than add a second entry.
  sql("INSERT INTO lookup_history (word, looked_up_at) VALUES ('LOOK3', 100)");
  // The last key in the list plays the part of today, so the 25 words at index 6 are today's and
  // the 40 at index 1 only make another active day.
  const Strings week = day_keys(7);
  written(week[1], 40);
  written(week[6], 25);

  const Json stats = ok("stats_dashboard", {{"days", week}});
  // The four due words fit the two new ones, the difficult one and the learned one whose time has
  // passed. The five learning words have no due time, and the other learned word is due later.
  const struct {
    const char* key;
    int value;
  } figures[] = {
      {"totalNotes", 7},          {"totalWords", 28},        {"totalCharacters", 280},
      {"vocabularyTotal", 10},    {"vocabularyNew", 2},      {"vocabularyLearning", 5},
      {"vocabularyDifficult", 1}, {"vocabularyLearned", 2},  {"vocabularyFavorites", 2},
      {"dueForReview", 4},        {"wordsWrittenToday", 25}, {"activeDaysThisWeek", 2},
  };
  for (const auto& f : figures) EXPECT_EQ(stats[f.key], f.value) << f.key;
  // Six notes are listed, newest update first, so n1 drops out.
  EXPECT_EQ(field(stats["recentNotes"], "id"), (Strings{"n7", "n6", "n5", "n4", "n3", "n2"}));
  EXPECT_EQ(stats["recentNotes"][0]["excerpt"], "text");
  // Eight of the ten words are listed, newest first, which leaves out new2 and new1.
  EXPECT_EQ(field(stats["recentVocabulary"], "id"),
            (Strings{"later10", "later9", "later8", "later7", "learned", "learned_due", "difficult",
                     "learning"}));
  // A recent word has the same shape and content as the full record that vocabulary_get returns
  // for it.
  EXPECT_EQ(stats["recentVocabulary"][4], ok("vocabulary_get", {{"id", "learned"}}));
  const Json lookups = stats["recentLookups"];
  ASSERT_EQ(lookups.size(), 10u);
  // Lowered before comparing because either spelling of the merged word is acceptable.
  EXPECT_EQ(to_lower(lookups[0].get<std::string>()), "look3");
  EXPECT_EQ(lookups[1], "look11");
  // Ten entries run look3, look11 down to look4, then look2. Were the repeated word not merged,
  // look3 would appear again in this last place.
  EXPECT_EQ(lookups[9], "look2");
}

TEST_F(Statistics, DayListsKeepTheFirst400Keys) {
  // Words are written on the first key, on the last one kept (index 399) and on one beyond the cut
  // (index 449), so a shifted limit shows up in the figures below.
  const Strings keys = day_keys(450);
  written(keys[0], 3);
  written(keys[399], 7);
  written(keys[449], 9);

  const Json daily = ok("stats_daily", {{"days", keys}});
  ASSERT_EQ(daily.size(), 400u);
  EXPECT_EQ(daily[0], (Json{{"day", keys[0]}, {"words", 3}}));
  EXPECT_EQ(daily[399], (Json{{"day", keys[399]}, {"words", 7}}));
  const Json stats = ok("stats_dashboard", {{"days", keys}});
  // Today is the last key after the cut, hence 7 and not 9; the row beyond the cut is not an
  // active day either, hence 2 and not 3.
  EXPECT_EQ(stats["wordsWrittenToday"], 7);
  EXPECT_EQ(stats["activeDaysThisWeek"], 2);

  // Keys are taken as sent: repeats count again, malformed ones count nothing.
  const Strings odd = {keys[0], "2024-1-5", keys[0], "", keys[1], "\"2024\\01\"\n"};
  // Doubled braces are fmt's escape for literal ones, while {0} and {1} insert the two real keys.
  // In the raw string the backslashes reach the JSON parser, which turns them back into the
  // quotes, backslash and newline of the last key.
  EXPECT_EQ(
      ok("stats_daily", {{"days", odd}}),
      Json::parse(fmt::format(R"([{{"day":"{0}","words":3}},{{"day":"2024-1-5","words":0}},)"
                              R"({{"day":"{0}","words":3}},{{"day":"","words":0}},)"
                              R"({{"day":"{1}","words":0}},{{"day":"\"2024\\01\"\n","words":0}}])",
                              keys[0], keys[1])));
  const Json repeated = ok("stats_dashboard", {{"days", odd}});
  // The one day with words is listed twice and counts twice. The list ends in a malformed key, so
  // today has no words.
  EXPECT_EQ(repeated["activeDaysThisWeek"], 2);
  EXPECT_EQ(repeated["wordsWrittenToday"], 0);
}

TEST_F(Statistics, RecordWordsAddsOnlyPositiveDeltasToWellFormedDays) {
  const struct {
    const char* day;
    std::int64_t delta;
    std::int64_t answer;
  } steps[] = {
      {"2024-05-01", 5, 5}, {"2024-05-01", 3, 8}, {"2024-05-01", -5, 8},
      {"2024-05-01", 0, 8}, {"2024-1-5", 5, 0},   {"2024-05-02", 1, 1},
  };
  // The steps share one database and must run in this order: 5, then 5 + 3 = 8, then a negative
  // and a zero delta that leave 8 standing. The badly formed day answers 0, and the last step
  // starts a separate day at 1.
  for (const auto& s : steps) {
    EXPECT_EQ(ok("stats_record_words", {{"day", s.day}, {"delta", s.delta}}), s.answer)
        << s.day << " " << s.delta;
  }
  // Only the two well-formed days have a row; the malformed one left nothing behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM writing_stats"), 2);
  EXPECT_TRUE(rejected("stats_record_words", {{"day", "2024-05-01"}, {"delta", 1.5}}).is_string());
}

TEST_F(Statistics, RecordWordsStopsAtTheLargestInteger) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::int64_t delta;
    std::int64_t answer;
  } steps[] = {{kMax - 1, kMax - 1}, {kMax, kMax}, {1, kMax}, {-1, kMax}};
  // Each step builds on the total before it. Adding kMax to kMax - 1 would not fit in 64 bits, so
  // the total stops at kMax; one more leaves it there, and so does a negative delta.
  for (const auto& s : steps) {
    EXPECT_EQ(ok("stats_record_words", {{"day", "2030-01-01"}, {"delta", s.delta}}), s.answer)
        << s.delta;
  }
  // Other days are not held back by a full one.
  EXPECT_EQ(ok("stats_record_words", {{"day", "2030-01-02"}, {"delta", kMax}}), kMax);
  // Reads the full day back through the other command, so the limit holds for the stored value and
  // not just for the answer. Strings makes the single day a JSON array.
  EXPECT_EQ(ok("stats_daily", {{"days", Strings{"2030-01-01"}}})[0]["words"], kMax);
}

TEST_F(Statistics, AFailingStatementEndsTheDashboard) {
  // Removing one table the dashboard reads must turn the whole answer into an error carrying the
  // database's message, not a dashboard with an empty lookup list.
  sql("DROP TABLE lookup_history");
  EXPECT_EQ(rejected("stats_dashboard", {{"days", day_keys(7)}}),
            error("DATABASE", "Could not read or write local data: no such table: lookup_history"));
}

TEST_F(Search, ABlankQuerySearchesNothing) {
  // These rows exist so that a query treated as match-everything would return something and fail
  // the comparison.
  note("n", "anything", "anything", 1);
  word({.id = "w"});
  // Nothing visible is as blank as spaces: control characters (a NUL would otherwise end the
  // LIKE pattern and match everything) and zero-width format characters.
  const std::string blanks[] = {"",
                                "   ",
                                "\t\n\xE3\x80\x80",
                                std::string(1, '\0'),
                                std::string(" \0\x01 \x1F\x7F", 7),
                                "\xE2\x80\x8B\xC2\x85"};
  // The strings holding a NUL are built with an explicit length, since a plain conversion from a
  // literal would stop at it. The length 7 covers six written characters and the literal's own
  // terminator.
  for (const auto& query : blanks) {
    EXPECT_EQ(ok("search_global", {{"query", query}}).dump(),
              R"({"query":"","notes":[],"vocabulary":[],"tags":[],"truncated":false})")
        << Json(query).dump();
  }
  // The answer echoes the query after trimming, which is also why the blank ones above come back
  // as an empty string.
  EXPECT_EQ(ok("search_global", {{"query", "  any \t"}})["query"], "any");
  EXPECT_TRUE(rejected("search_global", {{"query", "any"}, {"limit", "6"}}).is_string());
}

TEST_F(Search, LimitsAndTruncation) {
  // 250 matches in each list exceed the largest limit of 200, so every case below is truncated.
  // The words match through their translation alone.
  for (int i = 0; i < 250; ++i) {
    note(fmt::format("n{:03}", i), "common note", "", i);
    word({.id = fmt::format("w{:03}", i), .translation = "common"});
  }
  const struct {
    Json limit;
    std::size_t size;
  } cases[] = {{nullptr, 30}, {0, 30}, {-1, 30}, {6, 6}, {200, 200}, {500, 200}};
  for (const auto& c : cases) {
    Json args = {{"query", "common"}};
    // A null in the table means the argument is left out altogether; passing null explicitly is
    // checked after the loop. Zero and negative limits fall back to 30, and 500 is cut to 200.
    if (!c.limit.is_null()) args["limit"] = c.limit;
    const Json answer = ok("search_global", args);
    EXPECT_EQ(answer["notes"].size(), c.size) << c.limit;
    EXPECT_EQ(answer["vocabulary"].size(), c.size) << c.limit;
    EXPECT_EQ(answer["truncated"], true) << c.limit;
  }
  EXPECT_EQ(ok("search_global", {{"query", "common"}, {"limit", nullptr}})["notes"].size(), 30u);

  // Exactly the limit is not truncated; one more is, in either list.
  const struct {
    int notes;
    int words;
    bool truncated;
  } edges[] = {{6, 6, false}, {7, 0, true}, {0, 7, true}, {6, 0, false}};
  for (const auto& e : edges) {
    // Both tables are emptied for each case because the ids are reused and leftover rows would
    // change the counts.
    sql("DELETE FROM notes");
    sql("DELETE FROM vocabulary");
    for (int i = 0; i < e.notes; ++i) note("n" + std::to_string(i), "edge", "", i);
    for (int i = 0; i < e.words; ++i) word({.id = "w" + std::to_string(i), .word = "edge"});
    const Json answer = ok("search_global", {{"query", "edge"}, {"limit", 6}});
    EXPECT_EQ(answer["notes"].size(), std::min(e.notes, 6));
    EXPECT_EQ(answer["vocabulary"].size(), std::min(e.words, 6));
    EXPECT_EQ(answer["truncated"], e.truncated) << e.notes << " notes, " << e.words << " words";
  }
}

TEST_F(Search, TextMatchesLiterallyAndFoldsOnlyAsciiLetters) {
  // The rows come in pairs that differ only where a LIKE wildcard or a case fold would blur them:
  // an unescaped % would let "50%" find 500, and an unescaped _ would let "a_b" find axb.
  note("percent", "50% done", "", 1);
  note("fifty", "500 done", "", 2);
  note("underscore", "", "a_b", 3);
  note("axb", "", "axb", 4);
  note("upper_accent", "ÉCOLE", "", 5);
  note("upper_plain", "", "ECOLE", 6);
  word({.id = "w_percent", .word = "50%"});
  word({.id = "w_fifty", .word = "500"});
  word({.id = "w_accent", .word = "école"});
  word({.id = "w_upper", .word = "ECOLE"});
  const struct {
    const char* query;
    Strings notes;
    Strings words;
  } cases[] = {
      {"50%", {"percent"}, {"w_percent"}},
      {"a_b", {"underscore"}, {}},
      {"école", {}, {"w_accent"}},
      {"ÉCOLE", {"upper_accent"}, {}},
      {"ecole", {"upper_plain"}, {"w_upper"}},
  };
  // Plain "ecole" finds ECOLE because ASCII letters fold, but "école" and "ÉCOLE" each find only
  // their own spelling.
  for (const auto& c : cases) {
    const Json answer = ok("search_global", {{"query", c.query}});
    EXPECT_EQ(field(answer["notes"], "id"), c.notes) << c.query;
    EXPECT_EQ(field(answer["vocabulary"], "id"), c.words) << c.query;
  }
}

TEST_F(Search, EveryApostropheFindsEveryOther) {
  // The title match is older than the text match yet is expected first.
  note("title", "Bizning o\u2018qituvchi", "", 1);
  note("text", "", "yaxshi o'qituvchi", 2);
  word({.id = "w_okina", .word = "o\u02BBqituvchi"});
  word({.id = "w_right", .word = "o\u2019qituvchi"});
  for (const std::string_view query : {"o'qituvchi", "o`qituvchi", "o\u2018qituvchi"}) {
    SCOPED_TRACE(query);
    const Json answer = ok("search_global", {{"query", query}});
    EXPECT_EQ(field(answer["notes"], "id"), (Strings{"title", "text"}));
    EXPECT_EQ(field(answer["vocabulary"], "id"), (Strings{"w_okina", "w_right"}));
    // The snippet marks the match in the form the field writes it.
    EXPECT_EQ(field(answer["notes"], "snippet"),
              (Strings{"Bizning ‹‹o\u2018qituvchi››", "yaxshi ‹‹o'qituvchi››"}));
    EXPECT_EQ(field(answer["vocabulary"], "snippet"),
              (Strings{"‹‹o\u02BBqituvchi››", "‹‹o\u2019qituvchi››"}));
  }
  // A match far into a long text is shown where it is, not as the text's opening.
  note("long", "", std::string(200, 'x') + " o\u2019qituvchi", 3);
  // The long note lands at index 1: behind the title match, but ahead of the older text match. The
  // uppercase query shows that folding case and folding apostrophes work together.
  const Json notes = ok("search_global", {{"query", "O'QITUVCHI"}})["notes"];
  ASSERT_EQ(notes.size(), 3u);
  // The snippet keeps 70 characters before the match, here 69 x's and the space, and marks the cut
  // with an ellipsis. Nothing follows the match, so there is none at the end.
  EXPECT_EQ(notes[1]["snippet"], "…" + std::string(69, 'x') + " ‹‹o\u2019qituvchi››");
}

// An apostrophe stands for an apostrophe of any form and for no other character, in every field
// the search looks at; a word is still ranked by its first field that holds the match.
TEST_F(Search, AnApostropheMatchesOnlyAnApostrophe) {
  // The donut, "don t" and oaqituvchi rows are decoys: a search that replaced the apostrophe with
  // a one-character wildcard, or ignored it, would find some of them.
  note("n_title", "I don't know", "", 1);
  note("n_right", "", "I don\u2019t know", 2);
  note("n_modifier", "", "I don\u02BCt know", 3);
  note("n_donut", "donut", "don t", 4);
  note("n_turned", "o\u2018qituvchi", "", 5);
  note("n_oaq", "", "oaqituvchi", 6);
  // Each searchable field gets one word with a match in that field alone, so the reported field
  // shows that it was looked at. The definition is also in capitals.
  word({.id = "w_word", .word = "don't"});
  word({.id = "w_translation", .word = "a", .translation = "don\u2019t"});
  word({.id = "w_definition", .word = "b", .definition = "DON\u02BCT"});
  word({.id = "w_example", .word = "c", .example = "I don`t"});
  word({.id = "w_note", .word = "d", .note = "don't"});
  word({.id = "w_donut", .word = "donut", .translation = "don t"});
  word({.id = "w_teacher", .word = "o'qituvchi"});
  word({.id = "w_oaq", .word = "oaqituvchi"});
  for (const char* name : {"don't", "won\u2019t", "donut", "o\u02BBqituvchi"}) {
    sql("INSERT INTO tags (id, name, created_at) VALUES (?1, ?1, 0)", name);
  }
  // This test is about which rows match, not their rank, so both sides are compared in sorted
  // order; the expected lists must be written sorted too.
  const auto sorted = [](Strings list) {
    std::sort(list.begin(), list.end());
    return list;
  };
  // Notes and words as "id field", sorted.
  const auto hits = [&](const Json& list) {
    Strings out;
    for (const auto& hit : list) {
      out.push_back(hit["id"].get<std::string>() + " " + hit["matchField"].get<std::string>());
    }
    return sorted(out);
  };
  const Strings dont_notes = {"n_modifier content", "n_right content", "n_title title"};
  const Strings dont_words = {"w_definition definition", "w_example example", "w_note personalNote",
                              "w_translation translation", "w_word word"};
  const struct {
    const char* query;
    Strings notes;
    Strings words;
    Strings tags;
  } cases[] = {
      {"don't", dont_notes, dont_words, {"don't"}},
      {"don\u2019t", dont_notes, dont_words, {"don't"}},
      {"'",
       {"n_modifier content", "n_right content", "n_title title", "n_turned title"},
       {"w_definition definition", "w_example example", "w_note personalNote", "w_teacher word",
        "w_translation translation", "w_word word"},
       {"don't", "o\u02BBqituvchi", "won\u2019t"}},
      {"o'qituvchi", {"n_turned title"}, {"w_teacher word"}, {"o\u02BBqituvchi"}},
      {"o\u2018qituvchi", {"n_turned title"}, {"w_teacher word"}, {"o\u02BBqituvchi"}},
  };
  // The lone apostrophe finds each row that holds one in any form, including the "won’t" tag,
  // which the "don't" queries must leave out.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    const Json answer = ok("search_global", {{"query", c.query}});
    EXPECT_EQ(hits(answer["notes"]), c.notes);
    EXPECT_EQ(hits(answer["vocabulary"]), c.words);
    EXPECT_EQ(sorted(field(answer["tags"], "name")), c.tags);
  }
}

TEST_F(Search, NotesMatchingInTheirTitleComeFirst) {
  // Update times run against the expected order: the newest matching note has its match only in
  // the text and comes last, and the newest note of all does not match.
  note("text_new", "Diary", "I went to the market today.", 30);
  note("title_old", "Market day", "Fruit", 10, 0, 0, true);
  note("both_mid", "The market", "A market again", 20);
  note("neither", "Other", "nothing", 40);
  const Json notes = ok("search_global", {{"query", "MARKET"}})["notes"];
  ASSERT_EQ(notes.size(), 3u);
  // A note matching in both fields appears once, with its title as the matching field. The dump
  // fixes the full set of keys and their order.
  EXPECT_EQ(notes[0].dump(), Json({{"id", "both_mid"},
                                   {"title", "The market"},
                                   {"snippet", "The ‹‹market››"},
                                   {"matchField", "title"},
                                   {"isListening", false},
                                   {"updatedAt", 20}})
                                 .dump());
  EXPECT_EQ(notes[1]["id"], "title_old");
  EXPECT_EQ(notes[1]["snippet"], "‹‹Market›› day");
  EXPECT_EQ(notes[1]["isListening"], true);
  EXPECT_EQ(notes[2]["id"], "text_new");
  EXPECT_EQ(notes[2]["matchField"], "content");
  EXPECT_EQ(notes[2]["snippet"], "I went to the ‹‹market›› today.");
}

TEST_F(Search, WordsRankByTheirFirstMatchingField) {
  // Words are inserted roughly in reverse of the expected rank, so insertion order cannot pass for
  // ranking. Several also match in a later field, which must change neither their rank nor the
  // field reported.
  word({.id = "by_note", .word = "aa", .note = "my cat note"});
  word({.id = "by_example", .word = "bb", .example = "the cat sat", .note = "cat"});
  word({.id = "by_definition", .word = "cc", .definition = "a small cat"});
  word({.id = "by_translation", .word = "dd", .translation = "mushuk (cat)", .example = "cat"});
  word({.id = "by_word_b", .word = "Cats", .translation = "cat"});
  word({.id = "by_word_a", .word = "bobcat"});
  word({.id = "unrelated", .word = "dog", .translation = "it"});
  const Json words = ok("search_global", {{"query", "cat"}})["vocabulary"];
  // Two words match in the word itself and come in order of their text regardless of case; by
  // bytes, "Cats" would precede "bobcat". The marks enclose the match as the field spells it.
  const struct {
    const char* id;
    const char* field;
    const char* snippet;
  } expected[] = {
      {"by_word_a", "word", "bob‹‹cat››"},
      {"by_word_b", "word", "‹‹Cat››s"},
      {"by_translation", "translation", "mushuk (‹‹cat››)"},
      {"by_definition", "definition", "a small ‹‹cat››"},
      {"by_example", "example", "the ‹‹cat›› sat"},
      {"by_note", "personalNote", "my ‹‹cat›› note"},
  };
  // Stops the test on a size mismatch, since the loop indexes the expected table by the answer's
  // length.
  ASSERT_EQ(words.size(), std::size(expected));
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(words[i]["id"], expected[i].id) << i;
    EXPECT_EQ(words[i]["matchField"], expected[i].field) << expected[i].id;
    EXPECT_EQ(words[i]["snippet"], expected[i].snippet) << expected[i].id;
  }
  // A word without a translation still carries the key, with a null value.
  EXPECT_EQ(words[0]["translation"], nullptr);
  EXPECT_EQ(words[1]["translation"], "cat");
}

TEST_F(Search, SnippetsCutAroundTheMarkedMatch) {
  // The 80 y's must be cut away and the 70 z's kept, which places the edge of the window exactly.
  // After the match, 71 characters lose one and gain an ellipsis, while 70 fit whole.
  const std::string before = std::string(80, 'y') + std::string(70, 'z');
  word({.id = "long", .word = "w1", .definition = before + "Needle" + std::string(71, 'a')});
  word({.id = "exact", .word = "w2", .definition = before + "needle" + std::string(70, 'b')});
  word({.id = "near", .word = "w3", .definition = "short needle text"});
  // The expected order follows the words w1, w2, w3; sorting by id would put "exact" before
  // "long".
  const Json words = ok("search_global", {{"query", "NEEDLE"}})["vocabulary"];
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0]["snippet"],
            "…" + std::string(70, 'z') + "‹‹Needle››" + std::string(70, 'a') + "…");
  EXPECT_EQ(words[1]["snippet"], "…" + std::string(70, 'z') + "‹‹needle››" + std::string(70, 'b'));
  EXPECT_EQ(words[2]["snippet"], "short ‹‹needle›› text");
}

TEST_F(Search, TagsAreTheTwelveMostUsedAndNeverTruncate) {
  const struct {
    const char* name;
    int uses;
  } tags[] = {
      {"topic a", 3}, {"Topic B", 1}, {"topic c", 1}, {"topic d", 0}, {"topic e", 0},
      {"topic f", 0}, {"topic g", 0}, {"topic h", 0}, {"topic i", 0}, {"topic j", 0},
      {"topic k", 0}, {"topic l", 0}, {"topic m", 0},
  };
  // None of these words contains the query, so the vocabulary list stays empty and cannot be what
  // sets the truncated flag. Three words suffice because no tag has more than three uses.
  for (int w = 0; w < 3; ++w) word({.id = "w" + std::to_string(w), .word = "plain"});
  for (const auto& t : tags) {
    // The name doubles as the tag's id, which lets the link rows below refer to it directly.
    sql("INSERT INTO tags (id, name, created_at) VALUES (?1, ?1, 0)", t.name);
    for (int w = 0; w < t.uses; ++w) {
      sql("INSERT INTO vocabulary_tags (vocabulary_id, tag_id) VALUES (?1, ?2)",
          "w" + std::to_string(w), t.name);
    }
  }
  // A limit of 1 does not shorten the tag list, which has its own maximum of twelve. Thirteen tags
  // match; they are ordered by use and then by name, so "topic m" is dropped.
  const Json answer = ok("search_global", {{"query", "topic"}, {"limit", 1}});
  EXPECT_EQ(field(answer["tags"], "name"),
            (Strings{"topic a", "Topic B", "topic c", "topic d", "topic e", "topic f", "topic g",
                     "topic h", "topic i", "topic j", "topic k", "topic l"}));
  EXPECT_EQ(answer["tags"][0]["usageCount"], 3);
  EXPECT_EQ(answer["tags"][0].size(), 6u);
  // Stays false although a matching tag was left out.
  EXPECT_EQ(answer["truncated"], false);
}

}  // namespace
}  // namespace pavendor
