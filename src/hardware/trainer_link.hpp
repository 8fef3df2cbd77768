#pragma once
// A connected trainer: the TrainerLink interface through which the trainer
// tasks talk to it, the Fitness Machine / Cycling Power implementation
// (FtmsLink), one connection attempt (connect_trainer_device), the facts
// gathered after each connection, and the search entry of a trainer.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/json_record.hpp"
#include "hardware/demand.hpp"
#include "hardware/ftms.hpp"
#include "platform/ble/central.hpp"
#include "hardware/errors.hpp"

namespace quillmost::hardware {

namespace ble = platform::ble;

// The notifications of one connection, as the trainer tasks read them.
// next() answers nothing once the connection's stream has ended. A next()
// cancelled while it waits loses no notification.
class TrainerNotifications {
 public:
  virtual ~TrainerNotifications() = default;
  virtual asio::awaitable<std::optional<ble::Notification>> next() = 0;
};

// The stream of the platform, as it is.
class PlatformNotifications final : public TrainerNotifications {
 public:
  explicit PlatformNotifications(ble::NotificationStream stream) : stream_(std::move(stream)) {}
  asio::awaitable<std::optional<ble::Notification>> next() override { return stream_.next(); }

 private:
  ble::NotificationStream stream_;
};

class TrainerLink {
 public:
  virtual ~TrainerLink() = default;

  // Writes to the Fitness Machine Control Point with response.
  virtual asio::awaitable<std::expected<void, TrainerError>> write_control_point(Bytes value) = 0;
  // The shared notification stream of the trainer's peripheral.
  virtual asio::awaitable<std::expected<std::unique_ptr<TrainerNotifications>, TrainerError>> notifications() = 0;
  // Whether the peripheral answers, within 1 s, that it is connected.
  virtual asio::awaitable<bool> is_connected() = 0;
  virtual ServedAttributes served_attributes() const = 0;
  virtual bool has_control_point() const = 0;
  // The value, or nothing when the trainer does not serve it, the read failed
  // or went unanswered for 1 s.
  virtual asio::awaitable<std::optional<Bytes>> read_characteristic(Uuid uuid) = 0;
  virtual asio::awaitable<std::optional<std::string>> read_advertised_name() = 0;
  // A failure is only logged.
  virtual asio::awaitable<void> disconnect() = 0;
};

// The attribute sets of the discovered services.
ServedAttributes served_attributes_of(const std::vector<ble::Service>& services);

struct TrainerIdentity {
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::optional<std::string> firmware;
  bool operator==(const TrainerIdentity&) const = default;
};

constexpr auto json_record(json::Tag<TrainerIdentity>) {
  using I = TrainerIdentity;
  return json::record<I>("TrainerIdentity", json::RecordRules{}, json::field("manufacturer", &I::manufacturer),
                         json::field("model", &I::model), json::field("firmware", &I::firmware));
}
constexpr auto json_record(json::Tag<InclinationRange>) {
  using R = InclinationRange;
  return json::record<R>("InclinationRange", json::RecordRules{}, json::field("minimum_pct", &R::minimum_pct),
                         json::field("maximum_pct", &R::maximum_pct), json::field("increment_pct", &R::increment_pct));
}

// Tagged by its state: the reason of a trainer that cannot be controlled,
// the hint of one not yet known.
void json_write(json::ValueWriter& w, const Controllability& controllability);
std::string json_typescript(json::Tag<Controllability>);

struct ConnectionFacts {
  ServedAttributes served;
  std::optional<FitnessMachineFeature> feature;
  TrainerIdentity identity;
  std::optional<InclinationRange> inclination_range;
  std::optional<std::string> advertised_name;
  std::optional<double> served_weight_kg;
  bool operator==(const ConnectionFacts&) const = default;
};

// The facts as one log field.
std::string facts_text(const ConnectionFacts& facts);

// Gathers the facts through the link (every read is recorded in the device
// report when the link records).
asio::awaitable<ConnectionFacts> gather_connection_facts(TrainerLink& link);

// What the connection task reads at the start of every connection for the
// control task.
struct PowerCapabilities {
  std::optional<bool> power_target_supported;  // Target Setting Features bit 3; unknown when unread
  std::optional<PowerRange> power_range;
};
asio::awaitable<PowerCapabilities> read_power_capabilities(TrainerLink& link);

// A trainer found by a scan.
struct FoundTrainer {
  std::string id;
  std::string name;
  std::optional<std::uint8_t> signal_bars;
  bool operator==(const FoundTrainer&) const = default;
};

// 4 bars at -60 dBm or more, 3 down to -70, 2 down to -80, else 1.
std::uint8_t signal_bars_of(std::int16_t rssi_dbm);

// An entry when the advertisement carries the Fitness Machine or Cycling
// Power service, else nothing.
std::optional<FoundTrainer> describe_found_trainer(const std::string& id, const ble::PeripheralProperties& properties);

// The trainer link over a platform peripheral.
class FtmsLink final : public TrainerLink {
 public:
  FtmsLink(async::Clock& clock, std::shared_ptr<ble::Peripheral> peripheral,
           std::optional<ble::Characteristic> control_point, ServedAttributes served);

  asio::awaitable<std::expected<void, TrainerError>> write_control_point(Bytes value) override;
  asio::awaitable<std::expected<std::unique_ptr<TrainerNotifications>, TrainerError>> notifications() override;
  asio::awaitable<bool> is_connected() override;
  ServedAttributes served_attributes() const override { return served_; }
  bool has_control_point() const override { return control_point_.has_value(); }
  asio::awaitable<std::optional<Bytes>> read_characteristic(Uuid uuid) override;
  asio::awaitable<std::optional<std::string>> read_advertised_name() override;
  asio::awaitable<void> disconnect() override;

  const std::shared_ptr<ble::Peripheral>& peripheral() const { return peripheral_; }

 private:
  async::Clock& clock_;
  std::shared_ptr<ble::Peripheral> peripheral_;
  std::optional<ble::Characteristic> control_point_;
  ServedAttributes served_;
};

// One connection attempt: scans 4 s for the trainer with this id (or, without
// an id, the first peripheral advertising a trainer service), connects,
// discovers, subscribes and answers the link, or the error text.
asio::awaitable<std::expected<std::shared_ptr<TrainerLink>, DeviceError>> connect_trainer_device(
    async::Clock& clock, std::shared_ptr<ble::Adapter> adapter, std::optional<std::string> id);

}  // namespace quillmost::hardware
