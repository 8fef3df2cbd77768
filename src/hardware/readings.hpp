#pragma once
// Trainer readings: decoding Cycling Power Measurement and Indoor Bike Data
// notifications, and the cadence of a connection, derived from crank
// revolutions when the trainer does not report one.
//
// The decoders are pure; `apply_*` fold a decoded value into the connection's
// CadenceState and answer the reading to publish.

#include <cstdint>
#include <optional>
#include <utility>

#include "common/bytes.hpp"
#include "common/async/clock.hpp"

namespace quillmost::hardware {

struct TrainerReading {
  std::optional<double> speed_ms;                                  // Indoor Bike Data only
  std::optional<std::pair<std::uint32_t, std::uint16_t>> wheel;    // revolutions, event time (1/2048 s)
  std::optional<std::uint16_t> crank_revolutions;                  // as received
  std::optional<std::uint16_t> last_crank_event_time;              // 1/1024 s, with crank_revolutions
  std::uint16_t power_w = 0;
  std::uint8_t cadence_rpm = 0;

  bool operator==(const TrainerReading&) const = default;
};

// The decoded fields of a Cycling Power Measurement that a reading uses.
struct CyclingPowerMeasurement {
  std::int16_t power_w = 0;
  std::optional<std::pair<std::uint32_t, std::uint16_t>> wheel;
  std::optional<std::pair<std::uint16_t, std::uint16_t>> crank;  // revolutions, event time
  bool operator==(const CyclingPowerMeasurement&) const = default;
};

// The decoded fields of an Indoor Bike Data value that a reading uses.
struct IndoorBikeData {
  std::optional<double> speed_ms;
  std::optional<double> cadence_rpm;  // the raw field × 0.5
  std::optional<std::int16_t> power_w;
  bool operator==(const IndoorBikeData&) const = default;
};

// Nothing when the value is shorter than the fields its flags announce.
std::optional<CyclingPowerMeasurement> decode_cycling_power(bytes::ByteView value);
std::optional<IndoorBikeData> decode_indoor_bike_data(bytes::ByteView value);

// One per connection; starts empty each time the trainer connects.
struct CadenceState {
  std::optional<async::Instant> last_change;
  bool crank_seen = false;
  std::uint16_t last_crank_revolutions = 0;
  std::uint16_t last_crank_event_time = 0;
  bool indoor_bike_cadence_seen = false;
  std::uint8_t cadence_rpm = 0;
};

TrainerReading apply_cycling_power(CadenceState& state, const CyclingPowerMeasurement& m, async::Instant now);
TrainerReading apply_indoor_bike_data(CadenceState& state, const IndoorBikeData& d);

// What the trainer's connection task sends while the trainer is away, so that
// every display falls to zero.
inline TrainerReading zero_reading() { return TrainerReading{}; }

}  // namespace quillmost::hardware
