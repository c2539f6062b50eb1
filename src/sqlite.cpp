/*
 * Wraps SQLite's C interface in owning types that hand errors back as values. Connection::open
 * sets up the engine, opens the database and registers an SQL function; statements then come from
 * prepare, or from two caches that lend them out as CachedStatement and get them back when that is
 * destroyed. A Transaction rolls back on destruction unless it was committed. Lent statements and
 * transactions point into their connection, so they must be gone before it is closed.
 */
#include "sqlite.hpp"

#include <algorithm>
#include <iterator>
#include <new>
#include <string>

#include "text.hpp"

namespace pavendor::db {
namespace {

// fold_apostrophes(text) for statements: the text with every apostrophe form as the ASCII one.
// Other values, NULL among them, come back as they are.
void sql_fold_apostrophes(sqlite3_context* context, int, sqlite3_value** args) {
  sqlite3_value* value = args[0];
  if (sqlite3_value_type(value) != SQLITE_TEXT) {
    sqlite3_result_value(context, value);
    return;
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_value_text(value));
  // For a TEXT value, a null pointer here means that SQLite ran out of memory.
  if (bytes == nullptr) {
    sqlite3_result_error_nomem(context);
    return;
  }
  const std::string_view text(bytes, static_cast<std::size_t>(sqlite3_value_bytes(value)));
  // Every form starts with one of these bytes; most texts hold none and are passed on unread.
  if (text.find_first_of(std::string_view("`\xE2\xCA", 3)) == std::string_view::npos) {
    sqlite3_result_value(context, value);
    return;
  }
  // An exception must not travel through SQLite's C frames, so a failed allocation becomes an
  // SQLite error.
  try {
    const std::string folded = fold_apostrophes(text);
    // SQLITE_TRANSIENT makes SQLite copy the text, as `folded` ends with this block.
    sqlite3_result_text64(context, folded.data(), folded.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } catch (const std::bad_alloc&) {
    sqlite3_result_error_nomem(context);
  }
}

}  // namespace

Statement::~Statement() {
  if (m_stmt) sqlite3_finalize(m_stmt);
}

Statement::Statement(Statement&& other) noexcept
    : m_stmt(std::exchange(other.m_stmt, nullptr)), m_db(other.m_db) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (m_stmt) sqlite3_finalize(m_stmt);
    m_stmt = std::exchange(other.m_stmt, nullptr);
    m_db = other.m_db;
  }
  return *this;
}

// sqlite3_errmsg describes the connection's latest call, so this must run before anything else
// uses the connection. Without one, only the general text for the code is left.
AppError Statement::error(int code) const {
  return from_sqlite_error({code, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code), false});
}

// Parameter indexes start at 1, while the column readers below count from 0.
Status Statement::bind(int index, std::int64_t value) {
  const int rc = sqlite3_bind_int64(m_stmt, index, value);
  if (rc != SQLITE_OK) return error(rc);
  return {};
}

Status Statement::bind(int index, double value) {
  const int rc = sqlite3_bind_double(m_stmt, index, value);
  if (rc != SQLITE_OK) return error(rc);
  return {};
}

Status Statement::bind(int index, std::string_view value) {
  const int rc =
      sqlite3_bind_text64(m_stmt, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return error(rc);
  return {};
}

Status Statement::bind(int index, std::nullptr_t) {
  const int rc = sqlite3_bind_null(m_stmt, index);
  if (rc != SQLITE_OK) return error(rc);
  return {};
}

// Takes the name without its colon, which SQLite counts as part of it. The result is 0 when the
// statement has no such parameter.
int Statement::parameter_index(std::string_view name) const {
  std::string parameter(":");
  parameter.append(name);
  return sqlite3_bind_parameter_index(m_stmt, parameter.c_str());
}

int Statement::parameter_count() const {
  return sqlite3_bind_parameter_count(m_stmt);
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(m_stmt);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return error(rc);
}

// sqlite3_reset repeats the error of the last step, which step() has already returned, so its
// result is dropped. It also keeps the bindings; without the separate clearing, the next user of a
// cached statement would start with old values.
Status Statement::reset() {
  sqlite3_reset(m_stmt);
  sqlite3_clear_bindings(m_stmt);
  return {};
}

int Statement::column_count() const {
  return sqlite3_column_count(m_stmt);
}

bool Statement::column_is_null(int column) const {
  return sqlite3_column_type(m_stmt, column) == SQLITE_NULL;
}

std::int64_t Statement::column_int64(int column) const {
  return sqlite3_column_int64(m_stmt, column);
}

double Statement::column_double(int column) const {
  return sqlite3_column_double(m_stmt, column);
}

std::string Statement::column_text(int column) const {
  // The text is fetched before its length, because fetching may convert the value and change the
  // byte count. Using that count keeps embedded NUL bytes. NULL comes back as an empty string;
  // column_text_opt tells the two apart.
  const auto* text = sqlite3_column_text(m_stmt, column);
  if (!text) return {};
  return std::string(reinterpret_cast<const char*>(text),
                     static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, column)));
}

