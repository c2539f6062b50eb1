/*
 * Keeps dictionary answers in SQLite by word and provider, and logs the words that were looked up.
 * A stored answer comes back with the time it was fetched, and judging its age is a separate step,
 * so a caller can still use a stale entry. Both writers insert first and then trim their table
 * after the same count check, dropping the oldest rows. No function here opens a transaction, so
 * each statement stands alone unless the caller has one open.
 */
#include "db/dictionary_cache.hpp"

#include <algorithm>
#include <limits>

#include "db/days.hpp"
#include "log.hpp"
#include "text.hpp"

namespace pavendor::db {
namespace {

constexpr std::string_view kTarget = "pavendor_lib::db::cache";

// SQL cannot take a table name as a bound parameter, so each table has its own fixed query text.
std::string_view count_sql(CappedTable table) {
  switch (table) {
    case CappedTable::DictionaryCache:
      return "SELECT COUNT(*) FROM dictionary_cache";
    case CappedTable::LookupHistory:
      return "SELECT COUNT(*) FROM lookup_history";
    case CappedTable::TranslationCache:
      return "SELECT COUNT(*) FROM translation_cache";
  }
  return {};
}

}  // namespace

Result<bool> exceeds_row_limit(Connection& conn, CappedTable table, std::int64_t limit) {
  return TRY(conn.query_int64(count_sql(table))) > limit;
}

Result<std::optional<CachedEntry>> get_cached_entry(Connection& conn, std::string_view word,
                                                    dictionary::DictionaryProvider provider) {
  // Reading and storing must build the key with the same clean_word, or stored rows would not be
  // found.
  const std::string key = clean_word(word);
  if (key.empty()) return std::optional<CachedEntry>();
  const auto provider_key = dictionary::dictionary_provider_key(provider);

  auto stmt = TRY(conn.prepare(
      "SELECT payload, fetched_at FROM dictionary_cache WHERE word = ?1 AND provider = ?2"));
  TRY(stmt.bind_all(key, provider_key));
  if (!TRY(stmt.step())) return std::optional<CachedEntry>();
  const std::string payload = stmt.column_text(0);
  const std::int64_t fetched_at = stmt.column_int64(1);

  auto entry = dictionary::deserialize_entry(payload);
  if (entry.ok()) return std::optional<CachedEntry>(CachedEntry{std::move(*entry), fetched_at});

  // The same payload would fail on each later read, so the row goes and the next store starts
  // afresh.
  log::warn(kTarget, "discarding unreadable dictionary cache row for {}: {}", key,
            entry.error().message);
  TRY(conn.execute("DELETE FROM dictionary_cache WHERE word = ?1 AND provider = ?2", key,
                   provider_key));
  return std::optional<CachedEntry>();
}

bool cache_entry_is_fresh(std::int64_t fetched_at, std::int64_t cache_ttl_days, std::int64_t now) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t age = 0;
  // Signed overflow is undefined in C++, so the builtin subtracts and reports whether the result
  // fitted.
  if (__builtin_sub_overflow(now, fetched_at, &age)) {
    // Only a far-past row overflows upwards; a far-future one is fresh anyway.
    age = fetched_at < 0 ? kMax : std::numeric_limits<std::int64_t>::min();
  }
  std::int64_t lifetime = 0;
  if (__builtin_mul_overflow(std::max<std::int64_t>(cache_ttl_days, 1), kDayMs, &lifetime)) {
    return true;
  }
  // With cache_ttl_days 7 the lifetime is 7 * kDayMs, and an age of exactly that is still fresh; 0
  // or a negative setting counts as one day.
  return age <= lifetime;
}

Result<std::int64_t> store_cached_entry(Connection& conn, std::string_view word,
                                        dictionary::DictionaryProvider provider,
                                        const dictionary::DictionaryEntry& entry) {
  const std::string key = clean_word(word);
  if (key.empty()) return now_ms();
  const std::string payload = dictionary::serialize_entry(entry);
  const std::int64_t fetched_at = now_ms();
  // The upsert needs a unique index over word and provider. It renews fetched_at too, so a word
  // fetched again moves to the newest end of the trim order.
  TRY(
      conn.execute("INSERT INTO dictionary_cache (word, provider, payload, fetched_at)\n"
                   "VALUES (?1, ?2, ?3, ?4)\n"
                   "ON CONFLICT(word, provider) DO UPDATE SET\n"
                   "payload = excluded.payload, fetched_at = excluded.fetched_at",
                   key, dictionary::dictionary_provider_key(provider), payload, fetched_at));
  if (TRY(exceeds_row_limit(conn, CappedTable::DictionaryCache, kDictionaryCacheRowLimit))) {
    // At 20,001 rows the subquery keeps 20,000 rowids and one row is deleted.
    TRY(
        conn.execute("DELETE FROM dictionary_cache WHERE rowid NOT IN (\n"
                     "SELECT rowid FROM dictionary_cache ORDER BY fetched_at DESC LIMIT ?1)",
                     kDictionaryCacheRowLimit));
  }
  return fetched_at;
}

Status record_lookup(Connection& conn, std::string_view word) {
  const std::string text = collapse_whitespace(word);
  if (text.empty()) return {};
  TRY(conn.execute("INSERT INTO lookup_history (word, looked_up_at) VALUES (?1, ?2)", text,
                   now_ms()));
  if (TRY(exceeds_row_limit(conn, CappedTable::LookupHistory, kLookupHistoryRowLimit))) {
    // Lookups can share a looked_up_at, so the higher id decides which of them is newer.
    TRY(
        conn.execute("DELETE FROM lookup_history WHERE id NOT IN (\n"
                     "SELECT id FROM lookup_history ORDER BY looked_up_at DESC, id DESC LIMIT ?1)",
                     kLookupHistoryRowLimit));
  }
  return {};
}

Result<std::vector<std::string>> recent_lookups(Connection& conn, std::int64_t limit) {
  // Rows "Apple", "pear", "apple", in that order, give two words, with the apple group first
  // because its newest row is the latest.
  auto stmt =
      TRY(conn.prepare("SELECT word FROM lookup_history\n"
                       "GROUP BY word COLLATE NOCASE\n"
                       "ORDER BY MAX(looked_up_at) DESC, MAX(id) DESC\n"
                       "LIMIT ?1"));
  TRY(stmt.bind(1, std::clamp<std::int64_t>(limit, 1, 100)));
  std::vector<std::string> words;
  while (TRY(stmt.step())) words.push_back(stmt.column_text(0));
  return words;
}

}  // namespace pavendor::db
