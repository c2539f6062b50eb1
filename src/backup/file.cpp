/*
 * Streams backup documents between disk and the record handlers, in both directions. Reading opens
 * the file, then lets the parser pull bytes through a callback and hand records on;
 * `read_backup_file` collects them in memory. Checking the header and dropping old group settings
 * are separate steps that reading does not run, so a caller applies them itself. Writing builds
 * text in a buffer, spills it to a temporary file and moves that over the target once complete. A
 * file that cannot be read gives Io, while refused content gives InvalidBackup.
 */
#include "backup/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "file_write.hpp"
#include "log.hpp"
#include "text.hpp"

namespace pavendor::backup {

namespace {

constexpr std::string_view kFileTarget = "pavendor_lib::commands::backup";
// How much text a document writes before it goes to its file.
constexpr std::size_t kWriteChunkBytes = 1 << 20;

AppError invalid_backup(std::string message) {
  return {ErrorKind::InvalidBackup, std::move(message)};
}

AppError too_large_to_read() {
  return invalid_backup("That file is too large to be a Pavendor backup.");
}

// Must run straight after the failed call, since a later one, such as logging or closing, could
// overwrite `errno`.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Writes all of `bytes`; the error of the write that failed.
std::error_code write_all(int fd, std::string_view bytes) {
  // The system may take fewer bytes than offered: if 600 of 1,000 are taken, the next turn offers
  // the remaining 400.
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return last_error();
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return {};
}

}  // namespace

BackupOutline outline_of(const BackupFile& file) {
  BackupOutline outline;
  outline.format = file.format;
  outline.version = file.version;
  outline.app_version = file.app_version;
  outline.exported_at = file.exported_at;
  // The order must match `BackupList`, whose values index this array: `GroupMemberships` is 5, so
  // its count has to come sixth.
  outline.entries = {file.notes.size(),         file.vocabulary.size(),
                     file.tags.size(),          file.folders.size(),
                     file.groups.size(),        file.group_memberships.size(),
                     file.review_history.size()};
  outline.has_settings = !file.settings.empty();
  return outline;
}

Result<BackupFileReader> BackupFileReader::open(std::string_view path_text) {
  TRY(check_file_chosen(path_text));
  std::string path(trim_whitespace(path_text));
  struct stat info {};
  // The system would take the name only up to a NUL: a file other than the one named.
  const bool has_nul = path.find('\0') != std::string::npos;
  if (has_nul || ::stat(path.c_str(), &info) != 0) {
    // With a NUL in the name `stat` never ran, so `errno` says nothing about this file and the
    // error is named by hand.
    const auto error = has_nul ? std::make_error_code(std::errc::invalid_argument) : last_error();
    log::warn(kFileTarget, "could not stat {}: {}", utf8_lossy(path), error.message());
    return io_error(error);
  }
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (size > kMaxBackupFileBytes) return too_large_to_read();
  // Without blocking: a named pipe would hold the opening until a writer came, perhaps never.
  // Once open it fails at the first seek like any file that cannot be read from its start.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    const auto error = last_error();
    log::warn(kFileTarget, "could not read {}: {}", utf8_lossy(path), error.message());
    return io_error(error);
  }
  return BackupFileReader(std::move(path), fd, size);
}

// The source is left with -1, which its destructor skips, so the descriptor is closed once, by the
// new owner.
BackupFileReader::BackupFileReader(BackupFileReader&& other) noexcept
    : m_path(std::move(other.m_path)),
      m_fd(std::exchange(other.m_fd, -1)),
      m_bytes(other.m_bytes) {}

BackupFileReader::~BackupFileReader() {
  if (m_fd >= 0) ::close(m_fd);
}

Result<BackupHead> BackupFileReader::read(BackupRecords& records) {
  if (::lseek(m_fd, 0, SEEK_SET) < 0) {
    const auto error = last_error();
    log::warn(kFileTarget, "could not read {}: {}", utf8_lossy(m_path), error.message());
    return io_error(error);
  }
  std::uint64_t total = 0;
  // Kept outside the callback so that, after parsing, trouble with the file can be told from a
  // malformed document.
  std::optional<AppError> failure;
  const json::ReadMore more = [&](char* buffer, std::size_t size) -> Result<std::size_t> {
    for (;;) {
      const ssize_t got = ::read(m_fd, buffer, size);
      if (got >= 0) {
        total += static_cast<std::uint64_t>(got);
        // The file grew after its size was taken: never read past the limit.
        if (total > kMaxBackupFileBytes) failure = too_large_to_read();
        if (failure) return *failure;
        return static_cast<std::size_t>(got);
      }
      if (errno == EINTR) continue;
      const auto error = last_error();
      log::warn(kFileTarget, "could not read {}: {}", utf8_lossy(m_path), error.message());
      failure = io_error(error);
      return *failure;
    }
  };
  auto head = read_backup(more, records);
  // Success, a file error and a handler's own failure pass through unchanged. What remains is the
  // parser refusing the text: its detail goes to the log and the caller gets a general message.
  if (head.ok() || failure || records.failure()) return head;
  log::warn(kFileTarget, "{} is not a readable backup: {}", utf8_lossy(m_path),
            head.error().message);
  return invalid_backup(
      "That file could not be read as a Pavendor backup. It may be from another program, or "
      "damaged.");
}

