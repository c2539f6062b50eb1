#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "backup/format.hpp"
#include "db/sqlite.hpp"
#include "error.hpp"

// Reading an account database into a backup document. Callers hold the user database lock; the
// reads see one state of the database because nothing else can write meanwhile. Nothing here
// writes.
namespace pavendor::backup {

inline constexpr std::string_view kGeminiKeySetting = "gemini_api_key";

// Every settings row but the AI key and the sign-in token, in ascending key order.
Result<db::SettingRows> export_settings(db::Connection& conn);
// Oldest first.
Result<std::vector<ReviewHistoryEntry>> export_review_history(db::Connection& conn);
Result<std::vector<BackupGroupMembership>> export_group_memberships(db::Connection& conn);
Result<std::vector<db::Note>> export_notes(db::Connection& conn);
Result<std::vector<BackupVocabularyFolder>> export_folders(db::Connection& conn);
Result<std::vector<BackupVocabularyGroup>> export_groups(db::Connection& conn);
// Every word, up to the most a backup may hold, newest first, with tags and groups.
Result<std::vector<db::VocabularyItem>> export_vocabulary(db::Connection& conn);

// The whole document with its header filled in.
Result<BackupFile> collect_backup(db::Connection& conn, std::string app_version,
                                  std::int64_t exported_at);

}  // namespace pavendor::backup
