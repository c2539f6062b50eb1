#include "db/deferred_checks.hpp"

#include <fmt/format.h>

#include <utility>

#include "text.hpp"

namespace pavendor::db {

namespace {

bool word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// The position just past the quoted text or name, or the comment, that starts at `at`; `at`
// itself where none starts there.
std::size_t past_quote_or_comment(std::string_view sql, std::size_t at) {
  const char c = sql[at];
  if (c == '\'' || c == '"' || c == '`' || c == '[') {
    const char close = c == '[' ? ']' : c;
    for (std::size_t i = at + 1; i < sql.size(); ++i) {
      if (sql[i] != close) continue;
      // A doubled quote stands for itself inside the quotes.
      if (close != ']' && i + 1 < sql.size() && sql[i + 1] == close) {
        ++i;
        continue;
      }
      return i + 1;
    }
    return sql.size();
  }
  const std::string_view rest = sql.substr(at);
  if (rest.starts_with("--")) {
    const auto end = sql.find('\n', at);
    return end == std::string_view::npos ? sql.size() : end + 1;
  }
  if (rest.starts_with("/*")) {
    const auto end = sql.find("*/", at + 2);
    return end == std::string_view::npos ? sql.size() : end + 2;
  }
  return at;
}

bool is_check_keyword(std::string_view word) {
  return word.size() == 5 && ascii_lower(word) == "check";
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (const char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  out += '"';
  return out;
}

AppError check_failed(std::string_view what) {
  return from_sqlite_error(
      {SQLITE_CONSTRAINT_CHECK, fmt::format("CHECK constraint failed: {}", what)});
}

}  // namespace

std::vector<std::string> check_expressions(std::string_view sql) {
  std::vector<std::string> found;
  std::size_t i = 0;
  while (i < sql.size()) {
    if (const std::size_t past = past_quote_or_comment(sql, i); past != i) {
      i = past;
      continue;
    }
    if (!word_char(sql[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < sql.size() && word_char(sql[i])) ++i;
    if (!is_check_keyword(sql.substr(start, i - start))) continue;
    while (i < sql.size()) {
      if (const std::size_t past = past_quote_or_comment(sql, i); past != i) {
        i = past;
      } else if (sql[i] == ' ' || sql[i] == '\t' || sql[i] == '\n' || sql[i] == '\r') {
        ++i;
      } else {
        break;
      }
    }
    if (i >= sql.size() || sql[i] != '(') continue;
    const std::size_t open = i;
    int depth = 0;
    while (i < sql.size()) {
      if (const std::size_t past = past_quote_or_comment(sql, i); past != i) {
        i = past;
        continue;
      }
      if (sql[i] == '(') ++depth;
      if (sql[i] == ')' && --depth == 0) {
        found.emplace_back(trim_whitespace(sql.substr(open + 1, i - open - 1)));
        ++i;
        break;
      }
      ++i;
    }
  }
  return found;
}

Result<DeferredChecks> DeferredChecks::begin(Connection& conn,
                                             std::span<const std::string_view> tables) {
  DeferredChecks deferred(conn);
  for (const std::string_view table : tables) {
    const auto sql = TRY(
        conn.query_text("SELECT sql FROM sqlite_schema WHERE type = 'table' AND name = ?1", table));
    auto checks = check_expressions(sql.value_or(""));
    if (checks.empty()) continue;
    const std::int64_t last = TRY(conn.query_int64(
        fmt::format("SELECT coalesce(max(rowid), 0) FROM {}", quoted_name(table))));
    deferred.m_tables.push_back({std::string(table), std::move(checks), last});
  }
  deferred.m_previous = TRY(conn.query_int64("PRAGMA ignore_check_constraints"));
  TRY(conn.exec("PRAGMA ignore_check_constraints = 1"));
  deferred.m_armed = true;
  return deferred;
}

DeferredChecks::DeferredChecks(DeferredChecks&& other) noexcept
    : m_conn(other.m_conn),
      m_armed(std::exchange(other.m_armed, false)),
      m_previous(other.m_previous),
      m_tables(std::move(other.m_tables)) {}

DeferredChecks::~DeferredChecks() {
  // Only a connection that is closing fails here, and then nothing more is inserted with it.
  (void)restore();
}

Status DeferredChecks::restore() {
  if (!std::exchange(m_armed, false)) return {};
  return m_conn->exec(fmt::format("PRAGMA ignore_check_constraints = {}", m_previous));
}

Status DeferredChecks::verify() {
  TRY(restore());
  for (const Table& table : m_tables) {
    std::string all;
    for (const std::string& check : table.checks) {
      if (!all.empty()) all += " AND ";
      all += fmt::format("({})", check);
    }
    const std::string name = quoted_name(table.name);
    auto broken = TRY(m_conn->prepare(
        fmt::format("SELECT rowid FROM {} WHERE rowid > ?1 AND NOT ({}) LIMIT 1", name, all)));
    TRY(broken.bind(1, table.last_rowid));
    if (!TRY(broken.step())) continue;
    const std::int64_t rowid = broken.column_int64(0);
    for (const std::string& check : table.checks) {
      const std::int64_t fails = TRY(m_conn->query_int64(
          fmt::format("SELECT coalesce(NOT ({}), 0) FROM {} WHERE rowid = ?1", check, name),
          rowid));
      if (fails != 0) return check_failed(check);
    }
    return check_failed(table.name);
  }
  return {};
}

}  // namespace pavendor::db
