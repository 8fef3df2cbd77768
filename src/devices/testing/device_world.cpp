/*
 * Runs the device layer against a virtual Bluetooth adapter on a test runtime. The constructor
 * builds the central on the runtime, then the device state on that central. hold_trainer fills the
 * trainer slot directly, and events sent through senders() collect in one mutex-guarded list until
 * take_events empties it.
 */
#include "devices/testing/device_world.hpp"

#include <chrono>

#include "hardware/held_trainer.hpp"

namespace quillmost::devices::testing {

using namespace std::chrono_literals;
namespace vble = platform::ble;

DeviceWorld::DeviceWorld()
    : central(std::make_shared<vble::VirtualCentral>(rt.executor(), rt.clock(),
                                                     vble::VirtualOptions{.click_press_every = 0s})),
      devices(std::make_shared<DeviceState>(rt.clock(), rt.executor(), central, DeviceRelays{})),
      trainer_id(vble::virtual_trainer_id.to_string()),
      strap_id(vble::virtual_heart_rate_id.to_string()),
      click_id(vble::virtual_click_id.to_string()) {}

DeviceWorld::~DeviceWorld() {
  // The held devices' tasks go before the central they talk to.
  devices.reset();
  // Runs the work still queued while the central is alive, since members are destroyed only after
  // this body.
  rt.run_until_idle();
}

DeviceEventSenders DeviceWorld::senders() {
  // Captures the shared pointers rather than this, so a sender kept by a task can still record
  // after the world is gone.
  return DeviceEventSenders{[mutex = mutex_, events = events_](std::string_view name,
                                                                const nlohmann::ordered_json& payload) {
    std::lock_guard lock(*mutex);
    events->push_back(SentEvent{std::string(name), payload});
  }};
}

std::vector<SentEvent> DeviceWorld::take_events() {
  std::lock_guard lock(*mutex_);
  return std::exchange(*events_, {});
}

std::vector<nlohmann::ordered_json> DeviceWorld::take_events(std::string_view name) {
  std::vector<nlohmann::ordered_json> named;
  // Events of other names are dropped here, so a later call cannot find them.
  for (auto& event : take_events()) {
    if (event.name == name) named.push_back(std::move(event.payload));
  }
  return named;
}

HeldDevice DeviceWorld::hold_trainer(const std::string& id, const std::string& name, bool connect) {
  HeldDevice record = new_held_device(id, name, devices->remembered.get());
  if (connect) {
    // A failed connection is not reported: the record is then held without a link and reads as
    // Looking.
    auto link = rt.block_on(devices->trainer_connector(id));
    if (link) set_device_link(record, *link);
  }
  auto idle = async::spawn(rt.executor(), []() -> asio::awaitable<void> { co_return; }());
  rt.block_on([&]() -> asio::awaitable<void> {
    auto slot = co_await devices->trainer_slot.lock();
    *slot = RealTrainerHeld{.record = record,
                            .senders = senders(),
                            .watch = std::move(idle),
                            .reconnect = std::nullopt,
                            .signal_bars = std::nullopt};
  }());
  return record;
}

}  // namespace quillmost::devices::testing
