#pragma once
// The device commands' bodies, apart from the shell so that tests call them
// directly: choosing the trainer, pairing and unpairing the heart-rate
// monitor and the shifter, unpairing the trainer, and the held devices'
// views. Each answers its JSON or the rider's sentence.
//
// connect_trainer, held_devices, unpair_trainer and the heart-rate commands
// run alone (device_lock); the shifter commands take only the shifter's slot.

#include <asio/awaitable.hpp>

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "devices/device_state.hpp"

namespace quillmost::devices {

using DeviceAnswer = std::expected<nlohmann::ordered_json, DevicesError>;

asio::awaitable<nlohmann::ordered_json> held_devices(DeviceState& devices);
asio::awaitable<DeviceAnswer> connect_trainer(DeviceState& devices, std::string id, DeviceEventSenders senders);
// The sentence when devices.json could not be written, else null.
asio::awaitable<DeviceAnswer> unpair_trainer(DeviceState& devices);
asio::awaitable<DeviceAnswer> pair_heart_rate_monitor(DeviceState& devices, std::string id,
                                                      DeviceEventSenders senders);
asio::awaitable<nlohmann::ordered_json> unpair_heart_rate_monitor(DeviceState& devices);
asio::awaitable<DeviceAnswer> pair_shifter(DeviceState& devices, std::string id, DeviceEventSenders senders);
asio::awaitable<nlohmann::ordered_json> unpair_shifter(DeviceState& devices);

}  // namespace quillmost::devices
