#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "db/row.hpp"
#include "json.hpp"
#include "json_writer.hpp"
#include "sqlite.hpp"

// A record described once, as a table of columns: each names the record member it fills, its
// column in the store and its key in the record's JSON. The select list, the row reader, the JSON
// writer and the JSON reader are all derived from that one table, in its order, so a field added
// to the table reaches every one of them.
namespace pavendor::db {

// How a column's text is written to JSON.
enum class TextForm : std::uint8_t {
  // As it is; a writer that refuses ill-formed UTF-8 refuses it.
  Exact,
  // With ill-formed UTF-8 made good first: texts a learner typed or pasted.
  Lossy,
};

// How a reader of the record's JSON takes a missing key.
enum class Absent : std::uint8_t {
  // The key is required (an optional value may be missing and is none).
  Refused,
  // The member keeps the record's default: a key added after older documents were written.
  Default,
};

template <class Record, class Value>
struct Column {
  std::string_view name;
  std::string_view key;
  Value Record::*member;
  TextForm form = TextForm::Exact;
  Absent absent = Absent::Refused;
};

template <class Record, class Value>
Column(std::string_view, std::string_view, Value Record::*) -> Column<Record, Value>;
template <class Record, class Value>
Column(std::string_view, std::string_view, Value Record::*, TextForm) -> Column<Record, Value>;
template <class Record, class Value>
Column(std::string_view, std::string_view, Value Record::*, TextForm, Absent)
    -> Column<Record, Value>;

// A member of a type the columns do not convert themselves (an enum kept as text, a structure
// kept as JSON text) is converted by a specialisation of this, declared beside its type:
//   static Result<Value> from_row(const RowReader& row, std::string_view name);
//   static auto to_column(const Value& value);    // what is bound: a text, or none for NULL
//   static void write(json::Sink& out, const Value& value);
//   static Result<Value> from_json(const Json& value);    // a member that is present
template <class Value>
struct ColumnCodec;

// "id, mode, ...": the select list of a column table; with `table`, "v.id, v.mode, ...".
template <class Columns>
std::string select_list(const Columns& columns, std::string_view table = {}) {
  return std::apply(
      [table](const auto&... column) {
        if (table.empty()) return fmt::format("{}", fmt::join(std::array{column.name...}, ", "));
        return fmt::format(
            "{}", fmt::join(std::array{fmt::format("{}.{}", table, column.name)...}, ", "));
      },
      columns);
}

// "INSERT INTO {table} (id, mode, ...) VALUES (?1, ?2, ...)": a row of every column of the table,
// each bound by `bind_in_order` at its position.
template <class Columns>
std::string insert_statement(std::string_view table, const Columns& columns) {
  constexpr std::size_t count = std::tuple_size_v<Columns>;
  std::array<std::string, count> parameters;
  for (std::size_t i = 0; i < count; ++i) parameters[i] = fmt::format("?{}", i + 1);
  return fmt::format("INSERT INTO {} ({}) VALUES ({})", table, select_list(columns),
                     fmt::join(parameters, ", "));
}

namespace columns_detail {

template <class Value>
inline constexpr bool kOptional = false;
template <class Value>
inline constexpr bool kOptional<std::optional<Value>> = true;

// Whether the columns convert the value themselves rather than through its `ColumnCodec`.
template <class Value>
inline constexpr bool kPlain =
    std::is_same_v<Value, std::string> || std::is_same_v<Value, std::int64_t> ||
    std::is_same_v<Value, double> || std::is_same_v<Value, bool> ||
    std::is_same_v<Value, std::optional<std::string>> ||
    std::is_same_v<Value, std::optional<std::int64_t>> ||
    std::is_same_v<Value, std::optional<double>>;

template <class Value>
Result<Value> read_cell(const RowReader& row, std::string_view name) {
  if constexpr (std::is_same_v<Value, std::string>) {
    return row.text(name);
  } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
    return row.opt_text(name);
  } else if constexpr (std::is_same_v<Value, std::int64_t>) {
    return row.integer(name);
  } else if constexpr (std::is_same_v<Value, std::optional<std::int64_t>>) {
    return row.opt_integer(name);
  } else if constexpr (std::is_same_v<Value, double>) {
    return row.real(name);
  } else if constexpr (std::is_same_v<Value, std::optional<double>>) {
    return row.opt_real(name);
  } else if constexpr (std::is_same_v<Value, bool>) {
    return TRY(row.integer(name)) != 0;
  } else {
    return ColumnCodec<Value>::from_row(row, name);
  }
}

template <class Value>
Result<Value> read_key(const json::Fields& fields, std::string_view key, Absent absent,
                       const Value& fallback) {
  if constexpr (std::is_same_v<Value, std::string>) {
    return fields.text(key);
  } else if constexpr (std::is_same_v<Value, std::optional<std::string>>) {
    return fields.opt_text(key);
  } else if constexpr (std::is_same_v<Value, std::int64_t>) {
    if (absent == Absent::Default) return fields.integer_or(key, fallback);
    return fields.integer(key);
  } else if constexpr (std::is_same_v<Value, std::optional<std::int64_t>>) {
    return fields.opt_integer(key);
  } else if constexpr (std::is_same_v<Value, double>) {
    if (absent == Absent::Default && !fields.has(key)) return fallback;
    return fields.number(key);
  } else if constexpr (std::is_same_v<Value, std::optional<double>>) {
    const Json* found = fields.find(key);
    if (found == nullptr || found->is_null()) return std::optional<double>();
    return std::optional<double>(TRY(fields.number(key)));
  } else if constexpr (std::is_same_v<Value, bool>) {
    if (absent == Absent::Default) return fields.boolean_or(key, fallback);
    return fields.boolean(key);
  } else {
    const Json* found = fields.find(key);
    if (found == nullptr) {
      if (absent == Absent::Default) return fallback;
      if constexpr (kOptional<Value>) {
        return Value();
      } else {
        return fields.required(key).error();
      }
    }
    return ColumnCodec<Value>::from_json(*found);
  }
}

inline void write_text(json::Sink& out, std::string_view text, TextForm form) {
  if (form == TextForm::Lossy) {
    out.lossy_string(text);
  } else {
    out.string(text);
  }
}

template <class Value>
void write_cell(json::Sink& out, const Value& value, TextForm form) {
  if constexpr (std::is_same_v<Value, std::string>) {
    write_text(out, value, form);
  } else if constexpr (std::is_same_v<Value, std::int64_t>) {
    out.integer(value);
  } else if constexpr (std::is_same_v<Value, bool>) {
    out.boolean(value);
  } else if constexpr (std::is_same_v<Value, double>) {
    // A value that is not finite is written as null.
    out.real(value);
  } else if constexpr (kOptional<Value> && kPlain<Value>) {
    // None is null.
    if (value) {
      write_cell(out, *value, form);
    } else {
      out.null();
    }
  } else {
    ColumnCodec<Value>::write(out, value);
  }
}

template <class Value>
Status bind_cell(Statement& stmt, int index, const Value& value) {
  if constexpr (kPlain<Value>) {
    return stmt.bind(index, value);
  } else {
    return stmt.bind(index, ColumnCodec<Value>::to_column(value));
  }
}

// Applies `step` to each column in order until one answers false.
template <class Columns, class Step>
void each_column(const Columns& columns, Step&& step) {
  std::apply([&step](const auto&... column) { static_cast<void>((step(column) && ...)); }, columns);
}

// A record filled column by column with what `read(column, member)` answers, the member
// holding its default while it is read; the first failure fails the record.
template <class Record, class Columns, class Read>
Result<Record> fill(const Columns& columns, Read&& read) {
  Record record;
  std::optional<AppError> failure;
  each_column(columns, [&](const auto& column) {
    auto& member = record.*column.member;
    auto value = read(column, std::as_const(member));
    if (!value.ok()) {
      failure = std::move(value).error();
      return false;
    }
    member = std::move(*value);
    return true;
  });
  if (failure) return *std::move(failure);
  return record;
}

}  // namespace columns_detail

