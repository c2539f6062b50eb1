#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "backup/format.hpp"
#include "error.hpp"

// Reading a backup file from disk and checking what it claims to be, and writing one. None of
// them touches the database or shared state.
namespace pavendor::backup {

struct ReadBackup {
  BackupFile file;
  // The file's size as its metadata gave it.
  std::uint64_t bytes = 0;
};

// Reads and parses the file at the trimmed path. The size comes from the metadata first, so a
// file over 64 MiB is refused without being read. Failures: Io with `io_error_message`, or
// InvalidBackup "That file is too large to be a Pavendor backup." / "That file could not be
// read as a Pavendor backup. It may be from another program, or damaged." The header is not
// checked here.
Result<ReadBackup> read_backup_file(std::string_view path);

// The format, then the version, then the size of every list but `settings`.
Status check_backup_header(const BackupFile& file);

// Writes the document to a target that `check_save_path` accepted, through the atomic write, and
// answers the number of bytes written. A document longer than `max_bytes` could never be read
// back, so it is refused before anything is written (Io, naming the limit and the database copy);
// an earlier file at the target stays as it was.
Result<std::uint64_t> save_backup(const BackupFile& file, const std::filesystem::path& target,
                                  std::uint64_t max_bytes = kMaxBackupFileBytes);

// Versions before 3 carried group settings whose ids meant nothing outside their own database.
void drop_stale_group_settings(BackupFile& file);

}  // namespace pavendor::backup
