/*
 * Gives a unit a key hashed from its inputs, writes the manifest under that key and returns the
 * work unit pointing at it. The key is worked out first because the file name, the document and
 * the unit all carry it.
 */
#include "footage_bake/unit_manifest.hpp"

#include "common/bytes.hpp"
#include "common/json_write.hpp"
#include "footage/bake/heavy_key.hpp"

namespace quillmost::footage_bake {

// The key's inputs are a generic object: the digest hashes its canonical form.
std::string runner_unit_key(const UnitContext& context, std::string_view kind) {
  nlohmann::json inputs = nlohmann::json::object();
  inputs["stage"] = std::string(kind);
  inputs["recipe_sha256"] = context.recipe_sha256;
  inputs["heavy"] = context.heavy_key;
  return footage::heavy_key_digest(inputs);
}

// `what`, `needs` and `extra` are not part of the key: two calls that differ only in these go to
// the same manifest path.
std::expected<footage::WorkUnit, FootageBakeError> make_unit(const UnitContext& context, std::string_view kind,
                                                             std::string_view what, std::vector<std::string> needs,
                                                             nlohmann::json extra) {
  const std::string key = runner_unit_key(context, kind);
  const std::string manifest = "units/" + key + ".json";
  // Hand-written: a generic document, the stage's own members with the runner's over them.
  nlohmann::json document = extra.is_object() ? std::move(extra) : nlohmann::json::object();
  document["version"] = 1;
  document["kind"] = std::string(kind);
  document["key"] = key;
  document["what"] = std::string(what);
  // A path may hold bytes that are not UTF-8, which JSON text cannot carry, hence the lossy
  // conversion.
  document["recipe"] = bytes::utf8_lossy(context.paths.file.string());
  document["heavy"] = bytes::utf8_lossy(context.heavy_root);
  document["package"] = bytes::utf8_lossy(context.paths.folder.string());
  document["route"] = context.paths.stem;
  // A failed write returns before the unit is built, so a caller that gets a unit knows its
  // manifest was written.
  if (auto written = context.store.write(manifest, json::write_pretty(document)); !written) {
    return std::unexpected(written.error());
  }
  return footage::WorkUnit{.kind = footage::BakeStage::Light,
                           .key = key,
                           .what = std::string(what),
                           .manifest = manifest,
                           .needs = std::move(needs)};
}

}  // namespace quillmost::footage_bake
