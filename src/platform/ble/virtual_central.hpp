#pragma once
// The virtual adapter: a Bluetooth LE central that needs no radio. One
// adapter, on which a scan finds three devices ridden by one virtual rider:
//
//   "Zembrane Virtual Trainer"  02:5A:4D:00:00:01  Fitness Machine trainer
//   "Zembrane Virtual HRM"      02:5A:4D:00:00:02  heart-rate strap
//   "Click"                     02:5A:4D:00:00:03  right-hand Click shifter
//
// They behave like real peripherals through the Central interface (scan,
// connect, discover, read, write, subscribe, notifications); their loops run
// on the given executor and clock (a TestRuntime's VirtualClock in tests):
// Indoor Bike Data every 250 ms, a heart rate every second, and, when a run
// asks for them, a scripted shifter press every `click_press_every` (plus and
// minus in turn, so the gears come back where they were). The program's own
// adapter makes none: a press nobody made would move the rider's gear.
//
//   async::TestRuntime rt;
//   VirtualCentral central(rt.executor(), rt.clock());
//   central.rider()->set_effort(200);
//   central.click()->press_plus();
//
// The clock must outlive the central; destroying the central stops its loops.

#include <chrono>
#include <memory>

#include "common/async/clock.hpp"
#include "common/async/task.hpp"
#include "platform/ble/central.hpp"
#include "platform/ble/fake_central.hpp"
#include "platform/ble/virtual_devices.hpp"

namespace quillmost::platform::ble {

struct VirtualOptions {
  double rider_effort_w = 160;
  // Zero: no scripted presses (the program: the rider presses the shifter
  // by hand, or shifts on the ride screen).
  std::chrono::seconds click_press_every{0};
};

class VirtualCentral final : public Central {
 public:
  VirtualCentral(async::Executor executor, async::Clock& clock, VirtualOptions options = {});
  ~VirtualCentral() override;
  VirtualCentral(const VirtualCentral&) = delete;
  VirtualCentral& operator=(const VirtualCentral&) = delete;

  Async<std::vector<std::shared_ptr<Adapter>>> adapters() override;

  const std::shared_ptr<VirtualRider>& rider() const { return rider_; }
  const std::shared_ptr<VirtualTrainer>& trainer() const { return trainer_; }
  const std::shared_ptr<VirtualHeartRateStrap>& heart_rate() const { return heart_rate_; }
  const std::shared_ptr<VirtualClickShifter>& click() const { return click_; }
  // The adapter, for faults and appearances in tests.
  const std::shared_ptr<FakeAdapter>& adapter() const { return adapter_; }

 private:
  FakeCentral central_;
  std::shared_ptr<FakeAdapter> adapter_;
  std::shared_ptr<VirtualRider> rider_;
  std::shared_ptr<VirtualTrainer> trainer_;
  std::shared_ptr<VirtualHeartRateStrap> heart_rate_;
  std::shared_ptr<VirtualClickShifter> click_;
  async::TaskSet loops_;
};

}  // namespace quillmost::platform::ble
