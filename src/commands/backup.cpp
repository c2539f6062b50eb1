#include "backup/copy.hpp"
#include "backup/export.hpp"
#include "backup/file.hpp"
#include "backup/import.hpp"
#include "backup/writer.hpp"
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

Json summary_json(const std::string& path, const backup::ReadBackup& read) {
  const auto& file = read.file;
  Json out = Json::object();
  out["path"] = path;
  out["appVersion"] = file.app_version;
  out["exportedAt"] = file.exported_at;
  out["notes"] = file.notes.size();
  out["vocabulary"] = file.vocabulary.size();
  out["tags"] = file.tags.size();
  out["groups"] = file.groups.size();
  out["groupMemberships"] = file.group_memberships.size();
  out["reviewEntries"] = file.review_history.size();
  out["hasSettings"] = !file.settings.empty();
  out["bytes"] = read.bytes;
  return out;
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
    backup::BackupFile file;
    {
      auto db = TRY(state.db.lock());
      file = TRY(backup::collect_backup(*db, state.app_version, now_ms()));
    }
    const auto bytes = TRY(backup::save_backup(file, target));
    return export_result_json(utf8_lossy(target.string()), file.notes.size(),
                              file.vocabulary.size(), file.tags.size(), bytes);
  });
  // Reads the file only: no state, no lock, so it answers whatever else is running.
  registry.worker("backup_inspect", [](Call& call) -> Result<Json> {
    const std::string path = call.text("path");
    const auto read = TRY(backup::read_backup_file(path));
    TRY(backup::check_backup_header(read.file));
    return summary_json(path, read);
  });
  // The file is read and parsed before the lock, so a slow disk holds up no other command.
  registry.worker("backup_import", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const std::string path = call.text("path");
    const auto mode = call.record("mode", decode_import_mode);
    const auto read = TRY(backup::read_backup_file(path));
    auto db = TRY(state.db.lock());
    return backup::import_result_json(TRY(backup::import_backup(*db, read.file, mode)));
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
