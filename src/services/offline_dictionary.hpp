#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary_entry.hpp"
#include "error.hpp"
#include "services/irregular_forms.hpp"

namespace pavendor {
struct LocalDictionary;
}

// Reading the shipped English-Uzbek dictionary (`resources/dictionary_uz.db`, opened read-only
// at set-up) and adding what it knows of a word to an entry.
namespace pavendor::dictionary {

inline constexpr std::size_t kMaxOfflineRows = 24;
// Keys longer than this (in characters) are never queried.
inline constexpr std::int64_t kMaxOfflineKeyChars = 80;
// At most this many examples go to one Uzbek sense.
inline constexpr std::size_t kMaxSenseExamples = 5;

// One row of the `dictionary` table as read: NULL texts read as empty, a blank `transcript` or
// `countable` as none. Kept values are not trimmed.
struct OfflineDictionaryRow {
  std::string english;
  std::string type;
  std::optional<std::string> transcript;
  std::string uzbek;
  std::optional<std::string> countable;

  bool operator==(const OfflineDictionaryRow&) const = default;
};

// The rows whose headword lower-cased equals `key` (callers pass it lower-cased), in the order
// of their numeric ids, at most 24 before filtering. Rows whose gloss is blank or a transcription
// between slashes are dropped. Takes the dictionary's own lock for the one query; a poisoned
// lock gives no rows. A failing query is a database error.
Result<std::vector<OfflineDictionaryRow>> query_offline_dictionary(LocalDictionary& dictionary,
                                                                   std::string_view key);

// The full name of a part of speech as the dictionary or a provider writes it: trimmed and
// lower-cased, short forms ("adj", "pl noun", ...) spelled out; other texts stay as they are.
std::string part_of_speech_name(std::string_view text);

// Whether a row's `type` (names separated by commas) names the meaning's part of speech; a
// meaning without one matches every row.
bool part_of_speech_matches(std::string_view row_type, std::string_view meaning_part_of_speech);

// Whether a row's `type` (names separated by commas, short forms allowed) names one of the
// parts of speech, given as full names separated by commas. A row without a type fits none.
bool row_fits(std::string_view row_type, std::string_view parts_of_speech);

// The base words the irregular forms table gives for a lower-cased key (is gives be, children
// child, better good and well), in the order they are tried.
std::span<const IrregularForm> irregular_bases(std::string_view key);

struct BaseFormCandidate {
  std::string base;
  // What a row of `base` must be to count: the parts of speech that take the suffix.
  std::string_view parts_of_speech;

  bool operator==(const BaseFormCandidate&) const = default;
};

// The base forms that suffix rules make of a lower-cased key, in the order they are tried:
// studies gives study, studi, studie; running gives runn, runne, run. Candidates under three
// characters and the key itself are left out.
std::vector<BaseFormCandidate> base_form_candidates(std::string_view key);

// Looks the entry's base form (else its word) up. When that is no headword, its irregular bases
// are tried, then the suffix-rule candidates, each giving only its rows of a fitting part of
// speech. Adds what the rows give: a base form, a transcription when the entry has none, the
// Uzbek senses (which replace all earlier senses but the community ones; without English
// meanings to copy a level from, they take the level of the base form or word) and Uzbek glosses
// for the English meanings. Finding nothing, for whatever reason, leaves the entry as it was; it
// never fails. `dictionary` may be null.
void offline_lookup(DictionaryEntry& entry, LocalDictionary* dictionary);

}  // namespace pavendor::dictionary
