/*
 * Turns a Bluetooth peripheral into a trainer link and reads what the trainer says about itself. A
 * connection attempt scans, picks a peripheral, connects, discovers its services and subscribes,
 * in that order, and only then builds the link; a failure in any step but the subscriptions ends
 * the attempt with an error text. The link passes writes, reads and notifications on to the
 * peripheral and turns platform errors into trainer errors or absent values. The gathering
 * functions work on the link interface alone, so they run over other links as well.
 */
#include "hardware/trainer_link.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/async/time.hpp"
#include "hardware/ble_link.hpp"
#include "common/float_text.hpp"
#include "common/log_text.hpp"
#include "hardware/logging.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
// The scan always runs its full length, so every attempt takes at least this long even when the
// trainer shows up at once.
constexpr auto connect_scan_time = 4s;

// Gives "[]" for an empty set and "[a, b]" for two. The opening bracket is already one character,
// so a size above 1 means an entry came before and a comma is due. The set is ordered, so equal
// sets give equal text.
std::string uuid_set_text(const std::set<Uuid>& set) {
  std::string out = "[";
  for (const auto& uuid : set) {
    if (out.size() > 1) out += ", ";
    out += uuid.to_string();
  }
  return out + "]";
}

}  // namespace

// Both results are sets, so a characteristic served by two services is listed once and its link to
// a service is not kept.
ServedAttributes served_attributes_of(const std::vector<ble::Service>& services) {
  ServedAttributes served;
  for (const auto& service : services) {
    served.services.insert(service.uuid);
    for (const auto& characteristic : service.characteristics) served.characteristics.insert(characteristic.uuid);
  }
  return served;
}

// Absent parts are written as "none" rather than left out. The width of 10 in the hex format
// counts the 0x, so the value 8 is printed as 0x00000008.
std::string facts_text(const ConnectionFacts& facts) {
  std::string feature = "none";
  if (facts.feature) {
    feature = log::braced({{"features", fmt::format("{:#010x}", facts.feature->features)},
                           {"target_settings", fmt::format("{:#010x}", facts.feature->target_settings)}});
  }
  std::string incline = "none";
  if (facts.inclination_range) {
    incline = log::braced({{"minimum_pct", json::plain_real(facts.inclination_range->minimum_pct)},
                           {"maximum_pct", json::plain_real(facts.inclination_range->maximum_pct)},
                           {"increment_pct", json::plain_real(facts.inclination_range->increment_pct)}});
  }
  return log::braced(
      {{"served", log::braced({{"services", uuid_set_text(facts.served.services)},
                               {"characteristics", uuid_set_text(facts.served.characteristics)}})},
       {"feature", feature},
       {"identity", log::braced({{"manufacturer", log::optional_text(facts.identity.manufacturer)},
                                 {"model", log::optional_text(facts.identity.model)},
                                 {"firmware", log::optional_text(facts.identity.firmware)}})},
       {"inclination_range", incline},
       {"advertised_name", log::optional_text(facts.advertised_name)},
       {"served_weight_kg", facts.served_weight_kg ? json::plain_real(*facts.served_weight_kg) : "none"}});
}

// Asks one question after another, and an absent answer leaves its field empty without stopping
// the rest. Each read may go unanswered until its time limit, so a silent trainer makes this take
// several seconds.
asio::awaitable<ConnectionFacts> gather_connection_facts(TrainerLink& link) {
  ConnectionFacts facts;
  (void)co_await link.read_characteristic(uuids::supported_resistance_level_range);  // for the report only
  facts.served = link.served_attributes();
  if (auto value = co_await link.read_characteristic(uuids::fitness_machine_feature)) {
    facts.feature = decode_feature(*value);
  }
  if (auto value = co_await link.read_characteristic(uuids::supported_inclination_range)) {
    facts.inclination_range = decode_inclination_range(*value);
  }
  if (auto value = co_await link.read_characteristic(uuids::manufacturer_name_string)) {
    facts.identity.manufacturer = device_information_text(*value);
  }
  if (auto value = co_await link.read_characteristic(uuids::model_number_string)) {
    facts.identity.model = device_information_text(*value);
  }
  if (auto value = co_await link.read_characteristic(uuids::firmware_revision_string)) {
    facts.identity.firmware = device_information_text(*value);
  }
  facts.advertised_name = co_await link.read_advertised_name();
  if (auto value = co_await link.read_characteristic(uuids::weight)) {
    facts.served_weight_kg = decode_weight_kg(*value);
  }
  co_return facts;
}

