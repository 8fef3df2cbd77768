#pragma once
// The device commands of the interface, declared once here:
//   held_devices                         the three held devices' views
//   connect_trainer {id}                 choose the trainer (a fresh scan confirms it)
//   unpair_trainer                       let it go and forget it
//   pair_heart_rate_monitor {id}         "simulated" or a monitor from the search
//   unpair_heart_rate_monitor
//   pair_shifter {id}                    the right-hand Click
//   unpair_shifter
//   start_device_search {kind}           "trainer", "heart_rate" or "shifter"
//   stop_device_search
//   export_device_report {trainer_id}    into the rider's downloads folder
// and the events held_trainer, held_heart_rate_monitor, held_shifter,
// heart_rate and device_search. Each takes the managed DeviceState.

#include <filesystem>
#include <functional>

#include "devices/device_state.hpp"
#include "shell/binder.hpp"

namespace quillmost::devices {

struct CommandHost {
  std::function<std::filesystem::path()> downloads_folder;
};

// The device events as they go to every page of the interface.
DeviceEventSenders app_event_senders(shell::AppHandle& app);

void register_commands(shell::Registry& registry, CommandHost host);

}  // namespace quillmost::devices
