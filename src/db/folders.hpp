#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/groups.hpp"
#include "db/row.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// Vocabulary folders: named shelves of groups. A group sits in at most one folder; a folder's
// words are those of its groups. Callers hold the user database lock.
namespace pavendor::db {

struct VocabularyFolder {
  std::string id;
  std::string name;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::int64_t group_count = 0;
  // Distinct words in at least one of the folder's groups.
  std::int64_t word_count = 0;

  bool operator==(const VocabularyFolder&) const = default;
};

Json vocabulary_folder_json(const VocabularyFolder& folder);

// Reads "id", "name", "created_at", "updated_at", "group_count" and "word_count" by name.
Result<VocabularyFolder> vocabulary_folder_from_row(const RowReader& row);

// Whether a folder has exactly this id.
Result<bool> folder_exists(Connection& conn, std::string_view id);
// Whether another folder (not `exclude`) has this name, ignoring ASCII letter case.
Result<bool> folder_name_taken(Connection& conn, std::string_view name,
                               std::optional<std::string_view> exclude);

// NotFound "That vocabulary folder" when there is none.
Result<VocabularyFolder> get_vocabulary_folder(Connection& conn, std::string_view id);
// Most recently changed first, equal times by name.
Result<std::vector<VocabularyFolder>> list_vocabulary_folders(Connection& conn);

Result<VocabularyFolder> create_vocabulary_folder(Connection& conn, std::string_view name);
// Renames; the change time moves even when the name stays.
Result<VocabularyFolder> update_vocabulary_folder(Connection& conn, std::string_view id,
                                                  std::string_view name);
// The folder's groups stay, in no folder, with their change times untouched.
Status delete_vocabulary_folder(Connection& conn, std::string_view id);

// Marks the folders as changed now; ids of no folder are no error.
Status touch_vocabulary_folders(Connection& conn, const std::vector<std::string>& ids);

// Puts the group into the folder (trimmed; none or blank: into no folder) and marks the group,
// the folder it leaves and the folder it enters as changed, all in one transaction. The group is
// checked before the folder.
Result<VocabularyGroup> set_group_folder(Connection& conn, std::string_view group_id,
                                         const std::optional<std::string>& folder_id);

}  // namespace pavendor::db
