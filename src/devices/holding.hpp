#pragma once
// Holding and letting go of the three device kinds, the tasks a held device
// runs and the checks the device commands share.
//
// A held device keeps its place whether or not it is connected. A device held
// without a link gets a reconnect task, which waits while a running device
// search cannot hear it, tries to connect, and after a failure waits the
// growing delay (1 s doubling to 30 s; a search that lists the device ends the
// wait early) and tries again, until it connects or is stopped. Every held
// device also has a watch task that follows its readings or presses, feeds
// the ride's relays, and sends its view to the interface whenever it changes.
// An orderly release takes the device out of its slot, stops its tasks and
// waits for them, disconnects it and only then sends the null view, so no
// late view follows the null.

#include <asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>

#include "devices/device_state.hpp"
#include "devices/trainer_record.hpp"

namespace quillmost::devices {

// ------------------------------------------------------------ found ids

enum class Sighting { NoSearch, Found, NotFound };
Sighting is_found_device(const FoundIds& found, const std::string& id);

// ------------------------------------------------------------ trainer

// The rider's sentence while the held real trainer is lent to a ride:
// "<name> is being ridden — finish the ride before you <action>".
asio::awaitable<std::optional<std::string>> refuse_if_trainer_riding(DeviceState& devices, std::string action);

// Lets the held trainer go (null view afterwards); nothing held: nothing.
// With `refuse_words`, the riding check is made again under the slot's lock
// right before the trainer is taken out, and a trainer a ride borrowed
// meanwhile stays held: the answer is then the refusal.
asio::awaitable<std::optional<std::string>> release_trainer(DeviceState& devices,
                                                            std::optional<std::string> refuse_words = std::nullopt);

// Holds a real trainer: one connection try when `connect_first`, a reconnect
// task while it has no link, its watch; answers the record.
asio::awaitable<HeldDevice> hold_trainer(DeviceState& devices, std::string id, std::string name, bool connect_first,
                                         std::optional<std::uint8_t> signal_bars, DeviceEventSenders senders);

// Holds the simulated trainer and sends its view once (it has no tasks).
asio::awaitable<void> hold_simulated_trainer(DeviceState& devices, DeviceEventSenders senders);

// The held trainer's id and current name.
asio::awaitable<std::optional<std::pair<std::string, std::string>>> held_trainer_entry(DeviceState& devices);

// ------------------------------------------------------------ heart rate

inline constexpr const char* simulated_monitor_name = "Simulated Heart Rate Monitor";

// False exactly when the held monitor is connected through a device link
// and is the device with this trainer id (then it stays connected for the
// trainer). Without an id, the held trainer's.
asio::awaitable<bool> monitor_apart_from_trainer(DeviceState& devices,
                                                 std::optional<std::string> trainer_id = std::nullopt);

// Lets the held monitor go: its tasks end, the relay hears an absent reading
// and 255, the link is disconnected when `apart`, then heart_rate
// {null, "disconnected"} and held_heart_rate_monitor null are sent.
asio::awaitable<void> release_heart_rate_monitor(DeviceState& devices, bool apart);

// Holds a monitor from its source (a link, or the simulated monitor with its
// ticker); without a source it is looked for by a reconnect task.
asio::awaitable<void> hold_heart_rate_monitor(DeviceState& devices, std::string id, std::string name,
                                              std::optional<MonitorSource> source, DeviceEventSenders senders);

// A new simulated monitor behind its lock.
std::shared_ptr<SimulatedMonitorCell> new_simulated_monitor();

// ------------------------------------------------------------ shifter

asio::awaitable<void> release_shifter(DeviceState& devices);
// Holds a shifter with its link, or without one and a reconnect task.
asio::awaitable<void> hold_shifter(DeviceState& devices, std::string id, std::string name,
                                   std::optional<ShifterLinkPtr> link, DeviceEventSenders senders);

}  // namespace quillmost::devices
