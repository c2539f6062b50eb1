#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"
#include "sqlite.hpp"

// Translations kept so that the same text is answered again without the network. Rows are keyed
// by the source text with white space collapsed and lower-cased, so texts that differ only in
// letter case or spacing share one row. Every function works on a connection whose lock the
// caller holds.
namespace pavendor::db {

inline constexpr std::int64_t kTranslationCacheRowLimit = 20'000;

struct CachedTranslation {
  std::string translated_text;
  std::optional<double> match_quality;
  std::int64_t fetched_at = 0;

  bool operator==(const CachedTranslation&) const = default;
};

// The cache key of a source text; empty when the text is blank.
std::string translation_cache_key(std::string_view text);

// The row of that text, languages and provider; none for a blank text or a missing row.
Result<std::optional<CachedTranslation>> get_cached_translation(Connection& conn,
                                                                std::string_view text,
                                                                std::string_view source_lang,
                                                                std::string_view target_lang,
                                                                std::string_view provider);

// Inserts or replaces the row stamped `fetched_at` (the translation trimmed), then keeps the
// newest 20,000 rows. A blank text or translation stores nothing.
Status store_cached_translation(Connection& conn, std::string_view text,
                                std::string_view source_lang, std::string_view target_lang,
                                std::string_view provider, std::string_view translated_text,
                                std::optional<double> match_quality, std::int64_t fetched_at);

}  // namespace pavendor::db
