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

// The interface types of what is built by hand below and in pairing.cpp.
struct HeldDevicesForms {
  static constexpr std::string_view name = "HeldDevices";
  static constexpr std::string_view typescript =
      "{ trainer: HeldTrainerView | null; heart_rate_monitor: HeldMonitorView | null; shifter?: HeldShifterView }";
  using refers = json::Refers<HeldTrainerView, HeldMonitorView, HeldShifterView>;
};
struct HeartRateForms {
  static constexpr std::string_view name = "HeartRate";
  static constexpr std::string_view typescript =
      "{ heart_rate_bpm: number | null; connection: \"disconnected\" | \"connecting\" | \"connected\" }";
};
struct PairedTrainerForms {
  static constexpr std::string_view name = "PairedTrainer";
  static constexpr std::string_view typescript =
      "{ id: string; name: string; capabilities: TrainerCapabilities; signal_bars?: number; not_remembered?: string }";
  using refers = json::Refers<hardware::TrainerCapabilities>;
};
struct PairedDeviceForms {
  static constexpr std::string_view name = "PairedDevice";
  static constexpr std::string_view typescript = "{ id: string; name: string; not_remembered?: string }";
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
