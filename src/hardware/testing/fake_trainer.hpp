#pragma once
// A fake Fitness Machine trainer on the platform's fake central, for the
// trainer tests: it serves the characteristics a real smart trainer serves
// and acknowledges control point writes (with a result the test may choose
// per op code).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "hardware/ftms.hpp"
#include "platform/ble/fake_central.hpp"

namespace quillmost::hardware::testing {

namespace ble = platform::ble;
using ble::CharPropFlags;

inline const ble::PeripheralId fake_trainer_id({0xC8, 0x3F, 0x26, 0x0A, 0x11, 0x7B});
inline const std::string fake_trainer_text = "C8:3F:26:0A:11:7B";

struct FakeTrainerOptions {
  bool control_point = true;
  bool cycling_power = false;
  bool auto_acknowledge = true;
  Bytes feature = {0, 0, 0, 0, 0x08, 0x20, 0, 0};  // power target (bit 3) and simulation (bit 13)
  Bytes power_range = {0, 0, 0xE8, 0x03, 1, 0};     // 0..1000 W in steps of 1
  std::optional<std::string> local_name = "Acme Trainer";
  std::int16_t rssi = -55;
};

struct FakeTrainer {
  ble::FakeCentral central;
  std::shared_ptr<ble::FakeAdapter> adapter;
  std::shared_ptr<ble::FakePeripheral> peripheral;
  // The result byte answered per op code (Success when absent).
  std::shared_ptr<std::map<std::uint8_t, std::uint8_t>> results = std::make_shared<std::map<std::uint8_t, std::uint8_t>>();

  explicit FakeTrainer(FakeTrainerOptions options = {});

  // The control point writes received, as hex.
  std::vector<std::string> control_writes() const;
};

}  // namespace quillmost::hardware::testing
