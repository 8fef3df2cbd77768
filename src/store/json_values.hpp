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

// A workout block's 11 keys in declared order: the store's row (64-bit
// numbers) and the wire record (narrower ones) share them.
template <class Block>
nlohmann::ordered_json block_object(const Block& b) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["block_index"] = b.block_index;
  out["started_t_s"] = b.started_t_s;
  out["extent_s"] = b.extent_s;
  out["pedalled_s"] = b.pedalled_s;
  out["in_target_s"] = b.in_target_s;
  out["average_power_w"] = or_null(b.average_power_w);
  out["target_from_w"] = b.target_from_w;
  out["target_to_w"] = b.target_to_w;
  out["intensity_pct"] = b.intensity_pct;
  out["skipped"] = b.skipped;
  out["resting"] = b.resting;
  return out;
}

}  // namespace quillmost::store::detail
