/*
 * Wraps SQLite's C calls so that handles free themselves and failures come back as values. A
 * Connection opens the database and prepares Statements; each Statement is then bound, stepped,
 * read column by column while a row is current, and reset before new parameters are bound. Both
 * types own one raw handle, and a moved-from object holds null, which SQLite's finalize and close
 * calls accept as a no-op. Failing calls copy SQLite's message into an SqlError at once, because
 * the connection's message buffer changes with later calls.
 */
#include "store/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

namespace quillmost::store::sql {

namespace {
SqlError error_of(sqlite3* db, int code) {
  // sqlite3_errmsg describes the most recent failure on the connection; when
  // there is no connection the code's own text is all there is.
  if (db != nullptr) return SqlError{code, sqlite3_errmsg(db)};
  return SqlError{code, sqlite3_errstr(code)};
}
}  // namespace

// ---------------------------------------------------------------- Statement

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    // The statement held until now has to be finalized before its pointer is overwritten, or it
    // would leak.
    sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

SqlError Statement::error(int code) const { return error_of(db_, code); }

Result<void> Statement::bind_null(int index) {
  int rc = sqlite3_bind_null(stmt_, index);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind(int index, double value) {
  int rc = sqlite3_bind_double(stmt_, index, value);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<void> Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite take its own copy during the call, so the caller's string may be
  // gone by the time the statement is stepped. The length is given in bytes, so the view needs no
  // terminating NUL.
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is built before the reset, while the connection still describes this failure.
  SqlError e = error(rc);
  // A failed step leaves the statement needing a reset before its next use.
  sqlite3_reset(stmt_);
  return std::unexpected(std::move(e));
}

// Rows that do turn up are stepped over unread. On failure step() has already reset the statement;
// on success that is left to the caller.
Result<void> Statement::run() {
  for (;;) {
    Result<bool> r = step();
    if (!r) return std::unexpected(r.error());
    if (!*r) return {};
  }
}

void Statement::reset() {
  // Both calls are needed: SQLite refuses to bind while a statement is mid-run, and a reset alone
  // keeps the old parameters. The return code is ignored because it only repeats the last step's
  // failure.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

ColumnType Statement::column_type(int column) const {
  switch (sqlite3_column_type(stmt_, column)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::int64_t Statement::column_int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::column_double(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::column_text(int column) const {
  // The text must be fetched before its size, since this call may convert the value and the byte
  // count has to describe the converted form. Using that count keeps any embedded NUL bytes.
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  int size = sqlite3_column_bytes(stmt_, column);
  if (text == nullptr) return {};
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name == nullptr ? std::string() : std::string(name);
}

// ---------------------------------------------------------------- Connection

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands back a connection even when opening fails, so its message is read first
    // and the handle closed afterwards.
    SqlError e = error_of(db, rc);
    sqlite3_close(db);
    return std::unexpected(std::move(e));
  }
  // From here on codes carry the detail in their upper bits: a unique violation is 2067 (19 + 8 *
  // 256), not plain 19.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // The v2 close lets statements outlive the connection: SQLite keeps it alive until the last of
    // them is finalized.
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

SqlError Connection::error(int code) const { return error_of(db_, code); }

Result<Statement> Connection::prepare(std::string_view text) const {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, text.data(), static_cast<int>(text.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(error(rc));
  }
  return Statement(db_, stmt);
}

Result<void> Connection::execute_batch(const char* text) const {
  char* message = nullptr;
  int rc = sqlite3_exec(db_, text, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) {
    SqlError e{rc, message != nullptr ? std::string(message) : std::string(sqlite3_errstr(rc))};
    // SQLite allocated the message, so it must be released with sqlite3_free, after the copy
    // above.
    sqlite3_free(message);
    return std::unexpected(std::move(e));
  }
  return {};
}

Result<void> Connection::set_busy_timeout_ms(int ms) const {
  int rc = sqlite3_busy_timeout(db_, ms);
  if (rc != SQLITE_OK) return std::unexpected(error(rc));
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

// SQLite leaves autocommit mode at BEGIN and returns to it at COMMIT or ROLLBACK, including a
// rollback it makes itself after some errors.
bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

}  // namespace quillmost::store::sql
