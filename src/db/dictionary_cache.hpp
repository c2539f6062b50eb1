#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary_entry.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// The dictionary's answer cache and the lookup history. Every function works on a connection
// whose lock the caller holds.
namespace pavendor::db {

inline constexpr std::int64_t kDictionaryCacheRowLimit = 20'000;
inline constexpr std::int64_t kLookupHistoryRowLimit = 500;

struct CachedEntry {
  dictionary::DictionaryEntry entry;
  std::int64_t fetched_at = 0;
};

// The tables that are trimmed after each insert. The table name in the count comes from this
// list alone.
enum class CappedTable : std::uint8_t { DictionaryCache, LookupHistory, TranslationCache };

// True when the table holds more than `limit` rows.
Result<bool> exceeds_row_limit(Connection& conn, CappedTable table, std::int64_t limit);

// The cached entry of the word's `clean_word` key from that provider. A payload that cannot be
// read is logged, deleted and answered as no entry.
Result<std::optional<CachedEntry>> get_cached_entry(Connection& conn, std::string_view word,
                                                    dictionary::DictionaryProvider provider);

// Fresh while the age is at most the lifetime (`cache_ttl_days`, at least 1, in days); a row
// from the future and a lifetime too long to count are fresh.
bool cache_entry_is_fresh(std::int64_t fetched_at, std::int64_t cache_ttl_days, std::int64_t now);

// Inserts or replaces the row and keeps the newest 20,000. Returns the time stored; for a word
// with an empty key nothing is stored and the current time is returned.
Result<std::int64_t> store_cached_entry(Connection& conn, std::string_view word,
                                        dictionary::DictionaryProvider provider,
                                        const dictionary::DictionaryEntry& entry);

// Adds one history row (white space collapsed; blank words are not recorded) and keeps the
// newest 500. The same word again is a new row.
Status record_lookup(Connection& conn, std::string_view word);

// Each looked-up word once regardless of letter case, the latest first; the limit is clamped to
// 1..100.
Result<std::vector<std::string>> recent_lookups(Connection& conn, std::int64_t limit);

}  // namespace pavendor::db
