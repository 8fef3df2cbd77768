/*
 * Tests adapter choice, the bounded connection probe and the endless reconnection loop against
 * fake Bluetooth devices and a test runtime whose clock is virtual, so waits of many seconds can
 * be compared exactly. The reconnection tests share a scripted attempt that fails a set number of
 * times and notes when it ran and what the link status was.
 */
#include "hardware/ble_link.hpp"

#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "platform/ble/fake_central.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
using ble::BluetoothError;
using ble::FakeOp;

const ble::PeripheralId trainer_id({0xC8, 0x3F, 0x26, 0x0A, 0x11, 0x7B});

TEST(FirstAdapter, NoneOrFacilityFailure) {
  async::TestRuntime rt;
  ble::FakeCentral none;
  auto r = rt.block_on(first_adapter(none));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "no Bluetooth adapter found");
  EXPECT_EQ(r.error().message(), "bluetooth error: no Bluetooth adapter found");

  ble::FakeCentral failing;
  failing.fail(FakeOp::Adapters, BluetoothError::permission_denied());
  r = rt.block_on(first_adapter(failing));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Permission denied");

  ble::FakeCentral two;
  auto a = two.add_adapter();
  two.add_adapter();
  r = rt.block_on(first_adapter(two));
  ASSERT_TRUE(r);
  // Compares the pointers, so it must be the very adapter added first, not merely an equal one.
  EXPECT_EQ(r->get(), a.get());
}

// `set_up` alters a peripheral that is already connected, and `takes` is the virtual time the
// probe may use, to the instant.
struct ProbeCase {
  const char* name;
  std::function<void(ble::FakePeripheral&)> set_up;
  bool expected;
  async::Duration takes;
};

TEST(ProbeConnected, BoundedAtOneSecond) {
  const ProbeCase cases[] = {
      {"connected", [](ble::FakePeripheral&) {}, true, 0s},
      {"silent", [](ble::FakePeripheral& p) { p.hang(FakeOp::IsConnected); }, false, 1s},
      {"error", [](ble::FakePeripheral& p) { p.fail(FakeOp::IsConnected, BluetoothError::runtime("busy")); }, false,
       0s},
      {"not connected", [](ble::FakePeripheral& p) { p.drop_connection(); }, false, 0s},
  };
  for (const auto& c : cases) {
    // A fresh runtime and peripheral for each case keep one case's hang or failure from reaching
    // the next.
    async::TestRuntime rt;
    ble::FakeCentral central;
    auto adapter = central.add_adapter();
    auto p = adapter->add_peripheral(trainer_id, {}, true);
    rt.block_on(p->connect());
    c.set_up(*p);
    const auto start = rt.clock().now();
    const bool answer = rt.block_on(probe_connected(rt.clock(), p));
    EXPECT_EQ(answer, c.expected) << c.name;
    // Only silence costs the full second; an error or a "no" must be passed on at once.
    EXPECT_EQ(rt.clock().now() - start, c.takes) << c.name;
  }
}

// An attempt that fails `failures` times, then succeeds; it notes the time and
// link status at each attempt.
struct ScriptedAttempts {
  async::Clock& clock;
  LinkStatus& status;
  int failures;
  std::vector<async::Instant> at;
  std::vector<std::uint8_t> status_during;

  asio::awaitable<std::expected<int, DeviceError>> attempt() {
    at.push_back(clock.now());
    status_during.push_back(status.get());
    // This attempt is already counted in `at`, so with `failures` at 5 the first five calls fail
    // and the sixth succeeds.
    if (static_cast<int>(at.size()) <= failures) co_return std::unexpected(std::string("Device not found"));
    co_return 7;
  }
};

// Gives one gap fewer than there are instants, and none for an empty list or a single instant.
std::vector<async::Duration> gaps(const std::vector<async::Instant>& at) {
  std::vector<async::Duration> out;
  for (std::size_t i = 1; i < at.size(); ++i) out.push_back(at[i] - at[i - 1]);
  return out;
}

