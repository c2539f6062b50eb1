#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"

// The dictionary's records and their JSON forms. Every dictionary source fills the same
// `DictionaryEntry`; its one JSON form is both the lookup answer's `entry` and the payload of a
// cached row. The vocabulary store keeps a saved word's verb forms in the same form. It sits below
// both the stores that keep it and the services that fill it; the finishing and merging rules stay
// with the services.
namespace pavendor::dictionary {

// Which accent a transcription or recording is.
enum class PhoneticRegion : std::uint8_t { Uk, Us, Unspecified };

enum class DictionaryProvider : std::uint8_t { FreeDictionary, Wiktionary, Offline };

// "uk", "us", "unspecified".
std::string_view phonetic_region_key(PhoneticRegion region);
std::optional<PhoneticRegion> parse_phonetic_region(std::string_view key);

// "freeDictionary", "wiktionary", "offline": the setting's values, a lookup result's
// `provider` and the cache's `provider` column.
std::string_view dictionary_provider_key(DictionaryProvider provider);
std::optional<DictionaryProvider> parse_dictionary_provider(std::string_view key);

// The three forms of an irregular verb.
struct VerbForms {
  std::string base;
  std::string past;
  std::string past_participle;

  bool operator==(const VerbForms&) const = default;
};

struct Phonetic {
  std::optional<std::string> text;
  std::optional<std::string> audio;
  PhoneticRegion region = PhoneticRegion::Unspecified;

  bool operator==(const Phonetic&) const = default;
};

struct Definition {
  std::string definition;
  std::optional<std::string> example;
  std::vector<std::string> synonyms;
  std::vector<std::string> antonyms;

  bool operator==(const Definition&) const = default;
};

// English senses of one part of speech.
struct Meaning {
  std::string part_of_speech;
  std::vector<Definition> definitions;
  std::vector<std::string> synonyms;
  std::vector<std::string> antonyms;
  std::optional<std::string> cefr;
  bool cefr_estimated = false;
  // Uzbek glosses for this part of speech, joined with ", ".
  std::optional<std::string> translation;

  bool operator==(const Meaning&) const = default;
};

struct UzbekSense {
  // Full English name ("noun"), or empty when unknown.
  std::string part_of_speech;
  std::string translation;
  std::optional<std::string> cefr;
  bool cefr_estimated = false;
  std::optional<std::string> countable;
  std::vector<std::string> examples;
  bool community = false;
  std::optional<std::int64_t> contributors;

  bool operator==(const UzbekSense&) const = default;
};

struct DictionaryEntry {
  std::string word;
  std::optional<std::string> phonetic;
  std::vector<Phonetic> phonetics;
  std::vector<Meaning> meanings;
  std::vector<UzbekSense> uzbek_senses;
  std::optional<VerbForms> verb_forms;
  std::optional<std::string> base_form;
  // The base form's transcription, when the senses come from the base form (went: /ɡəʊ/); never
  // the word's own. Written only when present.
  std::optional<std::string> base_phonetic;
  std::vector<std::string> source_urls;
  std::optional<std::string> license;
  std::optional<std::string> attribution;

  bool operator==(const DictionaryEntry&) const = default;
};

// {"base":…,"past":…,"pastParticiple":…}, always in this order.
Json serialize_verb_forms(const VerbForms& forms);

// All three keys required as strings; other keys skipped; a repeated key refused.
Result<VerbForms> deserialize_verb_forms(const Json& value);
// The whole text must be that one object, with only white space after it.
Result<VerbForms> deserialize_verb_forms(std::string_view text);

// Every field of every record, in declaration order; absent values as null, empty lists as [],
// but for `basePhonetic`, which is written only when present.
Json entry_to_json(const DictionaryEntry& entry);

// The compact JSON text of `entry_to_json`. Ill-formed UTF-8 in a text is written as U+FFFD.
std::string serialize_entry(const DictionaryEntry& entry);

// Keys in any order, unknown keys skipped. Refused: a repeated key, a missing required key
// (`word`, a meaning's `partOfSpeech`, a definition's `definition`, a sense's `partOfSpeech`
// and `translation`), null in place of a list or a flag, a region other than the three names,
// and anything but white space after the object. Errors name the field; nothing is logged.
Result<DictionaryEntry> deserialize_entry(std::string_view text);

}  // namespace pavendor::dictionary
