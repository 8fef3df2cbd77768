/*
 * Pairs with a Bluetooth LE heart rate strap, publishes an optional 8-bit rate for each frame that
 * parses, and reconnects after a loss. One connection attempt scans, connects, subscribes and
 * spawns a relay task, which parses frames and sends the results to a broadcast channel. After the
 * first success a supervision task probes the device; a failed probe empties the slot, stops the
 * relay and starts retries with backoff. The link handle and the tasks share the status, the
 * sender and a mutex-guarded slot with the current connection. Supervision has to end before a
 * disconnect empties that slot, or a retry could fill it again.
 */
#include "hardware/heart_rate.hpp"

#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "common/errors.hpp"
#include "hardware/device_search_by_id.hpp"
#include "hardware/logging.hpp"
#include "hardware/ftms.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;

// Limits the search for the device only; connecting and subscribing are not measured against it.
constexpr auto search_limit = 10s;

// Decides the width of the rate: 00 48 and 01 48 00 both mean 72, but the second form moves all
// later fields by one byte.
constexpr std::uint8_t flag_16_bit_value = 0x01;
// Counts only together with flag_contact_supported: flags 0x02 give NotSupported, 0x06 gives
// Detected.
constexpr std::uint8_t flag_contact_detected = 0x02;
constexpr std::uint8_t flag_contact_supported = 0x04;
constexpr std::uint8_t flag_energy_expended = 0x08;
constexpr std::uint8_t flag_rr_intervals = 0x10;

// Turns the monitor's notifications into published heart rates until the
// connection's stream ends.
asio::awaitable<void> relay_measurements(ble::NotificationStream stream, HeartRateSender readings) {
  // The end of the stream just finishes this task and leaves the status alone; a lost connection
  // is noticed by the probe in supervise_monitor.
  while (auto notification = co_await stream.next()) {
    // The stream is shared by all subscribed characteristics. Without this check a foreign
    // one-byte value such as 01 would be logged as a frame that is too short.
    if (notification->uuid != uuids::heart_rate_measurement) continue;
    auto reading = parse_heart_rate_measurement(notification->value);
    if (!reading) {
      logger(LogTarget::HeartRate).warn("unparsable heart rate measurement frame",
                            {{"error", reading.error().message()}, {"bytes", decimal_bytes_text(notification->value)}});
      continue;
    }
    (void)readings.send(published_heart_rate(*reading));
  }
}

// connect_monitor in the shape the reconnection loop takes.
asio::awaitable<std::expected<bool, DeviceError>> attempt_monitor(async::Clock& clock, HeartRateMonitor monitor) {
  // The coroutine owns its copy of monitor, so the reference passed on here stays valid while the
  // attempt is suspended.
  QUILLMOST_CO_TRY_VOID(co_await connect_monitor(clock, monitor));
  co_return true;
}

// Ends the relay of a connection and waits until it has, so that it publishes
// nothing more.
asio::awaitable<void> stop_relay(std::optional<ConnectedMonitor> connection) {
  if (!connection || !connection->relay.valid()) co_return;
  connection->relay.abort();
  (void)co_await connection->relay.join();
}

// Loops until its task is aborted. The monitor and status are held by value, the clock by
// reference.
asio::awaitable<void> supervise_monitor(async::Clock& clock, HeartRateMonitor monitor,
                                        std::shared_ptr<LinkStatus> status, Backoff backoff) {
  for (;;) {
    // Sleeping comes first because a connection has just been made, both after pairing and after
    // the retries below.
    co_await clock.sleep_for(probe_period);
    bool healthy = false;
    {
      // The lock keeps the device in place while the probe waits. It is released before
      // reconnecting, since connect_monitor locks the same slot. An empty slot counts as
      // unhealthy.
      auto guard = co_await monitor.slot->lock();
      if (*guard) healthy = co_await probe_connected(clock, (*guard)->device);
    }
    if (healthy) continue;

    std::optional<ConnectedMonitor> lost;
    {
      auto guard = co_await monitor.slot->lock();
      lost = std::exchange(*guard, std::nullopt);
    }
    // The old stream may never end by itself, so its relay has to be finished before a new
    // connection can publish to the same channel.
    co_await stop_relay(std::move(lost));
    (void)co_await connect_with_retries<bool>(clock, *status, backoff,
                                              [&clock, &monitor]() { return attempt_monitor(clock, monitor); });
  }
}

class BleHeartRateLink final : public HeartRateLink {
 public:
  BleHeartRateLink(std::string name, std::shared_ptr<LinkStatus> status, HeartRateSender readings,
                   std::shared_ptr<MonitorSlot> slot, async::Task<void> supervision)
      : name_(std::move(name)),
        status_(std::move(status)),
        readings_(std::move(readings)),
        slot_(std::move(slot)),
        supervision_(std::move(supervision)) {}

