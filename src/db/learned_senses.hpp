#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary_entry.hpp"
#include "error.hpp"
#include "sqlite.hpp"

namespace pavendor {
struct AppState;
}

// Uzbek senses the translate endpoint once gave for a word, kept so that later lookups show
// them offline and the community contribution can share them.
namespace pavendor::db {

// A word keeps at most this many Uzbek senses once learned senses are merged in.
inline constexpr std::size_t kMaxUzbekSenses = 12;

struct LearnedPair {
  std::string part_of_speech;
  std::string translation;
};

// Stores each pair with a non-blank gloss under the trimmed word, all with one time; a gloss
// the word already has in any letter case is skipped. Takes the database lock. Returns the
// number of rows added; the first failing insert ends it, earlier rows stay.
Result<std::int64_t> remember_learned_senses(AppState& state, std::string_view word,
                                             std::span<const LearnedPair> pairs);

// Appends the word's learned senses, oldest first, to the entry's Uzbek senses until it holds
// 12, skipping glosses it already has (compared lower-cased). New senses copy the first
// existing sense's level. The caller holds the lock.
Status merge_learned_senses(Connection& conn, dictionary::DictionaryEntry& entry);

// A learned sense as the community contribution reads it.
struct LearnedSense {
  std::int64_t id = 0;
  std::string word;
  std::string part_of_speech;
  std::string translation;

  bool operator==(const LearnedSense&) const = default;
};

// Up to `limit` senses not yet sent to the community word service, oldest first. The caller
// holds the lock.
Result<std::vector<LearnedSense>> uncontributed_learned_senses(Connection& conn,
                                                               std::int64_t limit);

// Marks the senses as sent to the community word service; a sense marked before keeps its
// first time and does not count. Takes the database lock. No transaction: the first error ends
// it and earlier marks stay.
Result<std::int64_t> mark_sense_contributed(AppState& state, std::span<const std::int64_t> ids);
// The same on a connection whose lock the caller holds.
Result<std::int64_t> mark_sense_contributed(Connection& conn, std::span<const std::int64_t> ids);

}  // namespace pavendor::db
