#pragma once
// The simulated heart-rate monitor: a pairable stand-in for a real strap that
// replays 60 captured Heart Rate Measurement frames, one per distinct tick,
// through the real monitor's parser and publishing rule (heart_rate.hpp), so
// that nothing downstream can tell it from a real one but its id.
//
//   auto monitor = simulated_heart_rate_monitor();
//   auto rx = subscribe_heart_rate(monitor);
//   simulated_heart_rate_tick(monitor, 0);   // publishes 64 (frame 0)
//   simulated_heart_rate_tick(monitor, 0);   // a repeated tick publishes nothing
//
// The monitor has no lock of its own: its owner keeps it behind one and takes
// that lock to tick it.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "hardware/heart_rate.hpp"

namespace quillmost::hardware {

struct SimulatedHeartRateMonitor {
  std::optional<std::uint64_t> last_tick;
  std::vector<bytes::Bytes> frames;  // the script, in order
  HeartRateSender readings;
};

// A new monitor built from the built-in script; nothing ticked yet.
SimulatedHeartRateMonitor simulated_heart_rate_monitor();

// Publishes frame `tick` modulo the script's length, unless `tick` is the
// value of the previous call (any other value, smaller ones included, plays).
void simulated_heart_rate_tick(SimulatedHeartRateMonitor& monitor, std::uint64_t tick);

// A receiver of the values published from now on.
HeartRateReceiver subscribe_heart_rate(const SimulatedHeartRateMonitor& monitor);

// One script line: hexadecimal byte values separated by white space. Only
// for the built-in script: a piece that is not a byte breaks an invariant.
bytes::Bytes parse_script_line(std::string_view line);

}  // namespace quillmost::hardware
