#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "backup/file.hpp"
#include "backup/format.hpp"
#include "backup/writer.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// Reading an account database into a backup document. The reads see one state of the database:
// either the caller holds the user database lock throughout, or they run on a snapshot taken
// under it. Nothing here writes to the database.
namespace pavendor::backup {

inline constexpr std::string_view kGeminiKeySetting = "gemini_api_key";

// The records of an account database in the document's order, read one at a time as they are
// handed over, so that no list is ever held whole.
class AccountContents final : public BackupContents {
 public:
  explicit AccountContents(db::Connection& conn) : m_conn(conn) {}

  // Oldest first.
  Status notes(const Each<db::Note>& each) override;
  // Every word, up to the most a backup may hold, newest first, with tags and groups.
  Status vocabulary(const Each<db::VocabularyItem>& each) override;
  Status tags(const Each<db::Tag>& each) override;
  Status folders(const Each<BackupVocabularyFolder>& each) override;
  Status groups(const Each<BackupVocabularyGroup>& each) override;
  Status group_memberships(const Each<BackupGroupMembership>& each) override;
  // Every settings row but the AI key and the sign-in token, in ascending key order.
  Result<db::SettingRows> settings() override;
  // Oldest first.
  Status review_history(const Each<ReviewHistoryEntry>& each) override;

 private:
  db::Connection& m_conn;
};

Result<db::SettingRows> export_settings(db::Connection& conn);
Result<std::vector<ReviewHistoryEntry>> export_review_history(db::Connection& conn);
Result<std::vector<BackupGroupMembership>> export_group_memberships(db::Connection& conn);

// The whole document with its header filled in, held in memory.
Result<BackupFile> collect_backup(db::Connection& conn, std::string app_version,
                                  std::int64_t exported_at);

// The account database as it stands at one moment, read on a connection of its own. Taken while
// the caller holds the database lock (so that no change is half made), it keeps seeing that
// state after the lock is released, whatever other commands write meanwhile.
class AccountSnapshot {
 public:
  // None for a database that has no file of its own to open a second time, or that keeps no
  // write-ahead log.
  static Result<std::optional<AccountSnapshot>> take(db::Connection& locked);

  AccountSnapshot(AccountSnapshot&&) = default;
  AccountSnapshot& operator=(AccountSnapshot&&) = default;
  ~AccountSnapshot();

  db::Connection& connection() { return m_conn; }

 private:
  explicit AccountSnapshot(db::Connection conn) : m_conn(std::move(conn)) {}

  db::Connection m_conn;
};

// Writes the account's document to a target that `check_save_path` accepted, straight from the
// database into a temporary file beside it, then moves that file over the target. A document
// longer than `max_bytes` could never be read back: it is refused before anything is written when
// the rows alone prove it, else as soon as the text passes the limit (Io, naming the limit and
// the database copy). So is, before anything is written, a list longer than a restore reads in
// one list. Any failure removes the temporary file and leaves an earlier file at the target as
// it was.
Result<ExportedBackup> export_backup(db::Connection& conn, std::string_view app_version,
                                     std::int64_t exported_at, const std::filesystem::path& target,
                                     std::uint64_t max_bytes = kMaxBackupFileBytes);

// The fewest bytes the account's document can take, from the numbers of its rows alone.
Result<std::uint64_t> least_document_bytes(db::Connection& conn);

}  // namespace pavendor::backup
