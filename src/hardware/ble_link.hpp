#pragma once
// What every Bluetooth LE device kind (trainer, heart-rate monitor, shifter)
// shares on top of the platform's raw operations: finding the adapter, a
// probe bounded at 1 s, endless reconnection with a growing delay, and the
// one-byte link status that the connecting task and everyone who shows the
// device share.
//
//   auto status = std::make_shared<LinkStatus>(LinkStatus::connecting);
//   Backoff backoff = device_backoff();
//   auto link = co_await connect_with_retries<std::shared_ptr<MyLink>>(
//       clock, *status, backoff, [&] { return connect_my_device(...); });
//   ...
//   co_await clock.sleep_for(probe_period);
//   const bool up = co_await probe_connected(clock, peripheral);
//   if (!up) { /* lost: reconnect */ }

#include <asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "common/async/clock.hpp"
#include "common/backoff.hpp"
#include "common/log.hpp"
#include "hardware/logging.hpp"
#include "platform/ble/central.hpp"
#include "hardware/errors.hpp"

namespace quillmost::hardware {

namespace ble = platform::ble;

// Every question put to a device is bounded by this.
inline constexpr std::chrono::seconds device_question_limit{1};
// How often a held device's connection is checked.
inline constexpr std::chrono::seconds probe_period{2};

// What every device link waits between attempts: 0.5 s, doubling, never above
// 30 s (a trainer switched off for the evening costs a try every half minute).
inline Backoff device_backoff() { return Backoff::make(std::chrono::milliseconds(500), std::chrono::seconds(30)); }

// 0 not connected, 1 connecting, 2 connected; a plain lock around one byte,
// held only to store or load it.
class LinkStatus {
 public:
  static constexpr std::uint8_t not_connected = 0;
  static constexpr std::uint8_t connecting = 1;
  static constexpr std::uint8_t connected = 2;

  explicit LinkStatus(std::uint8_t initial = not_connected) : value_(initial) {}

  std::uint8_t get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::uint8_t value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  // Runs `f(value)` under the lock (for decisions that must see a status that
  // cannot change meanwhile). `f` must not wait.
  template <class F>
  auto with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }

 private:
  mutable std::mutex mutex_;
  std::uint8_t value_;
};

// The system's first adapter, "no Bluetooth adapter found" when it has none,
// or the facility's error.
asio::awaitable<std::expected<std::shared_ptr<ble::Adapter>, ble::BluetoothError>> first_adapter(
    ble::Central& central);

// True only when the peripheral answers within 1 s that it is connected; an
// error, a "no" or silence give false (the silent question is abandoned).
asio::awaitable<bool> probe_connected(async::Clock& clock, std::shared_ptr<ble::Peripheral> peripheral);

// Runs `attempt` until it succeeds, without limit: the status reads 1 while an
// attempt runs, 0 after a failure (logged as a warning) and while waiting the
// growing delay, 2 once connected (the backoff is then reset). After each
// failure `announce` (when given) runs, e.g. to publish a zero reading. Ends
// only on success or when the task running it is aborted.
template <class Link>
asio::awaitable<Link> connect_with_retries(async::Clock& clock, LinkStatus& status, Backoff& backoff,
                                           std::function<asio::awaitable<std::expected<Link, DeviceError>>()> attempt,
                                           std::function<void()> announce = {}) {
  for (;;) {
    status.set(LinkStatus::connecting);
    auto link = co_await attempt();
    if (link) {
      status.set(LinkStatus::connected);
      reset_backoff(backoff);
      co_return std::move(*link);
    }
    logger(LogTarget::Ble).warn("device connection attempt failed", {{"error", link.error().message()}});
    status.set(LinkStatus::not_connected);
    if (announce) announce();
    co_await clock.sleep_for(next_backoff(backoff));
  }
}

}  // namespace quillmost::hardware
