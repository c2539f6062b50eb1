/*
 * Runs the vocabulary commands by name with JSON arguments against a real database and checks two
 * things, the JSON a command answers and the rows it leaves behind. Tests mostly follow one path:
 * build words and groups through commands, force chosen columns to known values with raw SQL, run
 * the command under test, then read back through another command or a count. Sentinel times such
 * as 1 or 5 stand in for sleeping, because a later write of the current time is sure to be
 * greater. Several tables carry state from one row to the next, so the order of their rows
 * matters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "db/vocabulary.hpp"
#include "support/vocabulary_fixture.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

using Strings = std::vector<std::string>;

// Wrappers for commands that are expected to succeed. A call that should be refused goes through
// rejected, whose answer is either an error object made by the command or a plain string made by
// argument decoding.
class Vocabulary : public testing::VocabularyCommands {
 protected:
  Json get(const std::string& id) { return ok("vocabulary_get", {{"id", id}}); }
  Json update(const std::string& id, Json patch) {
    return ok("vocabulary_update", {{"id", id}, {"patch", std::move(patch)}});
  }
  // Reads the group's change time straight from the table. Tests first set that column to 1, so
  // "still 1" means untouched and "greater than 1" means rewritten.
  std::int64_t group_updated_at(const std::string& id) {
    return count("SELECT updated_at FROM vocabulary_groups WHERE id = ?1", id);
  }
};

// --- reading and looking up -------------------------------------------------------------------

TEST_F(Vocabulary, AnswerHasTheRecordsKeysInOrder) {
  // Saves with nothing but the word, so the optional fields show what they answer when no value
  // was given.
  const Json item = get(save("Run"));
  // The order is part of what is checked: the loop below walks the answer in its own order and
  // compares position by position, so moving a key fails even when the set of keys is unchanged.
  const char* keys[] = {"id",
                        "word",
                        "translation",
                        "definition",
                        "partOfSpeech",
                        "example",
                        "pronunciation",
                        "audioUrl",
                        "ukPronunciation",
                        "usPronunciation",
                        "ukAudioUrl",
                        "usAudioUrl",
                        "verbForms",
                        "senses",
                        "contextSentence",
                        "personalNote",
                        "sourceNoteId",
                        "sourceNoteTitle",
                        "status",
                        "isFavorite",
                        "reviewEase",
                        "reviewIntervalDays",
                        "reviewRepetitions",
                        "dueAt",
                        "lastReviewedAt",
                        "recognitionEvidence",
                        "recallEvidence",
                        "productionEvidence",
                        "reviewLapses",
                        "createdAt",
                        "updatedAt",
                        "tags",
                        "groups"};
  // Has to be an ASSERT, because the loop indexes keys by position and a longer answer would read
  // past the end of the array.
  ASSERT_EQ(item.size(), std::size(keys));
  std::size_t i = 0;
  for (auto it = item.begin(); it != item.end(); ++it, ++i) EXPECT_EQ(it.key(), keys[i]);
  // An absent single value answers null, while an absent list answers an empty array, so a reader
  // can iterate over senses and groups without a null check.
  EXPECT_EQ(item["translation"], nullptr);
  EXPECT_EQ(item["verbForms"], nullptr);
  EXPECT_EQ(item["senses"], Json::array());
  EXPECT_EQ(item["groups"], Json::array());
  // Compares the printed text, not the number, so a change in how the ease is written out is
  // noticed too.
  EXPECT_EQ(item["reviewEase"].dump(), "2.5");
  // A new word is due from the moment it is created.
  EXPECT_EQ(item["dueAt"], item["createdAt"]);
  EXPECT_EQ(tag_ids(item), Strings{"tag-sys-new"});
}

TEST_F(Vocabulary, GetUsesTheIdExactlyAsGiven) {
  const std::string id = save("apple");
  EXPECT_EQ(get(id)["word"], "apple");
  std::string upper = id;
  // The test relies on the id holding at least one lower-case letter. Without one, the upper-case
  // copy would equal the id and the command would rightly succeed.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  // Padding, letter case and blanks all lead to the same NOT_FOUND: the id is not trimmed here,
  // unlike the group ids of a save and the id list of vocabulary_delete_many.
  for (const std::string& other : {id + " ", " " + id, upper, std::string(), std::string("  ")}) {
    EXPECT_EQ(rejected("vocabulary_get", {{"id", other}}),
              error("NOT_FOUND", "That word could not be found"))
        << "[" << other << "]";
  }
  // A missing argument is refused while the arguments are decoded, so the answer is a plain string
  // and not an error object with a code.
  EXPECT_EQ(rejected("vocabulary_get", Json::object()),
            "invalid args `id` for command `vocabulary_get`: command vocabulary_get missing "
            "required key id");
}

TEST_F(Vocabulary, FindByWordCleansTheTextAsSavingDoes) {
  const std::string apple = save("apple");
  const std::string ice_cream = save("Ice cream");
  const std::string rock = save("rock'n'roll");
  const std::string known = save("well-known");
  // Punctuation is dropped at the edges but kept inside, so (apple) finds apple while "rock n
  // roll" misses rock'n'roll. Text with nothing left after cleaning, such as "?!…", answers null
  // here, although saving text without letters or digits is an error.
  const struct {
    const char* text;
    const std::string* id;  // nullptr: answers null
  } cases[] = {
      {"Apple", &apple},
      {"  apple  ", &apple},
      {"APPLE!", &apple},
      {"(apple)", &apple},
      {"apples", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"?!…", nullptr},
      {"ICE CREAM", &ice_cream},
      // Saving collapses inner white space, so these name the saved word too.
      {"ice  cream", &ice_cream},
      {"ice\tcream", &ice_cream},
      {"ice\n cream.", &ice_cream},
      {"Rock'n'Roll", &rock},
      {"rock n roll", nullptr},
      {"\"well-known\"", &known},
      {"well known", nullptr},
  };
  // A miss is a successful answer of null, so both outcomes go through ok and differ in the value
  // alone.
  for (const auto& c : cases) {
    const Json found = ok("vocabulary_find_by_word", {{"word", c.text}});
    if (!c.id) {
      EXPECT_EQ(found, nullptr) << c.text;
    } else {
      EXPECT_EQ(found["id"], *c.id) << c.text;
    }
  }
}

// café typed with its accent apart from the e is café, never cafe: saving it must not overwrite
// cafe's translation.
TEST_F(Vocabulary, AnAccentTypedApartIsTheAccentedWord) {
  // The letter e followed by U+0301 composes to U+00E9, so both ways of typing the accent share
  // one key. The plain e has a key of its own, which is why two rows are expected at the end
  // although three saves were made.
  const std::string cafe = save("cafe");
  const std::string accented = save("caf\u00E9");
  EXPECT_NE(accented, cafe);
  EXPECT_EQ(save("Cafe\u0301"), accented);
  EXPECT_EQ(ok("vocabulary_find_by_word", {{"word", "cafe\u0301!"}})["id"], accented);
  EXPECT_EQ(get(cafe)["word"], "cafe");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 2);
}

TEST_F(Vocabulary, AnyTextThatSavingMergesIsFound) {
  // Three inner spaces are stored as one, giving the key "big cat". The texts below reach that
  // same key from a no-break space, tabs, outer blanks and guillemets.
  const std::string saved = save("big   cat");
  for (const char* text : {"big cat", "Big\u00a0Cat", " big\t\tcat ", "«big cat»"}) {
    // What saving would do with the text is what finding does.
    const Json again = ok("vocabulary_find_by_word", {{"word", text}});
    // Finding and saving have to agree on the key. If they drifted apart, a lookup could miss a
    // word that the next save silently merges into.
    EXPECT_EQ(again["id"], saved) << text;
    EXPECT_EQ(save(text), saved) << text;
  }
}

TEST_F(Vocabulary, AnswersCarryTagsAndGroupsInOrderAndTheNotesTitle) {
  // The padded title should come back trimmed. The second note has a blank title, which is used
  // further down to show that such a title answers null.
  add_note("n1", " Trip notes ", "We ran. The dog barked.");
  add_note("n2", "  ", "");
  const std::string beta = group("beta");
  const std::string alpha = group("Alpha");
  // Tags and groups are deliberately given out of name order, so the sorted answer cannot come
  // from insertion order.
  const std::string id = save(
      "dog", {{"tags", {"zeta", "Alpha"}}, {"groupIds", {beta, alpha}}, {"sourceNoteId", "n1"}});
  const Json item = get(id);
  Strings names;
  for (const auto& tag : item["tags"]) {
    names.push_back(tag["name"].get<std::string>());
    // The word carries these tags, yet the count reads 0: tags embedded in a word's answer do not
    // report how often they are used.
    EXPECT_EQ(tag["usageCount"], 0);
  }
  // New stands ahead of Alpha although it sorts later by name, so built-in tags come before the
  // user's own, and names order the rest.
  EXPECT_EQ(names, (Strings{"New", "Alpha", "zeta"}));
  EXPECT_EQ(group_ids(item), (Strings{alpha, beta}));
  EXPECT_EQ(item["sourceNoteId"], "n1");
  EXPECT_EQ(item["sourceNoteTitle"], "Trip notes");
  // No context was given, so it is taken from the note: of its two sentences, "The dog barked." is
  // the one that holds the word.
  EXPECT_EQ(item["contextSentence"], "The dog barked.");
  // Both lookups answer the same full record, so a caller can use either without a second read.
  EXPECT_EQ(ok("vocabulary_find_by_word", {{"word", "Dog"}}), item);

  sql("UPDATE vocabulary SET source_note_id = 'n2' WHERE id = ?1", id);
  EXPECT_EQ(get(id)["sourceNoteTitle"], nullptr);
  // Only the trailing space goes and the leading tab stays: the title is trimmed of spaces, not of
  // white space in general.
  sql("UPDATE notes SET title = ?1 WHERE id = 'n2'", "\tTabbed ");
  EXPECT_EQ(get(id)["sourceNoteTitle"], "\tTabbed");
  // Removing the note must leave the word readable, with both the link and the title answering
  // null instead of an id that leads nowhere.
  sql("DELETE FROM notes WHERE id = 'n2'");
  EXPECT_EQ(get(id)["sourceNoteId"], nullptr);
  EXPECT_EQ(get(id)["sourceNoteTitle"], nullptr);
}

TEST_F(Vocabulary, UnreadableStoredJsonReadsAsNothing) {
  const std::string id = save("go");
  // A stored value is taken whole or not at all: a missing required field, a repeated key or text
  // after the closing bracket drops it entirely. Trailing white space is accepted, an unknown key
  // such as x is ignored, and optional fields missing from a sense are filled in as null or an
  // empty list.
  const struct {
    const char* column;
    const char* stored;
    Json expected;
  } cases[] = {
      {"senses", "[]", Json::array()},
      {"senses", "null", Json::array()},
      {"senses", R"([{"partOfSpeech":"verb"}])", Json::array()},
      {"senses", R"([{"definition":"move"}] x)", Json::array()},
      {"senses", R"([{"definition":"a","definition":"b"}])", Json::array()},
      {"senses", "{not json", Json::array()},
      {"senses",
       R"([{"definition":"move"}])"
       "\n\t ",
       Json::parse(R"([{"partOfSpeech":null,"definition":"move","translation":null,)"
                   R"("example":null,"synonyms":[],"antonyms":[],"cefr":null}])")},
      {"verb_forms", R"({"base":"go","past":"went"})", nullptr},
      {"verb_forms", R"({"base":"go","past":"went","pastParticiple":"gone"} {})", nullptr},
      {"verb_forms", "", nullptr},
      {"verb_forms", R"({"base":"go","past":"went","pastParticiple":"gone","x":1} )",
       Json::parse(R"({"base":"go","past":"went","pastParticiple":"gone"})")},
  };
  for (const auto& c : cases) {
    // Both columns are cleared so that the previous row of the table cannot leak into this one.
    // The tested column then appears twice in the SET list, and SQLite uses the rightmost
    // assignment. A column name cannot be a bound parameter, hence the concatenation.
    sql(std::string("UPDATE vocabulary SET senses = NULL, verb_forms = NULL, ") + c.column +
            " = ?2 WHERE id = ?1",
        id, c.stored);
    const Json item = get(id);
    // The string_view matters: == between two char pointers would compare addresses, not text.
    const char* key = std::string_view(c.column) == "senses" ? "senses" : "verbForms";
    EXPECT_EQ(item[key], c.expected) << c.column << " = " << c.stored;
    // Damage in one column must not cost the user the rest of the record.
    EXPECT_EQ(item["word"], "go");
  }
}

TEST_F(Vocabulary, StoredRowValuesReadAsTheirFields) {
  const std::string id = save("walk");
  // The flag, the status and the due time differ from what a fresh save stores, so a read that
  // fell back to defaults would show up here.
  sql("UPDATE vocabulary SET is_favorite = 1, review_ease = 2.5, status = 'learned', "
      "due_at = NULL, last_reviewed_at = 42, review_lapses = 3 WHERE id = ?1",
      id);
  const Json item = get(id);
  EXPECT_EQ(item["isFavorite"], true);
  EXPECT_EQ(item["reviewEase"], 2.5);
  EXPECT_EQ(item["status"], "learned");
  EXPECT_EQ(item["dueAt"], nullptr);
  EXPECT_EQ(item["lastReviewedAt"], 42);
  EXPECT_EQ(item["reviewLapses"], 3);
}

TEST_F(Vocabulary, AColumnOfTheWrongStorageClassFailsTheRead) {
  const std::string id = save("walk");
  // The ASSERT lines inside leave only this lambda, not the test, and they require the lambda to
  // return void.
  with_db([&](db::Connection& conn) {
    // The table's types keep such values out; a query naming its own columns can still hold one.
    auto stmt = conn.prepare(
        "SELECT id, word, NULL AS translation, NULL AS definition, NULL AS part_of_speech, "
        "NULL AS example, NULL AS pronunciation, NULL AS audio_url, NULL AS uk_pronunciation, "
        "NULL AS us_pronunciation, NULL AS uk_audio_url, NULL AS us_audio_url, NULL AS "
        "verb_forms, 7 AS context_sentence, NULL AS personal_note, NULL AS source_note_id, NULL "
        "AS source_note_title, status, is_favorite, review_ease, review_interval_days, "
        "review_repetitions, due_at, last_reviewed_at, recognition_evidence, recall_evidence, "
        "production_evidence, review_lapses, created_at, updated_at, senses FROM vocabulary");
    ASSERT_TRUE(stmt.ok());
    ASSERT_TRUE(*stmt->step());
    // One wrong column fails the whole record; it is not turned into text or replaced by null.
    auto item = db::vocabulary_item_from_row(db::RowReader(*stmt));
    ASSERT_FALSE(item.ok());
    // The index counts from zero: id is 0, verb_forms is 12, so context_sentence is 13. Reordering
    // the query above changes this message.
    EXPECT_EQ(item.error(), (AppError{ErrorKind::Database,
                                      "Invalid column type Integer at index: 13, name: "
                                      "context_sentence"}));
  });
}

// --- input checks -----------------------------------------------------------------------------

TEST_F(Vocabulary, InputChecksAtEveryBound) {
  // A real group, so that in the "blank group id" case the blank entry is the one thing wrong.
  const std::string g1 = group("g1");
  const std::string w80(80, 'w');
  const std::string t4000(4000, 't');
  // This letter takes two bytes in UTF-8, so the text is 4000 characters but 8000 bytes. The save
  // succeeds, which shows that the limit counts characters.
  std::string uz4000;
  for (int i = 0; i < 4000; ++i) uz4000 += "ş";
  // None of these groups exist, yet the expected error is about the number of ids, so the count is
  // checked before the groups are looked up.
  Json many_groups = Json::array();
  for (int i = 0; i < 2001; ++i) many_groups.push_back("g-" + std::to_string(i));
  struct Case {
    const char* name;
    Json input;
    const char* message;  // nullptr: the save succeeds
  };
  // Lengths are measured after cleaning. 40 + 3 + 40 = 83 characters collapse to 81 and are still
  // one over the limit of 80, while 4000 characters with padding around them trim back to 4000 and
  // pass. The verb limit of 80 has its own message, separate from the general text limit of 4000.
  const Case cases[] = {
      {"blank word", {{"word", " \t "}}, "Select a word to save first."},
      {"80 characters", {{"word", w80}}, nullptr},
      {"81 characters",
       {{"word", w80 + "x"}},
       "That selection is too long to save as a vocabulary entry."},
      {"81 after collapsing",
       {{"word", std::string(40, 'a') + "   " + std::string(40, 'b')}},
       "That selection is too long to save as a vocabulary entry."},
      {"punctuation only", {{"word", "!!!"}}, "That selection has no letters to save."},
      {"digits", {{"word", "42"}}, nullptr},
      {"text of 4000", {{"word", "t1"}, {"translation", t4000}}, nullptr},
      {"text of 4000 non-ASCII", {{"word", "t2"}, {"example", uz4000}}, nullptr},
      {"text of 4001",
       {{"word", "t3"}, {"usAudioUrl", t4000 + "x"}},
       "That text is too long to save."},
      {"padded text of 4000", {{"word", "t4"}, {"personalNote", "  " + t4000 + "\n"}}, nullptr},
      {"note of 4001",
       {{"word", "t5"}, {"personalNote", t4000 + "x"}},
       "That text is too long to save."},
      {"context of 4001",
       {{"word", "t6"}, {"contextSentence", t4000 + "x"}},
       "That text is too long to save."},
      {"source id of 4001",
       {{"word", "t7"}, {"sourceNoteId", t4000 + "x"}},
       "That text is too long to save."},
      {"verb of 80",
       {{"word", "v1"}, {"verbForms", {{"base", w80}, {"past", ""}, {"pastParticiple", ""}}}},
       nullptr},
      {"verb of 81",
       {{"word", "v2"},
        {"verbForms", {{"base", w80 + "x"}, {"past", t4000}, {"pastParticiple", ""}}}},
       "That verb is too long to save."},
      {"definition of 4000", {{"word", "s1"}, {"senses", {{{"definition", t4000}}}}}, nullptr},
      {"definition of 4001",
       {{"word", "s2"}, {"senses", {{{"definition", t4000 + "x"}}}}},
       "A definition in this entry is too long to store."},
      {"sense example of 4001",
       {{"word", "s3"}, {"senses", {{{"definition", "d"}, {"example", t4000 + "x"}}}}},
       "That text is too long to save."},
      {"sense level of 4001",
       {{"word", "s4"}, {"senses", {{{"definition", "d"}, {"cefr", t4000 + "x"}}}}},
       "That text is too long to save."},
      {"blank group id",
       {{"word", "gr1"}, {"groupIds", {g1, " "}}},
       "A vocabulary group id is missing."},
      {"2001 group ids",
       {{"word", "gr2"}, {"groupIds", many_groups}},
       "Too many words were selected at once."},
      {"tag name of 41",
       {{"word", "tg1"}, {"tags", {std::string(41, 'n')}}},
       "That tag name is too long."},
  };
  for (const auto& c : cases) {
    // Calls invoke directly because one table holds both successes and refusals, while ok and
    // rejected each expect one outcome.
    const auto answer = testing::invoke(app, "vocabulary_save", {{"input", c.input}});
    ASSERT_TRUE(answer.has_value());
    if (!c.message) {
      EXPECT_TRUE(answer->ok) << c.name << ": " << answer->value.dump().substr(0, 200);
      continue;
    }
    EXPECT_EQ(answer->value, error("VALIDATION", c.message)) << c.name;
  }
  // Kept out of the table because an unknown group answers NOT_FOUND, whereas the table compares
  // with VALIDATION.
  EXPECT_EQ(rejected("vocabulary_save", {{"input", {{"word", "gr3"}, {"groupIds", {"nope"}}}}}),
            error("NOT_FOUND", "That vocabulary group could not be found"));
  // Only the successful saves left words behind.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 7);
}

TEST_F(Vocabulary, InputFieldsAreCleanedBeforeTheyAreStored) {
  const std::string g1 = group("g1");
  Json senses = Json::array();
  for (int i = 1; i <= 15; ++i) {
    // Of the fifteen senses the second is blank and is dropped. The next twelve usable ones are
    // senses 1 and 3 to 13, which fills the cap of 12.
    Json sense = {{"definition", i == 2 ? "   " : " sense " + std::to_string(i) + " "}};
    // Longer than the 4000 a definition may have, but it lies beyond the cap. The save succeeds,
    // so entries past the cap are cut off before lengths can be refused.
    if (i == 14) sense["definition"] = std::string(5000, 'x');
    senses.push_back(sense);
  }
  // Synonyms are cleaned quietly, not refused: "big" repeats "Big" regardless of case and the
  // first spelling wins, "large" is trimmed, and the blank and the 81-character entry disappear.
  senses[0]["synonyms"] = {"Big", "big", "  large ", "", std::string(81, 's')};
  // One more than the twelve that are kept, so s11 is the last survivor and s12 is lost.
  Json thirteen = Json::array();
  for (int i = 0; i < 13; ++i) thirteen.push_back("s" + std::to_string(i));
  senses[0]["antonyms"] = thirteen;
  senses[0]["translation"] = "  ";
  // The raw word has 3 + 100 + 3 = 106 characters, over the limit of 80, and is accepted because
  // it collapses to the 7 of "big cat". The second group id is the first with padding, and it must
  // not become a second membership.
  const Json item =
      get(save("big" + std::string(100, ' ') + "cat",
               {{"translation", "   "},
                {"example", " An example. "},
                {"verbForms", {{"base", " go "}, {"past", ""}, {"pastParticiple", ""}}},
                {"senses", senses},
                {"groupIds", {g1, " " + g1 + " "}}}));
  EXPECT_EQ(item["word"], "big cat");
  EXPECT_EQ(text("SELECT normalized_word FROM vocabulary"), "big cat");
  EXPECT_EQ(item["translation"], nullptr);
  EXPECT_EQ(item["example"], "An example.");
  // A verb needs its base alone: blank past forms are stored as empty strings instead of voiding
  // the whole entry.
  EXPECT_EQ(text("SELECT verb_forms FROM vocabulary"),
            R"({"base":"go","past":"","pastParticiple":""})");
  ASSERT_EQ(item["senses"].size(), 12u);
  EXPECT_EQ(item["senses"][0]["definition"], "sense 1");
  EXPECT_EQ(item["senses"][1]["definition"], "sense 3");
  EXPECT_EQ(item["senses"][11]["definition"], "sense 13");
  EXPECT_EQ(item["senses"][0]["synonyms"], (Json{"Big", "large"}));
  EXPECT_EQ(item["senses"][0]["antonyms"].size(), 12u);
  EXPECT_EQ(item["senses"][0]["antonyms"][11], "s11");
  EXPECT_EQ(item["senses"][0]["translation"], nullptr);
  EXPECT_EQ(group_ids(item), Strings{g1});

  const Json quoted = get(
      save("“Run”", {{"verbForms", {{"base", " "}, {"past", "went"}, {"pastParticiple", "gone"}}},
                     {"senses", Json::array()}}));
  // The displayed word keeps its quotation marks while the key loses them, so later saves of run
  // merge with this row.
  EXPECT_EQ(quoted["word"], "“Run”");
  EXPECT_EQ(text("SELECT normalized_word FROM vocabulary WHERE word = '“Run”'"), "run");
  // A blank base discards the verb forms as a whole, including the past forms that were given.
  EXPECT_EQ(quoted["verbForms"], nullptr);
  // An empty list is stored as NULL, not as the text "[]".
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary WHERE word = '“Run”' AND senses IS NULL"), 1);
}

TEST_F(Vocabulary, MalformedInputIsRejectedByTheDecoder) {
  // These inputs fail on shape, before any rule about content is applied. Status names are
  // case-sensitive, and noGroup may be left out but may not be null.
  const struct {
    Json input;
    const char* message;
  } cases[] = {
      {Json::object(), "missing field `word`"},
      {{{"word", 5}}, "invalid type: integer `5`, expected a string at key `word`"},
      {{{"word", "a"}, {"status", "Learned"}}, "unknown variant `Learned`"},
      {{{"word", "a"}, {"verbForms", {{"base", "go"}, {"past", "went"}}}},
       "missing field `pastParticiple` at key `verbForms`"},
      {{{"word", "a"}, {"senses", {{{"example", "x"}}}}},
       "missing field `definition` at key `senses`"},
      {{{"word", "a"}, {"noGroup", nullptr}}, "invalid type: null, expected a boolean"},
      {{{"word", "a"}, {"tags", "verbs"}}, "expected a sequence at key `tags`"},
      {Json::array({"a"}), "invalid type: sequence, expected struct VocabularyInput"},
  };
  for (const auto& c : cases) {
    const Json answer = rejected("vocabulary_save", {{"input", c.input}});
    // Guards the conversion below, which would throw if the answer were an error object.
    ASSERT_TRUE(answer.is_string()) << answer.dump();
    const std::string text = answer.get<std::string>();
    EXPECT_TRUE(text.starts_with("invalid args `input` for command `vocabulary_save`: ")) << text;
    // Looks for a fragment, so the rest of the decoder's wording stays free to change.
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 0);
  // Keys outside the input record are ignored.
  const Json item = get(save(
      "a", {{"id", "mine"}, {"isFavorite", true}, {"reviewEase", 9}, {"sourceNoteTitle", "t"}}));
  // A save cannot choose the id or set the favourite flag and the review fields; they keep the
  // values a new word gets.
  EXPECT_NE(item["id"], "mine");
  EXPECT_EQ(item["isFavorite"], false);
  EXPECT_EQ(item["reviewEase"], 2.5);
}

// --- saving -----------------------------------------------------------------------------------

TEST_F(Vocabulary, RepeatedSavesMerge) {
  // Each note has one sentence containing run, which makes it clear from the stored context which
  // note it came from.
  add_note("n1", "Story", "She will run home. Then sleep.");
  add_note("n2", "Race", "Run faster! They said.");
  struct Step {
    const char* word;
    Json input;
  };
  // The second save is merged into the word of the first, and expected lists just the fields the
  // case is about.
  struct Case {
    const char* name;
    Step first;
    Step second;
    Json expected;  // fields of the merged word
  };
  // Two senses replace one in the case that uses this, so a result of three would mean that senses
  // were appended.
  const Json two_senses = {{{"definition", "one"}}, {{"definition", "two"}}};
  // The rule behind the cases is that a blank, empty or absent value keeps what is stored, and a
  // real value replaces it. Verb forms with a blank base count as not given, even with past forms
  // present. A source note that does not exist is not an error: the old link and its sentence
  // stay.
  const Case cases[] = {
      {"first spelling stays",
       {"Run", {{"translation", "yugurmoq"}}},
       {"run!", {{"definition", "move fast"}}},
       {{"word", "Run"}, {"translation", "yugurmoq"}, {"definition", "move fast"}}},
      {"blank or absent keeps, given replaces",
       {"walk", {{"translation", "yurmoq"}, {"example", "We walk."}}},
       {"walk", {{"translation", "  "}, {"example", "They walk."}}},
       {{"translation", "yurmoq"}, {"example", "They walk."}}},
      {"empty senses keep",
       {"jump", {{"senses", {{{"definition", "leap"}}}}}},
       {"jump", {{"senses", Json::array()}}},
       {{"senses", Json::parse(R"([{"partOfSpeech":null,"definition":"leap","translation":null,)"
                               R"("example":null,"synonyms":[],"antonyms":[],"cefr":null}])")}}},
      {"given senses replace whole",
       {"swim", {{"senses", {{{"definition", "float"}}}}}},
       {"swim", {{"senses", two_senses}}},
       {{"senses", Json::parse(R"([{"partOfSpeech":null,"definition":"one","translation":null,)"
                               R"("example":null,"synonyms":[],"antonyms":[],"cefr":null},)"
                               R"({"partOfSpeech":null,"definition":"two","translation":null,)"
                               R"("example":null,"synonyms":[],"antonyms":[],"cefr":null}])")}}},
      {"verb forms kept when none come",
       {"go", {{"verbForms", {{"base", "go"}, {"past", "went"}, {"pastParticiple", "gone"}}}}},
       {"go", {{"verbForms", {{"base", ""}, {"past", "x"}, {"pastParticiple", "y"}}}}},
       {{"verbForms", {{"base", "go"}, {"past", "went"}, {"pastParticiple", "gone"}}}}},
      {"status and its tag change, review fields stay",
       {"sing", Json::object()},
       {"sing", {{"status", "learned"}}},
       {{"status", "learned"}, {"reviewEase", 2.5}}},
      {"note sentence replaces the stored one",
       {"run", {{"sourceNoteId", "n1"}}},
       {"RUN", {{"sourceNoteId", "n2"}}},
       {{"sourceNoteId", "n2"}, {"contextSentence", "Run faster!"}}},
      {"missing note keeps the stored one",
       {"run", {{"sourceNoteId", "n1"}}},
       {"run", {{"sourceNoteId", "gone"}}},
       {{"sourceNoteId", "n1"}, {"contextSentence", "She will run home."}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases use the same word, and the final count of 1 holds only from an empty table.
    // The two notes are left in place for later cases.
    sql("DELETE FROM vocabulary");
    const std::string id = save(c.first.word, c.first.input);
    // Values a fresh save would not write, so a second save that restarted the schedule or the
    // creation time is caught below. The 5 also serves as the lower bound for updatedAt.
    sql("UPDATE vocabulary SET due_at = 77, review_repetitions = 3, created_at = 5 WHERE id = ?1",
        id);
    // Getting the same id back proves a merge, even where the second spelling differs in case or
    // punctuation.
    EXPECT_EQ(save(c.second.word, c.second.input), id);
    const Json item = get(id);
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      EXPECT_EQ(item[it.key()], *it) << it.key();
    }
    EXPECT_EQ(item["dueAt"], 77);
    EXPECT_EQ(item["reviewRepetitions"], 3);
    EXPECT_EQ(item["createdAt"], 5);
    EXPECT_GT(item["updatedAt"].get<std::int64_t>(), 5);
    EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 1);
  }
}

TEST_F(Vocabulary, SavesAddTagsAndKeepTheStatusTag) {
  const std::string id = save("sing", {{"tags", {"music"}}});
  // One is music, the other is the status tag New that the save added by itself.
  EXPECT_EQ(get(id)["tags"].size(), 2u);
  // No tags key: the tags stay exactly.
  save("sing", {{"translation", "kuylamoq"}});
  const Json kept = get(id);
  EXPECT_EQ(tag_ids(kept).size(), 2u);
  // One new name is added to the stored ones.
  save("sing", {{"tags", {"verbs", "music"}}});
  const auto names_of = [&] {
    // The answer needs a name: looping directly over get(id)["tags"] would leave the loop with a
    // reference into a temporary that is already destroyed.
    const Json item = get(id);
    Strings names;
    for (const auto& tag : item["tags"]) names.push_back(tag["name"].get<std::string>());
    return names;
  };
  Strings names = names_of();
  // Music was named again and still appears once, since adding a tag the word already carries
  // changes nothing.
  EXPECT_EQ(names, (Strings{"New", "music", "verbs"}));
  // A status change swaps the status tag.
  save("sing", {{"status", "learned"}});
  // New is gone without being mentioned, because a word has at most one status tag; the user's own
  // tags are left alone.
  EXPECT_EQ(names_of(), (Strings{"Learned", "music", "verbs"}));

  EXPECT_EQ(tag_ids(get(save("hum"))), Strings{"tag-sys-new"});
  // Learning is the one status without a tag, so the word ends up with none.
  EXPECT_EQ(tag_ids(get(save("buzz", {{"status", "learning"}}))), Strings{});
  EXPECT_EQ(tag_ids(get(save("fizz", {{"status", "difficult"}}))), Strings{"tag-sys-difficult"});
}

TEST_F(Vocabulary, RememberedActiveGroupJoinsUnlessTheSaveOptsOut) {
  const std::string active = group("Active");
  const std::string other = group("Other");
  // Both settings are needed: the id says which group, and the flag decides whether it is applied
  // to a save.
  ok("settings_update",
     {{"patch", {{"rememberVocabularyGroup", true}, {"activeVocabularyGroupId", active}}}});
  EXPECT_EQ(group_ids(get(save("one"))), Strings{active});
  EXPECT_EQ(group_ids(get(save("two", {{"noGroup", true}}))), Strings{});
  // The remembered group is added to the groups the save names; it does not give way to them.
  EXPECT_EQ(group_ids(get(save("three", {{"groupIds", {other}}}))), (Strings{active, other}));
  // The opt-out concerns the remembered group alone, so groups named in the input are still
  // joined.
  EXPECT_EQ(group_ids(get(save("four", {{"groupIds", {other}}, {"noGroup", true}}))),
            Strings{other});
  // The patch leaves the active group id out, so turning the flag off is enough to stop the
  // joining.
  ok("settings_update", {{"patch", {{"rememberVocabularyGroup", false}}}});
  EXPECT_EQ(group_ids(get(save("five"))), Strings{});
}

TEST_F(Vocabulary, GroupsAreTouchedOnlyWhenAMembershipIsNew) {
  const std::string old_group = group("Old");
  const std::string new_group = group("New deck");
  const std::string id = save("word", {{"groupIds", {old_group}}});
  // Brings both groups to a known old time, so the saves below need no delay to be told apart.
  sql("UPDATE vocabulary_groups SET updated_at = 1");
  save("word", {{"groupIds", {old_group}}});
  // Saving into a group the word already belongs to is not a change of that group.
  EXPECT_EQ(group_updated_at(old_group), 1);
  save("word", {{"groupIds", {new_group, old_group}}});
  // One new membership moves the time of each group named in the save, including the one the word
  // was in before.
  EXPECT_GT(group_updated_at(old_group), 1);
  EXPECT_GT(group_updated_at(new_group), 1);
  EXPECT_EQ(group_ids(get(id)).size(), 2u);
}

TEST_F(Vocabulary, AFailureInTheMiddleOfASaveLeavesNothing) {
  const std::string deck = group("Deck");
  const std::string kept = save("kept", {{"translation", "old"}, {"tags", {"stays"}}});
  // Makes the insert of a membership fail while leaving the other tables writable, so a save gets
  // far enough to have something to undo. The text given to RAISE comes back inside the command's
  // error.
  sql("CREATE TRIGGER refuse_membership BEFORE INSERT ON vocabulary_group_memberships "
      "BEGIN SELECT RAISE(ABORT, 'membership refused'); END");
  const std::int64_t tags_before = count("SELECT COUNT(*) FROM tags");
  // The first word takes the insert path. The second merges into kept through its key, so both
  // ways of saving are checked for rollback.
  for (const char* word : {"fresh", "KEPT"}) {
    SCOPED_TRACE(word);
    EXPECT_EQ(rejected("vocabulary_save", {{"input",
                                            {{"word", word},
                                             {"translation", "new"},
                                             {"status", "learned"},
                                             {"tags", {"brand-new"}},
                                             {"groupIds", {deck}}}}}),
              error("DATABASE", "Could not read or write local data: membership refused"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 1);
    // The tag brand-new may have been created before the failure, so an unchanged count shows that
    // tag rows are rolled back with the word.
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), tags_before);
    const Json item = get(kept);
    EXPECT_EQ(item["translation"], "old");
    EXPECT_EQ(item["status"], "new");
    // Still New and stays: neither the learned status tag nor brand-new was left on the word.
    EXPECT_EQ(tag_ids(item).size(), 2u);
  }
  sql("DROP TRIGGER refuse_membership");
  // A refused tag name on a new word also leaves no row and no tag.
  EXPECT_EQ(rejected("vocabulary_save",
                     {{"input", {{"word", "other"}, {"tags", {"ok-tag", std::string(41, 'x')}}}}}),
            error("VALIDATION", "That tag name is too long."));
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), tags_before);
  // Zero is right because kept was saved without a group and every save that named one was
  // refused.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_group_memberships"), 0);
}

// --- updating ---------------------------------------------------------------------------------

TEST_F(Vocabulary, UpdateReplacesPresentFieldsAndKeepsTheRest) {
  const std::string g1 = group("g1");
  const std::string g2 = group("g2");
  const std::string id = save(
      "Walk", {{"translation", "yurmoq"},
               {"senses", {{{"definition", "move"}}}},
               {"verbForms", {{"base", "walk"}, {"past", "walked"}, {"pastParticiple", "walked"}}},
               {"tags", {"verbs"}},
               {"groupIds", {g1}}});
  // Sets the change time low so that an update is visible, and gives the due time a value that a
  // status change must not disturb.
  sql("UPDATE vocabulary SET updated_at = 1, due_at = 9 WHERE id = ?1", id);
  const Json before = get(id);

  // An empty patch rewrites the row as it was.
  Json after = update(id, Json::object());
  EXPECT_GT(after["updatedAt"].get<std::int64_t>(), 1);
  // The change time is the one field allowed to differ; evening it out lets the whole records be
  // compared at once.
  after["updatedAt"] = before["updatedAt"];
  EXPECT_EQ(after, before);

  struct Case {
    const char* name;
    Json patch;
    Json expected;
  };
  // These patches run in order on the same word, each on top of the last. "Null keeps" needs the
  // translation still in place, so it has to stand before "blank clears". Null means leave alone,
  // while blank text or an empty list means remove.
  const Case cases[] = {
      {"null keeps", {{"translation", nullptr}}, {{"translation", "yurmoq"}}},
      {"blank clears", {{"translation", "  "}}, {{"translation", nullptr}}},
      {"letter case renames", {{"word", "WALK"}}, {{"word", "WALK"}}},
      {"white space collapses", {{"word", "  walk  "}}, {{"word", "walk"}}},
      {"empty senses clear", {{"senses", Json::array()}}, {{"senses", Json::array()}}},
      {"blank verb base clears",
       {{"verbForms", {{"base", " "}, {"past", "x"}, {"pastParticiple", "y"}}}},
       {{"verbForms", nullptr}}},
      {"favourite alone", {{"isFavorite", true}}, {{"isFavorite", true}, {"status", "new"}}},
      {"status keeps the schedule", {{"status", "learned"}}, {{"status", "learned"}, {"dueAt", 9}}},
  };
  for (const auto& c : cases) {
    const Json item = update(id, c.patch);
    for (auto it = c.expected.begin(); it != c.expected.end(); ++it) {
      EXPECT_EQ(item[it.key()], *it) << c.name << ": " << it.key();
    }
  }
  // Cleared senses and verb forms become NULL in the table, not empty JSON text.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary WHERE senses IS NULL AND verb_forms IS NULL"),
            1);
  // The word was respelled twice along the way, but its key stayed the same, so neither rename
  // counted as a clash with itself.
  EXPECT_EQ(text("SELECT normalized_word FROM vocabulary"), "walk");

  // Tags and groups are replaced whole; the status tag stays with the status.
  Json item = update(id, {{"tags", {"nouns"}}, {"groupIds", {g2, " " + g2}}});
  Strings names;
  for (const auto& tag : item["tags"]) names.push_back(tag["name"].get<std::string>());
  // Verbs is gone because an update replaces the tag list, unlike a save, which adds to it.
  // Learned comes from the status set in the table above.
  EXPECT_EQ(names, (Strings{"Learned", "nouns"}));
  // The group id was given twice, once with padding, and counts once. The word has also left g1.
  EXPECT_EQ(group_ids(item), Strings{g2});
  item = update(id, {{"groupIds", Json::array()}});
  EXPECT_EQ(group_ids(item), Strings{});
}

TEST_F(Vocabulary, UpdateFailuresChangeNothing) {
  const std::string g1 = group("g1");
  const std::string id = save("walk", {{"translation", "yurmoq"}, {"groupIds", {g1}}});
  // Gives the "duplicate key" case something to collide with: "Run!" is cleaned to the key of this
  // word.
  save("run");
  // A full snapshot, including the change time, so even a refused update that merely touched the
  // row would be noticed.
  const Json before = get(id);
  // Several patches pair a valid change with the faulty one, so a field written before the check
  // fails would show. "Bad group first" is wrong in both its id and its group, and the error it
  // gets tells which check runs first.
  const struct {
    const char* name;
    std::string id;
    Json patch;
    Json error;
  } cases[] = {
      {"missing word",
       "nope",
       {{"translation", "x"}},
       error("NOT_FOUND", "That word could not be found")},
      // The group check comes before the word is looked up.
      {"bad group first",
       "nope",
       {{"groupIds", {"missing"}}},
       error("NOT_FOUND", "That vocabulary group could not be found")},
      {"blank group id",
       id,
       {{"groupIds", {""}}},
       error("VALIDATION", "A vocabulary group id is missing.")},
      {"duplicate key",
       id,
       {{"word", "Run!"}, {"translation", "x"}},
       error("VALIDATION", "You already have that word in your vocabulary.")},
      {"blank word", id, {{"word", " "}}, error("VALIDATION", "Select a word to save first.")},
      {"no letters",
       id,
       {{"word", "--"}},
       error("VALIDATION", "That selection has no letters to save.")},
      {"long text",
       id,
       {{"translation", "x"}, {"personalNote", std::string(4001, 'p')}},
       error("VALIDATION", "That text is too long to save.")},
      {"long tag",
       id,
       {{"translation", "x"}, {"tags", {"fine", std::string(41, 't')}}},
       error("VALIDATION", "That tag name is too long.")},
  };
  const std::int64_t tags_before = count("SELECT COUNT(*) FROM tags");
  for (const auto& c : cases) {
    EXPECT_EQ(rejected("vocabulary_update", {{"id", c.id}, {"patch", c.patch}}), c.error) << c.name;
    EXPECT_EQ(get(id), before) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), tags_before) << c.name;
  }

  // A failure injected after the row and the tags were written rolls them back too.
  sql("CREATE TRIGGER refuse_membership BEFORE INSERT ON vocabulary_group_memberships "
      "BEGIN SELECT RAISE(ABORT, 'membership refused'); END");
  // The word already belongs to g1 and the trigger still fires, so an update attempts the insert
  // even for a membership that exists.
  EXPECT_EQ(rejected("vocabulary_update", {{"id", id},
                                           {"patch",
                                            {{"word", "stroll"},
                                             {"status", "learned"},
                                             {"tags", {"brand-new"}},
                                             {"groupIds", {g1}}}}}),
            error("DATABASE", "Could not read or write local data: membership refused"));
  EXPECT_EQ(get(id), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags"), tags_before);
  // An unknown status is refused while decoding, which is why the answer is a string and not an
  // error object.
  EXPECT_TRUE(
      rejected("vocabulary_update", {{"id", id}, {"patch", {{"status", "Done"}}}}).is_string());
}

TEST_F(Vocabulary, UpdateTouchesEveryGroupTheWordLeftStayedInOrJoined) {
  const std::string left = group("left");
  const std::string stayed = group("stayed");
  const std::string joined = group("joined");
  const std::string bystander = group("bystander");
  const std::string id = save("word", {{"groupIds", {left, stayed}}});
  // Joining groups in the save above has just given them current times, so they are set back
  // before the update is measured.
  sql("UPDATE vocabulary_groups SET updated_at = 1");
  update(id, {{"groupIds", {stayed, joined}}});
  EXPECT_GT(group_updated_at(left), 1);
  EXPECT_GT(group_updated_at(stayed), 1);
  EXPECT_GT(group_updated_at(joined), 1);
  // Guards against an update that stamps the whole group table.
  EXPECT_EQ(group_updated_at(bystander), 1);
  sql("UPDATE vocabulary_groups SET updated_at = 1");
  // Without groupIds in the patch the memberships are not rewritten, so changing the word's text
  // leaves the time of its group alone.
  update(id, {{"translation", "x"}});
  EXPECT_EQ(group_updated_at(stayed), 1);
}

// --- the status tag ---------------------------------------------------------------------------

// The built-in tags of an answer, in answer order (by name).
Strings built_in_tags(const Json& item) {
  Strings ids;
  for (const auto& tag : item["tags"]) {
    // Skips the user's own tags such as mine, so the expected lists below name built-in ids alone.
    if (tag["isSystem"] == true) ids.push_back(tag["id"].get<std::string>());
  }
  return ids;
}

// Whatever tag list a save or an update brings, the word carries exactly the status tag of its
// status: the list decides the other tags only.
TEST_F(Vocabulary, StatusTagFollowsTheStatusWhateverTagsArrive) {
  // Important is built in but not tied to a status, so it follows the rules of ordinary tags: an
  // update can remove it and a save keeps it.
  const std::string id = save("word", {{"tags", {"Important", "mine"}}});
  // The steps act on one word in sequence, and each expected list depends on those before it. For
  // example, the third step, an update listing New, Difficult and mine while the status is
  // learning, leaves no built-in tag: Important was not listed, and the other two are status tags
  // that do not fit. Matching ignores letter case, as "LEARNED" shows.
  const struct {
    const char* command;
    Json change;
    const char* status;
    Strings built_in;
  } steps[] = {
      {"update", {{"status", "learned"}}, "learned", {"tag-sys-important", "tag-sys-learned"}},
      {"update", {{"status", "learning"}}, "learning", {"tag-sys-important"}},
      {"update", {{"tags", {"New", "Difficult", "mine"}}}, "learning", {}},
      {"update",
       {{"status", "difficult"}, {"tags", {"new", "LEARNED"}}},
       "difficult",
       {"tag-sys-difficult"}},
      {"update", {{"tags", Json::array()}}, "difficult", {"tag-sys-difficult"}},
      {"update",
       {{"tags", {"Important"}}},
       "difficult",
       {"tag-sys-difficult", "tag-sys-important"}},
      {"update", {{"status", "learned"}}, "learned", {"tag-sys-important", "tag-sys-learned"}},
      // A list read before the status moved, written after it (a star pressed, then "learned").
      {"update",
       {{"tags", {"New", "Important"}}},
       "learned",
       {"tag-sys-important", "tag-sys-learned"}},
      {"save", {{"tags", {"Difficult"}}}, "learned", {"tag-sys-important", "tag-sys-learned"}},
      {"save",
       {{"status", "new"}, {"tags", {"Learned"}}},
       "new",
       {"tag-sys-important", "tag-sys-new"}},
      {"save", {{"tags", Json::array()}}, "new", {"tag-sys-important", "tag-sys-new"}},
  };
  for (const auto& step : steps) {
    // Both branches end in a full record: an update answers it directly, while a save answers the
    // id, which then has to be read.
    const Json item = std::string_view(step.command) == "update" ? update(id, step.change)
                                                                 : get(save("word", step.change));
    EXPECT_EQ(item["status"], step.status) << step.command << " " << step.change.dump();
    EXPECT_EQ(built_in_tags(item), step.built_in) << step.command << " " << step.change.dump();
  }

  // A new word starts with exactly the status tag of its status, whatever tags it names.
  EXPECT_EQ(built_in_tags(get(save("fresh", {{"tags", {"Learned", "Important"}}}))),
            (Strings{"tag-sys-important", "tag-sys-new"}));
  // The status learning has no tag of its own, and the New named in the list is dropped, so
  // nothing built in remains.
  EXPECT_EQ(built_in_tags(get(save("later", {{"status", "learning"}, {"tags", {"New"}}}))),
            Strings{});
}

// Seeded random saves, updates and favourites against a model of the tag rules: a save adds
// tags, an update replaces them, and the status tags are always those of the status.
TEST_F(Vocabulary, TagsFollowTheirRulesOverRandomCommands) {
  using Names = std::set<std::string>;
  const Strings statuses{"new", "learning", "difficult", "learned"};
  // Mixed case, the three status tags and a blank are included on purpose, since these are where
  // the commands and the model could disagree.
  const Strings names{"New", "difficult", "LEARNED", "Important", "mine", "verbs", " "};
  const Strings words{"alpha", "beta", "gamma"};
  struct Model {
    std::string status;
    Names tags;  // lower-case names
  };
  std::map<std::string, Model> model;
  // Repeats the cleaning expected of the commands: trim, skip blanks, ignore letter case and
  // duplicates.
  const auto keys = [](const Json& given) {
    Names out;
    for (const auto& name : given) {
      const std::string key = to_lower(trim_whitespace(name.get<std::string>()));
      if (!key.empty()) out.insert(key);
    }
    return out;
  };
  // Has to run after the tag list was applied. It removes whatever status tags the list brought in
  // and puts back the one that fits, or none for learning.
  const auto set_status = [](Model& word, const std::string& status) {
    for (const char* tag : {"new", "difficult", "learned"}) word.tags.erase(tag);
    if (status != "learning") word.tags.insert(status);
    word.status = status;
  };

  // A fixed seed makes a failing step repeatable. The engine's sequence is set by the C++ standard
  // and % is used to narrow it, whereas the standard distributions may give other results on
  // another library.
  std::mt19937 random(20240611);
  const auto pick = [&](const Strings& from) { return from[random() % from.size()]; };
  const auto some_tags = [&] {
    Json tags = Json::array();
    // Draws from zero to three names, possibly repeated. Zero gives an empty list, which an update
    // must treat differently from a missing key.
    for (std::size_t n = random() % 4; n > 0; --n) tags.push_back(pick(names));
    return tags;
  };
  for (int step = 0; step < 150; ++step) {
    const std::string word = pick(words);
    Json input = {{"word", word}};
    if (random() % 2) input["status"] = pick(statuses);
    if (random() % 2) input["tags"] = some_tags();
    const auto stored = model.find(word);
    Json item;
    // One draw in four is a save, two are updates and one is a favourite.
    switch (random() % 4) {
      case 0: {
        item = ok("vocabulary_save", {{"input", input}});
        if (stored == model.end()) {
          // The status starts blank and is filled in by set_status on the next line, with new as
          // the default when the input has none.
          Model fresh{"", keys(input.value("tags", Json::array()))};
          set_status(fresh, input.value("status", "new"));
          model[word] = fresh;
        } else {
          // A save merges its names into the stored set; a missing list adds nothing.
          const auto added = keys(input.value("tags", Json::array()));
          stored->second.tags.insert(added.begin(), added.end());
          set_status(stored->second, input.value("status", stored->second.status));
        }
        break;
      }
      case 1:
      case 2: {
        // Inside the switch this continues the for loop, skipping the comparison below, which has
        // no answer to look at for an unsaved word.
        if (stored == model.end()) continue;
        // An update finds its word by id, so the name is taken out and the remaining keys serve as
        // the patch.
        input.erase("word");
        const Json found = ok("vocabulary_find_by_word", {{"word", word}});
        item = update(found["id"].get<std::string>(), input);
        // Tests for the key, not for content: an empty list clears the tags, a missing one keeps
        // them.
        if (input.contains("tags")) stored->second.tags = keys(input["tags"]);
        // Runs even when the status is not in the patch, because the new list may have brought in
        // status tags that do not fit.
        set_status(stored->second, input.value("status", stored->second.status));
        break;
      }
      default: {
        if (stored == model.end()) continue;
        const Json found = ok("vocabulary_find_by_word", {{"word", word}});
        // The drawn input is not used here, and the model stays as it is: a favourite must not
        // disturb the status or the tags.
        item = ok("vocabulary_set_favorite", {{"id", found["id"]}, {"value", true}});
      }
    }
    Names answered;
    for (const auto& tag : item["tags"]) answered.insert(to_lower(tag["name"].get<std::string>()));
    EXPECT_EQ(item["status"], model[word].status) << "at step " << step;
    EXPECT_EQ(answered, model[word].tags) << "at step " << step << ": " << input.dump();
    // Stops at the first difference, since later steps build on the same state and would bury the
    // cause under follow-on failures.
    if (HasFailure()) return;
  }
}

// --- deleting and favourites ------------------------------------------------------------------

TEST_F(Vocabulary, DeleteTakesTheWordsLinksWithIt) {
  const std::string deck = group("Deck");
  const std::string id = save("gone", {{"tags", {"mine"}}, {"groupIds", {deck}}});
  // Written by SQL to give the word a review entry, so the delete has three kinds of dependent
  // rows to remove.
  sql("INSERT INTO review_history (vocabulary_id, reviewed_at, outcome, interval_days) "
      "VALUES (?1, 1, 'again', 0)",
      id);
  sql("UPDATE vocabulary_groups SET updated_at = 1");
  EXPECT_EQ(ok("vocabulary_delete", {{"id", id}}), nullptr);
  // Counts the whole tables, which works because this is the only word in the database.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_tags"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_group_memberships"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM review_history"), 0);
  // The link goes but the tag itself stays, even with no word left using it.
  EXPECT_EQ(count("SELECT COUNT(*) FROM tags WHERE name = 'mine'"), 1);
  // Deleting a member does not count as a change of the group, in contrast to an update that takes
  // the word out of it.
  EXPECT_EQ(group_updated_at(deck), 1);
  EXPECT_EQ(rejected("vocabulary_delete", {{"id", id}}),
            error("NOT_FOUND", "That word could not be found"));
}

TEST_F(Vocabulary, DeleteManyCleansTheListAndIsAllOrNothing) {
  Json ids_2001 = Json::array();
  for (int i = 0; i < 2001; ++i) ids_2001.push_back("id-" + std::to_string(i));
  Json ids_2001_with_repeat = ids_2001;
  // The last id repeats the first with padding. After trimming and removing repeats 2000 ids
  // remain, which is within the limit, so this list is accepted and the plain one with 2001 is
  // not.
  ids_2001_with_repeat[2000] = " id-0 ";
  // The ids come from a function because the real ones exist only after the loop below has saved
  // the words. The answer counts the words deleted, not the ids given, so a missing id adds
  // nothing.
  const struct {
    const char* name;
    int words;  // saved before the call
    std::function<Json(const Strings&)> ids;
    Json answer;
    int left;
  } cases[] = {
      {"one id names no word", 2,
       [](const Strings& s) {
         return Json{s[0], "missing"};
       },
       1, 1},
      {"repeats count once", 2,
       [](const Strings& s) {
         return Json{s[0], s[0], " " + s[0] + " "};
       },
       1, 1},
      {"empty list", 1, [](const Strings&) { return Json::array(); }, 0, 1},
      {"blank ids only", 1,
       [](const Strings&) {
         return Json{" ", ""};
       },
       0, 1},
      {"2001 ids with one repeat", 1, [&](const Strings&) { return ids_2001_with_repeat; }, 0, 1},
  };
  for (const auto& c : cases) {
    // Starts each case from no words, so left can be compared with the whole table.
    sql("DELETE FROM vocabulary");
    Strings saved;
    for (int i = 0; i < c.words; ++i) saved.push_back(save("w" + std::to_string(i)));
    EXPECT_EQ(ok("vocabulary_delete_many", {{"ids", c.ids(saved)}}), c.answer) << c.name;
    EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary"), c.left) << c.name;
  }
  const std::string kept = save("kept");
  // Puts a real id into the oversized list, so a command that deleted before checking the length
  // would be caught.
  ids_2001[0] = kept;
  EXPECT_EQ(rejected("vocabulary_delete_many", {{"ids", ids_2001}}),
            error("VALIDATION", "Too many words were selected at once."));
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary WHERE id = ?1", kept), 1);

  // A failing delete in the middle rolls back the earlier ones.
  const std::string a = save("a");
  const std::string b = save("b");
  // Fires for b alone. With a listed first, its delete can already have been carried out when the
  // failure comes.
  sql("CREATE TRIGGER refuse_delete BEFORE DELETE ON vocabulary WHEN old.word = 'b' "
      "BEGIN SELECT RAISE(ABORT, 'delete refused'); END");
  EXPECT_EQ(rejected("vocabulary_delete_many", {{"ids", {a, b}}}),
            error("DATABASE", "Could not read or write local data: delete refused"));
  // Both words are still there, so the deletes share one transaction.
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary WHERE id IN (?1, ?2)", a, b), 2);
}

TEST_F(Vocabulary, FavouriteAlwaysMovesTheChangeTime) {
  const std::string id = save("star");
  // The word is already a favourite, so the first call changes no value and the newer time must
  // come from the call itself.
  sql("UPDATE vocabulary SET updated_at = 1, is_favorite = 1 WHERE id = ?1", id);
  const Json item = ok("vocabulary_set_favorite", {{"id", id}, {"value", true}});
  EXPECT_EQ(item["isFavorite"], true);
  EXPECT_GT(item["updatedAt"].get<std::int64_t>(), 1);
  EXPECT_EQ(ok("vocabulary_set_favorite", {{"id", id}, {"value", false}})["isFavorite"], false);
  // The id is used as given, without trimming, just as in vocabulary_get.
  EXPECT_EQ(rejected("vocabulary_set_favorite", {{"id", id + " "}, {"value", true}}),
            error("NOT_FOUND", "That word could not be found"));
  // The number 1 is not accepted as true, even though the column stores the flag as 1; decoding
  // refuses it with a string.
  EXPECT_TRUE(rejected("vocabulary_set_favorite", {{"id", id}, {"value", 1}}).is_string());
}

TEST_F(Vocabulary, APoisonedLockFailsEveryCommandAtOnce) {
  const std::string id = save("word");
  try {
    // The guard has to be alive when the exception is thrown: its destruction during unwinding is
    // what marks the lock as poisoned. Releasing it first would leave the lock usable.
    auto held = app.state()->db.lock();
    throw std::runtime_error("a writer failed half-way");
  } catch (const std::runtime_error&) {
  }
  // Covers reads and a write, and tags and groups besides words. The failure stays with the lock
  // after the exception was caught, so each command reports it in turn instead of working on data
  // left half written.
  for (const auto& [command, args] :
       std::vector<std::pair<const char*, Json>>{{"vocabulary_get", {{"id", id}}},
                                                 {"vocabulary_save", {{"input", {{"word", "x"}}}}},
                                                 {"tags_list", Json::object()},
                                                 {"groups_list", Json::object()}}) {
    EXPECT_EQ(
        rejected(command, args),
        error("INTERNAL", "Something went wrong: internal lock was poisoned by an earlier failure"))
        << command;
  }
}

}  // namespace
}  // namespace pavendor
