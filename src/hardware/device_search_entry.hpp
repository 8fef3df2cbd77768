#pragma once
// What a device search lists for one advertising device, and the signal bars
// every device kind shows. Each kind's recognition (trainer, heart-rate
// monitor, shifter) answers a SearchEntry; device_search.hpp collects them.

#include <cstdint>
#include <optional>
#include <string>

#include "hardware/trainer_link.hpp"

namespace quillmost::hardware {

struct SearchEntry {
  std::string id;  // the peripheral id text
  std::string name;
  std::optional<std::uint8_t> signal_bars;  // 1 to 4; absent without an RSSI
  bool locked = false;                      // only shifters are ever locked

  bool operator==(const SearchEntry&) const = default;
};

// The bars of an advertisement's RSSI (4 at -60 dBm or more, 3 down to -70,
// 2 down to -80, else 1); none when the advertisement carries no RSSI.
inline std::optional<std::uint8_t> signal_bars(std::optional<std::int16_t> rssi_dbm) {
  if (!rssi_dbm) return std::nullopt;
  return signal_bars_of(*rssi_dbm);
}

}  // namespace quillmost::hardware
