#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "db/columns.hpp"
#include "db/row.hpp"
#include "dictionary_entry.hpp"
#include "error.hpp"
#include "json.hpp"
#include "json_writer.hpp"

// A saved word as it travels through the system, and its JSON forms: the writer used for every
// answer and stored copy, and the strict reader used where a stored copy is read back.
namespace pavendor::db {

using dictionary::VerbForms;

enum class VocabularyStatus : std::uint8_t { New, Learning, Difficult, Learned };

// "new", "learning", "difficult", "learned".
std::string_view status_text(VocabularyStatus status);
// The strict form of JSON: exactly one of the four texts, else
// "unknown variant `{}`, expected one of `new`, `learning`, `difficult`, `learned`".
Result<VocabularyStatus> parse_status(std::string_view text);
// The lenient form of the database column: anything but "learning", "difficult" or "learned"
// (letter case counts) is New.
VocabularyStatus status_from_text(std::string_view text);

struct Sense {
  std::optional<std::string> part_of_speech;
  std::string definition;
  std::optional<std::string> translation;
  std::optional<std::string> example;
  std::vector<std::string> synonyms;
  std::vector<std::string> antonyms;
  std::optional<std::string> cefr;

  bool operator==(const Sense&) const = default;
};

struct Tag {
  std::string id;
  std::string name;
  std::string color;
  bool is_system = false;
  std::int64_t created_at = 0;
  // The number of words carrying the tag where a list counts it; 0 elsewhere.
  std::int64_t usage_count = 0;

  bool operator==(const Tag&) const = default;
};

// A tag's columns in the `tags` table and keys in its JSON. Its usage count is counted, not kept:
// it is read and written after them.
inline constexpr std::tuple kTagColumns{
    Column{"id", "id", &Tag::id},
    Column{"name", "name", &Tag::name},
    Column{"color", "color", &Tag::color},
    Column{"is_system", "isSystem", &Tag::is_system},
    Column{"created_at", "createdAt", &Tag::created_at},
};

struct VocabularyGroupSummary {
  std::string id;
  std::string name;

  bool operator==(const VocabularyGroupSummary&) const = default;
};

struct VocabularyItem {
  std::string id;
  std::string word;
  std::optional<std::string> translation;
  std::optional<std::string> definition;
  std::optional<std::string> part_of_speech;
  std::optional<std::string> example;
  std::optional<std::string> pronunciation;
  std::optional<std::string> audio_url;
  std::optional<std::string> uk_pronunciation;
  std::optional<std::string> us_pronunciation;
  std::optional<std::string> uk_audio_url;
  std::optional<std::string> us_audio_url;
  std::optional<VerbForms> verb_forms;
  std::vector<Sense> senses;
  std::optional<std::string> context_sentence;
  std::optional<std::string> personal_note;
  std::optional<std::string> source_note_id;
  std::optional<std::string> source_note_title;
  VocabularyStatus status = VocabularyStatus::New;
  bool is_favorite = false;
  double review_ease = 2.5;
  std::int64_t review_interval_days = 0;
  std::int64_t review_repetitions = 0;
  std::optional<std::int64_t> due_at;
  std::optional<std::int64_t> last_reviewed_at;
  std::int64_t recognition_evidence = 0;
  std::int64_t recall_evidence = 0;
  std::int64_t production_evidence = 0;
  std::int64_t review_lapses = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::vector<Tag> tags;
  std::vector<VocabularyGroupSummary> groups;

