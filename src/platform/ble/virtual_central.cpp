#include "platform/ble/virtual_central.hpp"

#include <algorithm>

#include "common/async/time.hpp"

namespace quillmost::platform::ble {

namespace {

asio::awaitable<void> run_trainer(std::shared_ptr<VirtualTrainer> trainer, async::Clock& clock) {
  async::Interval every(clock, VirtualTrainer::period);
  auto last = co_await every.tick();
  for (;;) {
    const auto now = co_await every.tick();
    // The rider moves on by the time that really passed (a late tick gives a
    // longer step), at most a second at once.
    const auto dt = std::min<async::Duration>(async::saturating_elapsed(now, last), std::chrono::seconds(1));
    last = now;
    trainer->step(std::chrono::duration<double>(dt));
  }
}

asio::awaitable<void> run_heart_rate(std::shared_ptr<VirtualHeartRateStrap> strap, async::Clock& clock) {
  async::Interval every(clock, VirtualHeartRateStrap::period);
  co_await every.tick();
  for (;;) {
    co_await every.tick();
    strap->step();
  }
}

asio::awaitable<void> run_click(std::shared_ptr<VirtualClickShifter> click, async::Clock& clock,
                                std::chrono::seconds every) {
  bool plus = true;
  for (;;) {
    co_await clock.sleep_for(every);
    if (plus ? click->press_plus() : click->press_minus()) plus = !plus;
  }
}

// The devices advertise about once a second; a running scan hears them.
asio::awaitable<void> run_advertising(std::shared_ptr<FakeAdapter> adapter, async::Clock& clock) {
  async::Interval every(clock, std::chrono::seconds(1));
  for (;;) {
    co_await every.tick();
    adapter->advertise();
  }
}

}  // namespace

VirtualCentral::VirtualCentral(async::Executor executor, async::Clock& clock, VirtualOptions options)
    : adapter_(central_.add_adapter()),
      rider_(std::make_shared<VirtualRider>(options.rider_effort_w)),
      trainer_(VirtualTrainer::create(rider_)),
      heart_rate_(std::make_shared<VirtualHeartRateStrap>(rider_)),
      click_(VirtualClickShifter::create()) {
  // In range from the start; listed once a scan looks for them.
  adapter_->add_peripheral(trainer_->peripheral());
  adapter_->add_peripheral(heart_rate_->peripheral());
  adapter_->add_peripheral(click_->peripheral());

  loops_.spawn(executor, run_advertising(adapter_, clock));
  loops_.spawn(executor, run_trainer(trainer_, clock));
  loops_.spawn(executor, run_heart_rate(heart_rate_, clock));
  if (options.click_press_every.count() > 0) {
    loops_.spawn(executor, run_click(click_, clock, options.click_press_every));
  }
}

VirtualCentral::~VirtualCentral() { loops_.abort_all(); }

Async<std::vector<std::shared_ptr<Adapter>>> VirtualCentral::adapters() { return central_.adapters(); }

}  // namespace quillmost::platform::ble
