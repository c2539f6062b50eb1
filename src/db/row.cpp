/*
 * Finds a column of the current SQLite row by name, checks the storage class of its value and
 * returns it typed or as a database error. The names are read once, in the constructor. A typed
 * getter turns the name into a column number through `index`, checks the class and only then reads
 * the value; this order matters, because SQLite may convert a value on reading, after which its
 * reported type is no longer defined.
 */
#include "db/row.hpp"

#include <fmt/format.h>

namespace pavendor::db {
namespace {

// Used for error messages only. SQLite has five storage classes, so the default branch stands for
// the blob.
std::string_view storage_class_name(int type) {
  switch (type) {
    case SQLITE_NULL:
      return "Null";
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    default:
      return "Blob";
  }
}

}  // namespace

// Copies the column names but keeps only a reference to the statement, which must outlive the
// reader. No row is needed yet, so it can be built before the first step.
RowReader::RowReader(const Statement& stmt) : m_stmt(stmt) {
  const int count = stmt.column_count();
  m_names.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) m_names.push_back(stmt.column_name(i));
}

std::optional<int> RowReader::find(std::string_view name) const {
  // Readers mostly ask for the columns in the order of the query: the search starts after the
  // column found last, so a row of many columns is read without a search per column.
  const std::size_t count = m_names.size();
  for (std::size_t k = 0; k < count; ++k) {
    // Wraps around the end: with 3 columns and `m_next` at 3 after the last one was found, the
    // search starts at 3 % 3 = 0. Without columns the loop does not run, so there is no division
    // by zero.
    const std::size_t i = (m_next + k) % count;
    if (m_names[i] == name) {
      // Since the start moves, a name that two columns share can give either of them; queries
      // should name their columns distinctly.
      m_next = i + 1;
      return static_cast<int>(i);
    }
  }
  return std::nullopt;
}

Result<int> RowReader::index(std::string_view name) const {
  if (const auto column = find(name)) return *column;
  return from_sqlite_error({SQLITE_RANGE, fmt::format("Invalid column name: {}", name), false});
}

// Goes through `find` and not `index`, so a missing column answers false instead of an error.
bool RowReader::holds_integer(std::string_view name) const {
  const auto column = find(name);
  return column && sqlite3_column_type(m_stmt.raw(), *column) == SQLITE_INTEGER;
}

// Asks SQLite for the type again, so it must be called before the value is read in another form. A
// NULL in column 2 named `word` gives "Invalid column type Null at index: 2, name: word".
AppError RowReader::wrong_type(int column) const {
  return from_sqlite_error(
      {SQLITE_MISMATCH,
       fmt::format("Invalid column type {} at index: {}, name: {}",
                   storage_class_name(sqlite3_column_type(m_stmt.raw(), column)), column,
                   m_names[static_cast<std::size_t>(column)]),
       false});
}

Result<std::string> RowReader::text(std::string_view name) const {
  const int column = TRY(index(name));
  if (sqlite3_column_type(m_stmt.raw(), column) != SQLITE_TEXT) return wrong_type(column);
  return m_stmt.column_text(column);
}

Result<std::string_view> RowReader::text_view(std::string_view name) const {
  const int column = TRY(index(name));
  if (sqlite3_column_type(m_stmt.raw(), column) != SQLITE_TEXT) return wrong_type(column);
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt.raw(), column));
  // The size is asked for after the text, so that it counts the bytes of the UTF-8 form just
  // fetched. Using it also keeps any NUL bytes inside the text.
  const auto size = static_cast<std::size_t>(sqlite3_column_bytes(m_stmt.raw(), column));
  return std::string_view(text ? text : "", size);
}

Result<std::optional<std::string>> RowReader::opt_text(std::string_view name) const {
  const int column = TRY(index(name));
  switch (sqlite3_column_type(m_stmt.raw(), column)) {
    case SQLITE_NULL:
      return std::optional<std::string>();
    case SQLITE_TEXT:
      return std::optional<std::string>(m_stmt.column_text(column));
    default:
      return wrong_type(column);
  }
}

Result<std::int64_t> RowReader::integer(std::string_view name) const {
  const int column = TRY(index(name));
  if (sqlite3_column_type(m_stmt.raw(), column) != SQLITE_INTEGER) return wrong_type(column);
  return m_stmt.column_int64(column);
}

Result<std::optional<std::int64_t>> RowReader::opt_integer(std::string_view name) const {
  const int column = TRY(index(name));
  switch (sqlite3_column_type(m_stmt.raw(), column)) {
    case SQLITE_NULL:
      return std::optional<std::int64_t>();
    case SQLITE_INTEGER:
      return std::optional<std::int64_t>(m_stmt.column_int64(column));
    default:
      return wrong_type(column);
  }
}

// A stored integer 5 reads as 5.0, but the text "5" is refused. Integers beyond 2^53 may lose
// their last digits in a double.
Result<double> RowReader::real(std::string_view name) const {
  const int column = TRY(index(name));
  switch (sqlite3_column_type(m_stmt.raw(), column)) {
    case SQLITE_FLOAT:
    case SQLITE_INTEGER:
      return m_stmt.column_double(column);
    default:
      return wrong_type(column);
  }
}

Result<std::optional<double>> RowReader::opt_real(std::string_view name) const {
  const int column = TRY(index(name));
  switch (sqlite3_column_type(m_stmt.raw(), column)) {
    case SQLITE_NULL:
      return std::optional<double>();
    case SQLITE_FLOAT:
    case SQLITE_INTEGER:
      return std::optional<double>(m_stmt.column_double(column));
    default:
      return wrong_type(column);
  }
}

}  // namespace pavendor::db
