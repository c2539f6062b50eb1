/*
 * Tests the JSON backup format from end to end: parsing whole and as a stream, writing, checking
 * the header, and reading from disk. Most reader cases wrap a fragment with doc() and pass the
 * text to parse_backup, to read_in_chunks, or to both, so that the streaming reader is held to the
 * same answers at awkward chunk sizes. The writer tests serialise the record set built by
 * sample(), and the round-trip tests compare what is read back with it. Recording plays a consumer
 * of the stream and logs the order in which it is called. The BackupFileRead tests put real files,
 * a pipe and files of the limiting size in a temporary directory.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "backup/file.hpp"
#include "backup/format.hpp"
#include "backup/reader.hpp"
#include "backup/writer.hpp"
#include "db/notes.hpp"
#include "db/vocabulary_record.hpp"
#include "json.hpp"
#include "support/temp_dir.hpp"

namespace pavendor::backup {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// read_backup_file gives this one text for broken content, while parse_backup returns the detailed
// fault. The tests compare the whole string, so a change of wording has to be made here too.
constexpr std::string_view kUnreadable =
    "That file could not be read as a Pavendor backup. It may be from another program, or "
    "damaged.";

// The four required keys and whatever else the case adds inside the braces.
std::string doc(std::string_view extra = "") {
  // The closing brace is added last, so that extra lands inside the object. The comma is added
  // only with a non-empty extra, since a trailing comma would itself be invalid JSON. A header key
  // repeated in extra becomes a duplicate, which some cases rely on.
  std::string out = R"({"format":"pavendor.backup","version":4,"appVersion":"1.0","exportedAt":5)";
  if (!extra.empty()) out += std::string(",") + std::string(extra);
  return out + "}";
}

// Starts with its opening brace, so text inserted at index 1 stands in front of the id key.
constexpr std::string_view kNote =
    R"({"id":"n1","title":"T","contentHtml":"<p>x</p>","contentText":"x","wordCount":1,)"
    R"("charCount":1,"isFavorite":false,"isListening":true,"audioPath":null,"createdAt":1,)"
    R"("updatedAt":2})";

// A source handing the text over `chunk` bytes at a time.
json::ReadMore chunks_of(std::string_view text, std::size_t chunk) {
  // The position is kept inside the closure, hence mutable, and each call of chunks_of starts
  // again at byte 0. The text is only viewed, so it must outlive the reading; a temporary string
  // passed within the same full expression does.
  return [text, chunk, at = std::size_t{0}](char* buffer,
                                            std::size_t size) mutable -> Result<std::size_t> {
    // The smallest of the three bounds keeps the copy inside both the buffer and the text. Ten
    // bytes with a chunk of 4 and a larger buffer come as 4, 4 and 2, and then 0 on later calls,
    // which marks the end.
    const std::size_t n = std::min({chunk, size, text.size() - at});
    std::copy_n(text.data() + at, n, buffer);
    at += n;
    return n;
  };
}

// The document read as a stream in chunks, every record kept.
Result<BackupFile> read_in_chunks(std::string_view text, std::size_t chunk) {
  // The source is made inside the callback, so the reading begins at the first byte of the text.
  return collect_document(
      [&](BackupRecords& records) { return read_backup(chunks_of(text, chunk), records); });
}

// The name labels failures, and for the byte-order mark it also selects the exception in the loop
// below, so renaming that case changes what is tested.
struct Unreadable {
  std::string name;
  std::string text;
};

TEST(BackupReader, RefusesDocumentsThatBreakTheRules) {
  // Apart from the second id the note holds ordinary values, so the repeated key is the fault
  // under test.
  const std::string repeated_in_note =
      R"("notes":[{"id":"a","id":"b","title":"T","contentHtml":"","contentText":"",)"
      R"("wordCount":0,"charCount":0,"isFavorite":false,"isListening":false,"createdAt":1,)"
      R"("updatedAt":1}])";
  // Numbers are judged by their spelling as well as their value: 2.0 and 1e3 are whole but not
  // written as integers. 4294967296 is 2^32, one past an unsigned 32-bit version, and
  // 9223372036854775808 is 2^63, one past a signed 64-bit time. The faults under the key extra
  // show that a skipped value must still be well-formed JSON in valid UTF-8. The text cut to 30
  // bytes ends just inside the version key, after its first letter.
  const std::vector<Unreadable> cases = {
      {"empty", ""},
      {"white space only", " \n\t\r "},
      {"byte-order mark", "\xEF\xBB\xBF" + doc()},
      {"two documents", doc() + doc()},
      {"trailing text", doc() + " x"},
      {"top-level string", R"("pavendor.backup")"},
      {"top-level number", "4"},
      {"top-level null", "null"},
      {"top-level list", "[]"},
      {"missing exportedAt", R"({"format":"pavendor.backup","version":4,"appVersion":"1"})"},
      {"version written 2.0",
       R"({"format":"pavendor.backup","version":2.0,"appVersion":"1","exportedAt":5})"},
      {"exportedAt written 1e3",
       R"({"format":"pavendor.backup","version":4,"appVersion":"1","exportedAt":1e3})"},
      {"negative version",
       R"({"format":"pavendor.backup","version":-1,"appVersion":"1","exportedAt":5})"},
      {"version above 32 bits",
       R"({"format":"pavendor.backup","version":4294967296,"appVersion":"1","exportedAt":5})"},
      {"exportedAt above 64 bits", R"({"format":"pavendor.backup","version":4,"appVersion":"1",)"
                                   R"("exportedAt":9223372036854775808})"},
      {"repeated format", doc(R"("format":"pavendor.backup")")},
      {"repeated list", doc(R"("tags":[],"tags":[])")},
      {"repeated key inside a note", doc(repeated_in_note)},
      {"null notes", doc(R"("notes":null)")},
      {"note that is a list", doc(R"("notes":[[]])")},
      {"note without id", doc(R"("notes":[{"title":"T"}])")},
      {"setting holding a number", doc(R"("settings":{"theme":1})")},
      {"settings as a list", doc(R"("settings":[])")},
      {"null evidenceWeight",
       doc(R"("reviewHistory":[{"vocabularyId":"w","reviewedAt":1,"outcome":"again",)"
           R"("intervalDays":1,"evidenceWeight":null}])")},
      {"unknown word status",
       doc(R"("vocabulary":[{"id":"w","word":"x","status":"old","isFavorite":false,)"
           R"("reviewEase":2.5,"reviewIntervalDays":0,"reviewRepetitions":0,"createdAt":1,)"
           R"("updatedAt":1,"tags":[]}])")},
      {"repeated key inside a sense",
       doc(R"("vocabulary":[{"id":"w","word":"x","status":"new","isFavorite":false,)"
           R"("reviewEase":2.5,"reviewIntervalDays":0,"reviewRepetitions":0,"createdAt":1,)"
           R"("updatedAt":1,"tags":[],"senses":[{"definition":"a","definition":"b"}]}])")},
      {"cut short", doc().substr(0, 30)},
      {"lone low surrogate", doc(R"("extra":"\udc00")")},
      {"high surrogate without its low half", doc(R"("extra":"\ud83dx")")},
      {"unknown escape", doc(R"("extra":"\x")")},
      {"raw control character", doc("\"extra\":\"a\x01\"")},
      {"ill-formed UTF-8", doc("\"extra\":\"\xff\"")},
      {"overlong UTF-8", doc("\"extra\":\"\xc0\xaf\"")},
      {"UTF-8 of a surrogate", doc("\"extra\":\"\xed\xa0\x80\"")},
      {"number too large for any type", doc(R"("extra":1e400)")},
      {"leading zero", doc(R"("extra":01)")},
      {"misspelt literal", doc(R"("extra":tru)")},
      {"trailing comma", doc(R"("extra":[1,])")},
      {"unquoted key", doc(R"("extra":{a:1})")},
  };
  for (const auto& c : cases) {
    // Only the refusal is checked here; the wording of faults is checked in the NamesTheProblem
    // and NamesARecordsFaultAsItsOwnReaderDoes tests.
    EXPECT_FALSE(parse_backup(c.text).ok()) << c.name;
    // The byte-order mark is the file reader's to refuse; the stream refuses everything else.
    if (c.name != "byte-order mark") {
      EXPECT_FALSE(read_in_chunks(c.text, 3).ok()) << c.name;
    }
  }
}

TEST(BackupReader, ReadsTheFourRequiredKeysAlone) {
  const auto file = parse_backup(doc());
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file->format, "pavendor.backup");
  EXPECT_EQ(file->version, 4u);
  EXPECT_EQ(file->app_version, "1.0");
  EXPECT_EQ(file->exported_at, 5);
  // A list that is absent reads as empty and is no fault, unlike a list given as null, which is
  // refused.
  EXPECT_TRUE(file->notes.empty() && file->vocabulary.empty() && file->tags.empty() &&
              file->folders.empty() && file->groups.empty() && file->group_memberships.empty() &&
              file->settings.empty() && file->review_history.empty());
}

TEST(BackupReader, SkipsUnknownKeysAtAnyDepthAndAcceptsAnyOrder) {
  // Each round opens an object and a list, so the 5000 rounds nest 10,000 levels deep. Skipping
  // that with one function call per level could exhaust the stack.
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += R"({"a":[)";
  deep += "1";
  for (int i = 0; i < 5000; ++i) deep += "]}";
  std::string note(kNote);
  // The note now begins with unknown keys, two of them repeated: x in the note itself and id
  // inside extra. Neither counts as a duplicate field, and the inner id must not be taken for the
  // note's own.
  note.insert(1, R"("extra":{"id":1,"id":2},"x":[1],"x":null,)");
  // Settings and notes come before the four required keys, and format comes near the end, so
  // records have to be read before the header is known. The blank and newline after the closing
  // brace are allowed, unlike other trailing text.
  const std::string text = R"({"settings":{},"extra":)" + deep + R"(,"notes":[)" + note +
                           R"(],"exportedAt":5,"appVersion":"1","version":4,)" +
                           R"("format":"pavendor.backup","extra2":"y"} )" + "\n";
  const auto file = parse_backup(text);
  ASSERT_TRUE(file.ok()) << file.error().message;
  ASSERT_EQ(file->notes.size(), 1u);
  EXPECT_EQ(file->notes[0].id, "n1");
  EXPECT_TRUE(file->notes[0].is_listening);
  EXPECT_EQ(file->notes[0].audio_path, std::nullopt);
}

TEST(BackupReader, FillsOptionalAndDefaultedMembers) {
  // The groups give folderId as null, leave it out, and give it a text; the first two must read
  // alike. The review entry and the tag leave out members that have defaults.
  const auto file = parse_backup(
      doc(R"("groups":[{"id":"g1","name":"A","folderId":null,"createdAt":1,"updatedAt":1},)"
          R"({"id":"g2","name":"B","createdAt":1,"updatedAt":1},)"
          R"({"id":"g3","name":"C","folderId":"f","createdAt":1,"updatedAt":1}],)"
          R"("reviewHistory":[{"vocabularyId":"w","reviewedAt":3,"outcome":"again",)"
          R"("intervalDays":1}],)"
          R"("tags":[{"id":"t","name":"n","color":"#fff","isSystem":true,"createdAt":1}],)"
          R"("settings":{"theme":"dark","theme":"light","b":"1"})"));
  ASSERT_TRUE(file.ok()) << file.error().message;
  ASSERT_EQ(file->groups.size(), 3u);
  EXPECT_EQ(file->groups[0].folder_id, std::nullopt);
  EXPECT_EQ(file->groups[1].folder_id, std::nullopt);
  EXPECT_EQ(file->groups[2].folder_id, "f");
  ASSERT_EQ(file->review_history.size(), 1u);
  // Leaving the key out gives 0, but writing it as null is refused, as the case in the first test
  // shows.
  EXPECT_EQ(file->review_history[0].evidence_weight, 0);
  EXPECT_FALSE(file->review_history[0].hint_used);
  EXPECT_FALSE(file->review_history[0].guided);
  EXPECT_EQ(file->review_history[0].attempt_id, std::nullopt);
  ASSERT_EQ(file->tags.size(), 1u);
  EXPECT_EQ(file->tags[0].usage_count, 0);
  // Setting names are data rather than declared fields, so a repeated one is accepted and the
  // later value wins: theme ends as light, not dark.
  EXPECT_EQ(file->settings, (db::SettingRows{{"b", "1"}, {"theme", "light"}}));
}

// Each record of a list is read apart from the one before it: a member one record has and the
// next lacks, or gives another type, is the next one's own, in chunks of any size.
TEST(BackupReader, ReadsEachRecordApartFromTheOneBefore) {
  // A name far longer than the next one, B, would leave visible remains if a text buffer were
  // reused without being cut to its new length.
  const std::string long_name(100, 'x');
  // In the fmt pattern a doubled brace stands for one literal brace, so the only placeholder is
  // the name of g1.
  const std::string text = doc(fmt::format(
      R"("groups":[{{"id":"g1","name":"{}","folderId":"folder-one","createdAt":1,"updatedAt":1}},)"
      R"({{"id":"g2","name":"B","createdAt":1,"updatedAt":1}},)"
      R"({{"id":"g3","name":"C","folderId":"f","createdAt":1,"updatedAt":1}},)"
      R"({{"id":"g4","name":"D","folderId":null,"createdAt":1,"updatedAt":1}}])",
      long_name));
  // One byte and seven bytes split members at different places, while text.size() puts no chunk
  // limit below the whole document, leaving only the reader's buffer to bound each read.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, text.size()}) {
    SCOPED_TRACE(chunk);
    const auto file = read_in_chunks(text, chunk);
    ASSERT_TRUE(file.ok()) << file.error().message;
    ASSERT_EQ(file->groups.size(), 4u);
    EXPECT_EQ(file->groups[0].name, long_name);
    EXPECT_EQ(file->groups[0].folder_id, "folder-one");
    EXPECT_EQ(file->groups[1].name, "B");
    // Group g2 has no folderId, so folder-one from g1 appearing here would mean that a member had
    // carried over.
    EXPECT_EQ(file->groups[1].folder_id, std::nullopt);
    EXPECT_EQ(file->groups[2].folder_id, "f");
    EXPECT_EQ(file->groups[3].folder_id, std::nullopt);
  }

  // Each case holds two folders, a good one followed by a faulty one. If the values of f1 stood in
  // for those of f2, the document would be accepted instead of refused.
  struct Case {
    std::string name;
    std::string records;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a text the record before had is missing",
       R"({"id":"f1","name":"A","createdAt":1,"updatedAt":1},{"id":"f2","createdAt":1,)"
       R"("updatedAt":1})",
       "missing field `name`"},
      {"a text the record before had is a number",
       R"({"id":"f1","name":"A","createdAt":1,"updatedAt":1},{"id":"f2","name":7,)"
       R"("createdAt":1,"updatedAt":1})",
       "invalid type: integer `7`, expected a string"},
      {"a number the record before had is a text",
       R"({"id":"f1","name":"A","createdAt":1,"updatedAt":1},{"id":"f2","name":"B",)"
       R"("createdAt":"1","updatedAt":1})",
       "invalid type: string \"1\", expected i64"},
  };
  for (const auto& [name, records, message] : cases) {
    SCOPED_TRACE(name);
    // The braces inside records are left alone, because fmt interprets only the pattern and not
    // the arguments put into it.
    const auto file = parse_backup(doc(fmt::format(R"("folders":[{}])", records)));
    ASSERT_FALSE(file.ok());
    EXPECT_THAT(file.error().message, HasSubstr(message));
  }
}

TEST(BackupReader, DecodesEscapesAndKeysWrittenWithThem) {
  const auto file = parse_backup(
      R"({"format":"pavendor.backup","version":4,"appVersion":"caf\u00e9 \ud83d\ude00 \/\"\t",)"
      R"("\u0065xportedAt":-0,"extra":[1e-400,-2.5E+3,true,false,null,{"":{}}],)"
      R"("settings":{"caf\u00e9":"\u0000"}})");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file->app_version, "café \xF0\x9F\x98\x80 /\"\t");
  EXPECT_EQ(file->exported_at, 0);
  // The value is one NUL character, built by length because a plain "\0" literal converted to a
  // string would come out empty.
  EXPECT_EQ(file->settings, (db::SettingRows{{"café", std::string(1, '\0')}}));
}

TEST(BackupReader, TakesTheWholeRangeOfAVersion) {
  // 4294967295 is 2^32 - 1, the largest version that fits. Parsing accepts it, because whether a
  // version is supported is decided separately by check_backup_header. An empty appVersion and a
  // negative time are accepted as well.
  const auto file = parse_backup(
      R"({"format":"pavendor.backup","version":4294967295,"appVersion":"","exportedAt":-7})");
  ASSERT_TRUE(file.ok()) << file.error().message;
  EXPECT_EQ(file->version, 4294967295u);
  EXPECT_EQ(file->exported_at, -7);
}

TEST(BackupReader, NamesTheProblem) {
  // doc() already holds a version, so the added one is the duplicate, even though both have the
  // same value.
  const auto repeated = parse_backup(doc(R"("version":4)"));
  ASSERT_FALSE(repeated.ok());
  EXPECT_EQ(repeated.error().message, "duplicate field `version`");
  const auto missing = parse_backup(R"({"format":"pavendor.backup","version":4,"exportedAt":1})");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "missing field `appVersion`");
  // Null does not stand for an absent list: the key is present, so its value must be a sequence.
  const auto wrong = parse_backup(doc(R"("notes":null)"));
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().message, "invalid type: null, expected a sequence");
}

// A record read from the stream fails with the words its own reader gives the same record read
// as a whole value: the first fault in the reader's order of keys, not the document's; a wrong
// type before a missing key; a fault deep inside a member as it is.
TEST(BackupReader, NamesARecordsFaultAsItsOwnReaderDoes) {
  // The list names the top-level key under which the record is placed, and read is the reader for
  // one such record already parsed to Json. The expected message is taken from that reader, so no
  // fault text is written out here.
  struct Case {
    std::string name;
    std::string list;
    std::string record;
    std::function<Result<bool>(const Json&)> read;
  };
  // The readers return different record types; each wrapper drops the record and keeps only
  // success or the error, so that all fit one function type. TRY returns early with the reader's
  // error unchanged.
  const auto word = [](const Json& value) -> Result<bool> {
    TRY(db::read_vocabulary_item(value));
    return true;
  };
  // Notes and review entries go through the generic record reader with their column tables, while
  // words and tags have functions of their own.
  const auto note = [](const Json& value) -> Result<bool> {
    TRY(db::read_json_record<db::Note>(value, "struct Note", db::kNoteColumns));
    return true;
  };
  const auto entry = [](const Json& value) -> Result<bool> {
    TRY(db::read_json_record<ReviewHistoryEntry>(value, "struct ReviewHistoryEntry",
                                                 kReviewHistoryColumns));
    return true;
  };
  const auto tag = [](const Json& value) -> Result<bool> {
    TRY(db::read_tag(value));
    return true;
  };
  // Valid members shared by several words, leaving the case to supply id, word, status and the
  // faulty part. It has no comma at either end, so each use must add its own.
  const std::string word_tail =
      R"("isFavorite":false,"reviewEase":2.5,"reviewIntervalDays":0,"reviewRepetitions":0,)"
      R"("createdAt":1,"updatedAt":1,"tags":[])";
  // Several records hold more than one fault, to fix which is named. In the first, updatedAt is
  // wrong ahead of id in the text, so a streaming reader that reported faults as they arrived
  // would answer for updatedAt without having seen id.
  const std::vector<Case> cases = {
      {"word: later key faulty first in the document", "vocabulary",
       R"({"updatedAt":"x","id":7,"word":"w","status":"new","isFavorite":false,)"
       R"("reviewEase":2.5,"reviewIntervalDays":0,"reviewRepetitions":0,"createdAt":1,)"
       R"("tags":[]})",
       word},
      {"word: wrong type beats an earlier missing key", "vocabulary",
       R"({"id":"w","status":"new","isFavorite":1,"reviewEase":2.5,"reviewIntervalDays":0,)"
       R"("reviewRepetitions":0,"createdAt":1,"updatedAt":1,"tags":[]})",
       word},
      {"word: missing keys, the first in reading order", "vocabulary",
       R"({"tags":[],"status":"new","id":"w"})", word},
      {"word: fault inside a sense", "vocabulary",
       R"({"id":"w","word":"x","status":"new",)" + word_tail +
           R"(,"senses":[{"definition":"a","synonyms":[1]}]})",
       word},
      {"word: fault inside a tag", "vocabulary",
       R"({"id":"w","word":"x","status":"new","isFavorite":false,"reviewEase":2.5,)"
       R"("reviewIntervalDays":0,"reviewRepetitions":0,"createdAt":1,"updatedAt":1,)"
       R"("tags":[{"id":"t","name":"n","color":"c","isSystem":"no","createdAt":1}]})",
       word},
      {"word: ease that is text, unknown keys of any shape", "vocabulary",
       R"({"extra":{"a":[1,{"b":null}]},"id":"w","word":"x","status":"new",)"
       R"("isFavorite":false,"reviewEase":"2.5","reviewIntervalDays":0,)"
       R"("reviewRepetitions":0,"createdAt":1,"updatedAt":1,"tags":[],"more":[]})",
       word},
      {"word: integer too large", "vocabulary",
       R"({"id":"w","word":"x","status":"new","isFavorite":false,"reviewEase":2.5,)"
       R"("reviewIntervalDays":9223372036854775808,"reviewRepetitions":0,"createdAt":1,)"
       R"("updatedAt":1,"tags":[]})",
       word},
      {"word: verb forms and groups of the wrong shape", "vocabulary",
       R"({"id":"w","word":"x","status":"new",)" + word_tail +
           R"(,"verbForms":{"base":1},"groups":[{"id":"g"}]})",
       word},
      {"note: missing and wrong keys in table order", "notes",
       R"({"updatedAt":"late","id":"n","contentHtml":3})", note},
      {"note: null where text is required", "notes",
       R"({"id":"n","title":null,"contentHtml":"","contentText":"","wordCount":0,)"
       R"("charCount":0,"isFavorite":false,"isListening":false,"createdAt":1,"updatedAt":1})",
       note},
      {"review entry: defaulted key of the wrong type", "reviewHistory",
       R"({"vocabularyId":"w","reviewedAt":1,"outcome":"again","intervalDays":1,)"
       R"("hintUsed":"yes","evidenceWeight":1.5})",
       entry},
      {"review entry: text list where a text goes", "reviewHistory",
       R"({"guided":true,"vocabularyId":"w","reviewedAt":1,"outcome":["again"],)"
       R"("intervalDays":1})",
       entry},
      {"tag: missing color", "tags", R"({"id":"t","name":"n","isSystem":false,"createdAt":1})",
       tag},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The record is first read alone and must fail; otherwise there would be no message to compare
    // with.
    const auto whole = c.read(Json::parse(c.record));
    ASSERT_FALSE(whole.ok());
    const std::string text = doc(fmt::format(R"("{}":[{}])", c.list, c.record));
    const auto streamed = parse_backup(text);
    ASSERT_FALSE(streamed.ok());
    EXPECT_EQ(streamed.error().message, whole.error().message);
    // The same text in pieces of five bytes must give the same words, so the fault named may not
    // depend on where a read happens to end.
    const auto chunked = read_in_chunks(text, 5);
    ASSERT_FALSE(chunked.ok());
    EXPECT_EQ(chunked.error().message, whole.error().message);
  }
}

BackupFile sample() {
  BackupFile file;
  file.app_version = "1.0.3";
  file.exported_at = 1'700'000'000'000;
  db::Note note;
  note.id = "n1";
  // Mixes characters with a short escape, a control character without one, and a letter outside
  // ASCII, so that each way of writing text is covered.
  note.title = "Tab\there \"q\" \x01 ü";
  note.content_html = "<p>a\\b</p>";
  note.content_text = "a\nb";
  note.word_count = 2;
  note.char_count = 3;
  note.is_favorite = true;
  note.created_at = 1;
  note.updated_at = 2;
  file.notes.push_back(note);
  db::VocabularyItem word;
  word.id = "w1";
  word.word = "run";
  // A whole number on purpose: the writer must keep the decimal and not shorten it to 2.
  word.review_ease = 2.0;
  word.due_at = 9;
  word.verb_forms = db::VerbForms{"run", "ran", "run"};
  // The values are matched by position, so adding or moving a member of the type shifts them. The
  // sense has an unset optional, a filled list and an empty list side by side.
  word.senses.push_back({"verb", "move fast", "yugurmoq", std::nullopt, {"sprint"}, {}, "A1"});
  word.tags.push_back({"t1", "verb", "#123456", false, 3, 0});
  word.groups.push_back({"g1", "Motion"});
  file.vocabulary.push_back(word);
  file.tags.push_back({"t1", "verb", "#123456", false, 3, 1});
  file.folders.push_back({"f1", "Shelf", 4, 5});
  file.groups.push_back({"g1", "Motion", "f1", 6, 7});
  file.groups.push_back({"g2", "Loose", std::nullopt, 8, 9});
  file.group_memberships.push_back({"g1", "w1", 10});
  file.settings = {{"theme", "dark"}, {"b", "x"}};
  ReviewHistoryEntry entry;
  entry.vocabulary_id = "w1";
  entry.reviewed_at = 11;
  entry.outcome = "learned";
  entry.interval_days = 3;
  entry.mode = "practice";
  entry.evidence_weight = -4;
  entry.hint_used = true;
  // JSON held as plain text: its quotes must survive being written into another JSON document and
  // read back.
  entry.result_json = R"({"attemptId":"a"})";
  file.review_history.push_back(entry);
  return file;
}

TEST(BackupWriter, WritesThePrettyLayout) {
  BackupFile file;
  file.app_version = "1";
  file.exported_at = 2;
  file.groups.push_back({"g", "N", std::nullopt, 1, 2});
  file.settings = {{"z", "1"}, {"a", "é\x7f\x1f"}};
  // The whole text is compared, which fixes the key order, the two-space indent, empty lists kept
  // on one line, null for an unset folder, and the lack of a newline at the end.
  EXPECT_EQ(write_backup(file),
            "{\n"
            "  \"format\": \"pavendor.backup\",\n"
            "  \"version\": 4,\n"
            "  \"appVersion\": \"1\",\n"
            "  \"exportedAt\": 2,\n"
            "  \"notes\": [],\n"
            "  \"vocabulary\": [],\n"
            "  \"tags\": [],\n"
            "  \"folders\": [],\n"
            "  \"groups\": [\n"
            "    {\n"
            "      \"id\": \"g\",\n"
            "      \"name\": \"N\",\n"
            "      \"folderId\": null,\n"
            "      \"createdAt\": 1,\n"
            "      \"updatedAt\": 2\n"
            "    }\n"
            "  ],\n"
            "  \"groupMemberships\": [],\n"
            "  \"settings\": {\n"
            "    \"a\": \"é\x7f\\u001f\",\n"
            "    \"z\": \"1\"\n"
            "  },\n"
            "  \"reviewHistory\": []\n"
            "}");
}

TEST(BackupWriter, KeepsAWholeEaseAsADecimalAndEscapesShortForms) {
  const std::string text = write_backup(sample());
  EXPECT_THAT(text, HasSubstr("\"reviewEase\": 2.0,"));
  EXPECT_THAT(text, HasSubstr(R"("title": "Tab\there \"q\" \u0001 ü")"));
  EXPECT_THAT(text, HasSubstr("\"verbForms\": {\n        \"base\": \"run\""));
  EXPECT_THAT(text, HasSubstr("\"antonyms\": [],"));
  EXPECT_FALSE(text.ends_with("\n"));
}

TEST(BackupWriter, ReadsBackIntoEqualRecords) {
  const BackupFile file = sample();
  // A member that the writer or the reader forgets shows up here only if sample() gives it a value
  // other than its default, so a new member needs such a value there.
  const auto back = parse_backup(write_backup(file));
  ASSERT_TRUE(back.ok()) << back.error().message;
  EXPECT_EQ(*back, file);
}

TEST(BackupReader, AStreamInAnyChunksReadsTheSameRecords) {
  const std::string text = write_backup(sample());
  // At one byte per read each escape and each multi-byte character is split, such as the two bytes
  // of ü in the note's title.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{7}, std::size_t{4096}}) {
    const auto read = read_in_chunks(text, chunk);
    ASSERT_TRUE(read.ok()) << chunk << ": " << read.error().message;
    EXPECT_EQ(*read, sample()) << chunk;
  }
}

// Hands over only the lists it takes, and notes the order of what it is given.
class Recording final : public BackupRecords {
 public:
  // The first argument decides which lists takes() accepts. The second names one list whose
  // records fail on arrival; left empty, it refuses none.
  explicit Recording(std::vector<BackupList> taken, std::optional<BackupList> refused = {})
      : m_taken(std::move(taken)), m_refused(refused) {}

  bool takes(BackupList list) const override {
    return std::find(m_taken.begin(), m_taken.end(), list) != m_taken.end();
  }
  Status begin_list(BackupList list) override {
    // The list's number opens the bracket here and closes it in end_list, with the ids between
    // them: one note n1 in list 0 logs as [0 n:n1 0]. A missing or misplaced call therefore shows
    // in the log.
    log += fmt::format("[{}", static_cast<int>(list));
    return {};
  }
  Status end_list(BackupList list) override {
    log += fmt::format(" {}]", static_cast<int>(list));
    return {};
  }
  Status note(db::Note&& note) override { return got("n:" + note.id, BackupList::Notes); }
  Status word(db::VocabularyItem&& item) override {
    return got("w:" + item.id, BackupList::Vocabulary);
  }
  Status tag(db::Tag&& tag) override { return got("t:" + tag.id, BackupList::Tags); }
  Status group(BackupVocabularyGroup&& group) override {
    return got("g:" + group.id, BackupList::Groups);
  }
  // The entry is logged by its word's id. Folders and memberships have no handler in this class,
  // so a test that takes those lists would get the base class's behaviour and no ids in the log.
  Status review_entry(ReviewHistoryEntry&& entry) override {
    return got("r:" + entry.vocabulary_id, BackupList::ReviewHistory);
  }

  std::string log;

 private:
  Status got(const std::string& what, BackupList list) {
    // Comparing an empty optional with a list is false, so without a refused list nothing fails.
    // The check comes before the logging, so a refused record leaves no trace in the log.
    if (m_refused == list) return AppError{ErrorKind::Database, "no room for " + what};
    log += " " + what;
    return {};
  }

  std::vector<BackupList> m_taken;
  std::optional<BackupList> m_refused;
};

TEST(BackupReader, HandsOverTheTakenListsAndCountsEveryList) {
  BackupFile file = sample();
  file.notes.push_back(file.notes[0]);
  file.notes[1].id = "n2";
  const std::string text = write_backup(file);
  // Vocabulary, tags, folders and memberships are not taken, though each has an entry in the
  // document.
  Recording records({BackupList::Notes, BackupList::Groups, BackupList::ReviewHistory});
  const auto head = read_backup(chunks_of(text, 64), records);
  ASSERT_TRUE(head.ok()) << head.error().message;
  // Lists that are not taken leave no brackets at all: their begin_list and end_list are not
  // called either.
  EXPECT_EQ(records.log, "[0 n:n1 n:n2 0][4 g:g1 g:g2 4][6 r:w1 6]");
  const BackupOutline& outline = head->outline;
  EXPECT_EQ(outline.format, "pavendor.backup");
  EXPECT_EQ(outline.app_version, "1.0.3");
  EXPECT_EQ(outline.exported_at, 1'700'000'000'000);
  // One count per list, in the order of the list numbers, with untaken lists included. The two
  // notes and two groups stand at positions 0 and 4, matching the numbers in the log.
  EXPECT_EQ(outline.entries, (std::array<std::size_t, kBackupListCount>{2, 1, 1, 1, 2, 1, 1}));
  EXPECT_TRUE(outline.has_settings);
  // Settings are no list of records: they come back with the head instead of passing through a
  // handler.
  EXPECT_EQ(head->settings, file.settings);

  // A list that is not taken is still read as JSON, but not as records.
  const std::string odd_note = doc(R"("notes":[{"id":7},[1,{"a":[]}],null])");
  Recording skipping({BackupList::Tags});
  const auto skipped = read_backup(chunks_of(odd_note, 5), skipping);
  ASSERT_TRUE(skipped.ok()) << skipped.error().message;
  // Counts the list's own three entries, the object, the inner list and the null, and not the
  // values nested inside them.
  EXPECT_EQ(skipped->outline.count(BackupList::Notes), 3u);
  // The object is closed by a bracket instead of a brace, and that is refused even though the
  // notes are being skipped.
  EXPECT_FALSE(read_backup(chunks_of(doc(R"("notes":[{"id":7]])"), 5), skipping).ok());
  // The same text that was skipped without complaint fails once notes are taken, because its
  // entries must then be real notes.
  Recording taking({BackupList::Notes});
  EXPECT_FALSE(read_backup(chunks_of(odd_note, 5), taking).ok());
}

TEST(BackupReader, AHandlersFailureStopsTheReadingAsItIs) {
  const std::string text = write_backup(sample());
  Recording records({BackupList::Notes, BackupList::Tags, BackupList::ReviewHistory},
                    BackupList::Tags);
  const auto head = read_backup(chunks_of(text, 10), records);
  ASSERT_FALSE(head.ok());
  // The handler's error comes back whole, with its Database kind, and is not turned into a fault
  // of the document.
  EXPECT_EQ(head.error(), (AppError{ErrorKind::Database, "no room for t:t1"}));
  // The tag list was opened but never closed, and the review list after it was not begun: nothing
  // is called once a handler has failed.
  EXPECT_EQ(records.log, "[0 n:n1 0][2");
}

// The change is applied to a default file, so each case states only how it departs from a valid
// header.
struct HeaderCase {
  std::string name;
  std::function<void(BackupFile&)> change;
  std::string message;  // empty: accepted
};

TEST(BackupHeader, ChecksFormatThenVersionThenSizes) {
  const std::string too_large = "That backup is too large to import.";
  const auto grow = [](auto& list, std::size_t n) { list.resize(n); };
  // The file with both a wrong format and version 9 must be reported for its format, which fixes
  // the order of the checks. The limit is inclusive: 200,000 notes pass and 200,001 fail. Settings
  // have no such limit.
  const std::vector<HeaderCase> cases = {
      {"as written", [](BackupFile&) {}, ""},
      {"format in other letter case", [](BackupFile& f) { f.format = "Pavendor.Backup"; },
       "That file is not a Pavendor backup."},
      {"wrong format and version 9",
       [](BackupFile& f) {
         f.format = "x";
         f.version = 9;
       },
       "That file is not a Pavendor backup."},
      {"version 5", [](BackupFile& f) { f.version = 5; },
       "That backup was made by a newer version of Pavendor (format 5). Please update first."},
      {"version 0", [](BackupFile& f) { f.version = 0; }, ""},
      {"200,000 notes", [&](BackupFile& f) { grow(f.notes, 200'000); }, ""},
      {"200,001 notes", [&](BackupFile& f) { grow(f.notes, 200'001); }, too_large},
      {"200,001 words", [&](BackupFile& f) { grow(f.vocabulary, 200'001); }, too_large},
      {"200,001 tags", [&](BackupFile& f) { grow(f.tags, 200'001); }, too_large},
      {"200,001 folders", [&](BackupFile& f) { grow(f.folders, 200'001); }, too_large},
      {"200,001 groups", [&](BackupFile& f) { grow(f.groups, 200'001); }, too_large},
      {"200,001 memberships", [&](BackupFile& f) { grow(f.group_memberships, 200'001); },
       too_large},
      {"200,001 review entries", [&](BackupFile& f) { grow(f.review_history, 200'001); },
       too_large},
      {"200,001 settings",
       [](BackupFile& f) {
         // Counting from 0 up to and including 200,000 gives 200,001 distinct names, one more than
         // a list of records may hold.
         for (int i = 0; i <= 200'000; ++i) f.settings.emplace(std::to_string(i), "v");
       },
       ""},
  };
  for (const auto& c : cases) {
    BackupFile file;
    c.change(file);
    const auto status = check_backup_header(file);
    if (c.message.empty()) {
      EXPECT_TRUE(status.ok()) << c.name << ": " << status.error().message;
    } else {
      ASSERT_FALSE(status.ok()) << c.name;
      EXPECT_EQ(status.error(), (AppError{ErrorKind::InvalidBackup, c.message})) << c.name;
    }
  }
}

TEST(BackupHeader, DropsGroupSettingsOfOldVersions) {
  // The versions stand on both sides of the boundary: 0 and 2 lose the group settings, while 3
  // keeps them.
  for (const std::uint32_t version : {0u, 2u, 3u}) {
    BackupFile file;
    file.version = version;
    file.settings = {{"remember_vocabulary_group", "true"},
                     {"active_vocabulary_group_id", "g"},
                     {"theme", "dark"}};
    drop_stale_group_settings(file);
    // Below version 3 the two group settings go and only theme stays, leaving 1 of 3.
    EXPECT_EQ(file.settings.size(), version < 3 ? 1u : 3u) << version;
  }
}

// GoogleTest builds a new fixture object for each test, so each test has its own directory object
// and may reuse file names.
class BackupFileRead : public ::testing::Test {
 protected:
  // Binary mode keeps the bytes as given, so sizes can be compared exactly. The stream closes on
  // return, so the file is complete before the caller opens it.
  fs::path write(const std::string& name, std::string_view bytes) {
    const fs::path path = dir / name;
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }

  pavendor::testing::TempDir dir;
};

TEST_F(BackupFileRead, ReadsATrimmedPathAndReportsTheSize) {
  const std::string text = doc();
  const fs::path path = write("my backup.json", text);
  // Only the white space around the path is removed; the blank inside the file name has to stay,
  // or the file would not be found.
  const auto read = read_backup_file(" \n" + path.string() + "\t \n");
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->bytes, text.size());
  EXPECT_EQ(read->file.exported_at, 5);
}

TEST_F(BackupFileRead, FailsWithIoOrInvalidBackup) {
  const fs::path folder = dir / "folder";
  fs::create_directory(folder);
  // An object cut off after its first key: it opens and reads normally, so the failure comes from
  // parsing its content.
  const fs::path bad = write("bad.json", "{\"format\":");
  // Kind and text are both compared: Io for a path that leads to no readable file, InvalidBackup
  // for a file whose content is wrong. Blank paths count as no choice, not as a missing file.
  const struct {
    std::string path;
    AppError error;
  } cases[] = {
      // No file was chosen: none vanished either.
      {"", {ErrorKind::Io, "no file was chosen"}},
      {" \t\n", {ErrorKind::Io, "no file was chosen"}},
      {(dir / "missing.json").string(), {ErrorKind::Io, "that file no longer exists"}},
      {folder.string(), {ErrorKind::Io, "that is a folder, not a file"}},
      {bad.string(), {ErrorKind::InvalidBackup, std::string(kUnreadable)}},
  };
  for (const auto& c : cases) {
    const auto read = read_backup_file(c.path);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error(), c.error) << c.path;
  }
}

// A named pipe that no one writes to is refused at once rather than waited on: the wait would
// hold one of the command runtime's workers for good, and enough such calls would hold them all.
TEST_F(BackupFileRead, RefusesANamedPipeWithoutWaitingForAWriter) {
  const fs::path pipe = dir / "pipe.json";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The reading runs on another thread, so that the test can notice if it hangs instead of hanging
  // with it.
  auto reading = std::async(std::launch::async, [&] { return read_backup_file(pipe.string()); });
  // Should the reading wait after all, a writer comes and goes, so that the test ends and says so.
  if (reading.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
    ADD_FAILURE() << "the reading waited for a writer";
    // Without O_NONBLOCK this open would itself wait for a reader; with it, the call fails at once
    // if there is none. When the reader is waiting, opening lets it go on and closing gives it the
    // end of the input, so reading.get() below can return.
    const int writer = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) ::close(writer);
  }
  const auto read = reading.get();
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error(), (AppError{ErrorKind::Io, "the file could not be used"}));
}

TEST_F(BackupFileRead, ReadsAgainFromTheStart) {
  const std::string text = write_backup(sample());
  const fs::path path = write("b.json", text);
  auto reader = BackupFileReader::open(path.string());
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  EXPECT_EQ(reader->bytes(), text.size());
  // The second round fails if the first leaves the file position at the end. Each round collects
  // into a new BackupFile, so records cannot add up across the two.
  for (int i = 0; i < 2; ++i) {
    const auto file = collect_document([&](BackupRecords& r) { return reader->read(r); });
    ASSERT_TRUE(file.ok()) << file.error().message;
    EXPECT_EQ(*file, sample());
  }
}

TEST_F(BackupFileRead, ReadsSixtyFourMebibytesAndRefusesOneByteMoreUnread) {
  // A valid document padded with white space to the limit is read and parsed whole.
  const fs::path exact = dir / "exact.json";
  {
    std::ofstream out(exact, std::ios::binary);
    const std::string text = doc();
    out << text;
    // One block of blanks is written again and again, so the padding is never held in memory as a
    // whole.
    const std::string blanks(1 << 20, ' ');
    std::size_t left = kMaxBackupFileBytes - text.size();
    while (left > 0) {
      // The last piece is the shorter one. With a limit of 64 MiB and the 74 bytes of doc(), that
      // makes 63 full blocks and one of 1,048,502 bytes.
      const std::size_t n = std::min(left, blanks.size());
      out.write(blanks.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  // The stream above closed at the end of its block, so its buffered bytes are already counted
  // here. A file of any other size would not test the limit.
  ASSERT_EQ(fs::file_size(exact), kMaxBackupFileBytes);
  const auto read = read_backup_file(exact.string());
  ASSERT_TRUE(read.ok()) << read.error().message;
  EXPECT_EQ(read->bytes, kMaxBackupFileBytes);
  // The file grows after its size was taken: the reading stops once it passes the limit.
  auto reader = BackupFileReader::open(exact.string());
  ASSERT_TRUE(reader.ok()) << reader.error().message;
  // The temporary stream closes at the end of this statement, so the extra byte is on disk before
  // the read below.
  std::ofstream(exact, std::ios::binary | std::ios::app) << ' ';
  BackupRecords counted;
  // The size taken by open() was exactly at the limit, so the refusal has to come from counting
  // the bytes while reading.
  const auto grown = reader->read(counted);
  ASSERT_FALSE(grown.ok());
  EXPECT_EQ(grown.error(), (AppError{ErrorKind::InvalidBackup,
                                     "That file is too large to be a Pavendor backup."}));

  // Sparse and unreadable: only the size check can answer without failing to read it.
  const fs::path larger = dir / "larger.json";
  write("larger.json", "");
  fs::resize_file(larger, kMaxBackupFileBytes + 1);
  // The permissions go last, because resizing a file needs the right to write to it.
  fs::permissions(larger, fs::perms::none);
  const auto refused = read_backup_file(larger.string());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), (AppError{ErrorKind::InvalidBackup,
                                       "That file is too large to be a Pavendor backup."}));
  // The sparse file of exactly the limit is read (and fails as unreadable, not as too large).
  const fs::path sparse = dir / "sparse.json";
  write("sparse.json", "");
  // The file grows without data being written and reads as zero bytes, which are not JSON. Getting
  // the unreadable message proves that a size equal to the limit passed the size check.
  fs::resize_file(sparse, kMaxBackupFileBytes);
  const auto zeros = read_backup_file(sparse.string());
  ASSERT_FALSE(zeros.ok());
  EXPECT_EQ(zeros.error().message, kUnreadable);
}

}  // namespace
}  // namespace pavendor::backup
