#include "footage/bake/heavy_plan.hpp"

#include "common/json_write.hpp"
#include "footage/camera/names.hpp"

#include <fmt/format.h>

#include <utility>

namespace quillmost::footage {

using json::RecordReader;
using json::UnknownMembers;

std::expected<UnitProgress, json::Error> json_read(json::Tag<UnitProgress>, const json::Node& node) {
  RecordReader r(node, "struct UnitProgress");
  UnitProgress x;
  r.required("file", x.file);
  r.required("frames", x.frames);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<WorkUnit, json::Error> json_read(json::Tag<WorkUnit>, const json::Node& node) {
  RecordReader r(node, "struct WorkUnit");
  WorkUnit x;
  r.required("kind", x.kind);
  r.required("key", x.key);
  r.required("what", x.what);
  r.required("manifest", x.manifest);
  r.required("outputs", x.outputs);
  r.defaulted("inputs", x.inputs, std::vector<std::string>{});
  r.defaulted("needs", x.needs, std::vector<std::string>{});
  r.defaulted("progress", x.progress, std::nullopt);  // null or absent: none
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<HeavyPlan, json::Error> json_read(json::Tag<HeavyPlan>, const json::Node& node) {
  RecordReader r(node, "struct HeavyPlan");
  HeavyPlan x;
  r.required("heavy_key", x.heavy_key);
  r.required("footage_sha256s", x.footage_sha256s);
  r.required("heavy", x.heavy);
  r.required("units", x.units);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

namespace {

// The first path of the plan that could lead out of the store folder.
std::optional<std::string> unsafe_path(const HeavyPlan& plan) {
  auto refuse = [](std::string_view where, std::string_view path) {
    std::string quoted;
    json::append_string(quoted, path);  // a NUL or control character shows escaped
    return fmt::format("{} is {}: not a relative path inside the store folder", where, quoted);
  };
  if (!is_relative_store_path(plan.heavy)) return refuse("heavy", plan.heavy);
  for (std::size_t i = 0; i < plan.units.size(); ++i) {
    const WorkUnit& u = plan.units[i];
    const std::string at = fmt::format("units[{}]", i);
    // The key names the unit's record file, "records/<key>.json".
    if (!is_relative_store_path(u.key)) return refuse(at + ".key", u.key);
    if (!is_relative_store_path(u.manifest)) return refuse(at + ".manifest", u.manifest);
    for (std::size_t j = 0; j < u.outputs.size(); ++j) {
      if (!is_relative_store_path(u.outputs[j])) return refuse(fmt::format("{}.outputs[{}]", at, j), u.outputs[j]);
    }
    for (std::size_t j = 0; j < u.inputs.size(); ++j) {
      if (!is_relative_store_path(u.inputs[j])) return refuse(fmt::format("{}.inputs[{}]", at, j), u.inputs[j]);
    }
    if (u.progress && !is_relative_store_path(u.progress->file)) return refuse(at + ".progress.file", u.progress->file);
  }
  return std::nullopt;
}

}  // namespace

std::expected<HeavyPlan, FootageError> read_heavy_plan(std::string_view text) {
  auto plan = json::read_text<HeavyPlan>(text);
  if (!plan) return std::unexpected(FootageError::Unreadable{plan.error().message()});
  if (auto why = unsafe_path(*plan)) return std::unexpected(FootageError::Unreadable{std::move(*why)});
  return std::move(*plan);
}

}  // namespace quillmost::footage
