#include "db/vocabulary_record.hpp"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "db/record_json.hpp"
#include "json.hpp"

namespace pavendor::db {
namespace {

// Stored copies are small; this bounds what a damaged payload can cost.
constexpr std::size_t kMaxStoredBytes = 16 * 1024 * 1024;

constexpr json::ParseOptions kStoredText{.max_bytes = kMaxStoredBytes,
                                         .refuse_duplicate_keys = true};

constexpr std::array<std::string_view, 4> kStatusNames{"new", "learning", "difficult", "learned"};

Json optional_integer(const std::optional<std::int64_t>& value) {
  return value ? Json(*value) : Json(nullptr);
}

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

Json sense_json(const Sense& sense) {
  Json out = Json::object();
  out["partOfSpeech"] = optional_text(sense.part_of_speech);
  out["definition"] = sense.definition;
  out["translation"] = optional_text(sense.translation);
  out["example"] = optional_text(sense.example);
  out["synonyms"] = texts_json(sense.synonyms);
  out["antonyms"] = texts_json(sense.antonyms);
  out["cefr"] = optional_text(sense.cefr);
  return out;
}

Json senses_json(const std::vector<Sense>& senses) {
  Json out = Json::array();
  for (const auto& sense : senses) out.push_back(sense_json(sense));
  return out;
}

Json tag_json(const Tag& tag) {
  Json out = Json::object();
  out["id"] = tag.id;
  out["name"] = tag.name;
  out["color"] = tag.color;
  out["isSystem"] = tag.is_system;
  out["createdAt"] = tag.created_at;
  out["usageCount"] = tag.usage_count;
  return out;
}

Json vocabulary_item_json(const VocabularyItem& item) {
  Json out = Json::object();
  out["id"] = item.id;
  out["word"] = item.word;
  out["translation"] = optional_text(item.translation);
  out["definition"] = optional_text(item.definition);
  out["partOfSpeech"] = optional_text(item.part_of_speech);
  out["example"] = optional_text(item.example);
  out["pronunciation"] = optional_text(item.pronunciation);
  out["audioUrl"] = optional_text(item.audio_url);
  out["ukPronunciation"] = optional_text(item.uk_pronunciation);
  out["usPronunciation"] = optional_text(item.us_pronunciation);
  out["ukAudioUrl"] = optional_text(item.uk_audio_url);
  out["usAudioUrl"] = optional_text(item.us_audio_url);
  out["verbForms"] =
      item.verb_forms ? dictionary::serialize_verb_forms(*item.verb_forms) : Json(nullptr);
  out["senses"] = senses_json(item.senses);
  out["contextSentence"] = optional_text(item.context_sentence);
  out["personalNote"] = optional_text(item.personal_note);
  out["sourceNoteId"] = optional_text(item.source_note_id);
  out["sourceNoteTitle"] = optional_text(item.source_note_title);
  out["status"] = status_text(item.status);
  out["isFavorite"] = item.is_favorite;
  out["reviewEase"] = std::isfinite(item.review_ease) ? Json(item.review_ease) : Json(nullptr);
  out["reviewIntervalDays"] = item.review_interval_days;
  out["reviewRepetitions"] = item.review_repetitions;
  out["dueAt"] = optional_integer(item.due_at);
  out["lastReviewedAt"] = optional_integer(item.last_reviewed_at);
  out["recognitionEvidence"] = item.recognition_evidence;
  out["recallEvidence"] = item.recall_evidence;
  out["productionEvidence"] = item.production_evidence;
  out["reviewLapses"] = item.review_lapses;
  out["createdAt"] = item.created_at;
  out["updatedAt"] = item.updated_at;
  Json tags = Json::array();
  for (const auto& tag : item.tags) tags.push_back(tag_json(tag));
  out["tags"] = std::move(tags);
  Json groups = Json::array();
  for (const auto& group : item.groups) {
    groups.push_back(Json{{"id", group.id}, {"name", group.name}});
  }
  out["groups"] = std::move(groups);
  return out;
}

void write_vocabulary_item(const VocabularyItem& item, std::string& out) {
  json::write_compact(vocabulary_item_json(item), out);
}

void serialize_sense(const Sense& sense, std::string& out) {
  json::write_compact(sense_json(sense), out);
}

void serialize_senses(const std::vector<Sense>& senses, std::string& out) {
  json::write_compact(senses_json(senses), out);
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
  return deserialize_senses(TRY(json::parse(text, kStoredText)));
}

Result<Tag> read_tag(const Json& value) {
  const auto fields = TRY(json::Fields::of(value, "struct Tag"));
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
  const auto fields = TRY(json::Fields::of(value, "struct VocabularyItem"));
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
