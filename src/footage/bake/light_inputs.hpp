#pragma once
// What a route package was made from, as the heavy tool's light stage
// records it (the light report's `inputs`) and the bake state's light run
// keeps a copy of. Only `recipe_sha256` and `heavy_key` mean anything here
// (a package is current when they match); the other digests and
// `light_stage_version` are carried unchanged. Digests are compared as text,
// never parsed.

#include "common/json_record.hpp"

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

constexpr auto json_record(json::Tag<LightInputs>) {
  using L = LightInputs;
  return json::record<L>("LightInputs", {},  //
                         json::field("light_stage_version", &L::light_stage_version, json::defaulted),
                         json::field("recipe_sha256", &L::recipe_sha256),
                         json::field("footage_sha256s", &L::footage_sha256s),
                         json::field("heavy_key", &L::heavy_key),
                         json::field("ladder_sha256", &L::ladder_sha256),
                         json::field("layers_sha256", &L::layers_sha256),
                         json::field("lens_sha256", &L::lens_sha256),
                         json::field("fuse_sha256", &L::fuse_sha256),
                         json::field("blurs_sha256", &L::blurs_sha256),
                         json::field("picture_sha256s", &L::picture_sha256s));
}
std::expected<LightInputs, json::Error> read_light_inputs_text(std::string_view text);

// Every member, in the order above.
nlohmann::ordered_json light_inputs_to_json(const LightInputs& inputs);

}  // namespace quillmost::footage
