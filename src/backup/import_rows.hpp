#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "backup/format.hpp"
#include "backup/id_map.hpp"
#include "db/vocabulary.hpp"
#include "error.hpp"
#include "sqlite.hpp"
#include "text.hpp"

// The single-row inserts of a backup import. Each runs one statement inside the import's
// transaction and reports its failure unchanged, so the caller can tell a rejected record from a
// failing database.
namespace pavendor::backup {

// The statements are prepared once for the whole import, which runs each of them once per row.
class BackupRowInserts {
 public:
  static Result<BackupRowInserts> prepare(db::Connection& conn);

  // The note under the backup's own id, with the counts of its plain text as `note` carries them
  // (the reading works them out: the file's own are not trusted); times defaulted.
  Status note(const db::Note& note, std::int64_t now);

  // The word under the backup's own id, keeping its source note only when that note is present.
  // `row` is first brought in line, in place, with what saving would have left.
  Status word(db::StoredWord& row, const IdSet& note_ids, std::int64_t now);

  // The review history row of an entry that passed its checks; answers whether a row was
  // inserted (false: the review is already there). An entry is told by its attempt id; one
  // without is the same review as a row without one that the history held before the import, of
  // the same word at the same time with the same outcome, so that restoring a backup again adds
  // nothing.
  Result<bool> review_entry(const ReviewHistoryEntry& entry, std::string_view vocabulary_id);

  // A word's tag and a word's place in a group; each answers whether a row was inserted (false:
  // it was there already).
  Result<bool> word_tag(std::string_view vocabulary_id, std::string_view tag_id);
  Result<bool> membership(std::string_view group_id, std::string_view vocabulary_id,
                          std::int64_t created_at);

 private:
  explicit BackupRowInserts(db::Connection& conn) : m_conn(&conn) {}

  // Runs the statement to its end unless binding its values failed (`bound`), and makes it
  // ready for the next row whatever the outcome; answers whether it changed a row.
  Result<bool> run(db::Statement& stmt, Status bound);

  // Whether an entry without an attempt id matches a held row not yet matched by another entry.
  Result<bool> held_review(const ReviewHistoryEntry& entry, std::string_view vocabulary_id);

  db::Connection* m_conn;
  db::Statement m_note;
  db::Statement m_word;
  db::Statement m_review_entry;
  db::Statement m_word_tag;
  db::Statement m_membership;
  db::Statement m_held_reviews;
  // The last review history row before the import; 0 when it began with none.
  std::int64_t m_history_before = 0;
  // How many held rows entries have matched, by word, time and outcome.
  std::map<std::tuple<std::string, std::int64_t, std::string>, std::int64_t> m_matched_reviews;
};

}  // namespace pavendor::backup