// The current row as a record, its columns found by name through a reader made once for the
// statement; the first unreadable column fails it.
template <class Record, class Columns>
Result<Record> read_record(const RowReader& row, const Columns& columns) {
  return columns_detail::fill<Record>(columns, [&row](const auto& column, const auto& member) {
    return columns_detail::read_cell<std::remove_cvref_t<decltype(member)>>(row, column.name);
  });
}

template <class Record, class Columns>
Result<Record> read_record(const Statement& stmt, const Columns& columns) {
  return read_record<Record>(RowReader(stmt), columns);
}

// The record's members, in the table's order, into an object the caller has begun: for a record
// with members outside its table.
template <class Record, class Columns>
void write_members(json::Sink& out, const Record& record, const Columns& columns) {
  columns_detail::each_column(columns, [&](const auto& column) {
    out.key(column.key);
    columns_detail::write_cell(out, record.*column.member, column.form);
    return true;
  });
}

// The record as an object of its keys, in the table's order.
template <class Record, class Columns>
void write_record(json::Sink& out, const Record& record, const Columns& columns) {
  out.begin_object();
  write_members(out, record, columns);
  out.end_object();
}

// Binds each column's value to the statement's parameter named after the column (":word" for
// the column `word`). A column the statement does not name is left out; a parameter that is no
// column of the table fails, so that no parameter is left unbound as NULL.
template <class Record, class Columns>
Status bind_columns(Statement& stmt, const Record& record, const Columns& columns) {
  int bound = 0;
  Status status;
  columns_detail::each_column(columns, [&](const auto& column) {
    const int index = stmt.parameter_index(column.name);
    if (index == 0) return true;
    ++bound;
    status = columns_detail::bind_cell(stmt, index, record.*column.member);
    return status.ok();
  });
  if (!status.ok()) return status;
  if (bound != stmt.parameter_count()) {
    return from_sqlite_error({SQLITE_RANGE, "a parameter of the statement is not a column", false});
  }
  return {};
}

