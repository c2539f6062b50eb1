#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary_entry.hpp"
#include "error.hpp"

// The two online dictionaries that answer the English side of a lookup: the Free Dictionary API
// and Wiktionary's REST definition service. Each fetch sends one GET and turns the answer into an
// entry with meanings, transcriptions, sources and licence; Uzbek senses and finishing are added
// later by the lookup. Fetches keep no state, take no lock and block for at most one time-out.
namespace pavendor::dictionary {

inline constexpr std::string_view kDictionaryTarget = "pavendor_lib::services::dictionary";

inline constexpr std::string_view kFreeDictionaryPath = "/api/v2/entries/en/";
inline constexpr std::string_view kWiktionaryPath = "/api/rest_v1/page/definition/";
inline constexpr std::string_view kWiktionaryPagePath = "/wiki/";
// Begins the Free Dictionary API's log lines.
inline constexpr std::string_view kFreeDictionaryDomain = "dictionaryapi.dev";
inline constexpr std::string_view kWiktionaryLicense = "CC BY-SA 4.0";

inline constexpr std::size_t kMaxMeanings = 6;
inline constexpr std::size_t kMaxDefinitionsPerMeaning = 8;
inline constexpr std::size_t kMaxTextList = 12;

// "Free Dictionary API", "Wiktionary"; labels status errors and the lookup's warnings. The
// offline dictionary has no online name and gives "offline dictionary".
std::string_view dictionary_provider_name(DictionaryProvider provider);

// The member's string trimmed; none when missing, not a string or blank.
std::optional<std::string> optional_trimmed_text(const Json& object, std::string_view key);
// At most 12 trimmed, non-blank strings of an array, each once regardless of ASCII letter case;
// anything but an array gives none.
std::vector<std::string> collect_text_list(const Json& value);
// A string holding HTML as plain text on one line (runs of white space as one blank); none when
// the value is no string or nothing is left.
std::optional<std::string> plain_text_of_html(const Json& value);
// The word as one URL path segment: UTF-8 bytes other than ASCII letters, digits and - . _ ~
// become %XX with upper-case hexadecimal digits.
std::string encode_path_segment(std::string_view word);

// One definition object; none without a usable `definition`.
std::optional<Definition> parse_free_dictionary_definition(const Json& object);
std::optional<Definition> parse_wiktionary_definition(const Json& object);

// The entry when a meaning has a definition or it has an Uzbek sense; NoResult with the word
// otherwise.
Result<DictionaryEntry> ensure_usable_entry(DictionaryEntry entry, std::string_view word);

// The readers of a 2xx answer's body, for the cleaned word that was asked for.
Result<DictionaryEntry> read_free_dictionary_answer(std::string_view body, std::string_view word);
Result<DictionaryEntry> read_wiktionary_answer(std::string_view body, std::string_view word);

// GET of the word's page at the service; 404 is NoResult with the word, other failures as the
// HTTP client and `map_status` give them.
Result<DictionaryEntry> fetch_free_dictionary(std::string_view word, std::int64_t timeout_ms);
Result<DictionaryEntry> fetch_wiktionary(std::string_view word, std::int64_t timeout_ms);

}  // namespace pavendor::dictionary
