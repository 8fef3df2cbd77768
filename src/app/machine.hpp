#pragma once
// What the host can tell of the machine for the interface's first choice of
// graphics settings, and the measurement hooks (switched off in this
// program).

#include "common/json_record.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost::app {

struct MachineSignals {
  // None here: the page's WebGL renderer names the processor far better than
  // anything /sys/class/drm holds, and a native name would replace it.
  std::optional<std::string> gpu;
  std::optional<double> memory_gb;  // GiB, from MemTotal
};
// As `machine_signals` answers it: each key, null when unknown.
constexpr auto json_record(json::Tag<MachineSignals>) {
  return json::record<MachineSignals>("MachineSignals", {}, json::field("gpu", &MachineSignals::gpu),
                                      json::field("memory_gb", &MachineSignals::memory_gb));
}

// MemTotal of a /proc/meminfo text in GiB; none when absent or malformed.
std::optional<double> memory_gb_of_meminfo(std::string_view meminfo);

// The signals of this machine, read from `proc_meminfo` (/proc/meminfo).
MachineSignals read_machine_signals(const std::filesystem::path& proc_meminfo = "/proc/meminfo");

// The measurement plan: read once (QUILLMOST_MEASURE, QUILLMOST_MEASURE_OUT)
// with the mode switched off, so there is never a plan.
struct MeasurePlan {};
const std::optional<MeasurePlan>& measure_plan();

inline constexpr std::string_view not_measured = "this is not a measured ride";

}  // namespace quillmost::app
