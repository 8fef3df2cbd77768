#pragma once
// The heavy plan: what the heavy tool's plan step tells the bake runner a
// bake consists of — the heavy key and footage it was planned for, the
// folder of the heavy outputs and the work units with their stages, files
// and the units each waits on.
//
// The plan is another program's output, and its paths are later joined
// under the store folder here and on other machines: read_heavy_plan
// refuses a plan whose `heavy`, unit `key`, `manifest`, `outputs`, `inputs`
// or `progress.file` is not a relative store path (footage/names.hpp), so
// every caller holds only paths that stay inside the store folder.
//
//   auto plan = footage::read_heavy_plan(text);   // Unreadable on any fault
//   if (plan && plan->heavy_key != own_key) ...    // the runner's own check

#include "common/json.hpp"
#include "footage/bake/bake_state.hpp"
#include "footage/errors.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::footage {

// How a running unit reports progress: lines "frame=<count>" in `file`.
struct UnitProgress {
  std::string file;
  std::uint64_t frames = 0;  // frames of the whole unit
  friend bool operator==(const UnitProgress&, const UnitProgress&) = default;
};

struct WorkUnit {
  BakeStage kind = BakeStage::Plan;
  std::string key;  // the unit's name in the plan; its record is unit_record_path(key)
  std::string what;
  std::string manifest;
  std::vector<std::string> outputs;
  std::vector<std::string> inputs;
  std::vector<std::string> needs;  // keys of units that must finish first
  std::optional<UnitProgress> progress;
  friend bool operator==(const WorkUnit&, const WorkUnit&) = default;
};

struct HeavyPlan {
  std::string heavy_key;
  std::vector<std::string> footage_sha256s;
  std::string heavy;  // the folder of this key's heavy outputs
  std::vector<WorkUnit> units;
  friend bool operator==(const HeavyPlan&, const HeavyPlan&) = default;
};

std::expected<UnitProgress, json::Error> json_read(json::Tag<UnitProgress>, const json::Node& node);
std::expected<WorkUnit, json::Error> json_read(json::Tag<WorkUnit>, const json::Node& node);
std::expected<HeavyPlan, json::Error> json_read(json::Tag<HeavyPlan>, const json::Node& node);

// The plan's whole text (white space around it allowed) to a plan, or
// Unreadable with the reader's message. Duplicate keys and `needs` naming no
// unit are the runner's affair, not the reader's.
std::expected<HeavyPlan, FootageError> read_heavy_plan(std::string_view text);

}  // namespace quillmost::footage
