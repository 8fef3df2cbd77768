/*
 * Plays the scripted heart rate from ride ticks: the constructor and destructor count live drivers
 * in a shared counter, and step converts each tick to whole seconds since this monitor was first
 * seen, restarting when the slot holds another one.
 */
#include "devices/simulated_drive.hpp"

namespace quillmost::devices {

SimulatedMonitorDriver::SimulatedMonitorDriver(const DeviceState& devices)
    : drivers_(devices.simulation_drivers), slot_(devices.simulated_monitor_slot) {
  drivers_->fetch_add(1);
}

SimulatedMonitorDriver::~SimulatedMonitorDriver() { drivers_->fetch_sub(1); }

void SimulatedMonitorDriver::step(std::uint64_t tick) {
  std::shared_ptr<SimulatedMonitorCell> monitor = slot_->get();
  std::lock_guard lock(mutex_);
  if (monitor != cached_) {
    cached_ = monitor;
    first_tick_.reset();
  }
  if (!cached_) return;
  std::uint64_t second = 0;
  if (!first_tick_) {
    first_tick_ = tick;
  } else if (tick >= *first_tick_) {
    // With first tick 100, tick 145 gives 45 / 20 = 2.
    second = (tick - *first_tick_) / 20;
  }
  std::lock_guard monitor_lock(cached_->mutex);
  hardware::simulated_heart_rate_tick(cached_->monitor, second);
}

}  // namespace quillmost::devices