std::optional<std::string> Statement::column_text_opt(int column) const {
  if (column_is_null(column)) return std::nullopt;
  return column_text(column);
}

std::optional<std::int64_t> Statement::column_int64_opt(int column) const {
  // Reading NULL as an integer gives 0, which could not be told from a stored 0.
  if (column_is_null(column)) return std::nullopt;
  return column_int64(column);
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(m_stmt, column);
  return name ? name : "";
}

CachedStatement::~CachedStatement() {
  // The statement is reset before the flag is cleared, so the next borrower finds it without
  // bindings and with no read left open.
  if (m_stmt) {
    (void)m_stmt->reset();
    *m_busy = false;
  }
}

Connection::~Connection() {
  close();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    m_db = std::exchange(other.m_db, nullptr);
    m_cached = std::move(other.m_cached);
    m_recent = std::move(other.m_recent);
  }
  return *this;
}

// Cached statements are finalized before the handle is closed. If a caller still holds a
// Statement, sqlite3_close_v2 puts off the real closing until that one is finalized.
void Connection::close() {
  m_cached.clear();
  m_recent.clear();
  if (m_db) sqlite3_close_v2(std::exchange(m_db, nullptr));
}

SqliteError Connection::last_error(int code) const {
  return {code, m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(code), false};
}

Result<Connection> Connection::open(const std::filesystem::path& path, int flags) {
  // Before the engine starts, on the first open: no count of the engine's memory, which nothing
  // reads, and which took a lock shared by every connection for each allocation and release.
  static const int configured = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  static_cast<void>(configured);
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  // SQLite usually gives a handle even when opening fails, and it must be closed. Owning it before
  // the check lets every return below release it.
  Connection conn(db);
  if (rc != SQLITE_OK) {
    return from_sqlite_error({rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc), false});
  }
  // Later errors carry the precise code, such as 2067 for a unique constraint instead of the
  // general 19.
  sqlite3_extended_result_codes(db, 1);
  const int registered = sqlite3_create_function_v2(
      db, "fold_apostrophes", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS, nullptr,
      sql_fold_apostrophes, nullptr, nullptr, nullptr);
  if (registered != SQLITE_OK) return from_sqlite_error(conn.last_error(registered));
  return conn;
}

Status Connection::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a view need not have.
  const std::string text(sql);
  const int rc = sqlite3_exec(m_db, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return from_sqlite_error(last_error(rc));
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so no NUL is needed. Only the first statement in the text is compiled.
  const int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return from_sqlite_error(last_error(rc));
  }
  return Statement(stmt, m_db);
}

// Keeps each text's statement until the connection closes, so it suits a fixed set of texts. If
// the statement is already lent out, the caller gets a fresh one outside the cache; sharing it
// would disturb the other user's position and bindings.
Result<CachedStatement> Connection::prepare_cached(std::string_view sql) {
  auto it = m_cached.find(sql);
  if (it == m_cached.end()) {
    auto stmt = TRY(prepare(sql));
    it = m_cached.emplace(std::string(sql), Cached{std::move(stmt)}).first;
  } else if (it->second.busy) {
    return CachedStatement(TRY(prepare(sql)));
  }
  it->second.busy = true;
  return CachedStatement(it->second.statement, it->second.busy);
}

