#include "backup/export.hpp"
#include "backup/file.hpp"
#include "backup/writer.hpp"
#include "commands/mod.hpp"
#include "commands/save_file.hpp"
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

}  // namespace

void register_backup_commands(Registry& registry) {
  registry.worker("backup_export", [](Call& call) -> Result<Json> {
    auto& state = call.state();
    const auto target = TRY(check_save_path(call.text("path")));
    backup::BackupFile file;
    {
      auto db = TRY(state.db.lock());
      file = TRY(backup::collect_backup(*db, state.app_version, now_ms()));
    }
    const std::string bytes = backup::write_backup(file);
    TRY(write_file_atomically(target, bytes));
    return export_result_json(utf8_lossy(target.string()), file.notes.size(),
                              file.vocabulary.size(), file.tags.size(), bytes.size());
  });
  // Reads the file only: no state, no lock, so it answers whatever else is running.
  registry.worker("backup_inspect", [](Call& call) -> Result<Json> {
    const std::string path = call.text("path");
    const auto read = TRY(backup::read_backup_file(path));
    TRY(backup::check_backup_header(read.file));
    return summary_json(path, read);
  });
}

}  // namespace pavendor::commands
