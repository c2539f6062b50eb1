#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "error.hpp"
#include "dictionary_entry.hpp"

// Dictionary entries and senses that the dictionary tests build and read.
namespace pavendor::testing {

// An entry with nothing but its word.
inline dictionary::DictionaryEntry entry_of(std::string word) {
  dictionary::DictionaryEntry entry;
  entry.word = std::move(word);
  return entry;
}

inline dictionary::UzbekSense sense_of(std::string part_of_speech, std::string translation,
                                       std::optional<std::string> cefr = std::nullopt,
                                       bool cefr_estimated = false) {
  dictionary::UzbekSense sense;
  sense.part_of_speech = std::move(part_of_speech);
  sense.translation = std::move(translation);
  sense.cefr = std::move(cefr);
  sense.cefr_estimated = cefr_estimated;
  return sense;
}

// The Uzbek glosses of an entry, in order.
inline std::vector<std::string> glosses_of(const dictionary::DictionaryEntry& entry) {
  std::vector<std::string> out;
  for (const auto& sense : entry.uzbek_senses) out.push_back(sense.translation);
  return out;
}

// The Uzbek glosses of an entry as a command answers it, in order.
inline std::vector<std::string> glosses(const Json& entry) {
  std::vector<std::string> out;
  for (const auto& sense : entry.at("uzbekSenses")) out.push_back(sense.at("translation"));
  return out;
}

}  // namespace pavendor::testing
