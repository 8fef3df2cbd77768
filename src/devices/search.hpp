#pragma once
// The device search as the interface sees it: at most one search runs, of
// one kind; its task sends the `device_search` event with the devices heard
// (and the held device of that kind, and for heart-rate monitors the
// simulated monitor first) every second and whenever the list changes, and
// keeps the ids it hears in `found_ids` for the reconnect tasks.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "devices/device_state.hpp"
#include "hardware/device_search.hpp"

namespace quillmost::devices {

struct FoundDevice {
  std::string id;
  std::string name;
  std::optional<std::uint8_t> signal_bars;
  std::optional<std::string> note;
  bool locked = false;
  bool operator==(const FoundDevice&) const = default;
};

constexpr auto json_record(json::Tag<FoundDevice>) {
  using F = FoundDevice;
  return json::record<F>("FoundDevice", {}, json::field("id", &F::id), json::field("name", &F::name),
                         json::field("signal_bars", &F::signal_bars, json::omit_none),
                         json::field("note", &F::note, json::omit_none),
                         json::field("locked", &F::locked, json::omit_default));
}
// The `device_search` event's interface type.
struct DeviceSearchForms {
  static constexpr std::string_view name = "DeviceSearch";
  static constexpr std::string_view typescript =
      "{ kind: \"trainer\" | \"heart_rate\" | \"shifter\"; devices: FoundDevice[]; searched_s: number }";
  using refers = json::Refers<FoundDevice>;
};

nlohmann::ordered_json found_device_json(const FoundDevice& device);
nlohmann::ordered_json search_view_json(hardware::DeviceKind kind, const std::vector<FoundDevice>& devices,
                                        std::uint64_t searched_s);

const char* device_kind_text(hardware::DeviceKind kind);
// "trainer", "heart_rate" or "shifter", exactly; else the rider's sentence.
std::expected<hardware::DeviceKind, DevicesError> parse_device_kind(std::string_view text);

// The list of one look: the simulated monitor (heart rate), the held entry,
// then the heard devices; the first row of an id wins.
std::vector<FoundDevice> list_found_devices(hardware::DeviceKind kind, const std::optional<FoundDevice>& held,
                                            const std::vector<hardware::SearchEntry>& heard);

std::string search_failure_note(hardware::DeviceKind kind, std::string_view reason);

// Stops the running search (without waiting) and starts one of this kind.
asio::awaitable<void> start_device_search(DeviceState& devices, hardware::DeviceKind kind, DeviceEventSenders senders);
// Stops the running search; found_ids becomes none.
void stop_device_search(DeviceState& devices);

}  // namespace quillmost::devices