TEST(ConnectWithRetries, GrowingDelayAndStatus) {
  // Set up before the loop runs, so that its warnings are caught for the checks below.
  log::Capture capture;
  async::TestRuntime rt;
  LinkStatus status(LinkStatus::not_connected);
  Backoff backoff = device_backoff();
  ScriptedAttempts script{rt.clock(), status, 5, {}, {}};
  int announced = 0;
  std::vector<std::uint8_t> status_at_announce;
  const int link = rt.block_on(connect_with_retries<int>(
      rt.clock(), status, backoff, [&] { return script.attempt(); },
      [&] {
        ++announced;
        status_at_announce.push_back(status.get());
      }));
  EXPECT_EQ(link, 7);
  // Six attempts have five waits between them, each twice the one before.
  EXPECT_EQ(gaps(script.at), (std::vector<async::Duration>{500ms, 1s, 2s, 4s, 8s}));
  EXPECT_EQ(script.status_during, std::vector<std::uint8_t>(6, LinkStatus::connecting));
  // The status must already be 0 when `announce` runs, so whoever is told of the failure does not
  // still read "connecting".
  EXPECT_EQ(status_at_announce, std::vector<std::uint8_t>(5, LinkStatus::not_connected));
  EXPECT_EQ(announced, 5);
  EXPECT_EQ(status.get(), LinkStatus::connected);
  EXPECT_EQ(backoff.current, 500ms);  // reset: the next failure waits 0.5 s again
  const auto warnings = capture.find("quillmost_hardware::ble", "device connection attempt failed");
  ASSERT_EQ(warnings.size(), 5U);
  EXPECT_EQ(warnings[0].level, log::Level::Warn);
  EXPECT_EQ(warnings[0].field("error"), "Device not found");

  // Uses the same backoff again: after the five failures its delay had grown to 16 s, so a first
  // gap of 500 ms proves the reset.
  ScriptedAttempts again{rt.clock(), status, 1, {}, {}};
  rt.block_on(connect_with_retries<int>(rt.clock(), status, backoff, [&] { return again.attempt(); }));
  EXPECT_EQ(gaps(again.at), (std::vector<async::Duration>{500ms}));
}

TEST(ConnectWithRetries, NeverWaitsLongerThanThirtySeconds) {
  async::TestRuntime rt;
  LinkStatus status;
  Backoff backoff = device_backoff();
  ScriptedAttempts script{rt.clock(), status, 20, {}, {}};
  rt.block_on(connect_with_retries<int>(rt.clock(), status, backoff, [&] { return script.attempt(); }));
  const auto waits = gaps(script.at);
  ASSERT_EQ(waits.size(), 20U);
  for (auto w : waits) EXPECT_LE(w, 30s);
  // The waits run 0.5, 1, 2, 4, 8, 16, and then 32 is cut to 30, which makes index 6 the first one
  // at the cap.
  EXPECT_EQ(waits[6], 30s);
  EXPECT_EQ(waits.back(), 30s);
}

TEST(ConnectWithRetries, StatusBetweenAttemptsIsNotConnected) {
  async::TestRuntime rt;
  LinkStatus status;
  Backoff backoff = device_backoff();
  ScriptedAttempts script{rt.clock(), status, 3, {}, {}};
  auto task = rt.spawn(connect_with_retries<int>(rt.clock(), status, backoff, [&] { return script.attempt(); }));
  // Lets the first attempt run and fail without moving the clock, which leaves the task asleep in
  // its 0.5 s delay.
  rt.run_until_idle();
  EXPECT_EQ(status.get(), LinkStatus::not_connected);  // first attempt failed, waiting 0.5 s
  rt.advance(200ms);
  EXPECT_EQ(status.get(), LinkStatus::not_connected);
  EXPECT_EQ(script.at.size(), 1U);
  // Together with the 200 ms above this reaches exactly 0.5 s, when the second attempt is due.
  rt.advance(300ms);
  EXPECT_EQ(script.at.size(), 2U);
  // Aborting the task ends the loop: no further attempts.
  task.abort();
  // The next delay would be 1 s, so a loop that had survived the abort would have tried again well
  // within this minute.
  rt.advance(60s);
  EXPECT_EQ(script.at.size(), 2U);
}

}  // namespace
}  // namespace quillmost::hardware