// Power target support has three outcomes: true, false, or nothing when the feature could not be
// read or decoded. Keep the last apart from false, since the control task treats it as unknown.
asio::awaitable<PowerCapabilities> read_power_capabilities(TrainerLink& link) {
  PowerCapabilities caps;
  if (auto value = co_await link.read_characteristic(uuids::supported_power_range)) {
    caps.power_range = decode_power_range(*value);
  }
  if (auto value = co_await link.read_characteristic(uuids::fitness_machine_feature)) {
    if (auto feature = decode_feature(*value)) caps.power_target_supported = feature->power_target_supported();
  }
  co_return caps;
}

// The limits are inclusive: -60 gives 4 bars, -61 and -70 give 3, -81 gives 1. The answer is never
// 0; a missing signal reading is expressed by the caller leaving the bars empty.
std::uint8_t signal_bars_of(std::int16_t rssi_dbm) {
  if (rssi_dbm >= -60) return 4;
  if (rssi_dbm >= -70) return 3;
  if (rssi_dbm >= -80) return 2;
  return 1;
}

// Either service is enough. A missing name gets a placeholder, so the id, not the name, is what
// identifies an entry.
std::optional<FoundTrainer> describe_found_trainer(const std::string& id,
                                                   const ble::PeripheralProperties& properties) {
  const auto& services = properties.services;
  const bool trainer =
      std::find(services.begin(), services.end(), uuids::fitness_machine_service) != services.end() ||
      std::find(services.begin(), services.end(), uuids::cycling_power_service) != services.end();
  if (!trainer) return std::nullopt;
  FoundTrainer entry;
  entry.id = id;
  entry.name = properties.local_name ? *properties.local_name : "Unknown Trainer";
  if (properties.rssi) entry.signal_bars = signal_bars_of(*properties.rssi);
  return entry;
}

// The clock is held by reference and must outlive the link, while the peripheral is shared.
FtmsLink::FtmsLink(async::Clock& clock, std::shared_ptr<ble::Peripheral> peripheral,
                   std::optional<ble::Characteristic> control_point, ServedAttributes served)
    : clock_(clock),
      peripheral_(std::move(peripheral)),
      control_point_(std::move(control_point)),
      served_(std::move(served)) {}

// Without a control point this fails before touching the peripheral. There is no time limit here,
// so a caller that must not wait forever has to set its own, as the control task does.
asio::awaitable<std::expected<void, TrainerError>> FtmsLink::write_control_point(Bytes value) {
  if (!control_point_) {
    co_return std::unexpected(
        TrainerError::control_point_write_failed("the device has no Fitness Machine Control Point"));
  }
  auto written = co_await peripheral_->write(*control_point_, value, ble::WriteType::WithResponse);
  if (!written) co_return std::unexpected(TrainerError::control_point_write_failed(written.error().text()));
  co_return std::expected<void, TrainerError>{};
}

asio::awaitable<std::expected<std::unique_ptr<TrainerNotifications>, TrainerError>> FtmsLink::notifications() {
  auto stream = co_await peripheral_->notifications();
  if (!stream) co_return std::unexpected(TrainerError::bluetooth(stream.error().text()));
  // Declared with the interface type so that it matches the result the coroutine answers with.
  std::unique_ptr<TrainerNotifications> out = std::make_unique<PlatformNotifications>(std::move(*stream));
  co_return out;
}

asio::awaitable<bool> FtmsLink::is_connected() { return probe_connected(clock_, peripheral_); }

// The characteristic has to be among the discovered ones. Not served, unanswered and failed all
// come back as nothing, so callers cannot tell them apart; only the debug lines separate the last
// two.
asio::awaitable<std::optional<Bytes>> FtmsLink::read_characteristic(Uuid uuid) {
  const auto characteristic = ble::find_characteristic(*peripheral_, uuid);
  if (!characteristic) co_return std::nullopt;
  // The answer has two layers: the outer one is empty when the time ran out, the inner one carries
  // the read's own value or error. The outer must be checked first.
  auto answer = co_await async::with_timeout(clock_, device_question_limit, peripheral_->read(*characteristic));
  if (!answer) {
    logger(LogTarget::FtmsTrainer).debug("characteristic read went unanswered", {{"uuid", uuid.to_string()}});
    co_return std::nullopt;
  }
  if (!*answer) {
    logger(LogTarget::FtmsTrainer).debug("characteristic read failed",
                        {{"uuid", uuid.to_string()}, {"error", answer->error().text()}});
    co_return std::nullopt;
  }
  co_return std::move(**answer);
}

asio::awaitable<std::optional<std::string>> FtmsLink::read_advertised_name() {
  // Two layers again: the query may fail, or succeed without any properties. A trainer that has
  // properties but no name also ends up as nothing.
  auto properties = co_await peripheral_->properties();
  if (!properties || !*properties) co_return std::nullopt;
  co_return (*properties)->local_name;
}