  // A destructor cannot await, so this only requests the end; disconnect() is the way to wait for
  // it.
  ~BleHeartRateLink() override { supervision_.abort(); }

  HeartRateReceiver subscribe_readings() override { return readings_.subscribe(); }
  std::uint8_t link_status() const override { return status_->get(); }
  std::string device_name() const override { return name_; }

  asio::awaitable<void> disconnect() override {
    if (supervision_.valid()) {
      supervision_.abort();
      // Wait until it has unwound: an attempt it was running must not put a
      // device back into the slot after this.
      (void)co_await supervision_.join();
      supervision_.detach();
    }
    {
      auto guard = co_await slot_->lock();
      auto connection = std::exchange(*guard, std::nullopt);
      // The slot is empty when supervision was stopped in the middle of reconnecting.
      if (connection) {
        connection->relay.abort();
        (void)co_await connection->device->disconnect();  // its answer does not matter
      }
    }
    // Written last: the retries also work on this status, and after the join above they can no
    // longer overwrite it.
    status_->set(LinkStatus::not_connected);
  }

 private:
  std::string name_;
  std::shared_ptr<LinkStatus> status_;
  HeartRateSender readings_;
  std::shared_ptr<MonitorSlot> slot_;
  async::Task<void> supervision_;
};

}  // namespace

std::string HeartRateFrameError::message() const {
  switch (kind_) {
    case Kind::TooShort:
      return "heart rate measurement frame is shorter than its flags declare";
    case Kind::OddRrIntervalBytes:
      return "heart rate measurement frame has an odd number of RR-interval bytes";
  }
  return "heart rate measurement frame is malformed";
}

// Walks the frame with a running offset. For 18 48 10 00 00 04 FF 03 the rate is 72 and offset
// becomes 2, energy is 16 and offset becomes 4, and the remaining four bytes give the intervals
// 1024 and 1023.
std::expected<HeartRateReading, HeartRateFrameError> parse_heart_rate_measurement(bytes::ByteView frame) {
  if (frame.empty()) return std::unexpected(HeartRateFrameError::too_short());
  const std::uint8_t flags = frame[0];
  HeartRateReading reading;
  std::size_t offset = 0;
  if (flags & flag_16_bit_value) {
    // Each length check precedes its read, because the result of le_u16 is dereferenced without a
    // test.
    if (frame.size() < 3) return std::unexpected(HeartRateFrameError::too_short());
    reading.heart_rate_bpm = *bytes::le_u16(frame, 1);
    offset = 3;
  } else {
    if (frame.size() < 2) return std::unexpected(HeartRateFrameError::too_short());
    reading.heart_rate_bpm = frame[1];
    offset = 2;
  }
  if (flags & flag_energy_expended) {
    if (frame.size() < offset + 2) return std::unexpected(HeartRateFrameError::too_short());
    reading.energy_expended_kj = *bytes::le_u16(frame, offset);
    offset += 2;
  }
  if (flags & flag_rr_intervals) {
    // Cannot wrap below zero: the checks above guarantee that offset is at most the frame size.
    // Nothing left is valid and gives an empty list.
    const std::size_t remaining = frame.size() - offset;
    if (remaining % 2 != 0) return std::unexpected(HeartRateFrameError::odd_rr_interval_bytes());
    reading.rr_intervals.reserve(remaining / 2);
    for (; offset < frame.size(); offset += 2) reading.rr_intervals.push_back(*bytes::le_u16(frame, offset));
  }
  if (!(flags & flag_contact_supported)) {
    reading.sensor_contact = SensorContact::NotSupported;
  } else {
    reading.sensor_contact = (flags & flag_contact_detected) ? SensorContact::Detected : SensorContact::NotDetected;
  }
  return reading;
}

PublishedHeartRate published_heart_rate(const HeartRateReading& reading) {
  // The range is tested before the cast, which would turn 256 into 0.
  if (reading.heart_rate_bpm < 1 || reading.heart_rate_bpm > 255) return std::nullopt;
  // NotSupported passes, since such a strap says nothing about contact.
  if (reading.sensor_contact == SensorContact::NotDetected) return std::nullopt;
  return static_cast<std::uint8_t>(reading.heart_rate_bpm);
}

std::string decimal_bytes_text(bytes::ByteView value) {
  std::string out = "[";
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("{}", value[i]);
  }
  return out + "]";
}

std::string monitor_display_name(std::optional<std::string_view> local_name, std::string_view id) {
  if (local_name) {
    const auto trimmed = bytes::trim_unicode_whitespace(*local_name);
    if (!trimmed.empty()) return std::string(trimmed);
  }
  std::string_view suffix = id;
  if (id.size() > 4) {
    const auto last_four = id.substr(id.size() - 4);
    // The cut counts bytes and may land inside a multi-byte character, which would put broken text
    // into the name.
    if (bytes::validate_utf8(last_four)) suffix = last_four;
  }
  return fmt::format("Heart rate monitor {}", suffix);
}

