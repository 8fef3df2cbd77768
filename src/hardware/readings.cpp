/*
 * Turns notification bytes into readings in two steps: a decoder walks the fields in flag order,
 * moving an offset past those it does not keep, and an apply function merges the result with the
 * connection's CadenceState. Crank counters supply the cadence until Indoor Bike Data has reported
 * one, which then takes over for good. Both apply functions change the same state, so
 * notifications must be applied in arrival order.
 */
#include "hardware/readings.hpp"

#include <algorithm>
#include <cmath>

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;

// Rounds before clamping, so the cast gets a whole number that fits eight bits; 32767.5 becomes
// 255.
std::uint8_t clamp_cadence(double rpm) {
  return static_cast<std::uint8_t>(std::clamp(std::round(rpm), 0.0, 255.0));
}

}  // namespace

std::optional<CyclingPowerMeasurement> decode_cycling_power(bytes::ByteView value) {
  // Two flag bytes and two power bytes are mandatory, which makes the unchecked dereference at
  // offset 2 valid.
  if (value.size() < 4) return std::nullopt;
  const std::uint8_t flags = value[0];  // only the low byte of the flags is used
  CyclingPowerMeasurement m;
  m.power_w = *bytes::le_i16(value, 2);
  std::size_t offset = 4;
  if (flags & 0x01) {  // pedal power balance
    offset = 5;
    if (value.size() < offset) return std::nullopt;
  }
  if (flags & 0x04) {  // accumulated torque
    offset += 2;
    if (value.size() < offset) return std::nullopt;
  }
  if (flags & 0x10) {  // wheel revolution data
    if (value.size() < offset + 6) return std::nullopt;
    m.wheel = std::pair{*bytes::le_u32(value, offset), *bytes::le_u16(value, offset + 4)};
    offset += 6;
  }
  if (flags & 0x20) {  // crank revolution data
    if (value.size() < offset + 4) return std::nullopt;
    m.crank = std::pair{*bytes::le_u16(value, offset), *bytes::le_u16(value, offset + 2)};
  }
  return m;
}

std::optional<IndoorBikeData> decode_indoor_bike_data(bytes::ByteView value) {
  if (value.size() < 2) return std::nullopt;
  const std::uint8_t flags = value[0];  // fields of bits 7 and up are never read
  IndoorBikeData d;
  std::size_t offset = 2;
  // This bit is inverted: 0 means the speed is there, so flags 0x44 carry speed, cadence and
  // power.
  if ((flags & 0x01) == 0) {  // "more data" clear: instantaneous speed present
    if (value.size() < 4) return std::nullopt;
    // The raw unit is 0.01 km/h: 1000 is 10 km/h, or about 2.78 m/s.
    d.speed_ms = static_cast<double>(*bytes::le_u16(value, 2)) * 0.01 / 3.6;
    offset = 4;
  }
  if (flags & 0x02) {  // average speed
    offset += 2;
    if (value.size() < offset) return std::nullopt;
  }
  if (flags & 0x04) {  // instantaneous cadence, 0.5 rpm
    if (value.size() < offset + 2) return std::nullopt;
    d.cadence_rpm = static_cast<double>(*bytes::le_u16(value, offset)) * 0.5;
    offset += 2;
  }
  if (flags & 0x08) {  // average cadence
    offset += 2;
    if (value.size() < offset) return std::nullopt;
  }
  if (flags & 0x10) {  // total distance
    offset += 3;
    if (value.size() < offset) return std::nullopt;
  }
  if (flags & 0x20) {  // resistance level
    offset += 2;
    if (value.size() < offset) return std::nullopt;
  }
  if (flags & 0x40) {  // instantaneous power
    if (value.size() < offset + 2) return std::nullopt;
    d.power_w = *bytes::le_i16(value, offset);
  }
  return d;
}

TrainerReading apply_cycling_power(CadenceState& state, const CyclingPowerMeasurement& m, async::Instant now) {
  if (m.crank) {
    const auto [revolutions, event_time] = *m.crank;
    // The previous counters are copied before being overwritten. They are stored even when Indoor
    // Bike Data owns the cadence.
    const bool first = !state.crank_seen;
    const std::uint16_t previous_revolutions = state.last_crank_revolutions;
    const std::uint16_t previous_event_time = state.last_crank_event_time;
    state.last_crank_revolutions = revolutions;
    state.last_crank_event_time = event_time;
    state.crank_seen = true;
    if (!state.indoor_bike_cadence_seen) {
      if (first) {
        state.last_change = now;
      } else if (revolutions != previous_revolutions) {
        state.last_change = now;
        // Equal event times would divide by zero, so the old cadence stays while last_change still
        // moves.
        if (event_time != previous_event_time) {
          // Casting back to 16 bits undoes a counter wrap: from 65535 to 1 is 2 revolutions, from
          // 65000 to 500 is 1036 ticks, giving 118.6, rounded to 119 rpm.
          const auto revs = static_cast<std::uint16_t>(revolutions - previous_revolutions);
          const auto ticks = static_cast<std::uint16_t>(event_time - previous_event_time);
          state.cadence_rpm =
              clamp_cadence(static_cast<double>(revs) * 1024.0 * 60.0 / static_cast<double>(ticks));
        }
      } else if (state.last_change && async::saturating_elapsed(now, *state.last_change) > 2500ms) {
        // Runs only when a notification with crank data arrives; no timer clears the cadence here.
        state.cadence_rpm = 0;
      }
    }
  }
  TrainerReading reading;
  reading.wheel = m.wheel;
  if (m.crank) {
    reading.crank_revolutions = m.crank->first;
    reading.last_crank_event_time = m.crank->second;
  }
  // Negative power is reported as 0, since the reading is unsigned.
  reading.power_w = m.power_w > 0 ? static_cast<std::uint16_t>(m.power_w) : 0;
  reading.cadence_rpm = state.cadence_rpm;
  return reading;
}

TrainerReading apply_indoor_bike_data(CadenceState& state, const IndoorBikeData& d) {
  if (d.cadence_rpm) {
    state.indoor_bike_cadence_seen = true;
    state.cadence_rpm = clamp_cadence(*d.cadence_rpm);
  }
  TrainerReading reading;
  reading.speed_ms = d.speed_ms;
  reading.power_w = d.power_w && *d.power_w > 0 ? static_cast<std::uint16_t>(*d.power_w) : 0;
  reading.cadence_rpm = state.cadence_rpm;
  return reading;
}

}  // namespace quillmost::hardware
