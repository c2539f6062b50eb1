#include "db/groups.hpp"

namespace pavendor::db {

Result<bool> group_exists(Connection& conn, std::string_view id) {
  auto stmt = TRY(conn.prepare("SELECT 1 FROM vocabulary_groups WHERE id = ?1"));
  TRY(stmt.bind(1, id));
  return TRY(stmt.step());
}

}  // namespace pavendor::db
