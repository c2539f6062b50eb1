#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/learned_senses.hpp"
#include "dictionary_entry.hpp"
#include "error.hpp"

namespace pavendor {
struct AppState;
}

// The Uzbek meanings a lookup learns once an online dictionary has answered in English: glosses
// from the unofficial Google translate endpoint, stored as learned senses for later lookups, and
// the senses other learners shared through the maker's community word service, added to the
// entry. Neither step fails a lookup: any failure only means that nothing is added.
namespace pavendor::dictionary {

inline constexpr std::string_view kCommunityTarget = "pavendor_lib::services::community";
inline constexpr std::string_view kCommunityLabel = "Kepra community";
inline constexpr std::string_view kCommunityEnrichPath = "/vocab/enrich";

// The translate endpoint is asked only for an entry with at most this many Uzbek senses, the
// community service only for one with at most 11.
inline constexpr std::size_t kMaxSensesBeforeTranslate = 2;
inline constexpr std::size_t kMaxSensesBeforeCommunity = 11;
// Words translated one by one when the endpoint gives no dictionary block.
inline constexpr std::size_t kMaxTranslateCandidates = 4;

// One group of the endpoint's dictionary block: a part of speech as the endpoint writes it
// (possibly empty) and its non-blank glosses, trimmed.
struct GoogleSenseGroup {
  std::string part_of_speech;
  std::vector<std::string> glosses;

  bool operator==(const GoogleSenseGroup&) const = default;
};

// The groups of the answer's dictionary block (its second element); none for any other shape.
std::vector<GoogleSenseGroup> read_google_sense_groups(const Json& answer);

// Each gloss of each group in order, with the group's part of speech by its full name.
std::vector<db::LearnedPair> flatten_google_senses(const std::vector<GoogleSenseGroup>& groups);

// For an entry with at most two Uzbek senses: asks the endpoint for the word's dictionary block,
// else translates the word and up to three of its synonyms one by one, and stores the glosses as
// learned senses of the word. The entry is not changed; they reach it through the merge of
// learned senses.
void uzbek_senses_from_translate_endpoint(AppState& state, std::string_view word,
                                          const DictionaryEntry& entry, std::int64_t timeout_ms);

// For a signed-in learner who shares vocabulary, and an entry with at most 11 Uzbek senses: asks
// the community service for the word and appends the senses whose gloss the entry lacks, up to
// 12 in all. A 401 or 403 leaves the stored token in place.
void community_senses(AppState& state, std::string_view word, DictionaryEntry& entry,
                      std::int64_t timeout_ms);

// The senses of the community answer's array for one word; elements without a gloss are skipped.
std::vector<UzbekSense> parse_community_senses(const Json& senses);

// The sense array of a community answer for the word: the member named like the word (trimmed,
// lower-cased), else the only member; an empty list when neither is an array.
Result<std::vector<UzbekSense>> read_community_answer(std::string_view body, std::string_view word);

}  // namespace pavendor::dictionary
