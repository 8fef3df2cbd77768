#pragma once
// A small owning layer over the SQLite C interface: one connection, prepared
// statements with numbered parameters, and failures as values carrying
// SQLite's own text. Values only ever reach SQL as bound parameters; the only
// SQL text built at run time names fixed tables of our schema.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace quillmost::store::sql {

struct SqlError {
  int code = 0;      // SQLite's extended result code, or 0 for a value we refused
  std::string text;  // SQLite's own text, or what was wrong with a value
};

template <class T>
using Result = std::expected<T, SqlError>;

enum class ColumnType { Integer, Real, Text, Blob, Null };

class Statement {
 public:
  Statement() = default;
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as ?1, ?2, ... in the statement's text.
  Result<void> bind_null(int index);
  Result<void> bind(int index, std::int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view value);
  template <class T>
  Result<void> bind(int index, const std::optional<T>& value) {
    if (!value) return bind_null(index);
    return bind(index, *value);
  }

  // One step: true when a row is there to read, false when the statement is
  // done.
  Result<bool> step();
  // Steps to the end, for statements that answer no row.
  Result<void> run();
  // Ready to run again with new parameters (bindings are cleared).
  void reset();

  int column_count() const;
  ColumnType column_type(int column) const;  // columns from 0
  std::int64_t column_int64(int column) const;
  double column_double(int column) const;
  std::string column_text(int column) const;
  std::string column_name(int column) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  SqlError error(int code) const;

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Read-write, created when missing, URI names allowed, no per-connection
  // mutex (the owner serialises use), extended result codes on.
  static Result<Connection> open(const std::filesystem::path& path);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Result<Statement> prepare(std::string_view text) const;
  // One or more statements without parameters, run in order.
  Result<void> execute_batch(const char* text) const;
  Result<void> set_busy_timeout_ms(int ms) const;

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // True while a transaction is open on this connection.
  bool in_transaction() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  SqlError error(int code) const;

  sqlite3* db_ = nullptr;
};

}  // namespace quillmost::store::sql
