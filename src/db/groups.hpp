#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/row.hpp"
#include "error.hpp"
#include "sqlite.hpp"

// Vocabulary groups (decks) with their statistics, and the id and name rules that groups share
// with folders. Callers hold the user database lock.
namespace pavendor::db {

inline constexpr std::size_t kMaxCollectionNameChars = 60;

struct GroupStats {
  std::int64_t word_count = 0;
  // Members ready to be studied.
  std::int64_t due_count = 0;
  // Members with an evidence value below 45.
  std::int64_t weak_count = 0;
  // Learned members with every evidence value at 70 or more and an interval of 21 days or more.
  std::int64_t strong_count = 0;

  bool operator==(const GroupStats&) const = default;
};

struct VocabularyGroup {
  std::string id;
  std::string name;
  std::optional<std::string> folder_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  GroupStats stats;
};

Json vocabulary_group_json(const VocabularyGroup& group);

// White space collapsed; "A {kind} needs a name." when empty, "That {kind} name is too long."
// past 60 characters.
Result<std::string> clean_collection_name(std::string_view name, std::string_view kind);
// What a list of ids does with a blank one.
enum class BlankId { Refused, Skipped };

// Trimmed ids, each once in first-seen order. "A {kind} id is missing." for a blank id (even
// in a list that is also too long) unless blanks are skipped; more than 2000 distinct ids:
// "Too many words were selected at once.". Takes time in step with the list, and keeps no more
// than 2001 ids however long it is.
Result<std::vector<std::string>> validate_id_list(const std::vector<std::string>& ids,
                                                  std::string_view kind,
                                                  BlankId blank = BlankId::Refused);
// validate_id_list of group ids, then every group must exist (NotFound "That vocabulary group").
Result<std::vector<std::string>> validate_group_ids(Connection& conn,
                                                    const std::vector<std::string>& ids);

// Whether a vocabulary group has exactly this id. Callers trim the id first and hold the lock.
Result<bool> group_exists(Connection& conn, std::string_view id);
// NotFound "That vocabulary group" when there is none.
Result<std::string> group_name(Connection& conn, std::string_view id);

Result<VocabularyGroup> vocabulary_group_from_row(const RowReader& row);
// The group with statistics as of now (or as of `now`); NotFound "That vocabulary group".
Result<VocabularyGroup> get_vocabulary_group(Connection& conn, std::string_view id);
Result<VocabularyGroup> get_vocabulary_group(Connection& conn, std::string_view id,
                                             std::int64_t now);
// Most recently changed first, equal times by name.
Result<std::vector<VocabularyGroup>> list_vocabulary_groups(Connection& conn);
Result<std::vector<VocabularyGroup>> list_vocabulary_groups(Connection& conn, std::int64_t now);

Result<VocabularyGroup> create_vocabulary_group(Connection& conn, std::string_view name);
// Renames; the change time moves even when the name stays.
Result<VocabularyGroup> update_vocabulary_group(Connection& conn, std::string_view id,
                                                std::string_view name);
// Deletes the group with its memberships and forgets it as the active group.
Status delete_vocabulary_group(Connection& conn, std::string_view id);

// Marks the groups as changed now; ids of no group are no error.
Status touch_vocabulary_groups(Connection& conn, const std::vector<std::string>& ids);

}  // namespace pavendor::db
