#include "backup/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "backup/reader.hpp"
#include "backup/writer.hpp"
#include "commands/save_file.hpp"
#include "log.hpp"
#include "text.hpp"

namespace pavendor::backup {

namespace {

constexpr std::string_view kFileTarget = "pavendor_lib::commands::backup";

AppError invalid_backup(std::string message) {
  return {ErrorKind::InvalidBackup, std::move(message)};
}

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// The whole file, read to its end; none with the error when it cannot be read.
Result<std::string> read_all(const std::string& path, std::uint64_t expected,
                             std::error_code& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = last_error();
    return AppError{ErrorKind::Io, ""};
  }
  std::string bytes;
  bytes.resize(static_cast<std::size_t>(expected));
  std::size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) {
      // The file grew after its size was taken; read on, but never past the limit.
      if (bytes.size() > kMaxBackupFileBytes) break;
      bytes.resize(bytes.size() + 65536);
    }
    const ssize_t got = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      error = last_error();
      ::close(fd);
      return AppError{ErrorKind::Io, ""};
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  ::close(fd);
  bytes.resize(filled);
  return bytes;
}

}  // namespace

Result<ReadBackup> read_backup_file(std::string_view path_text) {
  const std::string path(trim_whitespace(path_text));
  struct stat info {};
  // The system would take the name only up to a NUL: a file other than the one named.
  const bool has_nul = path.find('\0') != std::string::npos;
  if (has_nul || ::stat(path.c_str(), &info) != 0) {
    const auto error = has_nul ? std::make_error_code(std::errc::invalid_argument) : last_error();
    log::warn(kFileTarget, "could not stat {}: {}", utf8_lossy(path), error.message());
    return AppError{ErrorKind::Io, commands::io_error_message(error)};
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxBackupFileBytes) {
    return invalid_backup("That file is too large to be a Pavendor backup.");
  }
  std::error_code error;
  auto bytes = read_all(path, size, error);
  if (!bytes.ok()) {
    log::warn(kFileTarget, "could not read {}: {}", path, error.message());
    return AppError{ErrorKind::Io, commands::io_error_message(error)};
  }
  if (bytes->size() > kMaxBackupFileBytes) {
    return invalid_backup("That file is too large to be a Pavendor backup.");
  }
  auto file = parse_backup(*bytes);
  if (!file.ok()) {
    log::warn(kFileTarget, "{} is not a readable backup: {}", path, file.error().message);
    return invalid_backup(
        "That file could not be read as a Pavendor backup. It may be from another program, or "
        "damaged.");
  }
  return ReadBackup{std::move(*file), size};
}

Status check_backup_header(const BackupFile& file) {
  if (file.format != kBackupFormat) return invalid_backup("That file is not a Pavendor backup.");
  if (file.version > kBackupVersion) {
    return invalid_backup(fmt::format(
        "That backup was made by a newer version of Pavendor (format {}). Please update first.",
        file.version));
  }
  for (const std::size_t count :
       {file.notes.size(), file.vocabulary.size(), file.tags.size(), file.folders.size(),
        file.groups.size(), file.group_memberships.size(), file.review_history.size()}) {
    if (count > kMaxBackupEntries) return invalid_backup("That backup is too large to import.");
  }
  return {};
}

Result<std::uint64_t> save_backup(const BackupFile& file, const std::filesystem::path& target,
                                  std::uint64_t max_bytes) {
  const auto bytes = write_backup_within(file, max_bytes);
  if (!bytes) {
    log::warn(kFileTarget, "backup for {} not written: it would pass {} bytes", target.string(),
              max_bytes);
    return AppError{ErrorKind::Io,
                    fmt::format("that backup would be larger than {} MiB, the most a restore can "
                                "read. Use Copy database to keep a full copy instead.",
                                max_bytes >> 20)};
  }
  TRY(commands::write_file_atomically(target, *bytes));
  return static_cast<std::uint64_t>(bytes->size());
}

void drop_stale_group_settings(BackupFile& file) {
  if (file.version >= 3) return;
  file.settings.erase("remember_vocabulary_group");
  file.settings.erase("active_vocabulary_group_id");
}

}  // namespace pavendor::backup
