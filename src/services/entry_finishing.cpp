#include "services/entry_finishing.hpp"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "services/cefr_words.hpp"
#include "services/offline_dictionary.hpp"
#include "text.hpp"

namespace pavendor::dictionary {
namespace {

// Matched against a recording's lower-cased address; the American list is tried first.
constexpr std::array<std::string_view, 7> kUsAudioMarkers{"-us.", "_us_",  "/us/",    "_us.",
                                                          "-us_", "en-us", "american"};
constexpr std::array<std::string_view, 9> kUkAudioMarkers{"-uk.",  "_uk_", "/uk/", "_uk.",   "-uk_",
                                                          "en-gb", "-gb.", "_gb_", "british"};

// Vowels that only one accent writes: GOAT as əʊ or oʊ, LOT as ɒ, the r-coloured vowels, the
// British centring diphthongs and long ɑː. American ɑ is inside British ɑː, so /fɑːst/ holds both.
constexpr std::array<std::string_view, 7> kUkIpaMarkers{"\u0259\u028A", "\u0252",  "\u025C\u02D0",
                                                        "\u026A\u0259", "e\u0259", "\u028A\u0259",
                                                        "\u0251\u02D0"};
constexpr std::array<std::string_view, 4> kUsIpaMarkers{"o\u028A", "\u025A", "\u025D", "\u0251"};

constexpr std::array<std::string_view, 6> kLevelNames{"A1", "A2", "B1", "B2", "C1", "C2"};
constexpr std::size_t kB1 = 2;

// Endings of longer, more abstract words: one level up.
constexpr std::array<std::string_view, 15> kBumpSuffixes{"tion", "sion",  "ity",  "ous",  "ive",
                                                         "ate",  "ify",   "ism",  "ist",  "ical",
                                                         "ic",   "ology", "ment", "ance", "ence"};
// Inflections and common derivations of simpler words: at most B1.
constexpr std::array<std::string_view, 8> kCapSuffixes{"ing", "ed",   "er",  "est",
                                                       "ly",  "ness", "ful", "less"};

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& markers) {
  return std::any_of(markers.begin(), markers.end(),
                     [&](std::string_view marker) { return text.find(marker) != text.npos; });
}

template <std::size_t N>
const std::string_view* first_ending(std::string_view word,
                                     const std::array<std::string_view, N>& suffixes) {
  const auto it = std::find_if(suffixes.begin(), suffixes.end(),
                               [&](std::string_view suffix) { return word.ends_with(suffix); });
  return it == suffixes.end() ? nullptr : &*it;
}

struct VerbMaps {
  std::unordered_map<std::string_view, const IrregularVerb*> by_base;
  std::unordered_map<std::string_view, const IrregularVerb*> by_form;
};

// Built on first use; magic statics make concurrent first calls build it once.
const VerbMaps& verb_maps() {
  static const VerbMaps maps = [] {
    VerbMaps built;
    for (const auto& verb : irregular_verbs()) {
      built.by_base.emplace(verb.base, &verb);
      // The participle first, and the first row to claim a form keeps it.
      built.by_form.emplace(verb.past_participle, &verb);
      built.by_form.emplace(verb.past, &verb);
    }
    return built;
  }();
  return maps;
}

const std::unordered_map<std::string_view, std::size_t>& cefr_levels() {
  static const auto levels = [] {
    std::unordered_map<std::string_view, std::size_t> built;
    const auto& lists = cefr_word_lists();
    for (std::size_t level = 0; level < lists.size(); ++level) {
      for (const auto word : lists[level]) built.emplace(word, level);
    }
    return built;
  }();
  return levels;
}

PhoneticRegion region_of(const Phonetic& phonetic) {
  if (phonetic.audio) {
    const std::string address = ascii_lower(*phonetic.audio);
    if (contains_any(address, kUsAudioMarkers)) return PhoneticRegion::Us;
    if (contains_any(address, kUkAudioMarkers)) return PhoneticRegion::Uk;
  }
  if (!phonetic.text) return PhoneticRegion::Unspecified;
  return region_from_ipa(*phonetic.text).value_or(PhoneticRegion::Unspecified);
}

VerbForms forms_of(const IrregularVerb& verb) {
  return {std::string(verb.base), std::string(verb.past), std::string(verb.past_participle)};
}

// The level index of an unlisted word from its length and ending; none under three letters.
std::optional<std::size_t> estimated_level(std::string_view word) {
  if (word.size() < 3) return std::nullopt;
  std::size_t level = word.size() <= 4 ? 0 : word.size() <= 6 ? 1 : word.size() <= 9 ? 2 : 3;
  if (first_ending(word, kBumpSuffixes)) ++level;
  if (first_ending(word, kCapSuffixes)) level = std::min(level, kB1);
  return level;
}

}  // namespace

DictionaryEntry finish_entry(DictionaryEntry entry, LocalDictionary* dictionary) {
  for (auto& phonetic : entry.phonetics) phonetic.region = region_of(phonetic);
  fill_verb_forms(entry);
  estimate_cefr(entry);
  offline_lookup(entry, dictionary);
  return entry;
}

std::optional<PhoneticRegion> region_from_ipa(std::string_view ipa) {
  const bool uk = contains_any(ipa, kUkIpaMarkers);
  const bool us = contains_any(ipa, kUsIpaMarkers);
  if (uk == us) return std::nullopt;
  return uk ? PhoneticRegion::Uk : PhoneticRegion::Us;
}

void fill_verb_forms(DictionaryEntry& entry) {
  // ASCII lower-casing: the table is ASCII, and no other letter may turn into one of its words.
  const std::string key = ascii_lower(trim_whitespace(entry.word));
  if (key.empty()) return;
  const auto& maps = verb_maps();
  if (const auto base = maps.by_base.find(key); base != maps.by_base.end()) {
    entry.verb_forms = forms_of(*base->second);
    return;
  }
  if (const auto form = maps.by_form.find(key); form != maps.by_form.end()) {
    entry.base_form = std::string(form->second->base);
    entry.verb_forms = forms_of(*form->second);
  }
}

std::optional<CefrLevel> cefr_level_of(std::string_view word) {
  const std::string source = ascii_lower(trim_whitespace(word));
  if (source.empty() ||
      !std::all_of(source.begin(), source.end(), [](char c) { return c >= 'a' && c <= 'z'; })) {
    return std::nullopt;
  }
  const auto& levels = cefr_levels();
  if (const auto listed = levels.find(source); listed != levels.end()) {
    return CefrLevel{std::string(kLevelNames[listed->second]), false};
  }
  const auto estimate = estimated_level(source);
  if (!estimate) return std::nullopt;
  return CefrLevel{std::string(kLevelNames[*estimate]), true};
}

void estimate_cefr(DictionaryEntry& entry) {
  const auto level = cefr_level_of(entry.base_form ? *entry.base_form : entry.word);
  if (!level) return;
  for (auto& meaning : entry.meanings) {
    meaning.cefr = level->name;
    meaning.cefr_estimated = level->estimated;
  }
}

}  // namespace pavendor::dictionary
