#include "db/vocabulary_record.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "db/record_json.hpp"
#include "json.hpp"
#include "json_stream.hpp"
#include "json_writer.hpp"

namespace pavendor::db {
namespace {

// Stored copies are small; this bounds what a damaged payload can cost.
constexpr std::size_t kMaxStoredBytes = 16 * 1024 * 1024;

constexpr json::ParseOptions kStoredText{.max_bytes = kMaxStoredBytes,
                                         .refuse_duplicate_keys = true};

constexpr std::array<std::string_view, 4> kStatusNames{"new", "learning", "difficult", "learned"};

// Required members are collected while the present ones are read, so that a value of the
// wrong type is reported before a missing member, as a reader walking the object would.
class Required {
 public:
  explicit Required(const json::Fields& fields) : m_fields(fields) {}

  // The member, or null after noting it as missing.
  const Json* operator()(std::string_view key) {
    const Json* value = m_fields.find(key);
    if (!value && m_missing.empty()) m_missing = key;
    return value;
  }

  Status check() const {
    if (m_missing.empty()) return {};
    return json::reading_error(fmt::format("missing field `{}`", m_missing));
  }

 private:
  const json::Fields& m_fields;
  std::string_view m_missing;
};

Result<VocabularyStatus> status_value(const Json& value) {
  if (!value.is_string()) {
    return json::reading_error(json::invalid_type(value, "enum VocabularyStatus"));
  }
  return parse_status(value.get_ref<const std::string&>());
}

Result<VocabularyGroupSummary> read_group_summary(const Json& value) {
  const auto fields = TRY(json::Fields::of(value, "struct VocabularyGroupSummary"));
  Required required(fields);
  VocabularyGroupSummary group;
  if (const Json* v = required("id")) group.id = TRY(text_value(*v));
  if (const Json* v = required("name")) group.name = TRY(text_value(*v));
  TRY(required.check());
  return group;
}

}  // namespace

std::string_view status_text(VocabularyStatus status) {
  return kStatusNames[static_cast<std::size_t>(status)];
}

Result<VocabularyStatus> parse_status(std::string_view text) {
  for (std::size_t i = 0; i < kStatusNames.size(); ++i) {
    if (kStatusNames[i] == text) return static_cast<VocabularyStatus>(i);
  }
  return json::reading_error(
      json::unknown_variant(text, "one of `new`, `learning`, `difficult`, `learned`"));
}

VocabularyStatus status_from_text(std::string_view text) {
  if (text == "learning") return VocabularyStatus::Learning;
  if (text == "difficult") return VocabularyStatus::Difficult;
  if (text == "learned") return VocabularyStatus::Learned;
  return VocabularyStatus::New;
}

void write_json(json::Sink& out, const Sense& sense) {
  out.begin_object();
  out.text_member("partOfSpeech", sense.part_of_speech);
  out.text_member("definition", sense.definition);
  out.text_member("translation", sense.translation);
  out.text_member("example", sense.example);
  out.key("synonyms");
  out.texts(sense.synonyms);
  out.key("antonyms");
  out.texts(sense.antonyms);
  out.text_member("cefr", sense.cefr);
  out.end_object();
}

void write_json(json::Sink& out, const Tag& tag) {
  out.begin_object();
  out.text_member("id", tag.id);
  out.text_member("name", tag.name);
  out.text_member("color", tag.color);
  out.boolean_member("isSystem", tag.is_system);
  out.integer_member("createdAt", tag.created_at);
  out.integer_member("usageCount", tag.usage_count);
  out.end_object();
}

void write_json(json::Sink& out, const VocabularyGroupSummary& group) {
  out.begin_object();
  out.text_member("id", group.id);
  out.text_member("name", group.name);
  out.end_object();
}

void write_json(json::Sink& out, const VocabularyItem& item) {
  out.begin_object();
  out.text_member("id", item.id);
  out.text_member("word", item.word);
  out.text_member("translation", item.translation);
  out.text_member("definition", item.definition);
  out.text_member("partOfSpeech", item.part_of_speech);
  out.text_member("example", item.example);
  out.text_member("pronunciation", item.pronunciation);
  out.text_member("audioUrl", item.audio_url);
  out.text_member("ukPronunciation", item.uk_pronunciation);
  out.text_member("usPronunciation", item.us_pronunciation);
  out.text_member("ukAudioUrl", item.uk_audio_url);
  out.text_member("usAudioUrl", item.us_audio_url);
  out.key("verbForms");
  if (item.verb_forms) {
    out.value(dictionary::serialize_verb_forms(*item.verb_forms));
  } else {
    out.null();
  }
  out.key("senses");
  json::write_json(out, item.senses);
  out.text_member("contextSentence", item.context_sentence);
  out.text_member("personalNote", item.personal_note);
  out.text_member("sourceNoteId", item.source_note_id);
  out.text_member("sourceNoteTitle", item.source_note_title);
  out.text_member("status", status_text(item.status));
  out.boolean_member("isFavorite", item.is_favorite);
  out.key("reviewEase");
  out.real(item.review_ease);
  out.integer_member("reviewIntervalDays", item.review_interval_days);
  out.integer_member("reviewRepetitions", item.review_repetitions);
  out.integer_member("dueAt", item.due_at);
  out.integer_member("lastReviewedAt", item.last_reviewed_at);
  out.integer_member("recognitionEvidence", item.recognition_evidence);
  out.integer_member("recallEvidence", item.recall_evidence);
  out.integer_member("productionEvidence", item.production_evidence);
  out.integer_member("reviewLapses", item.review_lapses);
  out.integer_member("createdAt", item.created_at);
  out.integer_member("updatedAt", item.updated_at);
  out.key("tags");
  json::write_json(out, item.tags);
  out.key("groups");
  json::write_json(out, item.groups);
  out.end_object();
}

Json tag_json(const Tag& tag) {
  return json::tree_of(tag);
}

Json vocabulary_item_json(const VocabularyItem& item) {
  return json::tree_of(item);
}

void write_vocabulary_item(const VocabularyItem& item, std::string& out) {
  json::Writer writer(out, json::kStoredStyle);
  write_json(writer, item);
}

void serialize_sense(const Sense& sense, std::string& out) {
  json::Writer writer(out, json::kStoredStyle);
  write_json(writer, sense);
}

void serialize_senses(const std::vector<Sense>& senses, std::string& out) {
  json::Writer writer(out, json::kStoredStyle);
  json::write_json(writer, senses);
}

Result<Sense> read_sense(const Json& value) {
  const auto fields = TRY(json::Fields::of(value, "struct Sense"));
  Required required(fields);
  Sense sense;
  sense.part_of_speech = TRY(fields.opt_text("partOfSpeech"));
  if (const Json* v = required("definition")) sense.definition = TRY(text_value(*v));
  sense.translation = TRY(fields.opt_text("translation"));
  sense.example = TRY(fields.opt_text("example"));
  sense.synonyms = TRY(fields.texts_or_empty("synonyms"));
  sense.antonyms = TRY(fields.texts_or_empty("antonyms"));
  sense.cefr = TRY(fields.opt_text("cefr"));
  TRY(required.check());
  return sense;
}

Result<std::vector<Sense>> deserialize_senses(const Json& value) {
  return read_list<Sense>(value, read_sense);
}

Result<std::vector<Sense>> deserialize_senses(std::string_view text) {
  // Every word read from the database reads its senses: the faster reader of the same rules.
  return deserialize_senses(TRY(json::parse_tree(text, kStoredText)));
}

Result<Tag> read_tag(const Json& value) {
  return read_tag_fields(TRY(json::Fields::of(value, "struct Tag")));
}

Result<Tag> read_tag_fields(const json::Fields& fields) {
  Required required(fields);
  Tag tag;
  if (const Json* v = required("id")) tag.id = TRY(text_value(*v));
  if (const Json* v = required("name")) tag.name = TRY(text_value(*v));
  if (const Json* v = required("color")) tag.color = TRY(text_value(*v));
  if (const Json* v = required("isSystem")) tag.is_system = TRY(boolean_value(*v));
  if (const Json* v = required("createdAt")) tag.created_at = TRY(json::to_i64(*v));
  tag.usage_count = TRY(fields.integer_or("usageCount", 0));
  TRY(required.check());
  return tag;
}

Result<VocabularyItem> read_vocabulary_item(const Json& value) {
  return read_vocabulary_fields(TRY(json::Fields::of(value, "struct VocabularyItem")));
}

Result<VocabularyItem> read_vocabulary_fields(const json::Fields& fields) {
  Required required(fields);
  VocabularyItem item;
  if (const Json* v = required("id")) item.id = TRY(text_value(*v));
  if (const Json* v = required("word")) item.word = TRY(text_value(*v));
  item.translation = TRY(fields.opt_text("translation"));
  item.definition = TRY(fields.opt_text("definition"));
  item.part_of_speech = TRY(fields.opt_text("partOfSpeech"));
  item.example = TRY(fields.opt_text("example"));
  item.pronunciation = TRY(fields.opt_text("pronunciation"));
  item.audio_url = TRY(fields.opt_text("audioUrl"));
  item.uk_pronunciation = TRY(fields.opt_text("ukPronunciation"));
  item.us_pronunciation = TRY(fields.opt_text("usPronunciation"));
  item.uk_audio_url = TRY(fields.opt_text("ukAudioUrl"));
  item.us_audio_url = TRY(fields.opt_text("usAudioUrl"));
  if (const Json* v = fields.find("verbForms"); v && !v->is_null()) {
    item.verb_forms = TRY(dictionary::deserialize_verb_forms(*v));
  }
  if (const Json* v = fields.find("senses")) item.senses = TRY(deserialize_senses(*v));
  item.context_sentence = TRY(fields.opt_text("contextSentence"));
  item.personal_note = TRY(fields.opt_text("personalNote"));
  item.source_note_id = TRY(fields.opt_text("sourceNoteId"));
  item.source_note_title = TRY(fields.opt_text("sourceNoteTitle"));
  if (const Json* v = required("status")) item.status = TRY(status_value(*v));
  if (const Json* v = required("isFavorite")) item.is_favorite = TRY(boolean_value(*v));
  if (const Json* v = required("reviewEase")) {
    if (!v->is_number()) return json::reading_error(json::invalid_type(*v, "f64"));
    item.review_ease = v->get<double>();
  }
  if (const Json* v = required("reviewIntervalDays")) {
    item.review_interval_days = TRY(json::to_i64(*v));
  }
  if (const Json* v = required("reviewRepetitions")) {
    item.review_repetitions = TRY(json::to_i64(*v));
  }
  item.due_at = TRY(fields.opt_integer("dueAt"));
  item.last_reviewed_at = TRY(fields.opt_integer("lastReviewedAt"));
  item.recognition_evidence = TRY(fields.integer_or("recognitionEvidence", 0));
  item.recall_evidence = TRY(fields.integer_or("recallEvidence", 0));
  item.production_evidence = TRY(fields.integer_or("productionEvidence", 0));
  item.review_lapses = TRY(fields.integer_or("reviewLapses", 0));
  if (const Json* v = required("createdAt")) item.created_at = TRY(json::to_i64(*v));
  if (const Json* v = required("updatedAt")) item.updated_at = TRY(json::to_i64(*v));
  if (const Json* v = required("tags")) item.tags = TRY(read_list<Tag>(*v, read_tag));
  if (const Json* v = fields.find("groups")) {
    item.groups = TRY(read_list<VocabularyGroupSummary>(*v, read_group_summary));
  }
  TRY(required.check());
  return item;
}

Result<VocabularyItem> read_vocabulary_item(std::string_view text) {
  return read_vocabulary_item(TRY(json::parse(text, kStoredText)));
}

}  // namespace pavendor::db
