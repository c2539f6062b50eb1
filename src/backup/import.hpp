#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/file.hpp"
#include "backup/format.hpp"
#include "error.hpp"
#include "runtime.hpp"
#include "sqlite.hpp"

// Restoring a backup document into an account database, either beside what it holds (merge) or
// in place of the learner's own data (replace). The caller holds the user database lock.
namespace pavendor::backup {

enum class BackupImportMode : std::uint8_t { Merge, Replace };

std::string_view import_mode_name(BackupImportMode mode);
// Exactly "merge" or "replace".
std::optional<BackupImportMode> parse_import_mode(std::string_view text);

struct BackupImportResult {
  BackupImportMode mode = BackupImportMode::Merge;
  std::uint64_t notes_imported = 0;
  std::uint64_t notes_skipped = 0;
  std::uint64_t vocabulary_imported = 0;
  std::uint64_t vocabulary_skipped = 0;
  std::uint64_t tags_imported = 0;
  std::uint64_t folders_imported = 0;
  std::uint64_t groups_imported = 0;
  std::uint64_t group_memberships_imported = 0;
  std::uint64_t review_entries_imported = 0;
  bool settings_restored = false;
  // For the learner, in the order the problems were met; at most 51.
  std::vector<std::string> warnings;
};

Json import_result_json(const BackupImportResult& result);

inline constexpr std::size_t kMaxImportWarnings = 50;

// Appends while fewer than 50 are kept; the 51st entry says that more were dropped.
void push_import_warning(std::vector<std::string>& warnings, std::string text);

// Reads the whole file as JSON, with the records of its tags, folders and groups and its
// settings, and then checks its header (format, version, list sizes): the failure an import of
// the file answers, if it has one. Needs no database: `import_backup` reads the file as it
// restores it and stops at the first fault it meets in its own order, so callers ask this after
// a failed import, outside the lock, for the fault that names the file's problem first.
Status check_import_file(BackupFileReader& file);

// Restores the document in one transaction, reading the file as it goes, once for a document in
// the writer's order: the notes, words, tags, folders, groups, memberships and review history as
// they come, then the settings. The header is checked as soon as the first reading ends. Records
// that cannot be used become warnings; a record whose own insert fails is undone alone and
// reported. Any other failure, the file's included, rolls the whole import back, deletions of a
// replace included.
Result<BackupImportResult> import_backup(db::Connection& conn, BackupFileReader& file,
                                         BackupImportMode mode);

#ifdef PAVENDOR_TEST_HOOKS
// Test builds only: called on the restoring side before each record read again from the file is
// restored, with how many were restored before it, so that a test can throw there as an
// allocation would. An empty hook is never called.
void set_restore_hook(std::function<void(std::size_t restored)> hook);
// Test builds only: called on the reading side before each reading of the file after the first.
void set_reading_hook(std::function<void()> hook);
#endif

// Copies what an import's commit left in the write-ahead log into the database file, on the
// runtime's blocking pool and a connection of its own, so that neither the import's answer nor
// any lock of the program waits for it. It waits for no reader or writer and may be interrupted
// at any point (the log stays whole until a later writer starts it again). A failure is only
// logged: the next checkpoint does the same work.
void checkpoint_in_background(Runtime& runtime, std::filesystem::path database);

// Waits until every checkpoint started by `checkpoint_in_background` has ended; for callers that
// remove database files behind the program.
void await_background_checkpoints();

}  // namespace pavendor::backup
