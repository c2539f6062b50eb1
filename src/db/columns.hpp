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

// "id, mode, ...": the select list of a column table.
template <class Columns>
std::string select_list(const Columns& columns) {
  return std::apply(
      [](const auto&... column) {
        return fmt::format("{}", fmt::join(std::array{column.name...}, ", "));
      },
      columns);
}

namespace columns_detail {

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
  } else if constexpr (std::is_same_v<Value, std::optional<double>>) {
    return row.opt_real(name);
  } else {
    static_assert(std::is_same_v<Value, bool>);
    return TRY(row.integer(name)) != 0;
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
  } else if constexpr (std::is_same_v<Value, std::optional<double>>) {
    const Json* found = fields.find(key);
    if (found == nullptr || found->is_null()) return std::optional<double>();
    return std::optional<double>(TRY(fields.number(key)));
  } else {
    static_assert(std::is_same_v<Value, bool>);
    if (absent == Absent::Default) return fields.boolean_or(key, fallback);
    return fields.boolean(key);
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
    out.real(value);
  } else {
    // An optional value: none is null.
    if (value) {
      write_cell(out, *value, form);
    } else {
      out.null();
    }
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

// The record as an object of its keys, in the table's order.
template <class Record, class Columns>
void write_record(json::Sink& out, const Record& record, const Columns& columns) {
  out.begin_object();
  columns_detail::each_column(columns, [&](const auto& column) {
    out.key(column.key);
    columns_detail::write_cell(out, record.*column.member, column.form);
    return true;
  });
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
    status = stmt.bind(index, record.*column.member);
    return status.ok();
  });
  if (!status.ok()) return status;
  if (bound != stmt.parameter_count()) {
    return from_sqlite_error({SQLITE_RANGE, "a parameter of the statement is not a column", false});
  }
  return {};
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

}  // namespace pavendor::db
