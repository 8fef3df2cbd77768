/*
 * Turns held devices into plain snapshots and those snapshots into JSON. Each view function reads
 * the device's current link and maps its status to a LinkState, with Looking for a device that has
 * no link, and adds live figures only when that state is Connected. The view_json overloads and
 * heart_rate_json then write the result through the record descriptions.
 */
#include "devices/views.hpp"

#include "common/overload.hpp"
#include "hardware/ble_link.hpp"

namespace quillmost::devices {

namespace {

// A heart-rate monitor's latest beat and how far its link has got.
struct HeartRateView {
  // Without a beat this is written as null; the key stays in the object.
  std::optional<std::uint8_t> heart_rate_bpm;
  std::string connection;
};

constexpr auto json_record(json::Tag<HeartRateView>) {
  return json::record<HeartRateView>("HeartRateView", {}, json::field("heart_rate_bpm", &HeartRateView::heart_rate_bpm),
                                     json::field("connection", &HeartRateView::connection));
}

}  // namespace

nlohmann::ordered_json capabilities_value(const hardware::TrainerCapabilities& capabilities) {
  return json::to_ordered_json(capabilities);
}

nlohmann::ordered_json view_json(const HeldTrainerView& view) { return json::to_ordered_json(view); }
nlohmann::ordered_json view_json(const HeldMonitorView& view) { return json::to_ordered_json(view); }
nlohmann::ordered_json view_json(const HeldShifterView& view) { return json::to_ordered_json(view); }

nlohmann::ordered_json heart_rate_json(std::optional<std::uint8_t> bpm, std::uint8_t connection) {
  static constexpr const char* names[] = {"disconnected", "connecting", "connected"};
  // The range check keeps the index inside the three names: 1 gives "connecting", 2 gives
  // "connected", and an unexpected 7 falls back to index 0, "disconnected".
  return json::to_ordered_json(HeartRateView{.heart_rate_bpm = bpm, .connection = names[connection <= 2 ? connection : 0]});
}

HeldTrainerView held_trainer_view(const HeldDevice& record, const std::optional<hardware::TrainerReading>& reading) {
  // Read once, so the reported state and the choice to include the readings agree even if the link
  // drops meanwhile.
  const LinkState state = trainer_link_state(record);
  HeldTrainerView view;
  if (state == LinkState::Connected) {
    // Has to run before the name is copied below, or the view would carry the old one. A changed
    // name is also written to the remembered devices, so building a view can touch the file.
    refresh_trainer_name(record);
    if (reading) {
      view.power_w = reading->power_w;
      view.cadence_rpm = reading->cadence_rpm;
    }
  }
  view.id = record.id;
  view.name = held_device_name(record);
  view.capabilities = trainer_capabilities_of(record);
  view.state = state;
  return view;
}

// Built from constants alone, with no record or link consulted; power and cadence are null in its
// JSON.
HeldTrainerView simulated_trainer_view() {
  return HeldTrainerView{.id = simulated_id,
                         .name = simulated_trainer_name,
                         .state = LinkState::Connected,
                         .capabilities = simulated_capabilities(),
                         .power_w = std::nullopt,
                         .cadence_rpm = std::nullopt};
}

std::optional<std::uint8_t> monitor_connection(const std::optional<MonitorSource>& source) {
  if (!source) return std::nullopt;
  return std::visit(Overload{[](const HeartRateLinkPtr& link) { return link->link_status(); },
                             [](const std::shared_ptr<SimulatedMonitorCell>&) { return hardware::LinkStatus::connected; }},
                    *source);
}

// No source gives Looking, the simulated monitor gives Connected, and a real link at status 1
// gives Reconnecting, even if it has never been connected.
HeldMonitorView held_monitor_view(const HeldMonitor& monitor) {
  const std::optional<std::uint8_t> connection = monitor_connection(monitor.source->get());
  return HeldMonitorView{.id = monitor.id,
                         .name = monitor.name->get(),
                         .state = connection ? link_state_of_status(*connection) : LinkState::Looking};
}

HeldShifterView held_shifter_view(const HeldShifter& shifter) {
  HeldShifterView view{.id = shifter.id, .name = shifter.name->get(), .state = LinkState::Looking, .battery_pct = {}};
  if (ShifterLinkPtr link = shifter.link->get()) {
    view.state = link_state_of_status(link->link_status());
    // Tests the state already stored in the view, so a battery level never appears beside
    // Reconnecting; otherwise it stays null.
    if (view.state == LinkState::Connected) view.battery_pct = link->battery_pct();
  }
  return view;
}

}  // namespace quillmost::devices
