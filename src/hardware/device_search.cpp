/*
 * Turns advertisements into a list of nearby devices of one kind. start_search subscribes to the
 * adapter's events, starts the scan and spawns a task that looks up each advertised peripheral,
 * runs the kind's recognition on its properties and stores the entry with the time. search_entries
 * reads the same state and leaves out what has been silent too long. Task and search share that
 * state through a shared_ptr and guard it with its mutex.
 */
#include "hardware/device_search.hpp"

#include <asio/this_coro.hpp>

#include "hardware/ble_link.hpp"
#include "hardware/click_shifter.hpp"
#include "hardware/ftms.hpp"
#include "hardware/heart_rate.hpp"
#include "hardware/trainer_link.hpp"

namespace quillmost::hardware {
namespace {

// Shifters get an empty filter because they are recognised by manufacturer data, not by a service.
std::vector<bytes::Uuid> filter_of(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Trainer:
      return {uuids::fitness_machine_service, uuids::cycling_power_service};
    case DeviceKind::HeartRate:
      return {uuids::heart_rate_service};
    case DeviceKind::Shifter:
      break;
  }
  return {};
}

struct ScanInputs {
  std::shared_ptr<ble::Adapter> adapter;
  std::shared_ptr<const Recognition> recognition;
};

// A template because Shared is a private type of DeviceSearch that cannot be named here. Apart
// from the clock, everything is passed by value, so the coroutine owns what it uses across
// suspensions. An event that cannot be used is skipped; only the end of the stream ends the loop.
template <class Shared>
asio::awaitable<void> run_search_scan(async::Clock& clock, ScanInputs inputs, ble::EventStream events,
                                      std::shared_ptr<Shared> shared) {
  while (auto event = co_await events.next()) {
    if (!event->is_advertisement() || !event->id) continue;
    auto peripheral = co_await inputs.adapter->peripheral(*event->id);
    if (!peripheral) continue;
    auto properties = co_await (*peripheral)->properties();
    if (!properties || !*properties) continue;
    const std::string id = event->id->to_string();
    auto entry = (*inputs.recognition)(id, **properties);
    if (!entry) continue;
    const auto now = clock.now();
    // Taken after the last co_await of the round, so the mutex is never held while the task is
    // suspended.
    std::lock_guard lock(shared->mutex);
    auto& state = shared->state;
    // Must come before the insert, which would make the id known. Ids are not removed, so a device
    // that fell silent returns at its old place.
    if (!state.entries.contains(id)) state.order.push_back(id);
    state.entries.insert_or_assign(id, std::make_pair(std::move(*entry), now));
  }
}

}  // namespace

Recognition recognition_of(DeviceKind kind) {
  switch (kind) {
    case DeviceKind::Trainer:
      return [](const std::string& id, const ble::PeripheralProperties& properties) -> std::optional<SearchEntry> {
        auto found = describe_found_trainer(id, properties);
        if (!found) return std::nullopt;
        return SearchEntry{std::move(found->id), std::move(found->name), found->signal_bars, false};
      };
    case DeviceKind::HeartRate:
      return describe_found_heart_rate_monitor;
    case DeviceKind::Shifter:
      break;
  }
  return [](const std::string& id, const ble::PeripheralProperties& properties) {
    return describe_found_shifter(id, properties.manufacturer_data, properties.rssi);
  };
}

DeviceSearch::DeviceSearch(DeviceKind kind)
    : kind_(kind),
      filter_(filter_of(kind)),
      recognition_(std::make_shared<const Recognition>(recognition_of(kind))),
      shared_(std::make_shared<Shared>()) {}

DeviceSearch new_device_search(DeviceKind kind) { return DeviceSearch(kind); }

asio::awaitable<std::expected<void, DeviceError>> start_search(DeviceSearch& search, ble::Central& central,
                                                               async::Clock& clock) {
  auto adapter = co_await first_adapter(central);
  if (!adapter) co_return std::unexpected(adapter.error().text());
  // Listen before scanning: the adapter announces a device once, when a scan
  // first finds it, and the devices in range are found while the scan starts.
  // An announcement nobody listened to is lost for good.
  auto events = co_await (*adapter)->events();
  ble::ScanFilter filter{search.filter_};
  if (auto started = co_await (*adapter)->start_scan(std::move(filter)); !started) {
    co_return std::unexpected(started.error().text());
  }
  // Without the adapter's events the search hears nothing; it still started.
  if (!events) co_return std::expected<void, DeviceError>{};
  const auto executor = co_await asio::this_coro::executor;
  ScanInputs inputs{std::move(*adapter), search.recognition_};
  // The task gets shared pointers, not the search itself, so the search may be moved while it
  // runs.
  search.scan_task_ =
      async::spawn(executor, run_search_scan(clock, std::move(inputs), std::move(*events), search.shared_));
  co_return std::expected<void, DeviceError>{};
}

std::vector<SearchEntry> search_entries(const DeviceSearch& search, async::Instant now) {
  std::vector<SearchEntry> heard;
  std::lock_guard lock(search.shared_->mutex);
  const auto& state = search.shared_->state;
  for (const auto& id : state.order) {
    // at() finds every id: order and entries are filled together under this lock.
    const auto& [entry, last] = state.entries.at(id);
    // Strictly less: a device last heard exactly 10 s ago is gone.
    if (async::saturating_elapsed(now, last) < search_memory) heard.push_back(entry);
  }
  return heard;
}

}  // namespace quillmost::hardware
