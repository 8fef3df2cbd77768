#pragma once
// What the interface sees of the held devices: the three views (also the
// payloads of the device events), the heart-rate event, and the answer of
// held_devices. Optional numbers are written as null; the shifter key of
// held_devices is left out when no shifter is held.

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "devices/device_state.hpp"
#include "devices/trainer_record.hpp"
#include "hardware/readings.hpp"

namespace quillmost::devices {

struct HeldTrainerView {
  std::string id;
  std::string name;
  LinkState state = LinkState::Looking;
  hardware::TrainerCapabilities capabilities;
  std::optional<std::uint16_t> power_w;
  std::optional<std::uint8_t> cadence_rpm;
  bool operator==(const HeldTrainerView&) const = default;
};

struct HeldMonitorView {
  std::string id;
  std::string name;
  LinkState state = LinkState::Looking;
  bool operator==(const HeldMonitorView&) const = default;
};

struct HeldShifterView {
  std::string id;
  std::string name;
  LinkState state = LinkState::Looking;
  std::optional<std::uint8_t> battery_pct;
  bool operator==(const HeldShifterView&) const = default;
};

constexpr auto json_record(json::Tag<HeldTrainerView>) {
  using V = HeldTrainerView;
  return json::record<V>("HeldTrainerView", {}, json::field("id", &V::id), json::field("name", &V::name),
                         json::field("state", &V::state), json::field("capabilities", &V::capabilities),
                         json::field("power_w", &V::power_w), json::field("cadence_rpm", &V::cadence_rpm));
}
constexpr auto json_record(json::Tag<HeldMonitorView>) {
  using V = HeldMonitorView;
  return json::record<V>("HeldMonitorView", {}, json::field("id", &V::id), json::field("name", &V::name),
                         json::field("state", &V::state));
}
constexpr auto json_record(json::Tag<HeldShifterView>) {
  using V = HeldShifterView;
  return json::record<V>("HeldShifterView", {}, json::field("id", &V::id), json::field("name", &V::name),
                         json::field("state", &V::state), json::field("battery_pct", &V::battery_pct));
}

// The answer of held_devices.
struct HeldDevices {
  std::optional<HeldTrainerView> trainer;
  std::optional<HeldMonitorView> heart_rate_monitor;
  std::optional<HeldShifterView> shifter;
};
constexpr auto json_record(json::Tag<HeldDevices>) {
  using H = HeldDevices;
  return json::record<H>("HeldDevices", {}, json::field("trainer", &H::trainer),
                         json::field("heart_rate_monitor", &H::heart_rate_monitor),
                         json::field("shifter", &H::shifter, json::omit_none));
}

// The answers of a pairing: the device as held, and the sentence when
// devices.json could not be written.
struct PairedTrainer {
  std::string id;
  std::string name;
  hardware::TrainerCapabilities capabilities;
  std::optional<std::uint8_t> signal_bars;
  std::optional<std::string> not_remembered;
};
constexpr auto json_record(json::Tag<PairedTrainer>) {
  using P = PairedTrainer;
  return json::record<P>("PairedTrainer", {}, json::field("id", &P::id), json::field("name", &P::name),
                         json::field("capabilities", &P::capabilities),
                         json::field("signal_bars", &P::signal_bars, json::omit_none),
                         json::field("not_remembered", &P::not_remembered, json::omit_none));
}
struct PairedDevice {
  std::string id;
  std::string name;
  std::optional<std::string> not_remembered;
};
constexpr auto json_record(json::Tag<PairedDevice>) {
  using P = PairedDevice;
  return json::record<P>("PairedDevice", {}, json::field("id", &P::id), json::field("name", &P::name),
                         json::field("not_remembered", &P::not_remembered, json::omit_none));
}

// The interface type of what is built by hand below.
struct HeartRateForms {
  static constexpr std::string_view name = "HeartRate";
  static constexpr std::string_view typescript =
      "{ heart_rate_bpm: number | null; connection: \"disconnected\" | \"connecting\" | \"connected\" }";
};
nlohmann::ordered_json capabilities_value(const hardware::TrainerCapabilities& capabilities);
nlohmann::ordered_json view_json(const HeldTrainerView& view);
nlohmann::ordered_json view_json(const HeldMonitorView& view);
nlohmann::ordered_json view_json(const HeldShifterView& view);
// {"heart_rate_bpm": ..., "connection": "disconnected" | "connecting" | "connected"}
nlohmann::ordered_json heart_rate_json(std::optional<std::uint8_t> bpm, std::uint8_t connection);

// A connected trainer's view takes its own name first (and remembers it);
// power and cadence only while connected and with a reading.
HeldTrainerView held_trainer_view(const HeldDevice& record, const std::optional<hardware::TrainerReading>& reading);
HeldTrainerView simulated_trainer_view();
HeldMonitorView held_monitor_view(const HeldMonitor& monitor);
HeldShifterView held_shifter_view(const HeldShifter& shifter);

// The monitor's connection as the heart_rate event names it: the link's
// status, always connected for the simulated monitor; none without a source.
std::optional<std::uint8_t> monitor_connection(const std::optional<MonitorSource>& source);

}  // namespace quillmost::devices
