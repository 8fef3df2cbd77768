#pragma once
// A Bluetooth LE heart-rate monitor (Heart Rate service 0x180D, Heart Rate
// Measurement 0x2A37): the frame parser and the publishing rule, one
// connection attempt, pairing with its supervision task, and the link handle
// that device management holds.
//
//   auto link = co_await open_heart_rate_monitor(central, clock, "C8:3F:26:0A:11:7B");
//   if (!link) show(link.error());          // "could not pair heart rate monitor ..."
//   auto rx = (*link)->subscribe_readings();
//   auto bpm = co_await rx.recv();           // an optional heart rate per measurement
//   co_await (*link)->disconnect();
//
// Published values are what leaves a monitor: one optional 8-bit heart rate
// per measurement (empty when the strap reports no usable value). The
// simulated monitor (simulated.hpp) publishes the same values.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"
#include "common/async/broadcast.hpp"
#include "common/async/clock.hpp"
#include "common/async/mutex.hpp"
#include "common/async/task.hpp"
#include "common/bytes.hpp"
#include "common/log.hpp"
#include "hardware/ble_link.hpp"
#include "hardware/device_search_entry.hpp"
#include "platform/ble/central.hpp"
#include "hardware/errors.hpp"

namespace quillmost::hardware {

// ------------------------------------------------------------ the frame

enum class SensorContact : std::uint8_t { NotSupported, NotDetected, Detected };

struct HeartRateReading {
  std::uint16_t heart_rate_bpm = 0;
  SensorContact sensor_contact = SensorContact::NotSupported;
  std::optional<std::uint16_t> energy_expended_kj;
  std::vector<std::uint16_t> rr_intervals;  // 1/1024 s each, in frame order

  bool operator==(const HeartRateReading&) const = default;
};

class HeartRateFrameError {
 public:
  enum class Kind : std::uint8_t { TooShort, OddRrIntervalBytes };

  static HeartRateFrameError too_short() { return HeartRateFrameError(Kind::TooShort); }
  static HeartRateFrameError odd_rr_interval_bytes() { return HeartRateFrameError(Kind::OddRrIntervalBytes); }

  Kind kind() const { return kind_; }
  std::string message() const;

  bool operator==(const HeartRateFrameError&) const = default;

 private:
  explicit HeartRateFrameError(Kind kind) : kind_(kind) {}
  Kind kind_;
};
static_assert(RiderFacingError<HeartRateFrameError>);

// Parses one Heart Rate Measurement frame (little-endian, fields placed by
// the flags byte).
std::expected<HeartRateReading, HeartRateFrameError> parse_heart_rate_measurement(bytes::ByteView frame);

// One measurement as it leaves the monitor: the heart rate when it lies in
// 1..255 and the strap does not report lost skin contact, else empty.
using PublishedHeartRate = std::optional<std::uint8_t>;
PublishedHeartRate published_heart_rate(const HeartRateReading& reading);

using HeartRateSender = async::BroadcastSender<PublishedHeartRate>;
using HeartRateReceiver = async::BroadcastReceiver<PublishedHeartRate>;

// Room of every heart-rate channel.
inline constexpr std::size_t heart_rate_channel_capacity = 64;

// The bytes as a log field: "[16, 64, 14, 4]".
std::string decimal_bytes_text(bytes::ByteView value);

// The advertised local name trimmed of white space when that leaves text,
// else "Heart rate monitor " and the id's last four bytes (the whole id when
// it is not longer than four bytes or they are not valid UTF-8).
std::string monitor_display_name(std::optional<std::string_view> local_name, std::string_view id);

// The heart-rate kind's recognition for the device search: an entry when the
// advertisement carries the Heart Rate service, else nothing.
std::optional<SearchEntry> describe_found_heart_rate_monitor(const std::string& id,
                                                             const ble::PeripheralProperties& properties);

// ------------------------------------------------------------ the link

// A paired monitor as device management holds it. Dropping it aborts its
// supervision task; its readings channel closes once nothing holds the
// current connection any more.
class HeartRateLink {
 public:
  virtual ~HeartRateLink() = default;
  // A receiver of the values published from now on.
  virtual HeartRateReceiver subscribe_readings() = 0;
  // 0 not connected, 1 connecting, 2 connected.
  virtual std::uint8_t link_status() const = 0;
  virtual std::string device_name() const = 0;
  // Stops supervising, disconnects the device and reads 0 afterwards.
  virtual asio::awaitable<void> disconnect() = 0;
};

// The connection of the moment: the device and the task relaying its
// measurements. Dropping it stops the relay.
struct ConnectedMonitor {
  std::shared_ptr<ble::Peripheral> device;
  async::Task<void> relay;
};

using MonitorSlot = async::Mutex<std::optional<ConnectedMonitor>>;

// What every connection attempt of one paired monitor works on.
struct HeartRateMonitor {
  std::string id;
  std::shared_ptr<ble::Adapter> adapter;
  HeartRateSender readings;
  std::shared_ptr<MonitorSlot> slot;
};

// One complete connection attempt: finds the monitor by its id (scanning up
// to 10 s), connects, subscribes to its measurements and relays them on the
// readings channel. On success the device is in the slot; a relay of an
// earlier connection still there is stopped before the new one starts, so no
// measurement is published twice.
asio::awaitable<std::expected<void, DeviceError>> connect_monitor(async::Clock& clock,
                                                                  const HeartRateMonitor& monitor);

// Pairing: one connection attempt, then supervision (a probe every 2 s,
// endless reconnection with the growing delay). The error is the sentence the
// rider sees. The clock must outlive the link.
asio::awaitable<std::expected<std::shared_ptr<HeartRateLink>, DeviceError>> open_heart_rate_monitor(
    ble::Central& central, async::Clock& clock, std::string id);

}  // namespace quillmost::hardware
