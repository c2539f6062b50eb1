#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "backup/format.hpp"
#include "db/vocabulary.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// The single-row inserts of a backup import. Each runs one statement inside the import's
// transaction and reports its failure unchanged, so the caller can tell a rejected record from a
// failing database.
namespace pavendor::backup {

using IdSet = std::unordered_set<std::string>;

// The note under the backup's own id; counts recomputed from the plain text, times defaulted.
Status insert_backup_note(db::Connection& conn, const db::Note& note, std::int64_t now);

// The word under the backup's own id, keeping its source note only when that note is present.
// `row` is first brought in line, in place, with what saving would have left.
Status insert_backup_word(db::Connection& conn, db::StoredWord& row, const IdSet& note_ids,
                          std::int64_t now);

// The review history row of an entry that passed its checks; answers whether a row was inserted
// (false: an entry with the same attempt id is already there).
Result<bool> insert_backup_review_entry(db::Connection& conn, const ReviewHistoryEntry& entry,
                                        std::string_view vocabulary_id);

}  // namespace pavendor::backup
