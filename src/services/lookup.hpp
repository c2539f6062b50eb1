#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/dictionary_cache.hpp"
#include "dictionary_entry.hpp"
#include "error.hpp"
#include "state.hpp"

namespace pavendor {
class EventHub;
}  // namespace pavendor

// The word lookup behind `dictionary_lookup`: the check of the selection, the answer cache, the
// offline dictionary, the two online dictionaries with their fall-backs, and the refresh that
// asks the online dictionaries again after a stale or offline answer. Everything here blocks
// (run it on the blocking pool) and takes the database lock only around its own statements,
// never across a request.
namespace pavendor::dictionary {

inline constexpr std::string_view kLookupCommandTarget = "pavendor_lib::commands::dictionary";
inline constexpr std::string_view kDictionaryEnrichedEvent = "dictionary-enriched";
inline constexpr std::string_view kOfflineAttribution = "Pavendor offline dictionary";
// Characters (Unicode scalar values) of a cleaned selection.
inline constexpr std::int64_t kMaxLookupChars = 80;

struct LookupResult {
  DictionaryEntry entry;
  DictionaryProvider provider = DictionaryProvider::FreeDictionary;
  bool from_cache = false;
  bool stale = false;
  std::int64_t fetched_at = 0;

  bool operator==(const LookupResult&) const = default;
};

// {"entry", "provider", "fromCache", "stale", "fetchedAt"}.
Json lookup_result_to_json(const LookupResult& result);

// The word as every later step uses it (trimmed of non-letters and non-digits at both ends,
// lower-cased), or the Validation error that names what is wrong with the selection.
Result<std::string> check_lookup_selection(std::string_view word);

// The `dictionary_provider` setting: "wiktionary" gives Wiktionary, anything else the Free
// Dictionary API.
DictionaryProvider preferred_dictionary_provider(std::string_view setting);

// The command's body: a fresh cached row or the offline dictionary answer without the network,
// else the online dictionaries. A stale row is answered as it is; the caller refreshes it.
Result<LookupResult> resolve_lookup(AppState& state, std::string_view word, bool force_refresh);

// Asks the preferred dictionary, then the other (not after a NoResult of the preferred one or an
// unreachable network); on an answer finishes and enriches the entry and records, merges and
// caches it under the answering provider, in one hold of the lock. Without an answer falls back
// to `cached`, the other provider's row, then the offline dictionary. Everything it reads and
// writes after the requests is in `database`, the database the lookup began on: when a sign-in
// or sign-out has switched another one in meanwhile, the answer is given but nothing is kept.
Result<LookupResult> lookup_word(AppState& state, std::string_view word,
                                 std::optional<db::CachedEntry> cached,
                                 DictionaryProvider preferred, std::int64_t timeout_ms,
                                 LocalDictionary* offline, const DatabaseFile& database);

// What the offline dictionary knows of the cleaned word, recorded in the history of `database`
// while it is open; none without a dictionary or when it knows nothing. Never cached.
std::optional<LookupResult> answer_from_offline_dictionary(AppState& state, std::string_view word,
                                                           LocalDictionary* offline,
                                                           const DatabaseFile& database);

// A stale answer after the providers failed: `cached` when given, else the other online
// provider's row in `database` while it is open. Not recorded in the history.
std::optional<LookupResult> stale_entry_fallback(AppState& state, std::string_view word,
                                                 DictionaryProvider preferred,
                                                 const std::optional<db::CachedEntry>& cached,
                                                 LocalDictionary* offline,
                                                 const DatabaseFile& database);

// Looks the word (as the command received it) up online again and emits `dictionary-enriched`
// with it when the preferred provider answered, whose row a view that looks the word up again
// reads. Reports nothing else: no other outcome gives that view anything new. `database` is the
// database of the lookup that asked for the refresh: once another is open, the refresh keeps
// nothing and says nothing.
void refresh_entry_in_background(AppState& state, EventHub& events, std::string_view word,
                                 const DatabaseFile& database);

}  // namespace pavendor::dictionary
