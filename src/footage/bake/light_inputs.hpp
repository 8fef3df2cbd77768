#pragma once
// What a route package was made from, as the heavy tool's light stage
// records it (the light report's `inputs`) and the bake state's light run
// keeps a copy of. Only `recipe_sha256` and `heavy_key` mean anything here
// (a package is current when they match); the other digests and
// `light_stage_version` are carried unchanged. Digests are compared as text,
// never parsed.

#include "common/json.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::footage {

struct LightInputs {
  std::uint32_t light_stage_version = 0;  // 0 when absent
  std::string recipe_sha256;
  std::vector<std::string> footage_sha256s;  // in order, duplicates kept
  std::string heavy_key;
  std::string ladder_sha256;
  std::string layers_sha256;
  std::string lens_sha256;
  std::string fuse_sha256;
  std::string blurs_sha256;
  std::vector<std::string> picture_sha256s;
  friend bool operator==(const LightInputs&, const LightInputs&) = default;
};

std::expected<LightInputs, json::Error> json_read(json::Tag<LightInputs>, const json::Node& node);
std::expected<LightInputs, json::Error> read_light_inputs_text(std::string_view text);

// Every member, in the order above.
nlohmann::ordered_json light_inputs_to_json(const LightInputs& inputs);

}  // namespace quillmost::footage