  bool operator==(const VocabularyItem&) const = default;
};

// The status is kept as its text. A row's text is read leniently (`status_from_text`), JSON's
// strictly (`parse_status`).
template <>
struct ColumnCodec<VocabularyStatus> {
  static Result<VocabularyStatus> from_row(const RowReader& row, std::string_view name);
  static std::string_view to_column(VocabularyStatus status) { return status_text(status); }
  static void write(json::Sink& out, VocabularyStatus status) { out.string(status_text(status)); }
  static Result<VocabularyStatus> from_json(const Json& value);
};

// Verb forms and senses are kept as JSON text, none (no senses) as NULL. A stored text that does
// not read is taken as none: a damaged column must not hide the word. In JSON they are nested
// values, read strictly.
template <>
struct ColumnCodec<std::optional<VerbForms>> {
  static Result<std::optional<VerbForms>> from_row(const RowReader& row, std::string_view name);
  static std::optional<std::string> to_column(const std::optional<VerbForms>& forms);
  static void write(json::Sink& out, const std::optional<VerbForms>& forms);
  static Result<std::optional<VerbForms>> from_json(const Json& value);
};

template <>
struct ColumnCodec<std::vector<Sense>> {
  static Result<std::vector<Sense>> from_row(const RowReader& row, std::string_view name);
  static std::optional<std::string> to_column(const std::vector<Sense>& senses);
  static void write(json::Sink& out, const std::vector<Sense>& senses);
  static Result<std::vector<Sense>> from_json(const Json& value);
};

// A word's columns in the `vocabulary` table and keys in its JSON, in the JSON's order: what the
// word is, then how it is being learned. The source note's title (the note's, between the two),
// the tags and the groups are no columns of the word: they are read and written around these.
inline constexpr std::tuple kWordEntryColumns{
    Column{"id", "id", &VocabularyItem::id},
    Column{"word", "word", &VocabularyItem::word},
    Column{"translation", "translation", &VocabularyItem::translation},
    Column{"definition", "definition", &VocabularyItem::definition},
    Column{"part_of_speech", "partOfSpeech", &VocabularyItem::part_of_speech},
    Column{"example", "example", &VocabularyItem::example},
    Column{"pronunciation", "pronunciation", &VocabularyItem::pronunciation},
    Column{"audio_url", "audioUrl", &VocabularyItem::audio_url},
    Column{"uk_pronunciation", "ukPronunciation", &VocabularyItem::uk_pronunciation},
    Column{"us_pronunciation", "usPronunciation", &VocabularyItem::us_pronunciation},
    Column{"uk_audio_url", "ukAudioUrl", &VocabularyItem::uk_audio_url},
    Column{"us_audio_url", "usAudioUrl", &VocabularyItem::us_audio_url},
    Column{"verb_forms", "verbForms", &VocabularyItem::verb_forms},
    Column{"senses", "senses", &VocabularyItem::senses, TextForm::Exact, Absent::Default},
    Column{"context_sentence", "contextSentence", &VocabularyItem::context_sentence},
    Column{"personal_note", "personalNote", &VocabularyItem::personal_note},
    Column{"source_note_id", "sourceNoteId", &VocabularyItem::source_note_id},
};

// Documents written before the evidence columns existed lack their keys: they read as defaults.
inline constexpr std::tuple kWordProgressColumns{
    Column{"status", "status", &VocabularyItem::status},
    Column{"is_favorite", "isFavorite", &VocabularyItem::is_favorite},
    Column{"review_ease", "reviewEase", &VocabularyItem::review_ease},
    Column{"review_interval_days", "reviewIntervalDays", &VocabularyItem::review_interval_days},
    Column{"review_repetitions", "reviewRepetitions", &VocabularyItem::review_repetitions},
    Column{"due_at", "dueAt", &VocabularyItem::due_at},
    Column{"last_reviewed_at", "lastReviewedAt", &VocabularyItem::last_reviewed_at},
    Column{"recognition_evidence", "recognitionEvidence", &VocabularyItem::recognition_evidence,
           TextForm::Exact, Absent::Default},
    Column{"recall_evidence", "recallEvidence", &VocabularyItem::recall_evidence, TextForm::Exact,
           Absent::Default},
    Column{"production_evidence", "productionEvidence", &VocabularyItem::production_evidence,
           TextForm::Exact, Absent::Default},
    Column{"review_lapses", "reviewLapses", &VocabularyItem::review_lapses, TextForm::Exact,
           Absent::Default},
    Column{"created_at", "createdAt", &VocabularyItem::created_at},
    Column{"updated_at", "updatedAt", &VocabularyItem::updated_at},
};

inline constexpr auto kWordColumns = std::tuple_cat(kWordEntryColumns, kWordProgressColumns);

// The JSON forms: every key always present, in declaration order; an absent value is null and
// a list is [] when empty. A non-finite ease is null.
void write_json(json::Sink& out, const Sense& sense);
void write_json(json::Sink& out, const Tag& tag);
void write_json(json::Sink& out, const VocabularyGroupSummary& group);
void write_json(json::Sink& out, const VocabularyItem& item);
// The same as trees.
Json tag_json(const Tag& tag);
Json vocabulary_item_json(const VocabularyItem& item);

// Appends the compact text of the value above ("3.0" for an ease of 3, "1e-7" for 1e-7).
void write_vocabulary_item(const VocabularyItem& item, std::string& out);
void serialize_sense(const Sense& sense, std::string& out);
void serialize_senses(const std::vector<Sense>& senses, std::string& out);

// Strict readers. Keys match exactly; unknown keys are skipped; a JSON text with a key given
// twice is refused. Errors are BadResponse in the JSON reader's words ("missing field `{}`",
// "duplicate field `{}`", "unknown variant `{}`, expected {}", "invalid type: {}, expected {}").
// The text overloads take the whole text as one JSON value; the `std::string` and `const char*`
// forms exist because a Json is constructible from both.
Result<VocabularyItem> read_vocabulary_item(const Json& value);
Result<VocabularyItem> read_vocabulary_item(std::string_view text);
inline Result<VocabularyItem> read_vocabulary_item(const std::string& text) {
  return read_vocabulary_item(std::string_view(text));
}
inline Result<VocabularyItem> read_vocabulary_item(const char* text) {
  return read_vocabulary_item(std::string_view(text));
}
Result<Sense> read_sense(const Json& value);
Result<std::vector<Sense>> deserialize_senses(const Json& value);
Result<std::vector<Sense>> deserialize_senses(std::string_view text);
// The senses of a stored text as `deserialize_senses` reads them, or none where it fails; read
// straight from the text without its tree, for the many words a list reads.
std::optional<std::vector<Sense>> read_stored_senses(std::string_view text);
inline Result<std::vector<Sense>> deserialize_senses(const std::string& text) {
  return deserialize_senses(std::string_view(text));
}
inline Result<std::vector<Sense>> deserialize_senses(const char* text) {
  return deserialize_senses(std::string_view(text));
}
// `usageCount` may be missing (0).
Result<Tag> read_tag(const Json& value);
// The same readers over the members of an object already gathered.
Result<VocabularyItem> read_vocabulary_fields(const json::Fields& fields);
Result<Tag> read_tag_fields(const json::Fields& fields);

}  // namespace pavendor::db
