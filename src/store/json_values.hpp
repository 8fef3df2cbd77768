#pragma once
// Small pieces the store's JSON writers share.

#include <nlohmann/json.hpp>

#include <optional>

namespace quillmost::store::detail {

// The value, or null when absent.
template <class T>
nlohmann::ordered_json or_null(const std::optional<T>& value) {
  if (!value) return nullptr;
  return *value;
}

}  // namespace quillmost::store::detail