// Binds each column's value at its position in the table, for a statement made by
// `insert_statement`: where every row of a large import is written, without looking up a name
// per column. A statement with another number of parameters fails.
template <class Record, class Columns>
Status bind_in_order(Statement& stmt, const Record& record, const Columns& columns) {
  if (stmt.parameter_count() != static_cast<int>(std::tuple_size_v<Columns>)) {
    return from_sqlite_error(
        {SQLITE_RANGE, "the statement's parameters are not the columns", false});
  }
  int index = 0;
  Status status;
  columns_detail::each_column(columns, [&](const auto& column) {
    status = columns_detail::bind_cell(stmt, ++index, record.*column.member);
    return status.ok();
  });
  return status;
}

// The record read back from an object of its keys; `expected` names it in the error of a value
// that is not an object. Keys outside the table are ignored.
template <class Record, class Columns>
Result<Record> read_json_record(const json::Fields& fields, const Columns& columns) {
  return columns_detail::fill<Record>(columns, [&fields](const auto& column, const auto& member) {
    return columns_detail::read_key<std::remove_cvref_t<decltype(member)>>(fields, column.key,
                                                                           column.absent, member);
  });
}

// The same, from an object of its keys; `expected` names it in the error of a value that is not
// an object.
template <class Record, class Columns>
Result<Record> read_json_record(const Json& value, std::string_view expected,
                                const Columns& columns) {
  return read_json_record<Record>(TRY(json::Fields::of(value, expected)), columns);
}

// The first required key found missing while a record is read. A reader that notes missing keys
// here and checks at the end reports a value of the wrong type before a missing key, as a reader
// walking the object would.
class MissingKey {
 public:
  // The member, or null after noting it as missing when it is the first.
  const Json* find(const json::Fields& fields, std::string_view key) {
    const Json* value = fields.find(key);
    if (value == nullptr && m_key.empty()) m_key = key;
    return value;
  }

  // "missing field `{}`" for the first key noted.
  Status check() const {
    if (m_key.empty()) return {};
    return json::reading_error(fmt::format("missing field `{}`", m_key));
  }

 private:
  std::string_view m_key;
};

// Reads the table's members into `record`, for a record with members outside its table. A
// required key that is missing is noted in `missing` and its member keeps its value; the first
// value of the wrong type fails at once.
template <class Record, class Columns>
Status read_json_members(const json::Fields& fields, const Columns& columns, MissingKey& missing,
                         Record& record) {
  Status status;
  columns_detail::each_column(columns, [&](const auto& column) {
    auto& member = record.*column.member;
    using Value = std::remove_cvref_t<decltype(member)>;
    const bool refused = column.absent == Absent::Refused && !columns_detail::kOptional<Value>;
    if (refused && missing.find(fields, column.key) == nullptr) return true;
    auto value = columns_detail::read_key<Value>(fields, column.key, column.absent, member);
    if (!value.ok()) {
      status = std::move(value).error();
      return false;
    }
    member = std::move(*value);
    return true;
  });
  return status;
}

}  // namespace pavendor::db
