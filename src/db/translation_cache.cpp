/*
 * Keeps one translation for each combination of cleaned text, language pair and provider. Storing
 * and looking up derive the text part through translation_cache_key, which is what lets them meet
 * on the same row. A lookup returns fetched_at without judging the row's age, and storing also
 * holds the table to its row limit.
 */
#include "db/translation_cache.hpp"

#include "db/dictionary_cache.hpp"
#include "text.hpp"

namespace pavendor::db {

std::string translation_cache_key(std::string_view text) {
  // A change to this folding would leave rows stored under the old form unreachable.
  return to_lower(collapse_whitespace(text));
}

Result<std::optional<CachedTranslation>> get_cached_translation(Connection& conn,
                                                                std::string_view text,
                                                                std::string_view source_lang,
                                                                std::string_view target_lang,
                                                                std::string_view provider) {
  const std::string key = translation_cache_key(text);
  if (key.empty()) return std::optional<CachedTranslation>();
  auto stmt =
      TRY(conn.prepare("SELECT translated_text, match_quality, fetched_at FROM translation_cache\n"
                       "WHERE source_text = ?1 AND source_lang = ?2 AND target_lang = ?3\n"
                       "AND provider = ?4"));
  TRY(stmt.bind_all(key, source_lang, target_lang, provider));
  if (!TRY(stmt.step())) return std::optional<CachedTranslation>();
  CachedTranslation row;
  row.translated_text = stmt.column_text(0);
  // A NULL score stays empty, which keeps "no score" apart from a score of 0.
  if (!stmt.column_is_null(1)) row.match_quality = stmt.column_double(1);
  row.fetched_at = stmt.column_int64(2);
  return std::optional<CachedTranslation>(std::move(row));
}

Status store_cached_translation(Connection& conn, std::string_view text,
                                std::string_view source_lang, std::string_view target_lang,
                                std::string_view provider, std::string_view translated_text,
                                std::optional<double> match_quality, std::int64_t fetched_at) {
  const std::string key = translation_cache_key(text);
  const std::string_view translation = trim_whitespace(translated_text);
  // A stored empty translation would later come back as a hit, so it is dropped here and reported
  // as success.
  if (key.empty() || translation.empty()) return {};
  TRY(conn.execute(
      "INSERT INTO translation_cache\n"
      "  (source_text, source_lang, target_lang, provider, translated_text, match_quality,\n"
      "   fetched_at)\n"
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)\n"
      "ON CONFLICT(source_text, source_lang, target_lang, provider) DO UPDATE SET\n"
      "  translated_text = excluded.translated_text,\n"
      "  match_quality = excluded.match_quality,\n"
      "  fetched_at = excluded.fetched_at",
      key, source_lang, target_lang, provider, translation, match_quality, fetched_at));
  // The count is tested first, so the sorting DELETE runs only when the table is over its limit.
  if (TRY(exceeds_row_limit(conn, CappedTable::TranslationCache, kTranslationCacheRowLimit))) {
    // With 20,001 rows, the one with the smallest fetched_at goes. That can be the row just
    // stored, if its stamp is older than the others.
    TRY(
        conn.execute("DELETE FROM translation_cache WHERE rowid NOT IN (\n"
                     "SELECT rowid FROM translation_cache ORDER BY fetched_at DESC LIMIT ?1)",
                     kTranslationCacheRowLimit));
  }
  return {};
}

}  // namespace pavendor::db
