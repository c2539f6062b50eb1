#include "file_write.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <filesystem>

#include "encoding.hpp"
#include "log.hpp"
#include "text.hpp"

namespace pavendor {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWriteTarget = "pavendor_lib::commands::backup";

// Keeps the temporary name within the file-name limit however long the target's name is.
constexpr std::size_t kMaxStemBytes = 100;
constexpr int kNameAttempts = 8;
constexpr std::size_t kRandomChars = 16;
constexpr std::string_view kTemporaryEnd = ".tmp-pavendor";
// No write of a file the program saves takes this long, so a temporary file older than this
// belongs to no write still running.
constexpr std::time_t kLeftoverSeconds = 60 * 60;

std::error_code errno_code() {
  return {errno, std::generic_category()};
}

// The target's stem, cut to a whole character within kMaxStemBytes.
std::string short_stem(const fs::path& target) {
  std::string stem = target.stem().string();
  if (stem.size() <= kMaxStemBytes) return stem;
  std::size_t cut = kMaxStemBytes;
  while (cut > 0 && (static_cast<unsigned char>(stem[cut]) & 0xC0) == 0x80) --cut;
  stem.resize(cut);
  return stem;
}

// Creates the temporary file; never opens an existing file or follows a link.
int create_temporary(const fs::path& target, unsigned mode, fs::path& temporary,
                     std::error_code& error) {
  const fs::path folder = target.parent_path();
  const std::string stem = short_stem(target);
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    temporary = folder / (stem + "." + random_hex_token().substr(0, kRandomChars) +
                          std::string(kTemporaryEnd));
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) return fd;
    error = errno_code();
    if (error.value() != EEXIST) break;
  }
  return -1;
}

// Writes everything, flushes it to the disk and closes; the error of the first step that
// failed, with the file closed either way.
std::error_code write_and_close(int fd, std::string_view bytes) {
  std::error_code error;
  while (!bytes.empty()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), 1 << 30);
    const ssize_t written = ::write(fd, bytes.data(), chunk);
    if (written < 0) {
      if (errno == EINTR) continue;
      error = errno_code();
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!error && ::fsync(fd) != 0) error = errno_code();
  if (::close(fd) != 0 && !error) error = errno_code();
  return error;
}

// Whether `name` is one of the temporary names a write to a target of `stem` makes (with the
// journal the engine keeps beside a database copy).
bool is_temporary_name(std::string_view name, std::string_view stem) {
  if (!name.starts_with(stem) || name.size() <= stem.size() || name[stem.size()] != '.') {
    return false;
  }
  name.remove_prefix(stem.size() + 1);
  if (name.size() < kRandomChars) return false;
  const std::string_view random = name.substr(0, kRandomChars);
  if (!std::all_of(random.begin(), random.end(),
                   [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); })) {
    return false;
  }
  name.remove_prefix(kRandomChars);
  return name == kTemporaryEnd || name == std::string(kTemporaryEnd) + "-journal";
}

// A program stopped in the middle of a write (killed, or the power cut) leaves its temporary
// file, under a name no later write takes again. A write that reaches its target takes away
// the leftovers of the target's stem: the program's own regular files, untouched for an hour.
void remove_leftovers(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const std::string stem = short_stem(target);
  const std::time_t stale = std::time(nullptr) - kLeftoverSeconds;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    if (!is_temporary_name(path.filename().string(), stem)) continue;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
        info.st_mtime > stale) {
      continue;
    }
    if (::unlink(path.c_str()) == 0)
      log::info(kWriteTarget, "removed the leftover {}", path.string());
  }
}

// Makes the rename itself durable; a folder that cannot be flushed changes nothing for the
// caller, whose file is already in place.
void flush_folder(const fs::path& target) {
  const fs::path folder = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace

AppError io_error(std::error_code error) {
  return {ErrorKind::Io, io_error_message(error)};
}

Status write_file_atomically(const fs::path& path, std::string_view bytes) {
  fs::path temporary;
  std::error_code error;
  const int fd = create_temporary(path, 0666, temporary, error);
  if (fd < 0) {
    log::warn(kWriteTarget, "could not write {}: {}", temporary.string(), error.message());
    return io_error(error);
  }
  if ((error = write_and_close(fd, bytes))) {
    log::warn(kWriteTarget, "could not write {}: {}", temporary.string(), error.message());
    ::unlink(temporary.c_str());
    return io_error(error);
  }
  const auto moved = move_into_place(temporary, path);
  if (!moved.ok()) ::unlink(temporary.c_str());
  return moved;
}

Result<fs::path> create_temporary_beside(const fs::path& target, unsigned mode) {
  fs::path temporary;
  std::error_code error;
  const int fd = create_temporary(target, mode, temporary, error);
  if (fd < 0) {
    log::warn(kWriteTarget, "could not write {}: {}", temporary.string(), error.message());
    return io_error(error);
  }
  ::close(fd);
  return temporary;
}

Status move_into_place(const fs::path& temporary, const fs::path& target) {
  // A file replaced keeps whatever its permissions kept from others: a backup saved over a
  // private file stays private.
  struct stat old_file {};
  struct stat new_file {};
  if (::stat(target.c_str(), &old_file) == 0 && S_ISREG(old_file.st_mode) &&
      ::stat(temporary.c_str(), &new_file) == 0) {
    const mode_t narrowed = new_file.st_mode & old_file.st_mode & 07777;
    if (narrowed != (new_file.st_mode & 07777)) (void)::chmod(temporary.c_str(), narrowed);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const auto error = errno_code();
    log::warn(kWriteTarget, "could not move into place {}: {}", target.string(), error.message());
    return io_error(error);
  }
  flush_folder(target);
  remove_leftovers(target);
  return {};
}

Status check_file_chosen(std::string_view path) {
  const std::string_view trimmed = trim_whitespace(path);
  if (trimmed.empty()) return AppError{ErrorKind::Io, std::string(kNoFileChosen)};
  // Only the browser mode's typed prompt sends a relative path; read from the folder the program
  // runs in, it would name a file other than the one the learner meant. A path holding a NUL is
  // left to the caller, which refuses it as a file it cannot open.
  if (trimmed.find('\0') == std::string_view::npos &&
      !std::filesystem::path(trimmed).is_absolute()) {
    log::warn(kWriteTarget, "could not open {}: not a full path", utf8_lossy(trimmed));
    return AppError{ErrorKind::Io, std::string(kNotAFullPathToAFile)};
  }
  return {};
}

std::string io_error_message(std::error_code error) {
  const auto& category = error.category();
  if (category == std::generic_category() || category == std::system_category()) {
    switch (error.value()) {
      case ENOENT:
        return "that file no longer exists";
      case EACCES:
      case EPERM:
        return "you do not have permission to use that location";
      case EISDIR:
        return "that is a folder, not a file";
      case ENOSPC:
      case EDQUOT:
        return "there is not enough free space";
      default:
        break;
    }
  }
  return "the file could not be used";
}

}  // namespace pavendor
