#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "sqlite.hpp"

// Which words belong to which vocabulary groups, and the bulk commands that change that.
// Callers hold the user database lock.
namespace pavendor::db {

// ?1 group id, ?2 word id, ?3 time; a pair that exists inserts nothing.
inline constexpr std::string_view kAddMembership =
    "INSERT INTO vocabulary_group_memberships (group_id, vocabulary_id, created_at)\n"
    "VALUES (?1, ?2, ?3) ON CONFLICT DO NOTHING";
// ?1 group id, ?2 word id.
inline constexpr std::string_view kRemoveMembership =
    "DELETE FROM vocabulary_group_memberships\n"
    "WHERE group_id = ?1 AND vocabulary_id = ?2";

struct BulkMembershipResult {
  // Distinct word ids after cleaning.
  std::uint64_t requested = 0;
  // Memberships created (add), deleted (remove), or words taken out of the source (move).
  std::uint64_t affected = 0;

  bool operator==(const BulkMembershipResult&) const = default;
};

Json bulk_membership_json(const BulkMembershipResult& result);

// validate_id_list of word ids, then every id must name a saved word
// (NotFound "Vocabulary word {id}").
Result<std::vector<std::string>> validate_word_ids(Connection& conn,
                                                   const std::vector<std::string>& ids);

Result<BulkMembershipResult> add_words_to_group(Connection& conn, std::string_view group_id,
                                                const std::vector<std::string>& word_ids);
Result<BulkMembershipResult> remove_words_from_group(Connection& conn, std::string_view group_id,
                                                     const std::vector<std::string>& word_ids);
// Only words that were in the source group move; each of them ends in the target.
Result<BulkMembershipResult> move_words_between_groups(Connection& conn,
                                                       std::string_view from_group_id,
                                                       std::string_view to_group_id,
                                                       const std::vector<std::string>& word_ids);

}  // namespace pavendor::db
