#include "footage/bake/light_inputs.hpp"

#include <utility>

namespace quillmost::footage {

std::expected<LightInputs, json::Error> json_read(json::Tag<LightInputs>, const json::Node& node) {
  json::RecordReader r(node, "struct LightInputs");
  LightInputs x;
  r.defaulted("light_stage_version", x.light_stage_version, std::uint32_t{0});
  r.required("recipe_sha256", x.recipe_sha256);
  r.required("footage_sha256s", x.footage_sha256s);
  r.required("heavy_key", x.heavy_key);
  r.required("ladder_sha256", x.ladder_sha256);
  r.required("layers_sha256", x.layers_sha256);
  r.required("lens_sha256", x.lens_sha256);
  r.required("fuse_sha256", x.fuse_sha256);
  r.required("blurs_sha256", x.blurs_sha256);
  r.required("picture_sha256s", x.picture_sha256s);
  return r.finish(json::UnknownMembers::Refuse, std::move(x));
}

std::expected<LightInputs, json::Error> read_light_inputs_text(std::string_view text) {
  return json::read_text<LightInputs>(text);
}

nlohmann::ordered_json light_inputs_to_json(const LightInputs& x) {
  nlohmann::ordered_json o;
  o["light_stage_version"] = x.light_stage_version;
  o["recipe_sha256"] = x.recipe_sha256;
  o["footage_sha256s"] = x.footage_sha256s;
  o["heavy_key"] = x.heavy_key;
  o["ladder_sha256"] = x.ladder_sha256;
  o["layers_sha256"] = x.layers_sha256;
  o["lens_sha256"] = x.lens_sha256;
  o["fuse_sha256"] = x.fuse_sha256;
  o["blurs_sha256"] = x.blurs_sha256;
  o["picture_sha256s"] = x.picture_sha256s;
  return o;
}

}  // namespace quillmost::footage
