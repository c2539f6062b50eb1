#include "dictionary_entry.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "json.hpp"

namespace pavendor::dictionary {
namespace {

// Stored payloads are small; this bounds what a damaged row can cost.
constexpr std::size_t kMaxStoredBytes = 4 * 1024 * 1024;

constexpr std::array<std::string_view, 3> kRegionKeys{"uk", "us", "unspecified"};
constexpr std::array<std::string_view, 3> kProviderKeys{"freeDictionary", "wiktionary", "offline"};

Json optional_text(const std::optional<std::string>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json text_list(const std::vector<std::string>& values) {
  Json out = Json::array();
  for (const auto& value : values) out.push_back(value);
  return out;
}

Json phonetic_to_json(const Phonetic& phonetic) {
  Json out = Json::object();
  out["text"] = optional_text(phonetic.text);
  out["audio"] = optional_text(phonetic.audio);
  out["region"] = phonetic_region_key(phonetic.region);
  return out;
}

Json definition_to_json(const Definition& definition) {
  Json out = Json::object();
  out["definition"] = definition.definition;
  out["example"] = optional_text(definition.example);
  out["synonyms"] = text_list(definition.synonyms);
  out["antonyms"] = text_list(definition.antonyms);
  return out;
}

Json meaning_to_json(const Meaning& meaning) {
  Json definitions = Json::array();
  for (const auto& definition : meaning.definitions) {
    definitions.push_back(definition_to_json(definition));
  }
  Json out = Json::object();
  out["partOfSpeech"] = meaning.part_of_speech;
  out["definitions"] = std::move(definitions);
  out["synonyms"] = text_list(meaning.synonyms);
  out["antonyms"] = text_list(meaning.antonyms);
  out["cefr"] = optional_text(meaning.cefr);
  out["cefrEstimated"] = meaning.cefr_estimated;
  out["translation"] = optional_text(meaning.translation);
  return out;
}

Json sense_to_json(const UzbekSense& sense) {
  Json out = Json::object();
  out["partOfSpeech"] = sense.part_of_speech;
  out["translation"] = sense.translation;
  out["cefr"] = optional_text(sense.cefr);
  out["cefrEstimated"] = sense.cefr_estimated;
  out["countable"] = optional_text(sense.countable);
  out["examples"] = text_list(sense.examples);
  out["community"] = sense.community;
  out["contributors"] = sense.contributors ? Json(*sense.contributors) : Json(nullptr);
  return out;
}

// Type errors of a member gain its key; missing and repeated keys already name it.
template <class T>
Result<T> named(std::string_view key, Result<T> result) {
  if (!result.ok() && !result.error().message.starts_with("missing field")) {
    result.error().message += fmt::format(" for `{}`", key);
  }
  return result;
}

// A list of records: missing reads as empty, anything but an array (null included) is refused.
template <class T, class Read>
Result<std::vector<T>> records_or_empty(const json::Fields& fields, std::string_view key,
                                        Read read) {
  std::vector<T> out;
  const Json* value = fields.find(key);
  if (!value) return out;
  if (!value->is_array()) {
    return json::reading_error(
        fmt::format("{} for `{}`", json::invalid_type(*value, "a sequence"), key));
  }
  out.reserve(value->size());
  for (const auto& item : *value) out.push_back(TRY(read(item)));
  return out;
}

Result<PhoneticRegion> read_region(const json::Fields& fields) {
  const Json* value = fields.find("region");
  if (!value) return PhoneticRegion::Unspecified;
  if (value->is_string()) {
    const auto& key = value->get_ref<const std::string&>();
    if (const auto region = parse_phonetic_region(key)) return *region;
    return json::reading_error(
        json::unknown_variant(key, "one of `uk`, `us`, `unspecified` for `region`"));
  }
  return json::reading_error(
      fmt::format("{} for `region`", json::invalid_type(*value, "variant identifier")));
}

Result<Phonetic> read_phonetic(const Json& value) {
  const auto fields = TRY(json::Fields::of(value, "struct Phonetic"));
  Phonetic phonetic;
  phonetic.text = TRY(named("text", fields.opt_text("text")));
  phonetic.audio = TRY(named("audio", fields.opt_text("audio")));
  phonetic.region = TRY(read_region(fields));
  return phonetic;
}

Result<Definition> read_definition(const Json& value) {
  const auto fields = TRY(json::Fields::of(value, "struct Definition"));
  Definition definition;
  definition.definition = TRY(named("definition", fields.text("definition")));
  definition.example = TRY(named("example", fields.opt_text("example")));
  definition.synonyms = TRY(named("synonyms", fields.texts_or_empty("synonyms")));
  definition.antonyms = TRY(named("antonyms", fields.texts_or_empty("antonyms")));
  return definition;
}

Result<Meaning> read_meaning(const Json& value) {
  const auto fields = TRY(json::Fields::of(value, "struct Meaning"));
  Meaning meaning;
  meaning.part_of_speech = TRY(named("partOfSpeech", fields.text("partOfSpeech")));
  meaning.definitions = TRY(records_or_empty<Definition>(fields, "definitions", read_definition));
  meaning.synonyms = TRY(named("synonyms", fields.texts_or_empty("synonyms")));
  meaning.antonyms = TRY(named("antonyms", fields.texts_or_empty("antonyms")));
  meaning.cefr = TRY(named("cefr", fields.opt_text("cefr")));
  meaning.cefr_estimated = TRY(named("cefrEstimated", fields.boolean_or("cefrEstimated", false)));
  meaning.translation = TRY(named("translation", fields.opt_text("translation")));
  return meaning;
}

Result<UzbekSense> read_sense(const Json& value) {
  const auto fields = TRY(json::Fields::of(value, "struct UzbekSense"));
  UzbekSense sense;
  sense.part_of_speech = TRY(named("partOfSpeech", fields.text("partOfSpeech")));
  sense.translation = TRY(named("translation", fields.text("translation")));
  sense.cefr = TRY(named("cefr", fields.opt_text("cefr")));
  sense.cefr_estimated = TRY(named("cefrEstimated", fields.boolean_or("cefrEstimated", false)));
  sense.countable = TRY(named("countable", fields.opt_text("countable")));
  sense.examples = TRY(named("examples", fields.texts_or_empty("examples")));
  sense.community = TRY(named("community", fields.boolean_or("community", false)));
  sense.contributors = TRY(named("contributors", fields.opt_integer("contributors")));
  return sense;
}

Result<std::optional<VerbForms>> read_optional_verb_forms(const json::Fields& fields) {
  const Json* value = fields.find("verbForms");
  if (!value || value->is_null()) return std::optional<VerbForms>();
  return std::optional<VerbForms>(TRY(deserialize_verb_forms(*value)));
}

}  // namespace

std::string_view phonetic_region_key(PhoneticRegion region) {
  return kRegionKeys[static_cast<std::size_t>(region)];
}

std::optional<PhoneticRegion> parse_phonetic_region(std::string_view key) {
  for (std::size_t i = 0; i < kRegionKeys.size(); ++i) {
    if (kRegionKeys[i] == key) return static_cast<PhoneticRegion>(i);
  }
  return std::nullopt;
}

std::string_view dictionary_provider_key(DictionaryProvider provider) {
  return kProviderKeys[static_cast<std::size_t>(provider)];
}

std::optional<DictionaryProvider> parse_dictionary_provider(std::string_view key) {
  for (std::size_t i = 0; i < kProviderKeys.size(); ++i) {
    if (kProviderKeys[i] == key) return static_cast<DictionaryProvider>(i);
  }
  return std::nullopt;
}

Json serialize_verb_forms(const VerbForms& forms) {
  Json out = Json::object();
  out["base"] = forms.base;
  out["past"] = forms.past;
  out["pastParticiple"] = forms.past_participle;
  return out;
}

Result<VerbForms> deserialize_verb_forms(const Json& value) {
  const auto fields = TRY(json::Fields::of(value, "struct VerbForms"));
  VerbForms forms;
  forms.base = TRY(fields.text("base"));
  forms.past = TRY(fields.text("past"));
  forms.past_participle = TRY(fields.text("pastParticiple"));
  return forms;
}

Result<VerbForms> deserialize_verb_forms(std::string_view text) {
  const Json value =
      TRY(json::parse(text, {.max_bytes = kMaxStoredBytes, .refuse_duplicate_keys = true}));
  return deserialize_verb_forms(value);
}

Json entry_to_json(const DictionaryEntry& entry) {
  Json phonetics = Json::array();
  for (const auto& phonetic : entry.phonetics) phonetics.push_back(phonetic_to_json(phonetic));
  Json meanings = Json::array();
  for (const auto& meaning : entry.meanings) meanings.push_back(meaning_to_json(meaning));
  Json senses = Json::array();
  for (const auto& sense : entry.uzbek_senses) senses.push_back(sense_to_json(sense));

  Json out = Json::object();
  out["word"] = entry.word;
  out["phonetic"] = optional_text(entry.phonetic);
  out["phonetics"] = std::move(phonetics);
  out["meanings"] = std::move(meanings);
  out["uzbekSenses"] = std::move(senses);
  out["verbForms"] = entry.verb_forms ? serialize_verb_forms(*entry.verb_forms) : Json(nullptr);
  out["baseForm"] = optional_text(entry.base_form);
  if (entry.base_phonetic) out["basePhonetic"] = *entry.base_phonetic;
  out["sourceUrls"] = text_list(entry.source_urls);
  out["license"] = optional_text(entry.license);
  out["attribution"] = optional_text(entry.attribution);
  return out;
}

std::string serialize_entry(const DictionaryEntry& entry) {
  std::string out;
  out.reserve(128);
  json::write_compact(entry_to_json(entry), out);
  return out;
}

namespace {

Result<DictionaryEntry> read_entry(const Json& value) {
  const auto fields = TRY(json::Fields::of(value, "struct DictionaryEntry"));
  DictionaryEntry entry;
  entry.word = TRY(named("word", fields.text("word")));
  entry.phonetic = TRY(named("phonetic", fields.opt_text("phonetic")));
  entry.phonetics = TRY(records_or_empty<Phonetic>(fields, "phonetics", read_phonetic));
  entry.meanings = TRY(records_or_empty<Meaning>(fields, "meanings", read_meaning));
  entry.uzbek_senses = TRY(records_or_empty<UzbekSense>(fields, "uzbekSenses", read_sense));
  entry.verb_forms = TRY(read_optional_verb_forms(fields));
  entry.base_form = TRY(named("baseForm", fields.opt_text("baseForm")));
  entry.base_phonetic = TRY(named("basePhonetic", fields.opt_text("basePhonetic")));
  entry.source_urls = TRY(named("sourceUrls", fields.texts_or_empty("sourceUrls")));
  entry.license = TRY(named("license", fields.opt_text("license")));
  entry.attribution = TRY(named("attribution", fields.opt_text("attribution")));
  return entry;
}

}  // namespace

Result<DictionaryEntry> deserialize_entry(std::string_view text) {
  const Json value =
      TRY(json::parse(text, {.max_bytes = kMaxStoredBytes, .refuse_duplicate_keys = true}));
  return read_entry(value);
}

}  // namespace pavendor::dictionary
