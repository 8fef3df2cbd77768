/*
 * Parses a heavy plan from text and hands it out only once its store paths have passed
 * is_relative_store_path. Malformed text and a refused path both come back as
 * FootageError::Unreadable, the second with a message naming the member at fault.
 */
#include "footage/bake/heavy_plan.hpp"

#include "common/json_write.hpp"
#include "footage/camera/names.hpp"

#include <fmt/format.h>

#include <utility>

namespace quillmost::footage {

namespace {

// The first path of the plan that could lead out of the store folder.
std::optional<std::string> unsafe_path(const HeavyPlan& plan) {
  // Builds the message; a third unit's first output is named units[2].outputs[0].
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
    // A unit without progress has no file to check.
    if (u.progress && !is_relative_store_path(u.progress->file)) return refuse(at + ".progress.file", u.progress->file);
  }
  return std::nullopt;
}

}  // namespace

std::expected<HeavyPlan, FootageError> read_heavy_plan(std::string_view text) {
  auto plan = json::read_text<HeavyPlan>(text);
  if (!plan) return std::unexpected(FootageError::Unreadable{plan.error().message()});
  // The check must follow a successful parse, since it dereferences the plan.
  if (auto why = unsafe_path(*plan)) return std::unexpected(FootageError::Unreadable{std::move(*why)});
  // The move hands the parsed plan over without copying its units.
  return std::move(*plan);
}

}  // namespace quillmost::footage
