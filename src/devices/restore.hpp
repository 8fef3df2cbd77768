#pragma once
// Holding again, at start-up, what devices.json remembers. Nothing is
// connected or waited for here: a real device is held looking and its
// reconnect task reaches it whenever it can; the simulated trainer and
// monitor are held ready at once. Device commands wait (device_lock) until
// the restore has finished. Nothing is written to devices.json.

#include <asio/awaitable.hpp>

#include <filesystem>

#include "devices/device_state.hpp"

namespace quillmost::devices {

asio::awaitable<void> restore_held_devices(DeviceState& devices, DeviceEventSenders senders);

// Opens devices.json in the data folder for the state, then restores.
asio::awaitable<void> start_up_devices(DeviceState& devices, std::filesystem::path data_dir,
                                       DeviceEventSenders senders);

}  // namespace quillmost::devices
