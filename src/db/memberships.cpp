#include "db/memberships.hpp"

#include <unordered_set>

#include <fmt/format.h>

#include "db/groups.hpp"
#include "text.hpp"

namespace pavendor::db {
namespace {

// Bound parameters per existence query.
constexpr std::size_t kIdBatch = 400;

struct Checked {
  std::string group_id;
  std::vector<std::string> word_ids;
};

Result<Checked> check_group_and_words(Connection& conn, std::string_view group_id,
                                      const std::vector<std::string>& word_ids) {
  Checked out;
  out.group_id = TRY(validate_group_ids(conn, {std::string(group_id)})).front();
  out.word_ids = TRY(validate_word_ids(conn, word_ids));
  return out;
}

// Runs `sql` with (group, word, [time]) for every word in one transaction, adding up the
// changed rows, and touches the group when anything changed.
Result<BulkMembershipResult> change_each(Connection& conn, const Checked& checked,
                                         std::string_view sql, bool with_time) {
  BulkMembershipResult result{checked.word_ids.size(), 0};
  if (checked.word_ids.empty()) return result;
  auto transaction = TRY(Transaction::begin(conn, "DEFERRED"));
  auto stmt = TRY(conn.prepare(sql));
  const std::int64_t now = now_ms();
  for (const auto& word_id : checked.word_ids) {
    TRY(stmt.reset());
    TRY(stmt.bind_all(checked.group_id, word_id));
    if (with_time) TRY(stmt.bind(3, now));
    TRY(stmt.step());
    result.affected += static_cast<std::uint64_t>(conn.changes());
  }
  if (result.affected > 0) TRY(touch_vocabulary_groups(conn, {checked.group_id}));
  TRY(transaction.commit());
  return result;
}

}  // namespace

Json bulk_membership_json(const BulkMembershipResult& result) {
  Json out = Json::object();
  out["requested"] = result.requested;
  out["affected"] = result.affected;
  return out;
}

Result<std::vector<std::string>> validate_word_ids(Connection& conn,
                                                   const std::vector<std::string>& ids) {
  auto cleaned = TRY(validate_id_list(ids, "vocabulary"));
  if (cleaned.empty()) return cleaned;
  std::unordered_set<std::string> found;
  for (std::size_t start = 0; start < cleaned.size(); start += kIdBatch) {
    const std::size_t count = std::min(kIdBatch, cleaned.size() - start);
    std::string placeholders;
    for (std::size_t i = 0; i < count; ++i) placeholders += i == 0 ? "?" : ", ?";
    auto stmt =
        TRY(conn.prepare(fmt::format("SELECT id FROM vocabulary WHERE id IN ({})", placeholders)));
    for (std::size_t i = 0; i < count; ++i) {
      TRY(stmt.bind(static_cast<int>(i) + 1, cleaned[start + i]));
    }
    while (TRY(stmt.step())) found.insert(stmt.column_text(0));
  }
  for (const auto& id : cleaned) {
    if (!found.contains(id)) return not_found_error(fmt::format("Vocabulary word {}", id));
  }
  return cleaned;
}

Result<BulkMembershipResult> add_words_to_group(Connection& conn, std::string_view group_id,
                                                const std::vector<std::string>& word_ids) {
  const auto checked = TRY(check_group_and_words(conn, group_id, word_ids));
  return change_each(conn, checked, kAddMembership, true);
}

Result<BulkMembershipResult> remove_words_from_group(Connection& conn, std::string_view group_id,
                                                     const std::vector<std::string>& word_ids) {
  const auto checked = TRY(check_group_and_words(conn, group_id, word_ids));
  return change_each(conn, checked, kRemoveMembership, false);
}

Result<BulkMembershipResult> move_words_between_groups(Connection& conn,
                                                       std::string_view from_group_id,
                                                       std::string_view to_group_id,
                                                       const std::vector<std::string>& word_ids) {
  const auto groups =
      TRY(validate_group_ids(conn, {std::string(from_group_id), std::string(to_group_id)}));
  const auto words = TRY(validate_word_ids(conn, word_ids));
  BulkMembershipResult result{words.size(), 0};
  // Equal ids collapse to one in the check: a move into the same group changes nothing.
  if (words.empty() || groups.size() < 2) return result;
  const std::string& from = groups[0];
  const std::string& to = groups[1];
  auto transaction = TRY(Transaction::begin(conn, "DEFERRED"));
  for (const auto& word_id : words) {
    auto remove = TRY(conn.prepare(kRemoveMembership));
    TRY(remove.bind_all(from, word_id));
    TRY(remove.step());
    if (conn.changes() == 0) continue;
    auto add = TRY(conn.prepare(kAddMembership));
    TRY(add.bind_all(to, word_id, now_ms()));
    TRY(add.step());
    ++result.affected;
  }
  if (result.affected > 0) TRY(touch_vocabulary_groups(conn, {from, to}));
  TRY(transaction.commit());
  return result;
}

}  // namespace pavendor::db
