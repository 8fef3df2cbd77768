#pragma once
// Reading one result row into typed fields, with the store's reading rules:
// NULL only where the field is optional, integers range-checked against the
// field's width, no text or real where an integer is expected and no text
// where a float is (a stored integer is a fine float). A broken rule is a
// database error naming the column.

#include "store/ride_store.hpp"
#include "store/sqlite.hpp"

#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace quillmost::store::detail {

class RowReader {
 public:
  explicit RowReader(const sql::Statement& statement) : s_(statement) {}

  // The first broken rule met, if any; reads after it answer defaults.
  const std::optional<StoreError>& error() const { return error_; }

  template <std::integral T>
  std::optional<T> optional_integer(int column) {
    if (error_) return std::nullopt;
    switch (s_.column_type(column)) {
      case sql::ColumnType::Null: return std::nullopt;
      case sql::ColumnType::Integer: break;
      default: fail(column, "holds a value that is not an integer"); return std::nullopt;
    }
    std::int64_t v = s_.column_int64(column);
    if constexpr (std::is_signed_v<T>) {
      if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        fail(column, "holds an integer out of range: " + std::to_string(v));
        return std::nullopt;
      }
    } else {
      if (v < 0 || static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max()) {
        fail(column, "holds an integer out of range: " + std::to_string(v));
        return std::nullopt;
      }
    }
    return static_cast<T>(v);
  }

  template <std::integral T>
  T integer(int column) {
    if (error_) return T{};
    std::optional<T> v = optional_integer<T>(column);
    if (!v && !error_) fail(column, "is NULL");
    return v.value_or(T{});
  }

  std::optional<double> optional_real(int column) {
    if (error_) return std::nullopt;
    switch (s_.column_type(column)) {
      case sql::ColumnType::Null: return std::nullopt;
      case sql::ColumnType::Integer:
      case sql::ColumnType::Real: return s_.column_double(column);
      default: fail(column, "holds a value that is not a number"); return std::nullopt;
    }
  }

  double real(int column) {
    if (error_) return 0.0;
    std::optional<double> v = optional_real(column);
    if (!v && !error_) fail(column, "is NULL");
    return v.value_or(0.0);
  }

  std::optional<std::string> optional_text(int column) {
    if (error_) return std::nullopt;
    switch (s_.column_type(column)) {
      case sql::ColumnType::Null: return std::nullopt;
      case sql::ColumnType::Text: return s_.column_text(column);
      default: fail(column, "holds a value that is not text"); return std::nullopt;
    }
  }

  std::string text(int column) {
    if (error_) return {};
    std::optional<std::string> v = optional_text(column);
    if (!v && !error_) fail(column, "is NULL");
    return v.value_or(std::string());
  }

  bool flag(int column) { return integer<std::int64_t>(column) != 0; }

 private:
  void fail(int column, const std::string& what) {
    error_ = StoreError::database("column " + s_.column_name(column) + " " + what);
  }

  const sql::Statement& s_;
  std::optional<StoreError> error_;
};

}  // namespace quillmost::store::detail
