#pragma once
// A running ride drives the simulated heart-rate monitor from its own clock:
// while any ride holds a driver, the monitor's one-second ticker stands
// still, and each ride step plays the scripted frame of its ride second
// (frame 0 at the first step the ride sees this monitor; a monitor paired
// anew starts again at frame 0).
//
//   SimulatedMonitorDriver driver(devices);    // with the ride
//   driver.step(tick);                          // every 50 ms ride step

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "devices/device_state.hpp"

namespace quillmost::devices {

class SimulatedMonitorDriver {
 public:
  explicit SimulatedMonitorDriver(const DeviceState& devices);
  ~SimulatedMonitorDriver();
  SimulatedMonitorDriver(const SimulatedMonitorDriver&) = delete;
  SimulatedMonitorDriver& operator=(const SimulatedMonitorDriver&) = delete;

  // One ride step with its tick number (20 ticks a second).
  void step(std::uint64_t tick);

 private:
  std::shared_ptr<std::atomic<int>> drivers_;
  std::shared_ptr<Guarded<std::shared_ptr<SimulatedMonitorCell>>> slot_;
  std::mutex mutex_;
  std::shared_ptr<SimulatedMonitorCell> cached_;
  std::optional<std::uint64_t> first_tick_;
};

}  // namespace quillmost::devices
