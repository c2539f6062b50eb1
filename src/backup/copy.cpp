#include "backup/copy.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "backup/export.hpp"
#include "encoding.hpp"
#include "file_write.hpp"
#include "log.hpp"

namespace pavendor::backup {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCopyTarget = "pavendor_lib::commands::backup";
constexpr int kPagesPerStep = 100;
// The account database's flags without URI names. This engine build reads a name that starts
// with "file:" as a URI whatever the flags say, so the copy is only ever opened by an absolute
// path, which cannot start that way.
constexpr int kCopyOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

std::error_code errno_code() {
  return {errno, std::generic_category()};
}

AppError engine_error(int code) {
  return from_sqlite_error({code, sqlite3_errstr(code), false});
}

bool is_busy(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

bool is_full(int code) {
  return (code & 0xff) == SQLITE_FULL;
}

// A full disk, whichever step of the copy met it, in the words every save uses for it.
AppError out_of_space(const fs::path& temporary) {
  const auto error = std::make_error_code(std::errc::no_space_on_device);
  log::warn(kCopyTarget, "could not write {}: {}", temporary.string(), error.message());
  return io_error(error);
}

fs::path with_suffix(const fs::path& path, std::string_view suffix) {
  fs::path out = path;
  out += suffix;
  return out;
}

void remove_copy(const fs::path& temporary) {
  for (const std::string_view suffix : {"", "-journal", "-wal", "-shm"}) {
    ::unlink(with_suffix(temporary, suffix).c_str());
  }
}

// A busy source ends the copy at once: waiting out the busy time-out would keep every other
// command waiting behind the database lock as well.
class NoBusyWait {
 public:
  NoBusyWait(db::Connection& conn, int restore_ms) : m_conn(conn), m_restore_ms(restore_ms) {
    sqlite3_busy_timeout(m_conn.raw(), 0);
  }
  ~NoBusyWait() { sqlite3_busy_timeout(m_conn.raw(), m_restore_ms); }
  NoBusyWait(const NoBusyWait&) = delete;
  NoBusyWait& operator=(const NoBusyWait&) = delete;

 private:
  db::Connection& m_conn;
  int m_restore_ms;
};

Status copy_pages(db::Connection& source, db::Connection& target, const fs::path& temporary) {
  const int restore_ms = static_cast<int>(TRY(source.query_int64("PRAGMA busy_timeout")));
  const NoBusyWait no_wait(source, restore_ms);
  sqlite3_backup* backup = sqlite3_backup_init(target.raw(), "main", source.raw(), "main");
  if (!backup) return from_sqlite_error(target.last_error(sqlite3_errcode(target.raw())));
  int rc = SQLITE_OK;
  while ((rc = sqlite3_backup_step(backup, kPagesPerStep)) == SQLITE_OK) {
  }
  const SqliteError step_error = target.last_error(rc);
  const int finished = sqlite3_backup_finish(backup);
  if (is_full(rc) || is_full(finished)) return out_of_space(temporary);
  if (is_busy(rc)) return engine_error(rc);
  if (rc != SQLITE_DONE) return from_sqlite_error(step_error);
  if (finished != SQLITE_OK) return from_sqlite_error(target.last_error(finished));
  return {};
}

// The online backup carries the source's write-ahead-log flag into the copy; the copy leaves
// that mode first, so nothing of it lives outside the one file.
Status clean_copy(const fs::path& temporary) {
  auto conn = TRY(db::Connection::open(temporary, kCopyOpenFlags));
  const auto cleaned = [&]() -> Status {
    const auto mode = TRY(conn.query_text("PRAGMA journal_mode = DELETE"));
    if (mode != "delete") {
      return from_sqlite_error({SQLITE_ERROR, "the copy kept its write-ahead log", false});
    }
    TRY(conn.execute("DELETE FROM settings WHERE key = ?1", kGeminiKeySetting));
    return conn.exec("VACUUM");
  }();
  if (!cleaned.ok() && is_full(sqlite3_errcode(conn.raw()))) return out_of_space(temporary);
  return cleaned;
}

Status flush_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  std::error_code error;
  if (fd < 0 || ::fsync(fd) != 0) error = errno_code();
  if (fd >= 0) ::close(fd);
  if (error) {
    log::warn(kCopyTarget, "could not write {}: {}", path.string(), error.message());
    return io_error(error);
  }
  return {};
}

Status build_copy(db::Connection& source, const fs::path& temporary) {
  {
    auto target = TRY(db::Connection::open(temporary, kCopyOpenFlags));
    TRY(copy_pages(source, target, temporary));
  }
  TRY(clean_copy(temporary));
  return flush_file(temporary);
}

}  // namespace

Status copy_database(db::Connection& source, const fs::path& target) {
  std::error_code error;
  if (target.has_parent_path()) {
    fs::create_directories(target.parent_path(), error);
    if (error) return from_io_error(error.message());
  }
  // The copy is opened by its absolute name only (see kCopyOpenFlags). Only the learner may
  // read it: it keeps the sign-in token.
  const fs::path absolute = fs::absolute(target, error);
  if (error) return io_error(error);
  const fs::path temporary = TRY(create_temporary_beside(absolute, 0600));
  auto status = build_copy(source, temporary);
  if (status.ok()) status = move_into_place(temporary, target);
  if (!status.ok()) remove_copy(temporary);
  return status;
}

}  // namespace pavendor::backup
