#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sqlite.hpp"

namespace pavendor::db {

// The expressions of the CHECK constraints a CREATE TABLE statement declares, column and table
// constraints alike, in their order and as written. Quoted texts and names are passed over
// whole; a statement that ends inside a constraint gives the ones before it.
std::vector<std::string> check_expressions(std::string_view create_table);

// CHECK constraints put off for a bulk load. The engine evaluates an IN list of three values or
// more in a CHECK through a temporary table, which it builds again for every row it inserts; on
// a table with such constraints that is the larger part of an insert. While an instance lives,
// the connection skips CHECK constraints. `verify` turns them back on and checks every row added
// to the tables since `begin`, one query per table: a row that breaks one fails it with the
// engine's own words, as its insert would have. A rowid table's new rows are those past its
// largest rowid at `begin`.
class DeferredChecks {
 public:
  static Result<DeferredChecks> begin(Connection& conn, std::span<const std::string_view> tables);
  DeferredChecks(DeferredChecks&& other) noexcept;
  DeferredChecks& operator=(DeferredChecks&&) = delete;
  // Turns the checks back on if `verify` did not.
  ~DeferredChecks();

  Status verify();

 private:
  struct Table {
    std::string name;
    std::vector<std::string> checks;
    std::int64_t last_rowid = 0;
  };

  explicit DeferredChecks(Connection& conn) : m_conn(&conn) {}
  // Turns the checks back on, once.
  Status restore();

  Connection* m_conn;
  bool m_armed = false;
  std::int64_t m_previous = 0;
  std::vector<Table> m_tables;
};

}  // namespace pavendor::db
