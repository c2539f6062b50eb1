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

// The base forms that the suffix rules of English make of a lower-cased key, in the order they
// are tried, each with the parts of speech that take its suffix: studies gives study; running
// gives run (undoubled, since run doubles its n), hoped gives hope but not hop, boxes box but
// hopes no hop, seed no see (see makes saw and seen). Candidates under three characters and the
// key itself are left out.
std::vector<BaseFormCandidate> base_form_candidates(std::string_view key);

// What a word may be a form of where the suffix rules find nothing, in the order tried: for -est,
// the superlative of a longer adjective (completest, correctest); for -est and -eth, a verb of
// older English, which gives -est to thou and -eth to he and she (knowest, maketh, crieth); for
// -ish and -ness, the adjective it says somewhat of or being so (greyish, reddish, lameness). The
// lookup reads a word so only when it finds nothing else for it. Candidates under three characters
// are left out.
std::vector<BaseFormCandidate> rarer_form_candidates(std::string_view key);

// Whether `form` is an English word that looks like a form of `base` and is not (the built-in
// false bases: shutter and shut, evening and even).
bool is_false_base(std::string_view form, std::string_view base);

// Looks the entry's word up (lower-cased, apostrophes as the ASCII one). Its own rows come first;
// then the rows of the word it is a form of (its irregular base, else the first suffix-rule
// candidate that is not a false base), only those of a part of speech that takes the form. A word
// without either that ends in a possessive or a contracted verb (daughter's, children's) takes the
// rows of the word before it; a hyphenated one (long-term) those of its head word, or, for a
// number (twenty-five), the numbers' glosses joined. Rows found through another word make it the
// base form, whose transcription becomes `base_phonetic`; only the word's own rows give it a
// transcription (when it has none). Adds the Uzbek senses (which replace all earlier senses but
// the community ones; without English meanings to copy a level from, they take the level of the
// base form or word) and Uzbek glosses for the English meanings. Finding nothing, for whatever
// reason, leaves the entry as it was; it never fails. `dictionary` may be null.
void offline_lookup(DictionaryEntry& entry, LocalDictionary* dictionary);

}  // namespace pavendor::dictionary
