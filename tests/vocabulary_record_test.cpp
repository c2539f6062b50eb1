/*
 * Checks that a word survives each form it is kept in: its JSON text, its database row and the
 * stored text of its senses. Items built by bare_item() or full_item() are written and read back,
 * and the result is compared with the original or with exact text. Broken records come from
 * with(), which edits a small valid one as text, so that faults such as repeated keys reach the
 * reader. The faster reader of stored senses is held to the strict one by running both on the same
 * input, and the column table is tested by binding, inserting and selecting real rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include "db/database.hpp"
#include "db/vocabulary.hpp"
#include "db/vocabulary_record.hpp"
#include "json.hpp"
#include "support/temp_dir.hpp"

namespace pavendor {
namespace {

using db::VocabularyItem;
using db::VocabularyStatus;

std::string written(const VocabularyItem& item) {
  std::string out;
  db::write_vocabulary_item(item, out);
  return out;
}

// Sets only the four members that have no useful default, so what else shows up in the output is
// the default itself. The two times differ, which would expose a swap.
VocabularyItem bare_item() {
  VocabularyItem item;
  item.id = "w1";
  item.word = "run";
  item.created_at = 1;
  item.updated_at = 2;
  return item;
}

// Compares the whole text, so the order of the keys is fixed as well as their names. An absent
// value is written as null and an empty list as []; no key is left out.
TEST(VocabularyRecordWriter, BareWordHasEveryKeyWithNullsAndEmptyLists) {
  EXPECT_EQ(written(bare_item()),
            R"({"id":"w1","word":"run","translation":null,"definition":null,"partOfSpeech":null,)"
            R"("example":null,"pronunciation":null,"audioUrl":null,"ukPronunciation":null,)"
            R"("usPronunciation":null,"ukAudioUrl":null,"usAudioUrl":null,"verbForms":null,)"
            R"("senses":[],"contextSentence":null,"personalNote":null,"sourceNoteId":null,)"
            R"("sourceNoteTitle":null,"status":"new","isFavorite":false,"reviewEase":2.5,)"
            R"("reviewIntervalDays":0,"reviewRepetitions":0,"dueAt":null,"lastReviewedAt":null,)"
            R"("recognitionEvidence":0,"recallEvidence":0,"productionEvidence":0,"reviewLapses":0,)"
            R"("createdAt":1,"updatedAt":2,"tags":[],"groups":[]})");
  // The Json form must carry as many members as the text above has keys.
  EXPECT_EQ(db::vocabulary_item_json(bare_item()).size(), 33u);
}

// Covers what the bare word cannot: nested objects with their own key order, quotes and a line
// break that need escaping, and integers at both ends of the 64-bit range, which must not pass
// through a double.
TEST(VocabularyRecordWriter, FullWordKeepsNestedKeyOrderAndNumberForms) {
  VocabularyItem item = bare_item();
  item.translation = "yugurmoq";
  item.verb_forms = db::VerbForms{"run", "ran", "run"};
  db::Sense sense;
  sense.definition = "move fast";
  sense.synonyms = {"dash"};
  sense.cefr = "A1";
  item.senses = {sense};
  item.context_sentence = "He said \"run\".\n";
  item.status = VocabularyStatus::Learned;
  item.is_favorite = true;
  // A whole number still gets a fraction in the text, "3.0", so that it reads as a float.
  item.review_ease = 3;
  item.review_interval_days = -4;
  // The lowest 64-bit value has to be computed: 9223372036854775808 does not fit a long long, so
  // it cannot be written and then negated.
  item.due_at = -9223372036854775807LL - 1;
  item.last_reviewed_at = 9223372036854775807LL;
  item.review_lapses = 7;
  item.tags = {{"tag-sys-learned", "Learned", "#1F9D6B", true, 5, 0}};
  item.groups = {{"g1", "Verbs"}};
  EXPECT_EQ(
      written(item),
      R"({"id":"w1","word":"run","translation":"yugurmoq","definition":null,"partOfSpeech":null,)"
      R"("example":null,"pronunciation":null,"audioUrl":null,"ukPronunciation":null,)"
      R"("usPronunciation":null,"ukAudioUrl":null,"usAudioUrl":null,)"
      R"("verbForms":{"base":"run","past":"ran","pastParticiple":"run"},)"
      R"("senses":[{"partOfSpeech":null,"definition":"move fast","translation":null,)"
      R"("example":null,"synonyms":["dash"],"antonyms":[],"cefr":"A1"}],)"
      R"("contextSentence":"He said \"run\".\n","personalNote":null,"sourceNoteId":null,)"
      R"("sourceNoteTitle":null,"status":"learned","isFavorite":true,"reviewEase":3.0,)"
      R"("reviewIntervalDays":-4,"reviewRepetitions":0,"dueAt":-9223372036854775808,)"
      R"("lastReviewedAt":9223372036854775807,"recognitionEvidence":0,"recallEvidence":0,)"
      R"("productionEvidence":0,"reviewLapses":7,"createdAt":1,"updatedAt":2,)"
      R"("tags":[{"id":"tag-sys-learned","name":"Learned","color":"#1F9D6B","isSystem":true,)"
      R"("createdAt":5,"usageCount":0}],"groups":[{"id":"g1","name":"Verbs"}]})");
}

TEST(VocabularyRecordWriter, EaseIsShortestRoundTripWithFractionOrExponent) {
  const struct {
    double ease;
    const char* text;
  } cases[] = {
      {2.5, "2.5"},
      {3.0, "3.0"},
      {1.3, "1.3"},
      {-0.5, "-0.5"},
      {1e-7, "1e-7"},
      {2.5e-12, "2.5e-12"},
      {1e16, "1e16"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) {
    VocabularyItem item = bare_item();
    item.review_ease = c.ease;
    const std::string text = written(item);
    // The trailing comma pins the end of the number; without it "2.5" would also be found at the
    // start of "2.5e-12". It works because another key follows reviewEase.
    const std::string expected = std::string("\"reviewEase\":") + c.text + ",";
    EXPECT_NE(text.find(expected), std::string::npos) << c.text << " in " << text;
    // Only finite values come back. The null written for the others is refused by the reader.
    if (std::isfinite(c.ease)) {
      auto back = db::read_vocabulary_item(text);
      ASSERT_TRUE(back.ok()) << back.error().message;
      // Exact equality of doubles is intended: a shortest round-trip text may not lose a bit.
      EXPECT_EQ(back->review_ease, c.ease) << c.text;
    }
  }
}

TEST(VocabularyRecordReader, WrittenWordReadsBackEqual) {
  VocabularyItem item = bare_item();
  item.personal_note = "ğ ş “quotes”";
  // Empty strings inside verb forms, and the empty definition below, have to come back as empty
  // strings and not as absent values.
  item.verb_forms = db::VerbForms{"go", "", ""};
  item.senses = {{"verb", "", std::nullopt, "ex", {}, {"stop"}, std::nullopt}};
  item.status = VocabularyStatus::Difficult;
  item.review_ease = 2.36;
  item.due_at = 10;
  item.recall_evidence = 44;
  item.tags = {{"t1", "mine", "#ABC", false, 3, 0}};
  item.groups = {{"g1", "A"}, {"g2", "b"}};
  auto back = db::read_vocabulary_item(written(item));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, item);
}

// Required keys plus one member replaced, removed or added.
std::string with(std::string_view extra_members, std::string_view drop = "") {
  // Holds just the required keys. The keys in `drop` are removed, then `extra_members` is added as
  // raw text at the end. To replace a member, name it in both: given only as an extra, it appears
  // twice, which is how the duplicate-field case is made.
  Json base = Json::parse(
      R"({"id":"w1","word":"run","status":"new","isFavorite":false,"reviewEase":2.5,)"
      R"("reviewIntervalDays":0,"reviewRepetitions":0,"createdAt":1,"updatedAt":2,"tags":[]})");
  if (!drop.empty()) {
    // Splits `drop` at its commas. For "id,word" the comma at 2 ends "id", the next start is 3, no
    // further comma is found, so the end becomes 7 and "word" is removed; the start is then 8 and
    // the loop stops.
    for (std::size_t start = 0; start < drop.size();) {
      auto end = drop.find(',', start);
      if (end == std::string_view::npos) end = drop.size();
      base.erase(std::string(drop.substr(start, end - start)));
      start = end + 1;
    }
  }
  std::string text = base.dump();
  if (!extra_members.empty()) {
    // Takes off the closing brace and splices the new members in front of a new one. Working on
    // the text keeps spellings such as 1e3 and repeated keys, which a parsed value could not hold.
    text.pop_back();
    text += base.empty() ? "" : ",";
    text += extra_members;
    text += "}";
  }
  return text;
}

TEST(VocabularyRecordReader, MissingOptionalKeysTakeTheirAbsentValues) {
  // Two ways of being absent are tried: translation and dueAt are given as null, while the other
  // members checked here are not in the record at all.
  auto item = db::read_vocabulary_item(with(R"("translation":null,"dueAt":null)"));
  ASSERT_TRUE(item.ok()) << item.error().message;
  EXPECT_EQ(item->recognition_evidence, 0);
  EXPECT_EQ(item->recall_evidence, 0);
  EXPECT_EQ(item->production_evidence, 0);
  EXPECT_EQ(item->review_lapses, 0);
  EXPECT_TRUE(item->senses.empty());
  EXPECT_TRUE(item->groups.empty());
  EXPECT_FALSE(item->verb_forms.has_value());
  EXPECT_FALSE(item->uk_pronunciation.has_value());
  EXPECT_FALSE(item->translation.has_value());
  EXPECT_FALSE(item->due_at.has_value());
}

TEST(VocabularyRecordReader, RefusalsNameTheProblemInTheReadersWords) {
  // A key that may be missing need not accept null: reviewLapses, senses and groups are optional,
  // yet null is the wrong type for them. Numbers are judged by how they are spelled, so 1e3 is a
  // float even though it is whole, and 9223372036854775808 is one above the largest 64-bit
  // integer. With several keys missing, the first in record order is named. Unknown keys are
  // skipped, and "TAGS" is one of them, since case counts.
  const struct {
    std::string text;
    const char* message;  // nullptr: the record reads
  } cases[] = {
      {with(""), nullptr},
      {with("", "tags"), "missing field `tags`"},
      {with("", "id,word"), "missing field `id`"},
      {with("", "word,updatedAt"), "missing field `word`"},
      // A value of the wrong type is reported before a missing key.
      {with(R"("translation":5)", "id"), "invalid type: integer `5`, expected a string"},
      {with(R"("reviewLapses":null)"), "invalid type: null, expected i64"},
      {with(R"("senses":null)"), "invalid type: null, expected a sequence"},
      {with(R"("groups":null)"), "invalid type: null, expected a sequence"},
      {with(R"("reviewEase":null)", "reviewEase"), "invalid type: null, expected f64"},
      {with(R"("createdAt":1.0)", "createdAt"), "invalid type: floating point `1.0`, expected i64"},
      {with(R"("createdAt":1e3)", "createdAt"),
       "invalid type: floating point `1000.0`, expected i64"},
      {with(R"("createdAt":9223372036854775808)", "createdAt"),
       "invalid value: integer `9223372036854775808`, expected i64"},
      {with(R"("isFavorite":1)", "isFavorite"), "invalid type: integer `1`, expected a boolean"},
      {with(R"("status":"Learned")", "status"),
       "unknown variant `Learned`, expected one of `new`, `learning`, `difficult`, `learned`"},
      {with(R"("word":"again")"), "duplicate field `word`"},
      {with(R"("senses":[{"definition":"a"},{"partOfSpeech":"noun"}])"),
       "missing field `definition`"},
      {with(R"("senses":[{"definition":"a","definition":"b"}])"), "duplicate field `definition`"},
      {with(R"("senses":[{"definition":"a","synonyms":[1]}])"),
       "invalid type: integer `1`, expected a string"},
      {with(R"("verbForms":{"base":"go","past":"went"})"), "missing field `pastParticiple`"},
      {with(R"("verbForms":"go")"), "invalid type: string \"go\", expected struct VerbForms"},
      {with(R"("tags":[{"id":"t","name":"n","color":"#FFF","createdAt":1}])", "tags"),
       "missing field `isSystem`"},
      {with(R"("tags":[{"id":"t","name":"n","color":"#FFF","isSystem":false,"createdAt":1}])",
            "tags"),
       nullptr},
      {with(R"("groups":[{"id":"g"}])"), "missing field `name`"},
      {with(R"("unknownKey":{"deep":[1,{"x":null}]},"TAGS":5)"), nullptr},
      {"[\"w1\",\"run\"]", "invalid type: sequence, expected struct VocabularyItem"},
      {"\"w1\"", "invalid type: string \"w1\", expected struct VocabularyItem"},
      {with("") + " x", "syntax error"},
  };
  for (const auto& c : cases) {
    auto item = db::read_vocabulary_item(c.text);
    if (!c.message) {
      EXPECT_TRUE(item.ok()) << c.text << ": " << item.error().message;
      continue;
    }
    // Stops at the first record that reads by mistake, because the next lines need an error to
    // look at.
    ASSERT_FALSE(item.ok()) << c.text;
    EXPECT_EQ(item.error().kind, ErrorKind::BadResponse);
    // Only part of the message is compared, so a case can list just the words that matter to it.
    EXPECT_NE(item.error().message.find(c.message), std::string::npos)
        << c.text << "\n  got: " << item.error().message;
  }
}

// An infinite ease does not survive a round trip. The writer gives null, and the reader wants a
// number, so the loss shows up as an error instead of a silent default.
TEST(VocabularyRecordReader, InfiniteEaseWrittenAsNullIsRefused) {
  VocabularyItem item = bare_item();
  item.review_ease = std::numeric_limits<double>::infinity();
  auto back = db::read_vocabulary_item(written(item));
  ASSERT_FALSE(back.ok());
  EXPECT_EQ(back.error().message, "invalid type: null, expected f64");
}

TEST(VocabularyRecordReader, TagWithoutUsageCountReadsZero) {
  auto item = db::read_vocabulary_item(with(
      R"("tags":[{"id":"t","name":"n","color":"#FFF","isSystem":true,"createdAt":4}])", "tags"));
  ASSERT_TRUE(item.ok()) << item.error().message;
  ASSERT_EQ(item->tags.size(), 1u);
  // The members are id, name, color, system flag, created time and usage count; the last is the 0
  // under test.
  EXPECT_EQ(item->tags[0], (db::Tag{"t", "n", "#FFF", true, 4, 0}));
}

// Every member of a word that its row or its JSON keeps is set to something other than its default.
VocabularyItem full_item() {
  // Tags and groups are left empty: they live in tables of their own, and the store test inserts
  // only the word's row, so filled lists would not come back.
  VocabularyItem item = bare_item();
  item.translation = "yugurmoq";
  item.definition = "move fast";
  item.part_of_speech = "verb";
  item.example = "I run.";
  item.pronunciation = "rʌn";
  item.audio_url = "https://a/run.mp3";
  item.uk_pronunciation = "rʌn";
  item.us_pronunciation = "rən";
  item.uk_audio_url = "https://a/uk.mp3";
  item.us_audio_url = "https://a/us.mp3";
  item.verb_forms = db::VerbForms{"run", "ran", "run"};
  // The first sense has every member set and the second only its definition, so both the present
  // and the absent form of each optional member are stored.
  item.senses = {{"verb", "move fast", "yugurmoq", "Run!", {"dash"}, {"stop"}, "A1"},
                 {std::nullopt, "manage", std::nullopt, std::nullopt, {}, {}, std::nullopt}};
  item.context_sentence = "He will run home.";
  item.personal_note = "ğ ş";
  item.source_note_id = "n1";
  item.source_note_title = "Morning";
  item.status = VocabularyStatus::Difficult;
  item.is_favorite = true;
  item.review_ease = 1.7;
  item.review_interval_days = 6;
  item.review_repetitions = 2;
  item.due_at = 10;
  item.last_reviewed_at = 4;
  // Three different numbers, so that evidence columns exchanged in the table or the select list
  // would be noticed.
  item.recognition_evidence = 40;
  item.recall_evidence = 30;
  item.production_evidence = 20;
  item.review_lapses = 1;
  return item;
}

// Bound to its row by the word's table, read back through its select list and row reader, and
// written and read as JSON, a word comes back whole, fully filled or with every value absent.
// The list reader of stored senses against the strict reader it stands in for: the same
// senses where that one reads the text, none where it refuses it.
void expect_read_alike(const std::string& text) {
  // Only agreement is checked here, not which verdict is right, so the same helper serves good and
  // broken texts alike.
  const auto strict = db::deserialize_senses(std::string_view(text));
  const auto stored = db::read_stored_senses(text);
  // A mismatch ends the helper at once, before the senses are compared; without that,
  // `strict.value()` could be asked of a failed read.
  ASSERT_EQ(stored.has_value(), strict.ok()) << text;
  if (stored) {
    EXPECT_EQ(*stored, strict.value()) << text;
  }
}

// `levels` empty lists, one inside the other.
std::string nested(std::size_t levels) {
  // nested(3) is "[[[]]]".
  return std::string(levels, '[') + std::string(levels, ']');
}

TEST(StoredSenses, ReadLikeTheStrictReaderAcceptingAndRefusingAlike) {
  const std::string full =
      R"([{"partOfSpeech":"verb","definition":"to move \"fast\"\n","translation":"yugurmoq",)"
      R"("example":null,"synonyms":["dash","sprint"],"antonyms":[],"cefr":"A1"},)"
      R"({"definition":"o\u2018qish \ud83d\ude00","synonyms":["a"]}])";
  // The sense objects sit two levels down: an unknown member may nest to the bound's edge.
  const std::string at_bound = R"([{"definition":"d","x":)" + nested(62) + "}]";
  // The outer list and the sense object take two levels. With 62 inner lists that makes 64, which
  // is accepted; with 63 it makes 65, which is refused.
  const std::string past_bound = R"([{"definition":"d","x":)" + nested(63) + "}]";
  EXPECT_TRUE(db::read_stored_senses(at_bound).has_value());
  EXPECT_FALSE(db::read_stored_senses(past_bound).has_value());
  std::string with_nul = R"([{"definition":"d#"}])";
  // The NUL is put in afterwards, since a string built from a literal would end at it.
  with_nul[with_nul.find('#')] = '\0';
  // The texts cover white space, escaped key names, unknown members, repeated keys, wrong types at
  // each level, trailing text, a cut-off end, a raw NUL, a byte that is not UTF-8 and an empty
  // text. Repeated keys appear both as known members and inside unknown ones, since a reader that
  // skips the unknown could easily miss those.
  for (const std::string& text : {
           full,
           std::string("[]"),
           std::string(" [ ] "),
           std::string(R"([{"definition":""}])"),
           std::string(R"([{"definition":"d","extra":{"k":[1,{"definition":null}],"n":2.5}}])"),
           std::string(R"([{"defin\u0069tion":"escaped key"}])"),
           at_bound,
           past_bound,
           std::string(R"([{"definition":"d","x":{"a":1,"a":2}}])"),
           std::string(R"([{"definition":"d","x":1,"x":2}])"),
           std::string(R"([{"definition":"d","definition":"e"}])"),
           std::string(R"([{"definition":"d","synonyms":[],"synonyms":[]}])"),
           std::string(R"([{"partOfSpeech":"noun"}])"),
           std::string(R"([{"definition":null}])"),
           std::string(R"([{"definition":1}])"),
           std::string(R"([{"definition":"d","cefr":true}])"),
           std::string(R"([{"definition":"d","example":{}}])"),
           std::string(R"([{"definition":"d","synonyms":null}])"),
           std::string(R"([{"definition":"d","antonyms":"x"}])"),
           std::string(R"([{"definition":"d","synonyms":[null]}])"),
           std::string(R"([{"definition":"d","synonyms":[["a"]]}])"),
           std::string(R"([{"definition":"d","synonyms":[{"a":"b"}]}])"),
           std::string(R"([{"definition":"d"},null])"),
           std::string(R"([{"definition":"d"},[]])"),
           std::string(R"([{"definition":"d"},"s"])"),
           std::string(R"({"definition":"d"})"),
           std::string("null"),
           std::string("\"text\""),
           std::string("[{\"definition\":\"d\"}] x"),
           std::string("[{\"definition\":\"d\"}"),
           with_nul,
           std::string("[{\"definition\":\"\xff\"}]"),
           std::string(""),
       }) {
    expect_read_alike(text);
  }
  // Every byte of a full text dropped, or replaced by a byte that shifts its structure.
  for (std::size_t at = 0; at < full.size(); ++at) {
    std::string dropped = full;
    dropped.erase(at, 1);
    expect_read_alike(dropped);
    // Quotes, brackets, separators and the backslash shift the structure, while "n" and "1" can
    // begin a null or a number. Where the byte already equals the replacement, the unchanged text
    // is simply read once more.
    for (const char c : std::string_view("\"{}[],:n1 \\")) {
      std::string changed = full;
      changed[at] = c;
      expect_read_alike(changed);
    }
  }
}

TEST(StoredSenses, AStoredTextPastTheBoundReadsAsNone) {
  // Spaces after the list are valid JSON, so only the length can be the reason for refusal: the 20
  // bytes of the list take the text just past 16 MiB.
  std::string text = R"([{"definition":"d"}])";
  text.append(16 * 1024 * 1024, ' ');
  EXPECT_FALSE(db::read_stored_senses(text).has_value());
  // As the stored reader gives none, this also requires the strict reader to refuse the text.
  expect_read_alike(text);
}

TEST(WordColumns, AWordGoesRoundTheStoreAndJsonUnchanged) {
  pavendor::testing::TempDir dir;
  auto conn = db::open_database(dir / "words.db");
  ASSERT_TRUE(conn.ok()) << conn.error().message;
  // The word's title is not a column of its row but comes from this note. It is stored with spaces
  // around it while full_item() expects "Morning", so the select list has to trim it.
  ASSERT_TRUE(conn->execute("INSERT INTO notes (id, title, created_at, updated_at) "
                            "VALUES ('n1', ' Morning ', 0, 0)")
                  .ok());
  // The statement is built from the same column table that binds the values below, so the two
  // cannot disagree about the order.
  const std::string insert = db::insert_statement("vocabulary", db::kStoredWordColumns);
  VocabularyItem minimal = bare_item();
  // Both words go into one table, so the second needs an id of its own, and a different word as
  // well.
  minimal.id = "w2";
  minimal.word = "walk";
  // The minimal word matters as much as the full one: its absent values must be stored as NULL and
  // read back as absent, not as empty text or zero.
  for (const VocabularyItem& item : {full_item(), minimal}) {
    auto stmt = conn->prepare(insert);
    ASSERT_TRUE(stmt.ok()) << stmt.error().message;
    // The second member of StoredWord fills normalized_word. The plain word is good enough here,
    // since the item read back does not carry that column.
    ASSERT_TRUE(
        db::bind_in_order(*stmt, db::StoredWord{item, item.word}, db::kStoredWordColumns).ok());
    ASSERT_TRUE(stmt->step().ok());

    auto select = conn->prepare(std::string(db::vocabulary_select()) + " WHERE v.id = ?1");
    ASSERT_TRUE(select.ok()) << select.error().message;
    ASSERT_TRUE(select->bind(1, item.id).ok());
    // The statement must stand on its row before the reader takes values from it.
    ASSERT_TRUE(*select->step());
    const auto stored = db::vocabulary_item_from_row(db::RowReader(*select));
    ASSERT_TRUE(stored.ok()) << stored.error().message;
    EXPECT_EQ(*stored, item) << item.word;

    // The same item then goes through JSON, so one value is held to both forms.
    const auto read = db::read_vocabulary_item(written(item));
    ASSERT_TRUE(read.ok()) << read.error().message;
    EXPECT_EQ(*read, item) << item.word;
  }
}

// A statement naming a parameter that is no column of the word would leave it NULL: refused.
TEST(WordColumns, BindingRefusesAParameterOutsideTheTable) {
  pavendor::testing::TempDir dir;
  auto conn = db::open_database(dir / "words.db");
  ASSERT_TRUE(conn.ok()) << conn.error().message;
  const db::StoredWord word{bare_item(), "run"};
  // Binding goes by name, so a statement may use some of the columns, in its own order: here five,
  // with `:id` last.
  auto known = conn->prepare(
      "UPDATE vocabulary SET translation = :translation, normalized_word = :normalized_word, "
      "status = :status, senses = :senses WHERE id = :id");
  ASSERT_TRUE(known.ok());
  EXPECT_TRUE(db::bind_columns(*known, word, db::kStoredWordColumns).ok());
  // `:examples` is one letter away from the column `example`. SQLite treats an unbound parameter
  // as NULL, so running this would wipe the example without an error.
  auto stray = conn->prepare(
      "UPDATE vocabulary SET translation = :translation, example = :examples WHERE id = :id");
  ASSERT_TRUE(stray.ok());
  EXPECT_FALSE(db::bind_columns(*stray, word, db::kStoredWordColumns).ok());
  // Bound by position, a statement must take every column.
  auto partial = conn->prepare("INSERT INTO vocabulary (id, word) VALUES (?1, ?2)");
  ASSERT_TRUE(partial.ok());
  // Two parameters cannot take the whole table. Accepting them would depend on the first columns
  // happening to match.
  EXPECT_FALSE(db::bind_in_order(*partial, word, db::kStoredWordColumns).ok());
}

TEST(VocabularyStatusText, StrictForJsonLenientForTheColumn) {
  // Case and white space count in both functions, so "Learned" and "learned " are unknown to each.
  // They differ in what follows: the strict one fails, the lenient one falls back to New, which
  // lets a row with an odd status still be read.
  const struct {
    const char* text;
    bool strict_ok;
    VocabularyStatus lenient;
  } cases[] = {
      {"new", true, VocabularyStatus::New},
      {"learning", true, VocabularyStatus::Learning},
      {"difficult", true, VocabularyStatus::Difficult},
      {"learned", true, VocabularyStatus::Learned},
      {"Learned", false, VocabularyStatus::New},
      {"learned ", false, VocabularyStatus::New},
      {"", false, VocabularyStatus::New},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(db::status_from_text(c.text), c.lenient) << c.text;
    auto strict = db::parse_status(c.text);
    EXPECT_EQ(strict.ok(), c.strict_ok) << c.text;
    if (strict.ok()) {
      // Each accepted text must come out again unchanged, which keeps the two directions of the
      // mapping in step.
      EXPECT_EQ(db::status_text(*strict), c.text);
    }
  }
}

TEST(CompactJsonWriter, MatchesTheLibraryExceptForFloats) {
  const Json value = Json::parse(R"({"a":[1,-2,true,null,"x\u0001\"é"],"b":{},"c":[],"d":0.5})");
  std::string out;
  json::write_compact(value, out);
  EXPECT_EQ(out, value.dump());
  // Cleared so that the next comparison sees a single value and not the two texts in a row.
  out.clear();
  // A lone 0xFF byte is not UTF-8. The writer puts the replacement character U+FFFD in its place,
  // whose UTF-8 bytes are EF BF BD, so the output is valid JSON even for damaged text.
  json::write_compact(Json(std::string("\xff")), out);
  EXPECT_EQ(out, "\"\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace pavendor
