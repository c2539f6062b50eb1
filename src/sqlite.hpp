#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

#include "error.hpp"
#include "text.hpp"

// The thin wrapper over SQLite's C interface that every store is written with. It sits below the
// app state, which holds the open connections; the stores and the schema live in `db/`.
namespace pavendor::db {

class Connection;

// A prepared statement. Parameters are numbered from 1.
class Statement {
 public:
  Statement() = default;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : m_stmt(stmt), m_db(db) {}
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Status bind(int index, std::int64_t value);
  Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value)); }
  Status bind(int index, double value);
  Status bind(int index, std::string_view value);
  Status bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
  Status bind(int index, const char* value) { return bind(index, std::string_view(value)); }
  Status bind(int index, std::nullptr_t);
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // The position of a named parameter (":name" in the statement's text is `name` here), or 0
  // when the statement has none of that name.
  int parameter_index(std::string_view name) const;
  // How many parameters the statement has, each name counted once.
  int parameter_count() const;

  template <class... Args>
  Status bind_all(Args&&... args) {
    int index = 0;
    Status status;
    ((status.ok() ? (status = bind(++index, std::forward<Args>(args)), 0) : 0), ...);
    return status;
  }

  // True when a row is ready, false when the statement has finished.
  Result<bool> step();
  Status reset();

  int column_count() const;
  bool column_is_null(int column) const;
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::optional<std::string> column_text_opt(int column) const;
  std::optional<std::int64_t> column_int64_opt(int column) const;
  std::string column_name(int column) const;

  sqlite3_stmt* raw() const { return m_stmt; }

 private:
  AppError error(int code) const;

  sqlite3_stmt* m_stmt = nullptr;
  sqlite3* m_db = nullptr;
};

// A statement handed out by Connection::prepare_cached: returned to the connection's cache,
// reset and with its parameters cleared, when the holder lets go.
class CachedStatement {
 public:
  CachedStatement(Statement& stmt, bool& busy) : m_stmt(&stmt), m_busy(&busy) {}
  explicit CachedStatement(Statement owned) : m_owned(std::move(owned)) {}
  CachedStatement(CachedStatement&& other) noexcept
      : m_owned(std::move(other.m_owned)),
        m_stmt(std::exchange(other.m_stmt, nullptr)),
        m_busy(std::exchange(other.m_busy, nullptr)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  ~CachedStatement();

  Statement& operator*() { return m_stmt ? *m_stmt : m_owned; }
  Statement* operator->() { return &**this; }

 private:
  Statement m_owned;
  Statement* m_stmt = nullptr;
  bool* m_busy = nullptr;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : m_db(db) {}
  ~Connection();
  Connection(Connection&& other) noexcept
      : m_db(std::exchange(other.m_db, nullptr)),
        m_cached(std::move(other.m_cached)),
        m_recent(std::move(other.m_recent)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The connection has the SQL function fold_apostrophes(text) that `search_pattern` relies on.
  static Result<Connection> open(const std::filesystem::path& path,
                                 int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);

  bool is_open() const { return m_db != nullptr; }
  void close();

  // Runs one or more statements without parameters.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);
  // Prepares `sql` once for this connection and hands the same statement out on later calls,
  // for queries that run on every lookup. Only fixed SQL texts belong here: the cache keeps one
  // statement per text for the connection's life. While a text's statement is held, a second
  // request for it gets a fresh statement of its own.
  Result<CachedStatement> prepare_cached(std::string_view sql);
  // The same for texts built from the shape of a request (a list's conditions and order): they
  // repeat from call to call but are too many to keep them all, so only the statements of the
  // last kRecentStatements texts asked for this way are kept.
  Result<CachedStatement> prepare_recent(std::string_view sql);
  static constexpr std::size_t kRecentStatements = 16;

  // Runs one statement with its parameters to the end; returns the number of changed rows.
  template <class... Args>
  Result<std::int64_t> execute(std::string_view sql, Args&&... args) {
    auto stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(std::forward<Args>(args)...));
    while (TRY(stmt.step())) {
    }
    return changes();
  }

  // The first column of the first row; no row gives NotFound "The record".
  template <class... Args>
  Result<std::int64_t> query_int64(std::string_view sql, Args&&... args) {
    auto stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(std::forward<Args>(args)...));
    if (!TRY(stmt.step())) return from_sqlite_error({SQLITE_DONE, "", true});
    return stmt.column_int64(0);
  }
  template <class... Args>
  Result<std::optional<std::string>> query_text(std::string_view sql, Args&&... args) {
    auto stmt = TRY(prepare(sql));
    TRY(stmt.bind_all(std::forward<Args>(args)...));
    if (!TRY(stmt.step())) return from_sqlite_error({SQLITE_DONE, "", true});
    return stmt.column_text_opt(0);
  }

  std::int64_t changes() const;
  // The file of the main database; none for a database without one (in memory).
  std::optional<std::filesystem::path> file() const;
  std::int64_t last_insert_rowid() const;
  bool autocommit() const;

  sqlite3* raw() const { return m_db; }
  SqliteError last_error(int code) const;

 private:
  struct Cached {
    Statement statement;
    bool busy = false;
  };

  sqlite3* m_db = nullptr;
  // Looked up once per statement run, so by hash rather than by comparing long texts.
  std::unordered_map<std::string, Cached, TextHash, std::equal_to<>> m_cached;
  // Most recently used first.
  std::list<std::pair<std::string, Cached>> m_recent;
};

// A search text ready for LIKE: its `like_pattern` with every apostrophe form as the ASCII one,
// which `match` compares with the column's apostrophes folded the same way (by the SQL function
// fold_apostrophes that every connection has). An apostrophe then finds an apostrophe of any form
// and nothing else: o'qituvchi finds o‘qituvchi, don't finds don’t but not donut.
struct SearchPattern {
  std::string pattern;
  // Only a text with an apostrophe folds the columns; any other matches them as stored, which
  // costs no call per row.
  bool fold_columns = false;

  // "column LIKE parameter ESCAPE '\'", with the column folded when the text asks for it.
  std::string match(std::string_view column, std::string_view parameter = "?") const;
};

// A pattern longer than the engine takes would fail the query with the engine's own words, so it
// is refused first with Validation "That search text is too long.".
Result<SearchPattern> search_pattern(Connection& conn, std::string_view term);

// BEGIN on creation; ROLLBACK unless commit() succeeded.
class Transaction {
 public:
  static Result<Transaction> begin(Connection& conn, std::string_view mode = "");
  Transaction(Transaction&& other) noexcept : m_conn(std::exchange(other.m_conn, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  ~Transaction();

  Status commit();
  void rollback();

 private:
  explicit Transaction(Connection& conn) : m_conn(&conn) {}
  Connection* m_conn;
};

// A deferred transaction around a run of reads, so that they see one state of the database and
// take the file's locks once rather than once per statement; none when the connection is inside
// a transaction already. Letting it go ends it.
Result<std::optional<Transaction>> begin_reads(Connection& conn);

}  // namespace pavendor::db