std::optional<SearchEntry> describe_found_heart_rate_monitor(const std::string& id,
                                                             const ble::PeripheralProperties& properties) {
  const auto& services = properties.services;
  if (std::find(services.begin(), services.end(), uuids::heart_rate_service) == services.end()) return std::nullopt;
  SearchEntry entry;
  entry.id = id;
  entry.name = monitor_display_name(properties.local_name, id);
  entry.signal_bars = signal_bars(properties.rssi);
  return entry;
}

// Used for pairing and for every retry. Each failing step returns its own error text before the
// slot is touched.
asio::awaitable<std::expected<void, DeviceError>> connect_monitor(async::Clock& clock,
                                                                  const HeartRateMonitor& monitor) {
  auto& adapter = *monitor.adapter;
  ble::ScanFilter filter{{uuids::heart_rate_service}};
  if (auto started = co_await adapter.start_scan(std::move(filter)); !started) {
    co_return std::unexpected(started.error().text());
  }
  const auto deadline = clock.now() + search_limit;
  // The result is checked only after stop_scan, so scanning ends whether or not the monitor was
  // found.
  auto device = co_await find_peripheral_by_id(clock, adapter, monitor.id, deadline);
  (void)co_await adapter.stop_scan();
  if (!device) {
    co_return std::unexpected(
        fmt::format("heart rate monitor \"{}\" is no longer present \u2014 try scanning again", monitor.id));
  }

  if (auto connected = co_await device->connect(); !connected) co_return std::unexpected(connected.error().text());
  // From here a failure lets go of the device without asking it to disconnect.
  if (auto discovered = co_await device->discover_services(); !discovered) {
    co_return std::unexpected(discovered.error().text());
  }
  const auto measurement = ble::find_characteristic(*device, uuids::heart_rate_measurement);
  if (!measurement) {
    co_return std::unexpected(
        std::string("device does not expose the Heart Rate Measurement characteristic (0x2A37)"));
  }
  if (auto subscribed = co_await device->subscribe(*measurement); !subscribed) {
    co_return std::unexpected(subscribed.error().text());
  }
  auto stream = co_await device->notifications();
  if (!stream) co_return std::unexpected(stream.error().text());

  const auto executor = co_await asio::this_coro::executor;
  // Locked only now, so the slot stays available during the scan and connect, then held until the
  // new connection has replaced the old one.
  auto guard = co_await monitor.slot->lock();
  // A relay of an earlier connection ends before this one's starts.
  co_await stop_relay(std::exchange(*guard, std::nullopt));
  *guard = ConnectedMonitor{device, async::spawn(executor, relay_measurements(std::move(*stream), monitor.readings))};
  co_return std::expected<void, DeviceError>{};
}

asio::awaitable<std::expected<std::shared_ptr<HeartRateLink>, DeviceError>> open_heart_rate_monitor(
    ble::Central& central, async::Clock& clock, std::string id) {
  // Puts the failing step's text behind the pairing sentence. It refers to id, which is why id is
  // copied into the monitor below and not moved.
  auto fail = [&id](const std::string& text) {
    return std::unexpected(fmt::format("could not pair heart rate monitor \"{}\": {}", id, text));
  };
  auto adapter = co_await first_adapter(central);
  if (!adapter) co_return fail(adapter.error().text());

  auto status = std::make_shared<LinkStatus>(LinkStatus::connecting);
  HeartRateMonitor monitor{id, std::move(*adapter), async::broadcast<PublishedHeartRate>(heart_rate_channel_capacity),
                           std::make_shared<MonitorSlot>()};
  if (auto connected = co_await connect_monitor(clock, monitor); !connected) {
    status->set(LinkStatus::not_connected);
    co_return fail(connected.error().message());
  }
  status->set(LinkStatus::connected);

  std::optional<std::string> local_name;
  {
    // The name is optional: if the properties cannot be read, pairing still succeeds with a name
    // made from the id.
    auto guard = co_await monitor.slot->lock();
    if (*guard) {
      auto properties = co_await (*guard)->device->properties();
      if (properties && *properties) local_name = (*properties)->local_name;
    }
  }
  std::string name = monitor_display_name(local_name, id);

  const auto executor = co_await asio::this_coro::executor;
  // Copied before monitor is moved into the supervision task; link and task then use the same
  // channel and slot.
  HeartRateSender readings = monitor.readings;
  std::shared_ptr<MonitorSlot> slot = monitor.slot;
  auto supervision = async::spawn(executor, supervise_monitor(clock, std::move(monitor), status, device_backoff()));
  std::shared_ptr<HeartRateLink> link = std::make_shared<BleHeartRateLink>(
      std::move(name), std::move(status), std::move(readings), std::move(slot), std::move(supervision));
  co_return link;
}

}  // namespace quillmost::hardware
