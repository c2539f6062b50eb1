#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "backup/format.hpp"
#include "error.hpp"
#include "json_stream.hpp"

namespace pavendor::backup {

// Where a reading hands each record as soon as it has been read, in the document's own order.
// A handler that fails stops the reading; its failure is kept here for the caller.
class BackupRecords {
 public:
  virtual ~BackupRecords() = default;

  // Whether the records of a list are wanted at all. A list that is not is only checked as
  // JSON, not read record by record, and hands nothing over; its entries are still counted.
  virtual bool takes(BackupList /*list*/) const { return true; }
  // A list that is taken starts.
  virtual Status begin_list(BackupList /*list*/) { return {}; }

  virtual Status note(db::Note&& /*note*/) { return {}; }
  virtual Status word(db::VocabularyItem&& /*item*/) { return {}; }
  virtual Status tag(db::Tag&& /*tag*/) { return {}; }
  virtual Status folder(BackupVocabularyFolder&& /*folder*/) { return {}; }
  virtual Status group(BackupVocabularyGroup&& /*group*/) { return {}; }
  virtual Status membership(BackupGroupMembership&& /*membership*/) { return {}; }
  virtual Status review_entry(ReviewHistoryEntry&& /*entry*/) { return {}; }
  // A list has been read to its end.
  virtual Status end_list(BackupList /*list*/) { return {}; }

  const std::optional<AppError>& failure() const { return m_failure; }
  void stop(AppError failure) { m_failure = std::move(failure); }

 private:
  std::optional<AppError> m_failure;
};

// What a reading gathers besides the records: the document's outline and its settings.
struct BackupHead {
  BackupOutline outline;
  db::SettingRows settings;
};

// Reads a backup document in one streaming pass: only one record at a time is ever held, as a
// small JSON value, and the text only a chunk at a time. Keys may come in any order and unknown
// keys are skipped at any depth; a known key given twice, a value of the wrong type, an integer
// written with a fraction or exponent or out of range, and anything but white space after the
// document are refused (a byte-order mark is the caller's to refuse). In `settings` the last of a
// repeated key wins. The reading's own failures are BadResponse in the JSON reader's words; a
// failure of the source is returned as it is, and so is a handler's (kept in `records`).
Result<BackupHead> read_backup(const json::ReadMore& more, BackupRecords& records);

// A whole document kept in memory: `read` runs a reading with the handler that keeps every record.
Result<BackupFile> collect_document(
    const std::function<Result<BackupHead>(BackupRecords& records)>& read);

// The whole document held in memory: the same rules, a byte-order mark refused.
Result<BackupFile> parse_backup(std::string_view text);

}  // namespace pavendor::backup
