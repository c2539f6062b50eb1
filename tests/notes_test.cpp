/*
 * Runs the notes commands by name with JSON arguments against a real database and checks the
 * answers together with what is left in the tables. The fixture gives a test its own folder and
 * application; its helpers send a command, or lock the connection to run SQL that prepares rows,
 * shifts times or reads totals the commands do not return. The table-driven tests loop over named
 * cases inside one database, so cases that share rows clear or restore them first. Excerpts, day
 * keys and day totals are also tested by direct calls into the database layer, without a command
 * in between.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/notes.hpp"
#include "db/stats.hpp"
#include "lib.hpp"
#include "state.hpp"
#include "support/fixtures.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "support/values.hpp"

namespace pavendor {
namespace {

using pavendor::testing::error_of;
using pavendor::testing::keys_of;
using pavendor::testing::repeat;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAreArray;

// Error answers are compared as whole JSON values, so a change of the code or of the wording in
// the application shows up as a failure here.
const Json kNoNote = error_of("NOT_FOUND", "That note could not be found");
const Json kTooLarge =
    error_of("VALIDATION", "This note is too large to save. Try splitting it into two notes.");
// Expected for titles of more than 300 characters, both when one is typed in and when a
// duplicate's suffix pushes the title past the limit.
const Json kTitleTooLong = error_of("VALIDATION", "Note title is too long.");

// The commands on a migrated database in a temporary folder.
class Notes : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so the folder and the database file are
  // new each time and no rows carry over between tests. Cases looped inside one test do share
  // them.
  void SetUp() override { app.manage(testing::make_state(dir.path(), dir / "pavendor.db")); }

  // Returns success and failure alike, for tests that inspect errors. The result of invoke is
  // dereferenced without a check, so the name must be one that yields an answer.
  testing::Answer call(std::string_view name, Json args = Json::object()) {
    return *testing::invoke(app, name, std::move(args));
  }

  // The answer of a command that must succeed.
  Json ok(std::string_view name, Json args = Json::object()) {
    // Uses EXPECT because the ASSERT macros need a function returning void. After a failure the
    // test therefore goes on with the error value, and the message printed here names the command
    // that caused it.
    const auto answer = call(name, std::move(args));
    EXPECT_TRUE(answer.ok) << name << ": " << answer.value;
    return answer.value;
  }

  // Wraps the fields under the key "input", which notes_create requires; called without arguments
  // it sends an empty object, so the note gets its defaults.
  Json create(Json input = Json::object()) { return ok("notes_create", {{"input", input}}); }
  Json get(const Json& note) { return ok("notes_get", {{"id", note["id"]}}); }

  // Runs one statement with the arguments bound to ?1, ?2 and so on. The lock is a local, so it is
  // given back on return and the next command can take it. A failed ASSERT leaves only this
  // helper: the test that called it continues, already marked as failed.
  template <class... Args>
  void sql(std::string_view text, Args&&... args) {
    auto db = app.state()->db.lock();
    ASSERT_TRUE(db.ok());
    auto done = (**db).execute(text, std::forward<Args>(args)...);
    ASSERT_TRUE(done.ok()) << done.error().message;
  }

  // Reads one integer. As it returns a value it can only use EXPECT; on an error it returns -1,
  // which no count in these tests equals, so the caller's own comparison fails as well.
  template <class... Args>
  std::int64_t scalar(std::string_view text, Args&&... args) {
    auto db = app.state()->db.lock();
    EXPECT_TRUE(db.ok());
    auto value = (**db).query_int64(text, std::forward<Args>(args)...);
    EXPECT_TRUE(value.ok()) << value.error().message;
    return value.ok() ? *value : -1;
  }

  // A query that gives no value becomes nullopt instead of a test failure. Compared with a number,
  // nullopt is unequal, so a missing row cannot pass for a total of 0.
  std::optional<std::int64_t> day_total(std::string_view day) {
    auto db = app.state()->db.lock();
    auto value = (**db).query_int64("SELECT words_written FROM writing_stats WHERE day = ?1", day);
    if (!value.ok()) return std::nullopt;
    return *value;
  }

  // Moves a note's times so that orders are fixed and later writes are visible.
  void set_times(const Json& note, std::int64_t created, std::int64_t updated) {
    // Writes the two columns directly, since a command would put its own time there. Small values
    // such as 100 and 200 lie far in the past, so a later write by a command shows as a larger
    // updatedAt.
    sql("UPDATE notes SET created_at = ?2, updated_at = ?3 WHERE id = ?1",
        note["id"].get<std::string>(), created, updated);
  }

  // Keeps the order in which the command listed the rows. Sort tests compare the vector as it is;
  // search tests compare it without regard to order.
  std::vector<std::string> listed_titles(Json query) {
    std::vector<std::string> titles;
    for (const auto& row : ok("notes_list", {{"query", std::move(query)}})) {
      titles.push_back(row["title"]);
    }
    return titles;
  }

  // Declared before app on purpose: members are destroyed in reverse order, so the application
  // with its database goes first and the folder object outlives it. Swapping the two lines would
  // reverse that.
  testing::TempDir dir;
  App app;
};

// Creates one note per case and compares only the fields the case lists, then checks what holds
// for every new note: the set of keys, equal times, and an answer identical to a later read.
TEST_F(Notes, CreateFillsDefaultsAndDerivesThePlainText) {
  struct Case {
    const char* name;
    Json input;
    Json expected;  // the fields the new note must hold
  };
  // The counts are of characters and of words with letters. "Hello world", a line break and "again
  // & on" make 11 + 1 + 10 = 22 characters and 4 words, the lone ampersand not being one. The
  // Cyrillic text has 14 characters, though more bytes, and 2 words, as neither the dash nor the
  // dots count. Its body has three words, so a count of 2 also shows that the given text was used.
  const std::vector<Case> cases = {
      {"empty input",
       Json::object(),
       {{"title", ""},
        {"contentHtml", ""},
        {"contentText", ""},
        {"wordCount", 0},
        {"charCount", 0},
        {"isFavorite", false},
        {"isListening", false},
        {"audioPath", nullptr}}},
      {"nulls and unknown keys",
       {{"title", nullptr}, {"contentHtml", nullptr}, {"isListening", nullptr}, {"mood", 3}},
       {{"title", ""}, {"contentText", ""}, {"isListening", false}}},
      {"text from the body",
       {{"title", "Day one"}, {"contentHtml", "<p>Hello <b>world</b></p><p>again &amp; on</p>"}},
       {{"title", "Day one"},
        {"contentText", "Hello world\nagain & on"},
        {"wordCount", 4},
        {"charCount", 22}}},
      {"given text wins over the body",
       {{"contentHtml", "<p>one two three</p>"}, {"contentText", "Ёж — бежит ..."}},
       {{"contentHtml", "<p>one two three</p>"},
        {"contentText", "Ёж — бежит ..."},
        {"wordCount", 2},
        {"charCount", 14}}},
      {"listening homework", {{"isListening", true}}, {{"isListening", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json note = create(c.input);
    // Vectors compare element by element, so this fixes the names of the keys and also their
    // order. A field added to the note must be added here at its place.
    EXPECT_EQ(keys_of(note),
              (std::vector<std::string>{"id", "title", "contentHtml", "contentText", "wordCount",
                                        "charCount", "isFavorite", "isListening", "audioPath",
                                        "createdAt", "updatedAt"}));
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(note[key], value) << key;
    EXPECT_EQ(note["id"].get<std::string>().size(), 36u);
    EXPECT_EQ(note["createdAt"], note["updatedAt"]);
    // The answer of the create must match the stored row in every field, not only in those the
    // case names.
    EXPECT_EQ(get(note), note);
  }
}

TEST_F(Notes, BodySizeAndTitleLengthBounds) {
  // The tags take 3 + 4 = 7 bytes, so the result is exactly as long as asked. The argument must be
  // at least 7, because the subtraction is unsigned and would wrap around.
  const auto body_of = [](std::size_t bytes) {
    return "<p>" + std::string(bytes - 7, 'a') + "</p>";
  };
  const std::string at_limit = body_of(db::kMaxNoteHtmlBytes);
  const std::string over_limit = body_of(db::kMaxNoteHtmlBytes + 1);
  struct Case {
    const char* name;
    Json input;
    Json error;  // null: accepted
  };
  // One case breaks both limits at once, which fixes the order of the checks: the answer speaks of
  // the size, not of the title. The title of 301 blanks shows that length is measured without
  // trimming.
  std::vector<Case> cases = {
      // Given text keeps the answers small.
      {"body of exactly 4 MiB", {{"contentHtml", at_limit}, {"contentText", "a"}}, nullptr},
      {"body one byte over", {{"contentHtml", over_limit}}, kTooLarge},
      {"size is checked before the title",
       {{"contentHtml", over_limit}, {"title", std::string(301, 't')}},
       kTooLarge},
      {"blanks count in the title", {{"title", std::string(301, ' ')}}, kTitleTooLong},
  };
  // One letter each of one, two, three and four bytes in UTF-8. Three hundred of them take from
  // 300 to 1200 bytes and are all accepted, which holds only if the limit counts characters.
  for (const std::string letter : {"a", "\xD0\xB6", "\xE6\xBC\xA2", "\xF0\x9F\x98\x80"}) {
    cases.push_back({"300 characters", {{"title", repeat(letter, 300)}}, nullptr});
    cases.push_back({"301 characters", {{"title", repeat(letter, 301)}}, kTitleTooLong});
  }

  // The note that every patch is tried on. Its update time of 1 makes even a write that changes no
  // text visible.
  const Json existing = create({{"title", "kept"}, {"contentHtml", "<p>kept</p>"}});
  set_times(existing, 1, 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each input is sent to both commands, so they are held to the same limits. Only the create
    // may add a row: an accepted case raises the count by exactly one, a rejected one leaves it as
    // it was.
    const auto before = scalar("SELECT COUNT(*) FROM notes");
    const auto created = call("notes_create", {{"input", c.input}});
    const auto updated = call("notes_update", {{"id", existing["id"]}, {"patch", c.input}});
    if (c.error.is_null()) {
      EXPECT_TRUE(created.ok) << created.value;
      EXPECT_TRUE(updated.ok) << updated.value;
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes"), before + 1);
      // An accepted patch has changed the shared note, so its title, body and time are put back.
      // Without this the next rejected case would find other values than the ones it expects to be
      // kept.
      sql("UPDATE notes SET title = 'kept', content_html = '<p>kept</p>', updated_at = 1 "
          "WHERE id = ?1",
          existing["id"].get<std::string>());
    } else {
      EXPECT_FALSE(created.ok);
      EXPECT_EQ(created.value, c.error);
      EXPECT_FALSE(updated.ok);
      EXPECT_EQ(updated.value, c.error);
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes"), before);
      const Json kept = get(existing);
      EXPECT_EQ(kept["title"], "kept");
      EXPECT_EQ(kept["contentHtml"], "<p>kept</p>");
      // Still 1, so the rejected patch did not even touch the time.
      EXPECT_EQ(kept["updatedAt"], 1);
    }
  }
}

TEST_F(Notes, UpdateDerivesThePlainTextOnlyWhenTheBodyChanges) {
  struct Case {
    const char* name;
    Json patch;
    Json expected;
  };
  // The stored text differs from its body on purpose: the body "one two" would give 2 words, the
  // stored text has 3 words and 6 + 1 + 5 + 1 + 4 = 17 characters. A result of 3 therefore proves
  // that the text was kept, a result of 2 that it was derived again.
  const std::vector<Case> cases = {
      {"same body keeps the stored text",
       {{"contentHtml", "<p>one two</p>"}},
       {{"contentText", "stored words here"}, {"wordCount", 3}}},
      {"new body derives the text again",
       {{"contentHtml", "<h1>Three</h1><p>four</p>"}},
       {{"contentHtml", "<h1>Three</h1><p>four</p>"},
        {"contentText", "Three\nfour"},
        {"wordCount", 2}}},
      {"given text wins",
       {{"contentHtml", "<p>x</p>"}, {"contentText", "a b c d"}},
       {{"contentText", "a b c d"}, {"wordCount", 4}, {"charCount", 7}}},
      {"a flag alone recounts the stored text",
       {{"isFavorite", true}},
       {{"isFavorite", true}, {"wordCount", 3}, {"charCount", 17}}},
      {"null fields keep the stored values",
       {{"title", nullptr}, {"contentHtml", nullptr}, {"isListening", nullptr}},
       {{"title", "Stored"}, {"contentHtml", "<p>one two</p>"}, {"isListening", true}}},
      {"empty patch", Json::object(), {{"title", "Stored"}, {"isFavorite", false}}},
      {"title and listening flag",
       {{"title", "  New title "}, {"isListening", false}},
       {{"title", "  New title "}, {"isListening", false}}},
  };
  // A fresh note for each case, so no patch builds on the one before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json stored = create({{"title", "Stored"},
                                {"contentHtml", "<p>one two</p>"},
                                {"contentText", "stored words here"},
                                {"isListening", true}});
    // A stale count shows that every write counts again.
    sql("UPDATE notes SET word_count = 99, char_count = 99 WHERE id = ?1",
        stored["id"].get<std::string>());
    // With the times at 100 and 200, an update must leave the first alone and move the second
    // forward. This holds for the empty patch too.
    set_times(stored, 100, 200);
    const Json note = ok("notes_update", {{"id", stored["id"]}, {"patch", c.patch}});
    for (const auto& [key, value] : c.expected.items()) EXPECT_EQ(note[key], value) << key;
    EXPECT_EQ(note["createdAt"], 100);
    EXPECT_GT(note["updatedAt"].get<std::int64_t>(), 200);
    EXPECT_EQ(get(stored), note);
  }

  // An empty patch does not hide an unknown id: the note is looked up even when there is nothing
  // to change.
  EXPECT_EQ(call("notes_update", {{"id", "missing"}, {"patch", Json::object()}}).value, kNoNote);
}

TEST_F(Notes, ListLimitsAndClamps) {
  // Makes 5001 notes in one statement, one more than the ceiling of 5000, so that the clamp has a
  // row to cut off. Note i gets the time i, which makes the expected order computable from the
  // number.
  sql("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5001) "
      "INSERT INTO notes (id, title, created_at, updated_at) SELECT 'bulk-' || i, 'n' || i, i, i "
      "FROM n");
  struct Case {
    const char* name;
    Json args;
    std::size_t rows;
  };
  // A limit of 0 or below counts as no limit given and yields the default of 500, whereas a limit
  // above the ceiling is lowered to it.
  const std::vector<Case> cases = {
      {"no query", Json::object(), 500},
      {"null query", {{"query", nullptr}}, 500},
      {"empty query", {{"query", Json::object()}}, 500},
      {"limit 0", {{"query", {{"limit", 0}}}}, 500},
      {"negative limit", {{"query", {{"limit", -3}}}}, 500},
      {"small limit", {{"query", {{"limit", 3}}}}, 3},
      {"at the ceiling", {{"query", {{"limit", 5000}}}}, 5000},
      {"over the ceiling", {{"query", {{"limit", 10000}}}}, 5000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Json rows = ok("notes_list", c.args);
    // Must be an ASSERT: the lines below index the first and last row and would reach outside a
    // shorter list.
    ASSERT_EQ(rows.size(), c.rows);
    // The most recently updated come first.
    EXPECT_EQ(rows[0]["id"], "bulk-5001");
    // Row k, counted from 1, is number 5002 - k. With 3 rows the last is 5002 - 3 = 4999; with
    // 5000 rows it is 2, and only number 1 is cut off.
    EXPECT_EQ(rows[c.rows - 1]["id"], "bulk-" + std::to_string(5002 - c.rows));
  }
}

TEST_F(Notes, SearchMatchesLiterallyAndCombinesWithTheFilters) {
  // Takes the extra fields by value, so that adding the title does not alter the caller's object.
  const auto titled = [&](const std::string& title, Json extra = Json::object()) {
    extra["title"] = title;
    return create(extra);
  };
  // The titles come in pairs in which the second would match if a pattern character were not taken
  // literally: "50%" as a pattern would also find "costs 50 dollars", and "_" would find
  // "snakeXcase" and others.
  titled("50% off");
  titled("costs 50 dollars");
  titled("snake_case");
  titled("snakeXcase");
  titled("back\\slash");
  titled("backslash");
  const Json hello = titled("Say HELLO");
  titled("caf\xC3\xA9");
  titled("plain", {{"contentText", "a needle in the text"}, {"isListening", true}});
  ok("notes_update", {{"id", hello["id"]}, {"patch", {{"isFavorite", true}}}});

  struct Case {
    const char* name;
    Json query;
    std::vector<std::string> titles;
  };
  // Case folding covers ASCII letters only: "CAF" finds the accented title, but the same word with
  // a capital accented letter does not. A search and the filters must all hold together: "a"
  // occurs in several notes, but only one of those is a favourite, and no note is both a favourite
  // and a listening one. A null filter acts like false.
  const std::vector<Case> cases = {
      {"percent sign", {{"query", "50%"}}, {"50% off"}},
      {"underscore", {{"query", "_"}}, {"snake_case"}},
      {"backslash", {{"query", "\\"}}, {"back\\slash"}},
      {"trimmed, ASCII case ignored", {{"query", " \thello\n"}}, {"Say HELLO"}},
      {"other letters keep their case", {{"query", "CAF\xC3\x89"}}, {}},
      {"ASCII part of a word", {{"query", "CAF"}}, {"caf\xC3\xA9"}},
      {"plain text is searched", {{"query", "NEEDLE"}}, {"plain"}},
      {"favourites", {{"favoritesOnly", true}}, {"Say HELLO"}},
      {"listening", {{"listeningOnly", true}}, {"plain"}},
      {"search and favourites", {{"query", "a"}, {"favoritesOnly", true}}, {"Say HELLO"}},
      {"both filters", {{"favoritesOnly", true}, {"listeningOnly", true}}, {}},
      {"false filters",
       {{"favoritesOnly", false}, {"listeningOnly", nullptr}, {"query", "plain"}},
       {"plain"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_THAT(listed_titles(c.query), UnorderedElementsAreArray(c.titles));
  }
  // Nothing visible (blanks, control characters such as a NUL, a zero-width space) lists all.
  for (const auto& blank : {std::string("   "), std::string(1, '\0'), std::string("\x01\t\x7F"),
                            std::string("\u200B")}) {
    // Nine is the number of notes made above. The NUL is built with a count because a string made
    // from the literal would end before it, and the trace prints the JSON form so that invisible
    // characters can be read.
    EXPECT_EQ(listed_titles({{"query", blank}}).size(), 9u) << Json(blank).dump();
  }
}

// An apostrophe in the search stands for an apostrophe of any form, in the title and in the
// plain text alike, and for no other character.
TEST_F(Notes, AnApostropheInTheSearchMatchesOnlyAnApostrophe) {
  const auto titled = [&](const std::string& title, const std::string& text = "") {
    create({{"title", title}, {"contentText", text}});
  };
  // The notes differ in the form of the apostrophe and in where it stands, title or plain text.
  // "donut", "don t" and "oaqituvchi" are the decoys: nothing, a blank or a letter stands where
  // the apostrophe would be, so a wildcard or a dropped character would find them.
  titled("ascii title don't");
  titled("right quote", "I don\u2019t know");
  titled("modifier", "I don\u02BCt know");
  titled("donut");
  titled("dons", "don t");
  titled("turned", "o\u2018qituvchi");
  titled("o'qituvchi");
  titled("oaqituvchi", "oaqituvchi");
  titled("upper L\u2019\u00C9COLE");
  titled("lower l'\u00E9cole");

  // Each list is expected from several spellings of the same query, which is the point: the form
  // typed must not change the result.
  const std::vector<std::string> dont = {"ascii title don't", "right quote", "modifier"};
  const std::vector<std::string> teachers = {"turned", "o'qituvchi"};
  struct Case {
    const char* query;
    std::vector<std::string> titles;
  };
  // The lone apostrophe finds seven of the ten notes, all but the three decoys. In the last
  // letters cases the L folds and the accented letter does not, so each query finds only the note
  // with its own form. A blank in the query matches a blank alone, not an apostrophe.
  const std::vector<Case> cases = {
      {"don't", dont},
      {"DON\u2019T", dont},
      {"don`t", dont},
      {"'",
       {"ascii title don't", "right quote", "modifier", "turned", "o'qituvchi",
        "upper L\u2019\u00C9COLE", "lower l'\u00E9cole"}},
      {"o'qituvchi", teachers},
      {"o\u2018qituvchi", teachers},
      {"O\u02BBQIT", teachers},
      // Letters past ASCII keep their case, as without an apostrophe.
      {"L'\u00C9COLE", {"upper L\u2019\u00C9COLE"}},
      {"l\u2019\u00E9cole", {"lower l'\u00E9cole"}},
      {"don t", {"dons"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_THAT(listed_titles({{"query", c.query}}), UnorderedElementsAreArray(c.titles));
  }
}

// Four notes, each sort checked on its own; the default must equal recentlyModified.
TEST_F(Notes, EachSortHasItsOwnOrder) {
  struct Fixture {
    const char* title;
    std::int64_t created;
    std::int64_t updated;
  };
  // Times chosen so that the two time orders differ and nothing ties.
  for (const auto& f :
       std::vector<Fixture>{{"B", 1, 40}, {"a", 2, 30}, {"", 3, 10}, {"   ", 4, 20}}) {
    set_times(create({{"title", f.title}}), f.created, f.updated);
  }
  // By update time: 40, 30, 20, 10. By creation time the order is 4, 3, 2, 1, which is the reverse
  // except for the two blank titles, so mixing up the two columns cannot pass.
  EXPECT_EQ(listed_titles(Json::object()), (std::vector<std::string>{"B", "a", "   ", ""}));
  EXPECT_EQ(listed_titles({{"sort", "recentlyModified"}}),
            (std::vector<std::string>{"B", "a", "   ", ""}));
  EXPECT_EQ(listed_titles({{"sort", "recentlyCreated"}}),
            (std::vector<std::string>{"   ", "", "a", "B"}));
  // Letter case is ignored and blank titles come last, in no fixed order of their own.
  const auto by_title = listed_titles({{"sort", "title"}});
  // The size is asserted first because the positions are indexed below. In byte order "B" would
  // come before "a"; the expected order holds only when case is ignored.
  ASSERT_EQ(by_title.size(), 4u);
  EXPECT_EQ(by_title[0], "a");
  EXPECT_EQ(by_title[1], "B");
  EXPECT_THAT(std::vector<std::string>(by_title.begin() + 2, by_title.end()),
              UnorderedElementsAreArray({"", "   "}));
}

// The sidebar reaches every note a page at a time, each page going on after the last row of the
// page before: in every order, through rows tied on their times and on their titles, and within
// a search.
TEST_F(Notes, PagesAfterARowReachEveryNoteOnce) {
  // Six titles for thirty notes, with pairs that differ only in case and two kinds of blank title,
  // so that ties occur in the title order as well.
  const std::vector<std::string> titles = {"a", "A", "b", "", "  ", "B"};
  for (int i = 0; i < 30; ++i) {
    const Json note = create(
        {{"title", titles[i % titles.size()]}, {"contentText", i % 2 == 0 ? "even" : "odd"}});
    // Title, text and both times depend only on i modulo 6, so every group of five notes is alike
    // in all of them and only the id tells its members apart. A cursor that compared just the sort
    // column would skip or repeat rows at a page border.
    set_times(note, i % 3, 10 + i % 2);
  }
  struct Case {
    const char* name;
    Json query;
    std::size_t notes;
  };
  // The search keeps the notes with an odd i, 15 of the 30.
  const std::vector<Case> cases = {
      {"recently modified", Json::object(), 30},
      {"recently created", {{"sort", "recentlyCreated"}}, 30},
      {"title", {{"sort", "title"}}, 30},
      {"title within a search", {{"sort", "title"}, {"query", "odd"}}, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The order to match, taken from a single unpaged list. Thirty rows stay below the default
    // limit of 500, so nothing is cut off.
    std::vector<std::string> whole;
    for (const auto& row : ok("notes_list", {{"query", c.query}})) whole.push_back(row["id"]);
    ASSERT_EQ(whole.size(), c.notes);

    std::vector<std::string> paged;
    Json query = c.query;
    query["limit"] = 4;
    // Thirty notes need seven full pages and one of two rows; fifteen need three and one of three.
    // The bound of ten keeps a cursor that does not advance from looping forever, and the
    // comparison below then fails on the repeated rows.
    for (int page = 0; page < 10; ++page) {
      const Json rows = ok("notes_list", {{"query", query}});
      for (const auto& row : rows) paged.push_back(row["id"]);
      // A page shorter than the limit is the last one.
      if (rows.size() < 4) break;
      // The row as listed, with the keys a cursor does not read.
      query["after"] = rows.back();
    }
    EXPECT_EQ(paged, whole);
  }

  // The row a page goes on after may have been deleted since.
  const Json first = ok("notes_list", {{"query", {{"limit", 4}}}});
  // Row 3 is the last of the first page. The page after it is fetched once while the row exists
  // and once after its deletion, and both must be equal, so the position has to come from the
  // values passed in and not from a lookup of the row.
  const Json second = ok("notes_list", {{"query", {{"limit", 4}, {"after", first[3]}}}});
  ok("notes_delete", {{"id", first[3]["id"]}});
  EXPECT_EQ(ok("notes_list", {{"query", {{"limit", 4}, {"after", first[3]}}}}), second);
  // A null cursor means starting from the top: 30 notes less the deleted one.
  EXPECT_EQ(ok("notes_list", {{"query", {{"after", nullptr}}}}).size(), 29u);
}

TEST_F(Notes, ListRowsCarryAnExcerptInsteadOfTheBody) {
  // The text has blanks at both ends and a run of breaks and a tab in the middle, so the excerpt
  // "a b" shows trimming and collapsing in a listed row.
  const Json note =
      create({{"title", "T"}, {"contentHtml", "<p>x</p>"}, {"contentText", "  a\n\n\tb  "}});
  const Json rows = ok("notes_list");
  ASSERT_EQ(rows.size(), 1u);
  // The body and the plain text must be absent from the list, which this exact comparison of keys
  // ensures.
  EXPECT_EQ(keys_of(rows[0]),
            (std::vector<std::string>{"id", "title", "excerpt", "wordCount", "isFavorite",
                                      "isListening", "createdAt", "updatedAt"}));
  EXPECT_EQ(rows[0]["excerpt"], "a b");
  EXPECT_EQ(rows[0]["id"], note["id"]);
  EXPECT_EQ(rows[0]["wordCount"], 2);
  EXPECT_EQ(rows[0]["updatedAt"], note["updatedAt"]);
}

// Calls the function directly, without a database. The limit applies to the text after collapsing,
// and the ellipsis comes on top of it, so a cut excerpt has 181 characters.
TEST(NoteExcerpt, CollapsesWhiteSpaceAndCutsAt180Characters) {
  const std::string ellipsis = "\xE2\x80\xA6";
  struct Case {
    const char* name;
    std::string text;
    std::string excerpt;
  };
  // Collapsed, 90 + 1 + 89 characters make exactly 180, and the trailing blanks do not cause an
  // ellipsis. A blank that falls on place 180 stays before the ellipsis; one that would be number
  // 181 is dropped with the rest. In the case of 200 words, 36 times the five characters of "word
  // " is 180, so it too ends in a blank and the ellipsis.
  const std::vector<Case> cases = {
      {"empty", "", ""},
      {"only white space", " \n\t\xE3\x80\x80 ", ""},
      {"runs of breaks and tabs", "\n a\t\t\nb \r\n c \n", "a b c"},
      {"exactly 180", std::string(180, 'x'), std::string(180, 'x')},
      {"181", std::string(181, 'x'), std::string(180, 'x') + ellipsis},
      {"180 after collapsing", std::string(90, 'x') + "\n\n\n" + std::string(89, 'y') + "  ",
       std::string(90, 'x') + " " + std::string(89, 'y')},
      {"cut right after a blank", std::string(179, 'x') + "   y",
       std::string(179, 'x') + " " + ellipsis},
      {"cut where a blank would come", std::string(180, 'x') + " y",
       std::string(180, 'x') + ellipsis},
      {"characters, not bytes", repeat("\xD0\xB6", 181), repeat("\xD0\xB6", 180) + ellipsis},
      {"200 words", repeat("word ", 200), repeat("word ", 36) + ellipsis},
      {"cut inside a word after other scripts", repeat("\xD0\xB6", 100) + std::string(100, 'x'),
       repeat("\xD0\xB6", 100) + std::string(80, 'x') + ellipsis},
      {"Uzbek letters and a wide space", "o\xCA\xBBzbek\xE3\x80\x80\xE3\x80\x80tili",
       "o\xCA\xBBzbek tili"},
      {"a byte that is not UTF-8 stays as it is", "a \xFF  b", "a \xFF b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(db::note_excerpt(c.text), c.excerpt);
  }
}

// Saves over a note of two words with 10 words already on the day, and checks the answer, the note
// and the statistics row together.
TEST_F(Notes, SaveCountsTheDaysGrowthOnly) {
  const std::string day = "2024-05-01";
  const std::string grown = "<p>one two three four five six seven eight nine</p>";
  struct Case {
    const char* name;
    Json patch;
    std::optional<Json> day;  // none: the key is left out
    std::int64_t words_added;
    std::int64_t words_today;
    std::int64_t total_after;            // of `day`
    std::optional<std::string> new_key;  // a key the save must have created, with words_added
  };
  // Nine words replace two, so 7 are added and the day goes from 10 to 17; shrinking adds 0
  // instead of taking words away. Without a usable day the growth is still reported, but
  // wordsToday is 0 and no row changes. Only the shape of the day is checked, so month 99 becomes
  // a row of its own with 7 words.
  const std::vector<Case> cases = {
      {"growth on a day with words", {{"contentHtml", grown}}, day, 7, 17, 17, {}},
      {"shrinking", {{"contentHtml", "<p>one</p>"}}, day, 0, 10, 10, {}},
      {"empty patch", Json::object(), day, 0, 10, 10, {}},
      {"no day", {{"contentHtml", grown}}, std::nullopt, 7, 0, 10, {}},
      {"null day", {{"contentHtml", grown}}, Json(nullptr), 7, 0, 10, {}},
      {"one-digit month", {{"contentHtml", grown}}, Json("2024-5-01"), 7, 0, 10, {}},
      {"slashes", {{"contentHtml", grown}}, Json("2024/05/01"), 7, 0, 10, {}},
      {"trailing blank", {{"contentHtml", grown}}, Json("2024-05-01 "), 7, 0, 10, {}},
      {"month 99 is stored as given",
       {{"contentHtml", grown}},
       Json("2024-99-01"),
       7,
       7,
       10,
       "2024-99-01"},
      {"a flag only", {{"isFavorite", true}}, day, 0, 10, 10, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so the statistics start each time from a single row with 10
    // words. Its update time of 5 serves as a marker: any write to the row would replace it.
    sql("DELETE FROM writing_stats");
    sql("INSERT INTO writing_stats (day, words_written, updated_at) VALUES (?1, 10, 5)", day);
    const Json note = create({{"contentHtml", "<p>one two</p>"}});
    set_times(note, 100, 100);

    Json args = {{"id", note["id"]}, {"patch", c.patch}};
    // Keeps an absent key apart from a null one: an optional holding a null JSON value is still
    // sent.
    if (c.day) args["day"] = *c.day;
    const Json saved = ok("notes_save", args);
    EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"note", "wordsToday", "wordsAdded"}));
    EXPECT_EQ(saved["wordsAdded"], c.words_added);
    EXPECT_EQ(saved["wordsToday"], c.words_today);
    EXPECT_GT(saved["note"]["updatedAt"].get<std::int64_t>(), 100);
    EXPECT_EQ(saved["note"], get(note));

    EXPECT_EQ(day_total(day), c.total_after);
    // A day the save does not raise keeps its row untouched.
    if (c.total_after == 10) {
      EXPECT_EQ(scalar("SELECT updated_at FROM writing_stats WHERE day = ?1", day), 5);
    }
    // Counting the rows catches a key created by mistake, for instance from one of the malformed
    // days.
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM writing_stats"), c.new_key ? 2 : 1);
    if (c.new_key) {
      EXPECT_EQ(day_total(*c.new_key), c.words_added);
    }
  }
}

// A day total near the largest integer must not make the save fail: the text is what matters.
TEST_F(Notes, SaveGrowsADayTotalUpToTheLargestIntegerOnly) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::string day = "2030-01-01";
  // The save adds 3 words, from one to four. So max - 10 becomes max - 7, max - 3 reaches the
  // maximum exactly, max - 1 would overflow and stops there, and a total already at the maximum
  // stays.
  const struct {
    std::int64_t before;
    std::int64_t after;
  } cases[] = {{kMax - 10, kMax - 7}, {kMax - 3, kMax}, {kMax - 1, kMax}, {kMax, kMax}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before);
    sql("DELETE FROM writing_stats");
    sql("INSERT INTO writing_stats (day, words_written, updated_at) VALUES (?1, ?2, 5)", day,
        c.before);
    const Json note = create({{"contentHtml", "<p>zero</p>"}});
    const Json saved = ok("notes_save", {{"id", note["id"]},
                                         {"patch", {{"contentHtml", "<p>one two three four</p>"}}},
                                         {"day", day}});
    // The growth is reported in full even where the total could take only part of it.
    EXPECT_EQ(saved["wordsAdded"], 3);
    EXPECT_EQ(saved["wordsToday"], c.after);
    EXPECT_EQ(get(note)["contentText"], "one two three four");
    EXPECT_EQ(day_total(day), c.after);
  }
}

TEST_F(Notes, SaveOfAMissingNoteWritesNothing) {
  // The body and the day are both valid and would count words, so an empty statistics table shows
  // that the unknown id stopped the save before any total was left behind.
  const auto answer =
      call("notes_save",
           {{"id", "nope"}, {"patch", {{"contentHtml", "<p>a b c</p>"}}}, {"day", "2024-05-01"}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.value, kNoNote);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM writing_stats"), 0);
}

// The save grows the note from one word to three with a valid day, so it has to write both the
// note and the day total. Exactly one commit means that the two stand or fall together.
TEST_F(Notes, ASaveIsOneTransaction) {
  const Json note = create({{"contentHtml", "<p>one</p>"}});
  std::atomic<int> commits = 0;
  {
    // The inner scope gives the lock back before the command runs on the same database.
    auto db = app.state()->db.lock();
    // SQLite calls the hook as a transaction commits. It takes a plain function pointer, so the
    // lambda captures nothing and gets the counter through the void pointer. The hook must return
    // 0: any other value turns the commit into a rollback.
    sqlite3_commit_hook((**db).raw(),
                        [](void* count) {
                          ++*static_cast<std::atomic<int>*>(count);
                          return 0;
                        },
                        &commits);
  }
  ok("notes_save", {{"id", note["id"]},
                    {"patch", {{"contentHtml", "<p>one two three</p>"}}},
                    {"day", "2024-05-01"}});
  EXPECT_EQ(commits.load(), 1);
  auto db = app.state()->db.lock();
  // The counter is a local of this test while the connection belongs to the fixture and lives
  // longer, so the hook is removed before the pointer it holds goes stale.
  sqlite3_commit_hook((**db).raw(), nullptr, nullptr);
}

TEST_F(Notes, AFailingDayTotalUndoesTheWholeSave) {
  struct Case {
    const char* name;
    const char* breakage;
    Json patch;
    const char* message;
  };
  // The first case adds two words and so reaches the insert that the trigger refuses. The second
  // replaces one word by another, so there is nothing to add and the failure comes from reading
  // the total. Both patches also change the title, to make a half-done save visible.
  const std::vector<Case> cases = {
      {"the addition fails",
       "CREATE TEMP TRIGGER refuse BEFORE INSERT ON writing_stats "
       "BEGIN SELECT RAISE(ABORT, 'disk is full'); END",
       {{"contentHtml", "<p>one two three</p>"}, {"title", "changed"}},
       "disk is full"},
      {"reading the total fails",
       "ALTER TABLE writing_stats RENAME TO writing_stats_gone",
       {{"contentHtml", "<p>o</p>"}, {"title", "changed"}},
       "no such table: writing_stats"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The breakage alters the database for good, so each case gets a folder and an application of
    // its own and leaves the fixture's alone. The folder is again declared first, to outlive the
    // application.
    testing::TempDir own;
    App fresh;
    fresh.manage(testing::make_state(own.path(), own / "pavendor.db"));
    const Json note =
        testing::invoke(fresh, "notes_create", {{"input", {{"contentHtml", "<p>one</p>"}}}})->value;
    {
      auto db = fresh.state()->db.lock();
      ASSERT_TRUE((**db).exec(c.breakage).ok());
    }
    const auto answer = testing::invoke(
        fresh, "notes_save", {{"id", note["id"]}, {"patch", c.patch}, {"day", "2024-05-01"}});
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value["code"], "DATABASE");
    EXPECT_THAT(answer->value["message"].get<std::string>(), HasSubstr(c.message));
    // The whole note is compared, times included, so any trace of the rolled-back update would
    // show.
    EXPECT_EQ(testing::invoke(fresh, "notes_get", {{"id", note["id"]}})->value, note);
    // Without a day the statistics are not involved and the save goes through.
    const auto plain =
        testing::invoke(fresh, "notes_save", {{"id", note["id"]}, {"patch", c.patch}});
    EXPECT_TRUE(plain->ok) << plain->value;
    EXPECT_EQ(plain->value["note"]["title"], "changed");
  }
}

// A window that saves from an older copy of a note names the version its edits began from; a
// note saved since (by another window) is answered as stored, marked stale, and nothing is
// written. Callers that name no version save as before.
TEST_F(Notes, ASaveFromAnOutOfDateCopyWritesNothing) {
  const std::string day = "2024-05-01";
  struct Case {
    const char* name;
    std::optional<Json> base;  // none: the key is left out
    bool written;
  };
  // The stored version is 200. An older and a newer number are refused alike, so the test is for
  // equality and not for order; null counts the same as leaving the key out.
  const std::vector<Case> cases = {
      {"the stored version", Json(200), true}, {"an older version", Json(100), false},
      {"a newer version", Json(300), false},   {"no version", std::nullopt, true},
      {"null", Json(nullptr), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sql("DELETE FROM writing_stats");
    sql("INSERT INTO writing_stats (day, words_written, updated_at) VALUES (?1, 10, 5)", day);
    // The stored body has three words and the new one five, so a save that goes through adds 2 and
    // takes the day from 10 to 12.
    const Json note = create({{"title", "Diary"}, {"contentHtml", "<p>Start. Other tab.</p>"}});
    set_times(note, 100, 200);
    // Read again after the times were set, since the answer of the create still holds the old
    // ones. This is what a stale answer must return.
    const Json stored = get(note);

    Json args = {{"id", note["id"]},
                 {"patch", {{"contentHtml", "<p>Start. This tab wrote more.</p>"}}},
                 {"day", day}};
    if (c.base) args["baseUpdatedAt"] = *c.base;
    const Json saved = ok("notes_save", args);
    if (c.written) {
      EXPECT_EQ(keys_of(saved), (std::vector<std::string>{"note", "wordsToday", "wordsAdded"}));
      EXPECT_EQ(get(note)["contentText"], "Start. This tab wrote more.");
      EXPECT_EQ(day_total(day), 12);
    } else {
      // The key "stale" appears only when the save was refused; a written save has exactly three
      // keys, so its absence is the sign of success.
      EXPECT_EQ(keys_of(saved),
                (std::vector<std::string>{"note", "wordsToday", "wordsAdded", "stale"}));
      EXPECT_EQ(saved["stale"], true);
      EXPECT_EQ(saved["note"], stored);
      EXPECT_EQ(saved["wordsAdded"], 0);
      EXPECT_EQ(saved["wordsToday"], 10);
      EXPECT_EQ(get(note), stored);
      // The marker of 5 shows that the day's row was not rewritten, not even with the same total.
      EXPECT_EQ(scalar("SELECT updated_at FROM writing_stats WHERE day = ?1", day), 5);
    }
  }
  const auto wrong =
      call("notes_save", {{"id", "x"}, {"patch", Json::object()}, {"baseUpdatedAt", "yesterday"}});
  EXPECT_FALSE(wrong.ok);
}

// A note already stored over a limit (written before the limits, or restored) takes every
// change that leaves the field over the limit alone; a change of that field is held to it.
TEST_F(Notes, AStoredNoteOverALimitTakesChangesOfItsOtherFields) {
  const Json note = create({{"title", "Short"}, {"contentHtml", "<p>body</p>"}});
  const std::string id = note["id"];
  // Above the title limit of 300. The body below has 7 bytes more than its limit, the length of
  // the tags. Both are put in with SQL because the commands would refuse them.
  const std::string long_title(400, 't');
  const std::string big_body = "<p>" + std::string(db::kMaxNoteHtmlBytes, 'b') + "</p>";
  sql("UPDATE notes SET title = ?2, content_html = ?3 WHERE id = ?1", id, long_title, big_body);
  struct Case {
    const char* name;
    Json patch;
    Json error;  // null: accepted
  };
  // Sending the stored title and body back unchanged is accepted, as neither field changes. A
  // changed field gets no credit for the old value: the new title of 301 characters is refused
  // although the stored one has 400.
  const std::vector<Case> cases = {
      {"a flag", {{"isFavorite", true}}, nullptr},
      {"the same title and body", {{"title", long_title}, {"contentHtml", big_body}}, nullptr},
      {"a new plain text", {{"contentText", "b"}}, nullptr},
      {"a new title over the limit", {{"title", std::string(301, 'n')}}, kTitleTooLong},
      {"a new body over the limit", {{"contentHtml", big_body + "<p></p>"}}, kTooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both commands must apply the same rule. The save is sent without a day, so the statistics
    // play no part.
    for (const char* command : {"notes_update", "notes_save"}) {
      const auto answer = call(command, {{"id", id}, {"patch", c.patch}});
      EXPECT_EQ(answer.ok, c.error.is_null()) << command;
      if (!c.error.is_null()) {
        EXPECT_EQ(answer.value, c.error) << command;
      }
    }
    // Neither an accepted nor a refused case may cut the stored title or replace it.
    EXPECT_EQ(scalar("SELECT length(title) FROM notes WHERE id = ?1", id), 400);
  }
}

TEST_F(Notes, DeleteClearsTheWordsSourceAndKeepsTheWords) {
  const Json note = create({{"title", "source"}});
  const Json other = create({{"title", "other"}});
  const std::string id = note["id"];
  const std::string other_id = other["id"];
  // Two words come from the note to be deleted and one from the other note, so that clearing the
  // source too widely would show as well.
  sql("INSERT INTO vocabulary (id, word, normalized_word, source_note_id, created_at, updated_at) "
      "VALUES ('w1', 'apple', 'apple', ?1, 0, 0), ('w2', 'pear', 'pear', ?1, 0, 0), "
      "('w3', 'plum', 'plum', ?2, 0, 0)",
      id, other_id);

  const auto deleted = call("notes_delete", {{"id", id}});
  ASSERT_TRUE(deleted.ok) << deleted.value;
  EXPECT_EQ(deleted.value, nullptr);
  // All three words survive, two of them without a source, and the third still points to its own
  // note.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vocabulary"), 3);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vocabulary WHERE source_note_id IS NULL"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM vocabulary WHERE source_note_id = ?1", other_id), 1);

  // A deleted id gets the same answer as one that never existed, from a second delete too.
  for (const char* name : {"notes_get", "notes_delete", "notes_duplicate"}) {
    SCOPED_TRACE(name);
    const auto answer = call(name, {{"id", id}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.value, kNoNote);
  }
  // Only the other note is left, so the failed duplicate added nothing.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes"), 1);
}

TEST_F(Notes, DuplicateNamesTheCopyAndDropsFavouriteAndAudio) {
  struct Case {
    const char* name;
    std::string title;
    Json answer;  // the copy's title, or the error
  };
  // The suffix " (copy)" has 7 characters: 293 + 7 = 300 is accepted, 294 + 7 = 301 is refused
  // rather than shortened. A title of white space alone, including the wide space, counts as empty
  // and becomes "Untitled", while blanks around other text are kept, which gives two blanks in "
  // Essay  (copy)".
  const std::vector<Case> cases = {
      {"plain title", "Essay", "Essay (copy)"},
      {"untrimmed title kept as it is", " Essay ", " Essay  (copy)"},
      {"empty title", "", "Untitled (copy)"},
      {"three blanks", "   ", "Untitled (copy)"},
      {"other white space", "\t\xE3\x80\x80\n", "Untitled (copy)"},
      {"copy title of exactly 300", std::string(293, 'x'), std::string(293, 'x') + " (copy)"},
      {"copy title over 300", std::string(294, 'x'), kTitleTooLong},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The text has three words and the body two, so a copy with 3 words shows that the text was
    // copied and not derived from the body.
    const Json source = create({{"title", c.title},
                                {"contentHtml", "<p>one two</p>"},
                                {"contentText", "one two three"},
                                {"isListening", true}});
    // Sets the favourite flag and an audio path on the source, so that their absence in the copy
    // means they were dropped.
    ok("notes_update", {{"id", source["id"]}, {"patch", {{"isFavorite", true}}}});
    ok("notes_set_audio_path", {{"id", source["id"]}, {"path", "/music/a.mp3"}});
    const auto before = scalar("SELECT COUNT(*) FROM notes");

    const auto answer = call("notes_duplicate", {{"id", source["id"]}});
    // An expected title is a JSON string and an expected error a JSON object, so the type tells
    // the two outcomes apart.
    if (c.answer.is_object()) {
      EXPECT_FALSE(answer.ok);
      EXPECT_EQ(answer.value, c.answer);
      EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes"), before);
      continue;
    }
    ASSERT_TRUE(answer.ok) << answer.value;
    const Json& copy = answer.value;
    EXPECT_EQ(copy["title"], c.answer);
    EXPECT_NE(copy["id"], source["id"]);
    EXPECT_EQ(copy["contentHtml"], "<p>one two</p>");
    EXPECT_EQ(copy["contentText"], "one two three");
    EXPECT_EQ(copy["wordCount"], 3);
    EXPECT_EQ(copy["isListening"], true);
    EXPECT_EQ(copy["isFavorite"], false);
    EXPECT_EQ(copy["audioPath"], nullptr);
    // Equal times mark the copy as a new note; the source's own times are not carried over.
    EXPECT_EQ(copy["createdAt"], copy["updatedAt"]);
    EXPECT_EQ(get(copy), copy);
    EXPECT_EQ(get(source)["title"], c.title);
  }
}

TEST_F(Notes, AudioPathIsStoredAsGivenAndCleared) {
  const Json note = create();
  set_times(note, 1, 1);
  struct Case {
    const char* name;
    std::optional<Json> path;
    Json stored;
  };
  // The order matters: a path is set before each clearing, so there is something to clear. Null
  // and an absent key have the same effect, and blanks around a path are kept, as they may be part
  // of a file name.
  const std::vector<Case> cases = {
      {"as given, blanks kept", Json(" /home/me/My Audio.ogg "), " /home/me/My Audio.ogg "},
      {"null clears", Json(nullptr), nullptr},
      {"set again", Json("relative/clip.mp4"), "relative/clip.mp4"},
      {"absent clears", std::nullopt, nullptr},
  };
  std::int64_t last = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json args = {{"id", note["id"]}};
    if (c.path) args["path"] = *c.path;
    const Json updated = ok("notes_set_audio_path", args);
    EXPECT_EQ(updated["audioPath"], c.stored);
    // Not strictly greater, because two writes in a row can get the same clock reading. The next
    // line still demands a time past the initial 1, so a write that leaves the time alone fails.
    EXPECT_GE(updated["updatedAt"].get<std::int64_t>(), last);
    EXPECT_GT(updated["updatedAt"].get<std::int64_t>(), 1);
    last = updated["updatedAt"];
    EXPECT_EQ(get(note), updated);
  }
  EXPECT_EQ(call("notes_set_audio_path", {{"id", "missing"}, {"path", "x"}}).value, kNoNote);
}

TEST_F(Notes, UndecodableArgumentsAreRejectedBeforeTheBodyRuns) {
  struct Case {
    const char* command;
    Json args;
    const char* message;
  };
  // The messages are matched as parts, so only the telling piece is written out. There is no
  // conversion between types: "5" and 2.5 are no limits, 1 is no boolean and "true" is a string.
  // The id "x" names no note, yet the answer is about the arguments, so they are decoded before
  // the lookup.
  const std::vector<Case> cases = {
      {"notes_get", Json::object(),
       "invalid args `id` for command `notes_get`: command notes_get missing required key id"},
      {"notes_create", Json::object(), "missing required key input"},
      {"notes_create",
       {{"input", "text"}},
       "invalid type: string \"text\", expected struct NoteCreate"},
      {"notes_create",
       {{"input", {{"title", 5}}}},
       "invalid type: integer `5`, expected a string at key `title`"},
      {"notes_update",
       {{"id", "x"}, {"patch", {{"isFavorite", "true"}}}},
       "invalid type: string \"true\", expected a boolean at key `isFavorite`"},
      {"notes_save",
       {{"id", "x"}, {"patch", Json::object()}, {"day", 20240501}},
       "invalid args `day` for command `notes_save`"},
      {"notes_list",
       {{"query", {{"sort", "newest"}}}},
       "unknown variant `newest`, expected one of `recentlyModified`, `recentlyCreated`, `title`"},
      {"notes_list", {{"query", {{"limit", "5"}}}}, "expected i64 at key `limit`"},
      {"notes_list", {{"query", {{"limit", 2.5}}}}, "expected i64 at key `limit`"},
      {"notes_list",
       {{"query", {{"favoritesOnly", 1}}}},
       "expected a boolean at key `favoritesOnly`"},
      {"notes_list",
       {{"query", {{"after", "note-1"}}}},
       "invalid type: string \"note-1\", expected struct NoteListCursor"},
      {"notes_list",
       {{"query", {{"after", {{"title", "T"}, {"createdAt", 1}, {"updatedAt", 1}}}}}},
       "missing field `id`"},
      {"notes_list",
       {{"query",
         {{"after", {{"id", "x"}, {"title", "T"}, {"createdAt", "1"}, {"updatedAt", 1}}}}}},
       "at key `createdAt`"},
      {"notes_set_audio_path", {{"id", "x"}, {"path", false}}, "invalid args `path`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    const auto answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok);
    // A decoding error is a plain string, unlike the objects with a code that a running command
    // returns. The assertion also protects the next line, which would throw on any other type.
    ASSERT_TRUE(answer.value.is_string()) << answer.value;
    EXPECT_THAT(answer.value.get<std::string>(), HasSubstr(c.message));
  }
  // None of the rejected creates left a note.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM notes"), 0);
}

// The day totals as the statistics read them.
TEST_F(Notes, DayTotalsPerKeyAndTheirFailures) {
  sql("INSERT INTO writing_stats (day, words_written, updated_at) VALUES ('2024-05-01', 4, 0)");
  // This lock is held to the end of the test, and the database functions get the connection
  // directly. The fixture's helpers would ask for the same lock, so from here on queries go
  // through conn.
  auto db = app.state()->db.lock();
  db::Connection& conn = **db;

  // 4 + 3 = 7. A negative amount leaves the total at 7, and adding 0 to a day without a row
  // answers 0. A malformed key also answers 0, without an error and whatever the amount.
  EXPECT_EQ(db::add_words_written(conn, "2024-05-01", 3).value(), 7);
  EXPECT_EQ(db::add_words_written(conn, "2024-05-01", -3).value(), 7);
  EXPECT_EQ(db::add_words_written(conn, "2024-05-02", 0).value(), 0);
  EXPECT_EQ(db::add_words_written(conn, "2024-1-5", 9).value(), 0);

  // The result has one entry per requested day, in the order asked: duplicates are repeated, and
  // unknown or malformed keys come back with 0.
  const std::vector<std::string> days = {"2024-05-02", "2024-05-01", "bad", "2024-05-01"};
  const auto totals = db::words_written_for_days(conn, days);
  ASSERT_TRUE(totals.ok());
  EXPECT_EQ(*totals, (std::vector<std::pair<std::string, std::int64_t>>{
                         {"2024-05-02", 0}, {"2024-05-01", 7}, {"bad", 0}, {"2024-05-01", 7}}));
  // Neither the addition of 0 nor the malformed key created a row.
  EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM writing_stats").value(), 1);

  // Without its table each of the three functions must report a database error, not a total of 0
  // that would look like a day without words.
  ASSERT_TRUE(conn.exec("DROP TABLE writing_stats").ok());
  EXPECT_EQ(db::words_written_on(conn, "2024-05-01").error().kind, ErrorKind::Database);
  EXPECT_EQ(db::words_written_for_days(conn, days).error().kind, ErrorKind::Database);
  EXPECT_EQ(db::add_words_written(conn, "2024-05-01", 2).error().kind, ErrorKind::Database);
  // A malformed key needs no table.
  EXPECT_EQ(db::words_written_on(conn, "2024-5-1").value(), 0);
}

TEST(DayKey, ShapeOnly) {
  // Digits and dashes in the right places are enough; that no such day exists in the calendar does
  // not matter.
  for (const char* good : {"2024-05-01", "0000-00-00", "2024-99-99"}) {
    EXPECT_TRUE(db::is_day_key(good)) << good;
  }
  // Several of these have the right length of ten but a wrong character or a dash out of place, so
  // a check of the length alone would accept them. The last begins with two full-width digits,
  // which do not count as digits here; its literal is split because the 2 that follows would
  // otherwise be read as part of the hex escape.
  for (const char* bad : {"", "2024-5-01", "2024/05/01", "2024-05-01 ", "24-05-2001", "2024-05-0a",
                          "2024_05_01", "20240-5-01",
                          "\xEF\xBC\x92\xEF\xBC\x90"
                          "24-05-01"}) {
    EXPECT_FALSE(db::is_day_key(bad)) << bad;
  }
}

}  // namespace
}  // namespace pavendor
