#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "backup/format.hpp"
#include "backup/reader.hpp"
#include "backup/writer.hpp"
#include "error.hpp"

// Reading a backup file from disk and checking what it claims to be, and writing one. None of
// them touches the database or shared state.
namespace pavendor::backup {

// A backup file opened for reading as a stream, from its start as often as a caller needs. Its
// size comes from the metadata first, so a file over 64 MiB is refused without being read.
class BackupFileReader {
 public:
  // Opens the file at the trimmed path. Failures: Io kNoFileChosen for an empty or blank path,
  // Io with `io_error_message` (logged), or InvalidBackup "That file is too large to be a
  // Pavendor backup."
  static Result<BackupFileReader> open(std::string_view path);

  BackupFileReader(BackupFileReader&& other) noexcept;
  BackupFileReader& operator=(BackupFileReader&&) = delete;
  ~BackupFileReader();

  // The file's size as its metadata gave it.
  std::uint64_t bytes() const { return m_bytes; }

  // Reads the document from its start, handing its records to `records`. Failures: Io for the
  // file (logged), InvalidBackup "That file is too large to be a Pavendor backup." for one that
  // grew past the limit, InvalidBackup "That file could not be read as a Pavendor backup. It may
  // be from another program, or damaged." for a document the reader refuses (logged with the
  // reader's words), and a handler's own failure as it is. The header is not checked here.
  Result<BackupHead> read(BackupRecords& records);

 private:
  BackupFileReader(std::string path, int fd, std::uint64_t bytes)
      : m_path(std::move(path)), m_fd(fd), m_bytes(bytes) {}

  std::string m_path;
  int m_fd = -1;
  std::uint64_t m_bytes = 0;
};

struct ReadBackup {
  BackupFile file;
  // The file's size as its metadata gave it.
  std::uint64_t bytes = 0;
};

// Reads and parses the whole file at the trimmed path into memory, with the failures of
// `BackupFileReader`.
Result<ReadBackup> read_backup_file(std::string_view path);

// The format, then the version, then the size of every list but `settings`.
Status check_backup_header(const BackupOutline& outline);
Status check_backup_header(const BackupFile& file);

// Versions before 3 carried group settings whose ids meant nothing outside their own database.
void drop_stale_group_settings(db::SettingRows& settings, std::uint32_t version);
void drop_stale_group_settings(BackupFile& file);

struct ExportedBackup {
  WrittenCounts counts;
  // The length of the written file.
  std::uint64_t bytes = 0;
};

// Writes a document to a target that `check_save_path` accepted: its text goes into a new
// temporary file beside the target as it is made, a chunk at a time, and the finished file is
// flushed to disk and moved over the target. A document longer than `max_bytes` could never be
// read back: the writing stops as soon as the text passes it, with `too_large_to_restore`. Any
// failure removes the temporary file and leaves an earlier file at the target as it was.
Result<ExportedBackup> save_document(const DocumentHeader& header, BackupContents& contents,
                                     const std::filesystem::path& target,
                                     std::uint64_t max_bytes = kMaxBackupFileBytes);

// The same for a document held in memory; answers the number of bytes written.
Result<std::uint64_t> save_backup(const BackupFile& file, const std::filesystem::path& target,
                                  std::uint64_t max_bytes = kMaxBackupFileBytes);

// The refusal of a backup that would be larger than a restore reads (Io, naming the limit and
// the database copy), logged.
AppError too_large_to_restore(const std::filesystem::path& target, std::uint64_t max_bytes);

}  // namespace pavendor::backup