asio::awaitable<void> FtmsLink::disconnect() {
  auto done = co_await peripheral_->disconnect();
  if (!done) logger(LogTarget::FtmsTrainer).warn("could not disconnect the trainer", {{"error", done.error().text()}});
}

namespace {

// Lists the peripherals after the scan time and then looks for a match. Once the scan has started,
// it is stopped on both ways out, whether listing worked or not.
asio::awaitable<std::expected<std::shared_ptr<ble::Peripheral>, DeviceError>> find_trainer_peripheral(
    async::Clock& clock, ble::Adapter& adapter, const std::optional<std::string>& id) {
  // The filter applies to a search by id too, not just to the search for any trainer.
  ble::ScanFilter filter{{uuids::fitness_machine_service, uuids::cycling_power_service}};
  if (auto started = co_await adapter.start_scan(filter); !started) co_return std::unexpected(started.error().text());
  co_await clock.sleep_for(connect_scan_time);
  auto listed = co_await adapter.peripherals();
  if (!listed) {
    // The scan is left to the adapter as it stands; stopping it is best effort.
    (void)co_await adapter.stop_scan();
    co_return std::unexpected(listed.error().text());
  }
  (void)co_await adapter.stop_scan();
  // A given id is matched exactly and never replaced by another trainer: if it is absent the
  // attempt fails, even with other trainers in the list.
  if (id) {
    for (auto& peripheral : *listed) {
      if (peripheral->id().to_string() == *id) co_return peripheral;
    }
    co_return std::unexpected(fmt::format("trainer \"{}\" is no longer present \u2014 try scanning again", *id));
  }
  // Takes the first match in the adapter's order, without comparing signal strength. A peripheral
  // whose properties cannot be read is skipped instead of ending the search.
  for (auto& peripheral : *listed) {
    auto properties = co_await peripheral->properties();
    if (!properties || !*properties) continue;
    const auto& services = (*properties)->services;
    if (std::find(services.begin(), services.end(), uuids::fitness_machine_service) != services.end() ||
        std::find(services.begin(), services.end(), uuids::cycling_power_service) != services.end()) {
      co_return peripheral;
    }
  }
  co_return std::unexpected(std::string("no trainer advertising the Fitness Machine or Cycling Power service was found"));
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<TrainerLink>, DeviceError>> connect_trainer_device(
    async::Clock& clock, std::shared_ptr<ble::Adapter> adapter, std::optional<std::string> id) {
  QUILLMOST_CO_TRY(peripheral, co_await find_trainer_peripheral(clock, *adapter, id));

  if (auto connected = co_await peripheral->connect(); !connected) {
    co_return std::unexpected(connected.error().text());
  }
  // Discovery has to come before the service list and the characteristic lookups below, which work
  // on what it found.
  if (auto discovered = co_await peripheral->discover_services(); !discovered) {
    // Leave nothing half-open behind a failed attempt.
    (void)co_await peripheral->disconnect();
    co_return std::unexpected(discovered.error().text());
  }

  const auto services = peripheral->services();
  for (const auto& service : services) {
    logger(LogTarget::FtmsTrainer).info("service", {{"service", service.uuid.to_string()}});
    for (const auto& characteristic : service.characteristics) {
      logger(LogTarget::FtmsTrainer).info("  characteristic", {{"characteristic", characteristic.uuid.to_string()},
                                              {"properties", ble::to_string(characteristic.properties)}});
    }
  }

  // A missing control point does not fail the attempt; the link then reports that it has none and
  // refuses control point writes.
  auto control_point = ble::find_characteristic(*peripheral, uuids::fitness_machine_control_point);
  if (!control_point) logger(LogTarget::FtmsTrainer).info("no Fitness Machine Control Point: riding it as a power source");

  // Characteristics the trainer lacks are skipped, and a failed subscription is only logged, so a
  // device with nothing but cycling power still connects. This runs before the link is handed out,
  // so the control point's indications have been asked for before the first command is written.
  for (const Uuid& uuid : {uuids::indoor_bike_data, uuids::cycling_power_measurement, uuids::fitness_machine_status,
                           uuids::fitness_machine_control_point}) {
    const auto characteristic = ble::find_characteristic(*peripheral, uuid);
    if (!characteristic) continue;
    if (auto subscribed = co_await peripheral->subscribe(*characteristic); !subscribed) {
      logger(LogTarget::FtmsTrainer).warn("failed to subscribe to characteristic",
                         {{"uuid", uuid.to_string()}, {"error", subscribed.error().text()}});
    }
  }

  // The control point is moved into the link, so it must not be used after this.
  std::shared_ptr<TrainerLink> link =
      std::make_shared<FtmsLink>(clock, peripheral, std::move(control_point), served_attributes_of(services));
  co_return link;
}

}  // namespace quillmost::hardware
