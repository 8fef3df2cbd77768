#pragma once
// Running one of the store's statements: take it from the store's cache,
// bind the arguments to ?1, ?2, ... in order, and run it. Integers of any
// width bind as 64-bit integers, an empty optional as NULL, a bool as 1 or 0.

#include "common/errors.hpp"
#include "store/ride_store.hpp"
#include "store/sqlite.hpp"

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace quillmost::store::detail {

inline sql::Result<void> bind_value(sql::Statement& s, int index, bool value) {
  return s.bind(index, std::int64_t{value ? 1 : 0});
}
template <std::integral T>
  requires(!std::is_same_v<T, bool>)
sql::Result<void> bind_value(sql::Statement& s, int index, T value) {
  return s.bind(index, static_cast<std::int64_t>(value));
}
inline sql::Result<void> bind_value(sql::Statement& s, int index, double value) { return s.bind(index, value); }
inline sql::Result<void> bind_value(sql::Statement& s, int index, std::string_view value) {
  return s.bind(index, value);
}
inline sql::Result<void> bind_value(sql::Statement& s, int index, const std::string& value) {
  return s.bind(index, std::string_view(value));
}
inline sql::Result<void> bind_value(sql::Statement& s, int index, const char* value) {
  return s.bind(index, std::string_view(value));
}
inline sql::Result<void> bind_value(sql::Statement& s, int index, RideId value) { return s.bind(index, value.value); }
inline sql::Result<void> bind_value(sql::Statement& s, int index, std::nullopt_t) { return s.bind_null(index); }
template <class T>
sql::Result<void> bind_value(sql::Statement& s, int index, const std::optional<T>& value) {
  if (!value) return s.bind_null(index);
  return bind_value(s, index, *value);
}

template <class... Args>
StoreResult<void> bind_all(sql::Statement& s, const Args&... args) {
  int index = 0;
  sql::Result<void> result;
  // Stops binding at the first failure.
  ((result = result ? bind_value(s, ++index, args) : result), ...);
  if (!result) return std::unexpected(StoreError::database(result.error()));
  return {};
}

// The cached statement with its arguments bound, ready to step.
template <class... Args>
StoreResult<sql::Statement*> prepared(RideStore& store, std::string_view text, const Args&... args) {
  QUILLMOST_TRY(s, store.statement(text));
  if (auto r = bind_all(*s, args...); !r) return std::unexpected(r.error());
  return s;
}

// Runs a statement that answers no row.
template <class... Args>
StoreResult<void> execute(RideStore& store, std::string_view text, const Args&... args) {
  QUILLMOST_TRY(s, prepared(store, text, args...));
  sql::Result<void> r = s->run();
  s->reset();
  if (!r) return std::unexpected(StoreError::database(r.error()));
  return {};
}

// Steps through every row of a query, handing each to `read_row`, which
// answers the row's value or the reading error; one bad row fails the call.
template <class T, class ReadRow, class... Args>
StoreResult<std::vector<T>> query(RideStore& store, std::string_view text, ReadRow&& read_row, const Args&... args) {
  QUILLMOST_TRY(s, prepared(store, text, args...));
  sql::Statement& statement = *s;
  std::vector<T> rows;
  for (;;) {
    sql::Result<bool> row = statement.step();
    if (!row) {
      statement.reset();
      return std::unexpected(StoreError::database(row.error()));
    }
    if (!*row) break;
    StoreResult<T> value = read_row(statement);
    if (!value) {
      statement.reset();
      return std::unexpected(value.error());
    }
    rows.push_back(std::move(*value));
  }
  statement.reset();
  return rows;
}

}  // namespace quillmost::store::detail
