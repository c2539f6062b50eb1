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

// What a first reading of a backup file keeps for its import: its outline and settings, checked,
// and its tags, folders and groups, which the import needs before the records that refer to them.
// The larger lists are read again, a record at a time, while they are restored.
struct ImportPrelude {
  BackupOutline outline;
  db::SettingRows settings;
  std::vector<db::Tag> tags;
  std::vector<BackupVocabularyFolder> folders;
  std::vector<BackupVocabularyGroup> groups;
};

// Reads the whole file once as JSON, the prelude's records and the settings checked, and then its
// header (format, version, list sizes). The records of the larger lists are checked when they
// are read again to be restored: reading each of them twice was a fifth of an import's time.
// Needs no database: callers run it before they take the lock.
Result<ImportPrelude> prepare_import(BackupFileReader& file);

// Restores the document in one transaction: the prelude's records, then the notes, words,
// memberships and review history read again from the file as they come, then the settings.
// Records that cannot be used become warnings; a record whose own insert fails is undone alone
// and reported. Any other failure, the file's included, rolls the whole import back, deletions of
// a replace included.
Result<BackupImportResult> import_backup(db::Connection& conn, BackupFileReader& file,
                                         const ImportPrelude& prelude, BackupImportMode mode);

#ifdef PAVENDOR_TEST_HOOKS
// Test builds only: called on the restoring side before each record read again from the file is
// restored, with how many were restored before it, so that a test can throw there as an
// allocation would. An empty hook is never called.
void set_restore_hook(std::function<void(std::size_t restored)> hook);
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
