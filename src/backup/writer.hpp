#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "backup/format.hpp"
#include "db/settings.hpp"
#include "error.hpp"
#include "json_writer.hpp"

namespace pavendor::backup {

// The backup's own records: every key present, in declaration order, absent values null.
void write_json(json::Sink& out, const BackupVocabularyFolder& folder);
void write_json(json::Sink& out, const BackupVocabularyGroup& group);
void write_json(json::Sink& out, const BackupGroupMembership& membership);
void write_json(json::Sink& out, const ReviewHistoryEntry& entry);

// The contents of a document, each list handed over one record at a time in the document's
// order: a document held in memory, or an account database read while it is written.
class BackupContents {
 public:
  template <class T>
  using Each = std::function<Status(const T&)>;

  virtual ~BackupContents() = default;

  virtual Status notes(const Each<db::Note>& each) = 0;
  virtual Status vocabulary(const Each<db::VocabularyItem>& each) = 0;
  virtual Status tags(const Each<db::Tag>& each) = 0;
  virtual Status folders(const Each<BackupVocabularyFolder>& each) = 0;
  virtual Status groups(const Each<BackupVocabularyGroup>& each) = 0;
  virtual Status group_memberships(const Each<BackupGroupMembership>& each) = 0;
  virtual Result<db::SettingRows> settings() = 0;
  virtual Status review_history(const Each<ReviewHistoryEntry>& each) = 0;
};

// A document held in memory, handed over list by list.
class FileContents final : public BackupContents {
 public:
  explicit FileContents(const BackupFile& file) : m_file(file) {}

  Status notes(const Each<db::Note>& each) override;
  Status vocabulary(const Each<db::VocabularyItem>& each) override;
  Status tags(const Each<db::Tag>& each) override;
  Status folders(const Each<BackupVocabularyFolder>& each) override;
  Status groups(const Each<BackupVocabularyGroup>& each) override;
  Status group_memberships(const Each<BackupGroupMembership>& each) override;
  Result<db::SettingRows> settings() override { return m_file.settings; }
  Status review_history(const Each<ReviewHistoryEntry>& each) override;

 private:
  const BackupFile& m_file;
};

// The header of a document as it is written.
struct DocumentHeader {
  std::string_view format = kBackupFormat;
  std::uint32_t version = kBackupVersion;
  std::string_view app_version;
  std::int64_t exported_at = 0;
};

// The entries a written document holds in the lists that an export reports.
struct WrittenCounts {
  std::uint64_t notes = 0;
  std::uint64_t vocabulary = 0;
  std::uint64_t tags = 0;
};

// Writes the whole document to `out` (`json::kDocumentStyle`), calling `drain` after every record
// so that the text written so far can go on to its file; a failure of `drain` stops the writing
// and is returned.
Result<WrittenCounts> write_document(const DocumentHeader& header, BackupContents& contents,
                                     json::Writer& out, const std::function<Status()>& drain);

// The document as pretty-printed JSON: two spaces per level, one member or element per line,
// empty lists and objects as [] and {}, no line break after the final brace. Ill-formed UTF-8
// in a text is written as U+FFFD.
std::string write_backup(const BackupFile& file);

// The same text, or none when it would be longer than `max_bytes`: writing stops soon after the
// limit is passed, so a document too large costs about the limit and no more.
std::optional<std::string> write_backup_within(const BackupFile& file, std::uint64_t max_bytes);

}  // namespace pavendor::backup
