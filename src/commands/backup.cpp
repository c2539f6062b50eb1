#include <filesystem>
#include <optional>

#include "backup/copy.hpp"
#include "backup/export.hpp"
#include "backup/file.hpp"
#include "backup/import.hpp"
#include "commands/mod.hpp"
#include "commands/save_file.hpp"
#include "json.hpp"
#include "state.hpp"
#include "text.hpp"

namespace pavendor::commands {

namespace {

Json export_result_json(const std::string& path, std::size_t notes, std::size_t vocabulary,
                        std::size_t tags, std::size_t bytes) {
  Json out = Json::object();
  out["path"] = path;
  out["notes"] = notes;
  out["vocabulary"] = vocabulary;
  out["tags"] = tags;
  out["bytes"] = bytes;
  return out;
}

Json summary_json(const std::string& path, const backup::BackupOutline& outline,
                  std::uint64_t bytes) {
  using backup::BackupList;
  Json out = Json::object();
  out["path"] = path;
  out["appVersion"] = outline.app_version;
  out["exportedAt"] = outline.exported_at;
  out["notes"] = outline.count(BackupList::Notes);
  out["vocabulary"] = outline.count(BackupList::Vocabulary);
  out["tags"] = outline.count(BackupList::Tags);
  out["groups"] = outline.count(BackupList::Groups);
  out["groupMemberships"] = outline.count(BackupList::GroupMemberships);
  out["reviewEntries"] = outline.count(BackupList::ReviewHistory);
  out["hasSettings"] = outline.has_settings;
  out["bytes"] = bytes;
  return out;
}

// Exports on a snapshot of the account database, so that the lock is held only while the
// snapshot is taken; a database without a file of its own is exported under the lock.
Result<backup::ExportedBackup> export_account(AppState& state,
                                              const std::filesystem::path& target) {
  const auto exported_at = now_ms();
  std::optional<backup::AccountSnapshot> snapshot;
  {
    auto db = TRY(state.db.lock());
    snapshot = TRY(backup::AccountSnapshot::take(*db));
    if (!snapshot) return backup::export_backup(*db, state.app_version, exported_at, target);
  }
  return backup::export_backup(snapshot->connection(), state.app_version, exported_at, target);
}

backup::BackupImportMode decode_import_mode(const Json& value) {
  if (!value.is_string()) throw DecodeError(type_mismatch(value, "enum BackupImportMode"));
  const auto& text = value.get_ref<const std::string&>();
  const auto mode = backup::parse_import_mode(text);
  if (!mode) {
    throw DecodeError(json::unknown_variant(text, "`merge` or `replace`"));
  }
  return *mode;
}

}  // namespace

void register_backup_commands(Registry& registry) {
  registry.worker("backup_export", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto target = TRY(check_save_path(state, call.text("path")));
    const auto exported = TRY(export_account(state, target));
    return export_result_json(utf8_lossy(target.string()), exported.counts.notes,
                              exported.counts.vocabulary, exported.counts.tags, exported.bytes);
  });
  // Reads the file only: no state, no lock, so it answers whatever else is running. Every record
  // is read and checked, and none is kept.
  registry.worker("backup_inspect", [](Call& call) -> Result<Json> {
    const std::string path = call.text("path");
    auto file = TRY(backup::BackupFileReader::open(path));
    backup::BackupRecords counted;
    const auto head = TRY(file.read(counted));
    TRY(backup::check_backup_header(head.outline));
    return summary_json(path, head.outline, file.bytes());
  });
  // The file is read as it is restored, under the lock; anything wrong with it rolls the import
  // back. Why a file failed is then worked out from a reading of its own, after the lock, so
  // that the answer names the fault a check of the whole file finds first.
  registry.worker("backup_import", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const std::string path = call.text("path");
    const auto mode = call.record("mode", decode_import_mode);
    auto file = TRY(backup::BackupFileReader::open(path));
    std::optional<std::filesystem::path> database;
    Result<backup::BackupImportResult> imported = AppError{ErrorKind::Internal, "not imported"};
    {
      auto db = TRY(state.db.lock());
      imported = backup::import_backup(*db, file, mode);
      if (imported.ok()) database = db->file();
    }
    if (!imported.ok()) {
      TRY(backup::check_import_file(file));
      return std::move(imported).error();
    }
    backup::BackupImportResult result = std::move(imported).value();
    // The runtime's shutdown waits for the checkpoint, so it never outlives the program.
    if (database) backup::checkpoint_in_background(call.app().runtime(), std::move(*database));
    return backup::import_result_json(result);
  });
  registry.worker("backup_database_copy", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto target = TRY(check_save_path(state, call.text("path")));
    {
      auto db = TRY(state.db.lock());
      TRY(backup::copy_database(*db, target));
    }
    std::error_code error;
    const auto bytes = std::filesystem::file_size(target, error);
    return export_result_json(utf8_lossy(target.string()), 0, 0, 0, error ? 0 : bytes);
  });
}

}  // namespace pavendor::commands
