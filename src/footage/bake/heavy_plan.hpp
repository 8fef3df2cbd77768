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

#include "common/json_record.hpp"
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

// The plan's records: unknown members refused.
constexpr auto json_record(json::Tag<UnitProgress>) {
  return json::record<UnitProgress>("UnitProgress", {},  //
                                    json::field("file", &UnitProgress::file),
                                    json::field("frames", &UnitProgress::frames));
}

constexpr auto json_record(json::Tag<WorkUnit>) {
  using W = WorkUnit;
  return json::record<W>("WorkUnit", {},  //
                         json::field("kind", &W::kind),
                         json::field("key", &W::key),
                         json::field("what", &W::what),
                         json::field("manifest", &W::manifest),
                         json::field("outputs", &W::outputs),
                         json::field("inputs", &W::inputs, json::defaulted),
                         json::field("needs", &W::needs, json::defaulted),
                         json::field("progress", &W::progress, json::defaulted));
}

constexpr auto json_record(json::Tag<HeavyPlan>) {
  using H = HeavyPlan;
  return json::record<H>("HeavyPlan", {},  //
                         json::field("heavy_key", &H::heavy_key),
                         json::field("footage_sha256s", &H::footage_sha256s),
                         json::field("heavy", &H::heavy),
                         json::field("units", &H::units));
}

// The plan's whole text (white space around it allowed) to a plan, or
// Unreadable with the reader's message. Duplicate keys and `needs` naming no
// unit are the runner's affair, not the reader's.
std::expected<HeavyPlan, FootageError> read_heavy_plan(std::string_view text);

}  // namespace quillmost::footage
