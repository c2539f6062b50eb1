#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
