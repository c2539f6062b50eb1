#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error.hpp"
#include "sqlite.hpp"

namespace pavendor::db {

// Reads the current row of a statement by column name, checking each value's storage class.
// A missing name or a value of another class fails with a database error, so a reader never
// turns a NULL or a number into a text by accident. Build it once per statement: it looks the
// names up when it is made.
class RowReader {
 public:
  explicit RowReader(const Statement& stmt);

  Result<std::string> text(std::string_view name) const;
  // The text where the statement holds it, valid until its next step: for a long text that is
  // only looked into.
  Result<std::string_view> text_view(std::string_view name) const;
  // NULL gives none.
  Result<std::optional<std::string>> opt_text(std::string_view name) const;
  Result<std::int64_t> integer(std::string_view name) const;
  Result<std::optional<std::int64_t>> opt_integer(std::string_view name) const;
  // A REAL, or an INTEGER taken as a real number.
  Result<double> real(std::string_view name) const;
  // NULL gives none.
  Result<std::optional<double>> opt_real(std::string_view name) const;
  // Whether the row has that column and it holds an integer; never fails.
  bool holds_integer(std::string_view name) const;

 private:
  std::optional<int> find(std::string_view name) const;
  Result<int> index(std::string_view name) const;
  AppError wrong_type(int column) const;

  const Statement& m_stmt;
  std::vector<std::string> m_names;
  // Where the next search for a column starts.
  mutable std::size_t m_next = 0;
};

}  // namespace pavendor::db
