#pragma once
// The device side on the virtual adapter, for the tests of device
// management: a TestRuntime, the virtual trainer, strap and Click, a
// DeviceState on them, and the device events it sent, in order.
//
//   DeviceWorld w;
//   w.hold_trainer(w.trainer_id);           // paired and held, as connect_trainer leaves it
//   auto loan = w.rt.block_on(lend_held_trainer(*w.devices, w.trainer_id));

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/async/runtime.hpp"
#include "devices/device_state.hpp"
#include "platform/ble/virtual_central.hpp"

namespace quillmost::devices::testing {

struct SentEvent {
  std::string name;
  nlohmann::ordered_json payload;
};

struct DeviceWorld {
  DeviceWorld();
  ~DeviceWorld();

  async::TestRuntime rt;
  std::shared_ptr<platform::ble::VirtualCentral> central;
  std::shared_ptr<DeviceState> devices;
  std::string trainer_id;
  std::string strap_id;
  std::string click_id;

  DeviceEventSenders senders();
  // The events sent so far, taken out.
  std::vector<SentEvent> take_events();
  // The events of this name sent so far, taken out with the others.
  std::vector<nlohmann::ordered_json> take_events(std::string_view name);

  // Puts a real trainer record with this id and name into the trainer slot,
  // with a link connected to the virtual trainer when `connect` is set.
  HeldDevice hold_trainer(const std::string& id, const std::string& name = "Zembrane Virtual Trainer",
                          bool connect = true);

 private:
  std::shared_ptr<std::mutex> mutex_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<SentEvent>> events_ = std::make_shared<std::vector<SentEvent>>();
};

}  // namespace quillmost::devices::testing
