#pragma once
// The Click shifter connected and kept connected: finding it by its id,
// connecting, the session (subscriptions, the greeting, the battery), the
// notification task that turns button reports into press events, the
// supervision task that reconnects a lost shifter, and the handle that device
// management holds.
//
//   auto shifter = co_await pair_click(central, clock, "C8:3F:26:0A:11:7C");
//   if (!shifter) show(shifter.error());   // "could not pair shifter ..."
//   auto events = (*shifter)->subscribe_events();
//   auto event = co_await events.recv();    // ShifterEvent: a press or the battery
//   co_await (*shifter)->disconnect();

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/async/broadcast.hpp"
#include "common/async/clock.hpp"
#include "common/async/mutex.hpp"
#include "common/async/task.hpp"
#include "common/log.hpp"
#include "hardware/ble_link.hpp"
#include "hardware/click_shifter.hpp"
#include "common/guarded.hpp"
#include "platform/ble/central.hpp"
#include "hardware/errors.hpp"

namespace quillmost::hardware {

using ShifterSender = async::BroadcastSender<ShifterEvent>;
using ShifterReceiver = async::BroadcastReceiver<ShifterEvent>;
inline constexpr std::size_t shifter_channel_capacity = 64;

// The battery percent last read or reported; absent until the first.
using BatteryRecord = Guarded<std::optional<std::uint8_t>>;

// A connected shifter.
class ShifterLink {
 public:
  virtual ~ShifterLink() = default;
  // The peripheral's shared notification stream; ends with the connection.
  virtual asio::awaitable<std::expected<ble::NotificationStream, DeviceError>> notifications() = 0;
  // Only the two notifying characteristics; any other is "{uuid} is not served".
  virtual asio::awaitable<std::expected<void, DeviceError>> subscribe(bytes::Uuid uuid) = 0;
  // The greeting "RideOn", written without response.
  virtual asio::awaitable<std::expected<void, DeviceError>> write_ride_on() = 0;
  // Any characteristic of the peripheral; nothing when it has none, the read
  // failed or went unanswered for 1 s.
  virtual asio::awaitable<std::optional<bytes::Bytes>> read_characteristic(bytes::Uuid uuid) = 0;
  virtual asio::awaitable<bool> is_connected() = 0;
  // A refusal is only logged.
  virtual asio::awaitable<void> disconnect() = 0;
};

// The shifter known by its id; the peripheral it found last, if any.
class ClickDevice {
 public:
  ClickDevice(async::Clock& clock, std::shared_ptr<ble::Adapter> adapter, std::string id)
      : clock_(&clock), adapter_(std::move(adapter)), id_(std::move(id)) {}

  const std::string& id() const { return id_; }
  const std::shared_ptr<ble::Peripheral>& last_peripheral() const { return last_; }

  // Scans (every peripheral) up to 10 s for the id; the error names the id.
  asio::awaitable<std::expected<std::shared_ptr<ble::Peripheral>, DeviceError>> find_click_peripheral();
  // The first byte of the manufacturer data under the maker's company id.
  asio::awaitable<std::expected<std::optional<std::uint8_t>, DeviceError>> click_advertised_type();
  asio::awaitable<std::optional<std::string>> click_local_name();
  // A fresh search, then connect and check the three characteristics.
  asio::awaitable<std::expected<std::shared_ptr<ShifterLink>, DeviceError>> connect_click();

 private:
  asio::awaitable<std::expected<std::shared_ptr<ble::Peripheral>, DeviceError>> known_or_found();

  async::Clock* clock_;
  std::shared_ptr<ble::Adapter> adapter_;
  std::string id_;
  std::shared_ptr<ble::Peripheral> last_;
};

// The link of the moment and the task reading its notifications. Dropping it
// stops the task.
struct ShifterSession {
  std::shared_ptr<ShifterLink> link;
  async::Task<void> notifications;
};
using ShifterSlot = async::Mutex<std::optional<ShifterSession>>;

// Opens a session on a new link: the notification stream, both
// subscriptions, the greeting, the battery (stored and announced when read),
// then the notification task.
asio::awaitable<std::expected<ShifterSession, DeviceError>> open_click_session(std::shared_ptr<ShifterLink> link,
                                                                               ShifterSender events,
                                                                               std::shared_ptr<BatteryRecord> battery,
                                                                               const ShifterModel& model);

// Decodes one session's reports into events until its stream ends.
asio::awaitable<void> run_click_notifications(ble::NotificationStream stream, ShifterSender events,
                                              std::shared_ptr<BatteryRecord> battery, const ShifterModel& model);

// The display name: the model's name without a usable local name, else the
// local name, a space and the model's name without its leading "Click ".
std::string click_display_name(const std::optional<std::string>& local_name, const ShifterModel& model);

// A paired shifter as device management holds it. Dropping it without
// disconnect() stops its tasks and lets go of the link without a disconnect
// request.
class ShifterHandle {
 public:
  ShifterHandle(std::string name, std::shared_ptr<LinkStatus> status, ShifterSender events,
                std::shared_ptr<BatteryRecord> battery, std::shared_ptr<ShifterSlot> slot,
                async::Task<void> supervision);
  ~ShifterHandle();
  ShifterHandle(const ShifterHandle&) = delete;
  ShifterHandle& operator=(const ShifterHandle&) = delete;

  ShifterReceiver subscribe_events() { return events_.subscribe(); }
  std::uint8_t link_status() const { return status_->get(); }
  std::optional<std::uint8_t> battery_pct() const { return battery_->get(); }
  std::string device_name() const { return name_; }
  // Stops supervising, stops the session and disconnects its link; the
  // status reads 0 afterwards.
  asio::awaitable<void> disconnect();

 private:
  std::string name_;
  std::shared_ptr<LinkStatus> status_;
  ShifterSender events_;
  std::shared_ptr<BatteryRecord> battery_;
  std::shared_ptr<ShifterSlot> slot_;
  async::Task<void> supervision_;
};

// Pairs the right-hand Click with this peripheral id: checks its model from
// the advertisement, connects once (no retries: the rider asked now), opens
// the session and starts supervision. The clock must outlive the handle.
asio::awaitable<std::expected<std::shared_ptr<ShifterHandle>, DeviceError>> pair_click(ble::Central& central,
                                                                                       async::Clock& clock,
                                                                                       std::string id);

}  // namespace quillmost::hardware