Result<ReadBackup> read_backup_file(std::string_view path) {
  auto reader = TRY(BackupFileReader::open(path));
  auto file = TRY(collect_document([&](BackupRecords& records) { return reader.read(records); }));
  return ReadBackup{std::move(file), reader.bytes()};
}

// The format comes first because the version and counts of a foreign document mean nothing. Older
// versions pass: with the current version at 4, a 2 is accepted and a 5 refused.
Status check_backup_header(const BackupOutline& outline) {
  if (outline.format != kBackupFormat) return invalid_backup("That file is not a Pavendor backup.");
  if (outline.version > kBackupVersion) {
    return invalid_backup(fmt::format(
        "That backup was made by a newer version of Pavendor (format {}). Please update first.",
        outline.version));
  }
  for (const std::size_t count : outline.entries) {
    if (count > kMaxBackupEntries) return invalid_backup("That backup is too large to import.");
  }
  return {};
}

Status check_backup_header(const BackupFile& file) {
  return check_backup_header(outline_of(file));
}

void drop_stale_group_settings(db::SettingRows& settings, std::uint32_t version) {
  if (version >= 3) return;
  settings.erase("remember_vocabulary_group");
  settings.erase("active_vocabulary_group_id");
}

void drop_stale_group_settings(BackupFile& file) {
  drop_stale_group_settings(file.settings, file.version);
}

AppError too_large_to_restore(const std::filesystem::path& target, std::uint64_t max_bytes) {
  log::warn(kFileTarget, "backup for {} not written: it would pass {} bytes", target.string(),
            max_bytes);
  return AppError{ErrorKind::Io,
                  fmt::format("that backup would be larger than {} MiB, the most a restore can "
                              "read. Use Copy database to keep a full copy instead.",
                              max_bytes >> 20)};
}

Result<ExportedBackup> save_document(const DocumentHeader& header, BackupContents& contents,
                                     const std::filesystem::path& target, std::uint64_t max_bytes) {
  const auto temporary = TRY(create_temporary_beside(target, 0666));
  // Every failure from here on goes through this, so the temporary file is removed and the error
  // that stopped the work is the one returned.
  const auto give_up = [&](AppError error) {
    ::unlink(temporary.c_str());
    return error;
  };
  const auto write_failed = [&](std::error_code error) {
    log::warn(kFileTarget, "could not write {}: {}", temporary.string(), error.message());
    return io_error(error);
  };
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return give_up(write_failed(last_error()));

  std::string text;
  // The size is looked at only when the document writer calls back, so the text can run past a
  // chunk before it is flushed; the extra half leaves room for that, 1.5 MiB in all.
  text.reserve(kWriteChunkBytes + kWriteChunkBytes / 2);
  json::Writer out(text, json::kDocumentStyle);
  std::uint64_t written = 0;
  const auto flush = [&]() -> Status {
    if (const auto error = write_all(fd, text)) return write_failed(error);
    written += text.size();
    text.clear();
    return {};
  };
  // `written` counts only what reached the file, so the buffered text is added to get the
  // document's length so far. The limit is tested before flushing, so text found to pass it is not
  // written out.
  auto counts = write_document(header, contents, out, [&]() -> Status {
    if (written + text.size() > max_bytes) return too_large_to_restore(target, max_bytes);
    if (text.size() >= kWriteChunkBytes) return flush();
    return {};
  });
  // Whatever is left since the last flush goes out here; a document that failed skips this and
  // keeps its own error.
  Status finished = counts.ok() ? flush() : Status(counts.error());
  // The data must be on disk before the move, or a crash could leave the target's name on an
  // incomplete file.
  if (finished.ok() && ::fsync(fd) != 0) finished = write_failed(last_error());
  // Closing runs even after a failure, so the descriptor is not leaked, but its error counts only
  // when nothing failed earlier.
  if (::close(fd) != 0 && finished.ok()) finished = write_failed(last_error());
  if (!finished.ok()) return give_up(std::move(finished).error());
  if (auto moved = move_into_place(temporary, target); !moved.ok()) {
    return give_up(std::move(moved).error());
  }
  return ExportedBackup{*counts, written};
}

Result<std::uint64_t> save_backup(const BackupFile& file, const std::filesystem::path& target,
                                  std::uint64_t max_bytes) {
  FileContents contents(file);
  const auto saved =
      TRY(save_document({file.format, file.version, file.app_version, file.exported_at}, contents,
                        target, max_bytes));
  return saved.bytes;
}

}  // namespace pavendor::backup