// Like prepare_cached but bounded, for texts that vary; the list runs from the latest used to the
// oldest.
Result<CachedStatement> Connection::prepare_recent(std::string_view sql) {
  auto it = std::find_if(m_recent.begin(), m_recent.end(),
                         [sql](const auto& entry) { return entry.first == sql; });
  if (it == m_recent.end()) {
    auto stmt = TRY(prepare(sql));
    m_recent.emplace_front(std::string(sql), Cached{std::move(stmt)});
    it = m_recent.begin();
    // The least recently used statement that nobody holds makes room.
    if (m_recent.size() > kRecentStatements) {
      // Walks from the oldest entry towards the new one and drops the first that is free. If the
      // limit were 3 and the list D, C, B, A with A lent out, B would go. When all the older ones
      // are lent out, the list stays over the limit.
      for (auto old = std::prev(m_recent.end()); old != it; --old) {
        if (!old->second.busy) {
          m_recent.erase(old);
          break;
        }
      }
    }
  } else if (it->second.busy) {
    return CachedStatement(TRY(prepare(sql)));
  } else {
    // Splicing relinks the node without moving its contents, so references to the entry stay
    // valid.
    m_recent.splice(m_recent.begin(), m_recent, it);
  }
  it->second.busy = true;
  return CachedStatement(it->second.statement, it->second.busy);
}

std::optional<std::filesystem::path> Connection::file() const {
  const char* name = sqlite3_db_filename(m_db, "main");
  // In-memory and temporary databases have no file name.
  if (name == nullptr || *name == '\0') return std::nullopt;
  return std::filesystem::path(name);
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(m_db);
}
std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(m_db);
}
bool Connection::autocommit() const {
  return sqlite3_get_autocommit(m_db) != 0;
}

Result<SearchPattern> search_pattern(Connection& conn, std::string_view term) {
  SearchPattern out;
  out.pattern = like_pattern(fold_apostrophes(term));
  // Columns need folding only if the folded term holds an apostrophe; otherwise match() spares the
  // function call on each row.
  out.fold_columns = out.pattern.find('\'') != std::string::npos;
  // A limit of -1 reads the current value without changing it.
  const int limit = sqlite3_limit(conn.raw(), SQLITE_LIMIT_LIKE_PATTERN_LENGTH, -1);
  if (out.pattern.size() > static_cast<std::size_t>(limit)) {
    return validation_error("That search text is too long.");
  }
  return out;
}

// With fold_columns set, "name" and ":q" give: fold_apostrophes(name) LIKE :q ESCAPE '\'. Both
// arguments are pasted in as SQL, and the pattern itself is bound to the parameter by the caller.
std::string SearchPattern::match(std::string_view column, std::string_view parameter) const {
  std::string out;
  if (fold_columns) {
    out += "fold_apostrophes(";
    out += column;
    out += ')';
  } else {
    out += column;
  }
  out += " LIKE ";
  out += parameter;
  out += " ESCAPE '\\'";
  return out;
}

// An empty mode gives a plain BEGIN, which is deferred: it takes no lock until the first read or
// write.
Result<Transaction> Transaction::begin(Connection& conn, std::string_view mode) {
  std::string sql = "BEGIN";
  if (!mode.empty()) {
    sql += ' ';
    sql += mode;
  }
  TRY(conn.exec(sql));
  return Transaction(conn);
}

Result<std::optional<Transaction>> begin_reads(Connection& conn) {
  // SQLite does not nest BEGIN. Inside an open transaction the result is a success without a
  // Transaction, and the reads join the outer one.
  if (!conn.autocommit()) return std::optional<Transaction>();
  return std::optional<Transaction>(TRY(Transaction::begin(conn)));
}

Transaction::~Transaction() {
  rollback();
}

Status Transaction::commit() {
  if (!m_conn) return {};
  auto status = m_conn->exec("COMMIT");
  // A COMMIT that fails, for instance because the database is busy, can leave the transaction
  // open. Keeping the pointer lets the caller try again or the destructor roll back.
  if (status.ok()) m_conn = nullptr;
  return status;
}

void Transaction::rollback() {
  // After some errors SQLite has already rolled back by itself; autocommit is then on again and a
  // ROLLBACK would only fail.
  if (m_conn && !m_conn->autocommit())
    sqlite3_exec(m_conn->raw(), "ROLLBACK", nullptr, nullptr, nullptr);
  m_conn = nullptr;
}

}  // namespace pavendor::db
