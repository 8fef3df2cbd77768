#include "devices/restore.hpp"

#include "devices/holding.hpp"

namespace quillmost::devices {

asio::awaitable<void> restore_held_devices(DeviceState& devices, DeviceEventSenders senders) {
  auto lock = co_await devices.device_lock.lock();
  const RememberedEntries remembered = remembered_devices_snapshot(devices.remembered.get());
  if (const auto& trainer = remembered.trainer) {
    if (trainer->id == simulated_id) {
      // Held again, as the rider left it: this restore is the only way the
      // simulated trainer is ever held, and dropping the entry would lose the
      // rider's choice at every start.
      co_await hold_simulated_trainer(devices, senders);
    } else {
      (void)co_await hold_trainer(devices, trainer->id, trainer->name, false, std::nullopt, senders);
    }
  }
  if (const auto& monitor = remembered.heart_rate_monitor) {
    co_await release_heart_rate_monitor(devices, true);
    if (monitor->id == simulated_id) {
      co_await hold_heart_rate_monitor(devices, simulated_id, simulated_monitor_name,
                                       MonitorSource(new_simulated_monitor()), senders);
    } else {
      co_await hold_heart_rate_monitor(devices, monitor->id, monitor->name, std::nullopt, senders);
    }
  }
  if (const auto& shifter = remembered.shifter) {
    co_await release_shifter(devices);
    co_await hold_shifter(devices, shifter->id, shifter->name, std::nullopt, senders);
  }
}

asio::awaitable<void> start_up_devices(DeviceState& devices, std::filesystem::path data_dir,
                                       DeviceEventSenders senders) {
  devices.remembered.set(open_remembered_devices(data_dir));
  co_await restore_held_devices(devices, std::move(senders));
}

}  // namespace quillmost::devices
