#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <span>
#include <variant>
#include <vector>

#include "backup/format.hpp"
#include "backup/reader.hpp"
#include "db/notes.hpp"
#include "db/vocabulary.hpp"
#include "db/vocabulary_record.hpp"
#include "error.hpp"

// Hands the records of a backup reading from the thread that reads the file to the thread that
// restores them, so that parsing the next records overlaps with storing the last ones. What waits
// in between is bounded, in records and in bytes.
namespace pavendor::backup {

// A list of the document starts or ends.
struct ListMark {
  BackupList list;
  bool begins = true;
};

// A word comes with the key its spelling is found by, and a note with the counts of its plain
// text, worked out on the reading side.
using PipedRecord =
    std::variant<ListMark, db::Note, db::StoredWord, db::Tag, BackupVocabularyFolder,
                 BackupVocabularyGroup, BackupGroupMembership, ReviewHistoryEntry>;

class RecordPipe {
 public:
  static constexpr std::size_t kMaxRecords = 1024;
  static constexpr std::size_t kMaxBytes = std::size_t{4} << 20;
  // The restoring side is woken for a batch of at least this share of the bound (or for the
  // reading's end), not for every record: once it has caught up with the reading, waking it
  // record by record cost both threads more than the records themselves.
  static constexpr std::size_t kBatchRecords = kMaxRecords / 16;
  static constexpr std::size_t kBatchBytes = kMaxBytes / 16;

  // Reading side. Waits while the pipe is full; false once the restoring side has given up.
  // Frees, here, the records the restoring side is done with: the memory goes back where it
  // was taken, and the restoring side, the slower of the two, spends no time on it.
  bool put(PipedRecord record);
  // The reading ended, with its outcome.
  void finish(Status outcome);

  // Restoring side. Hands the records of the last batch back to be freed, then moves every
  // waiting record into `batch`, waiting for a batch's worth (or whatever there is once the
  // reading has finished or waits for room); false once the reading has finished and nothing is
  // left.
  bool take(std::deque<PipedRecord>& batch);
  // The reading's outcome, once `take` has answered false.
  Status outcome() const;
  // The restoring side stops: the reading is refused its next record and ends.
  void abandon();

 private:
  // Whether the waiting records make a batch; under the lock.
  bool enough() const { return m_records.size() >= kBatchRecords || m_bytes >= kBatchBytes; }

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<PipedRecord> m_records;
  // Batches the restoring side is done with, for the reading side to free.
  std::vector<std::deque<PipedRecord>> m_spent;
  std::size_t m_bytes = 0;
  bool m_finished = false;
  // The reading side waits for room.
  bool m_reading_waits = false;
  bool m_abandoned = false;
  Status m_outcome;
};

// What a record holds in memory, roughly: its texts and a fixed share for the rest.
std::size_t record_bytes(const PipedRecord& record);

// The records were written on the reading thread, so their bytes sit in another core's cache
// when the restoring thread comes to them. Asking for them a few records ahead hides that wait:
// first for the record itself (`prefetch_record`), then, once it has come, for the texts it
// points at (`prefetch_texts`). Neither changes anything.
void prefetch_record(const PipedRecord& record);
void prefetch_texts(const PipedRecord& record);

// A reading's handler that passes the taken lists' records into a pipe. `takes` follows the
// restore order of `streamed`: only the next list not yet read whole is taken.
class PipeFeeder final : public BackupRecords {
 public:
  // Every list counts as not yet read until `settle` says which ones the document lacks.
  PipeFeeder(RecordPipe& pipe, std::span<const BackupList> streamed);

  // After a reading: the lists without entries in `outline` are done, read or not.
  void settle(const BackupOutline& outline);

  bool takes(BackupList list) const override;
  Status begin_list(BackupList list) override;
  Status end_list(BackupList list) override;
  Status note(db::Note&& note) override;
  Status word(db::VocabularyItem&& item) override;
  Status tag(db::Tag&& tag) override;
  Status folder(BackupVocabularyFolder&& folder) override;
  Status group(BackupVocabularyGroup&& group) override;
  Status membership(BackupGroupMembership&& membership) override;
  Status review_entry(ReviewHistoryEntry&& entry) override;

  // How many of the streamed lists have been read whole.
  std::size_t lists_done() const;
  bool complete() const { return lists_done() == m_streamed.size(); }

 private:
  Status pass(PipedRecord record);

  RecordPipe& m_pipe;
  std::span<const BackupList> m_streamed;
  std::array<bool, kBackupListCount> m_done{};
};

}  // namespace pavendor::backup
