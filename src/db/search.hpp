#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/vocabulary_record.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// One text searched in notes, saved words and tags at once. The text matches literally (LIKE
// with its wildcards escaped; ASCII letters without regard to case). Callers hold the user
// database lock.
namespace pavendor::db {

inline constexpr std::int64_t kDefaultSearchLimit = 30;
inline constexpr std::int64_t kMaxSearchLimit = 200;
inline constexpr std::int64_t kSearchTagLimit = 12;

struct NoteSearchHit {
  std::string id;
  std::string title;
  std::string snippet;
  // "title" or "content".
  std::string match_field;
  bool is_listening = false;
  std::int64_t updated_at = 0;

  bool operator==(const NoteSearchHit&) const = default;
};

struct VocabularySearchHit {
  std::string id;
  std::string word;
  std::optional<std::string> translation;
  std::string snippet;
  // The first field that matches: "word", "translation", "definition", "example", else
  // "personalNote".
  std::string match_field;

  bool operator==(const VocabularySearchHit&) const = default;
};

struct SearchResults {
  // The text as searched: trimmed.
  std::string query;
  std::vector<NoteSearchHit> notes;
  std::vector<VocabularySearchHit> vocabulary;
  std::vector<Tag> tags;
  // More notes or words matched than the limit allowed.
  bool truncated = false;
};

// Above 0: at most 200; otherwise 30.
std::int64_t search_limit(std::optional<std::int64_t> limit);

// Title matches before text matches, words by the rank of their first matching field, tags by
// use; each list newest or alphabetical within its rank. A blank text searches nothing.
Result<SearchResults> search_global(Connection& conn, std::string_view query,
                                    std::optional<std::int64_t> limit);

void write_json(json::Sink& out, const NoteSearchHit& hit);
void write_json(json::Sink& out, const VocabularySearchHit& hit);
void write_json(json::Sink& out, const SearchResults& results);

}  // namespace pavendor::db
