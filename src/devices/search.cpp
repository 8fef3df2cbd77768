/*
 * Runs the scan for one kind of device as a background task and reports it to the interface.
 * Starting reads the held device, aborts the earlier task and spawns run_device_search, which
 * wakes every quarter second, turns what was heard into rows and sends them when they changed or a
 * full second has passed. search_task changes only under search_mutex. found_ids is shared with
 * the task: it is none after a stop or a failed start, and an empty list right after a start.
 */
#include "devices/search.hpp"

#include <algorithm>
#include <chrono>

#include "common/async/select.hpp"
#include "common/async/time.hpp"
#include "common/log.hpp"
#include "devices/holding.hpp"

namespace quillmost::devices {

namespace {

using namespace std::chrono_literals;

constexpr const char* locked_note = "Locked by its maker — use the right-hand Click";

FoundDevice simulated_monitor_row() {
  return FoundDevice{.id = simulated_id, .name = simulated_monitor_name, .signal_bars = {}, .note = {}, .locked = false};
}

const log::Logger& logger() {
  static const log::Logger instance{"quillmost_client::shell"};
  return instance;
}

asio::awaitable<void> run_device_search(async::Clock& clock, std::shared_ptr<platform::ble::Central> central,
                                        hardware::DeviceSearch search, hardware::DeviceKind kind,
                                        std::optional<FoundDevice> held, DeviceEventSenders senders,
                                        std::shared_ptr<FoundIds> found) {
  auto started = co_await hardware::start_search(search, *central, clock);
  if (!started) {
    // None, not an empty list: is_found_device then answers NoSearch, so a scan that never ran is
    // not taken for one that heard nothing.
    found->set(std::nullopt);
    const std::string note = search_failure_note(kind, started.error().message());
    std::vector<FoundDevice> list;
    // The heart-rate list has a simulated row that can carry the note. The other kinds have no
    // such row, so the reason goes to the log and the list may be empty.
    if (kind == hardware::DeviceKind::HeartRate) {
      FoundDevice simulated = simulated_monitor_row();
      simulated.note = note;
      list.push_back(std::move(simulated));
      // This path bypasses list_found_devices and its duplicate check, so a held simulated monitor
      // must be left out here or it would appear twice.
      if (held && held->id != simulated_id) list.push_back(*held);
    } else {
      logger().warn("device search did not start", {{"error", note}});
      if (held) list.push_back(*held);
    }
    // The task ends after this event, so a failed start is reported once, with 0 seconds searched.
    senders.send("device_search", search_view_json(kind, list, 0));
    co_return;
  }
  async::Interval quarter(clock, 250ms);
  async::Interval second(clock, 1s);
  (void)second.try_tick();  // its first tick is one second after the scan started
  std::uint64_t searched_s = 0;
  std::optional<std::vector<FoundDevice>> last;
  for (;;) {
    auto which = co_await async::select(quarter, second);
    // Only ticks of second advance searched_s; the quarter-second looks between them repeat the
    // same count.
    const bool on_second = which.index() == 1;
    if (on_second) ++searched_s;
    std::vector<hardware::SearchEntry> heard = hardware::search_entries(search, clock.now());
    std::vector<std::string> ids;
    ids.reserve(heard.size());
    for (const auto& entry : heard) ids.push_back(entry.id);
    // Stored before the list is compared, so the ids stay fresh even on looks that send nothing.
    // Only heard devices count: a held device that is silent gets a row but no id here.
    found->set(std::move(ids));
    std::vector<FoundDevice> list = list_found_devices(kind, held, heard);
    // The first look is sent because last is still empty. After that, an unchanged list is skipped
    // at 1.25 s, say, but sent again at 2 s with searched_s 2, so the counter keeps moving.
    if (!on_second && last && *last == list) continue;
    senders.send("device_search", search_view_json(kind, list, searched_s));
    last = std::move(list);
  }
}

}  // namespace

nlohmann::ordered_json found_device_json(const FoundDevice& device) { return json::to_ordered_json(device); }

namespace {

// One step of a search: the devices heard of the kind, and for how long.
struct SearchView {
  std::string kind;
  std::vector<FoundDevice> devices;
  std::uint64_t searched_s = 0;
};

constexpr auto json_record(json::Tag<SearchView>) {
  return json::record<SearchView>("SearchView", {}, json::field("kind", &SearchView::kind),
                                  json::field("devices", &SearchView::devices),
                                  json::field("searched_s", &SearchView::searched_s));
}

}  // namespace

nlohmann::ordered_json search_view_json(hardware::DeviceKind kind, const std::vector<FoundDevice>& devices,
                                        std::uint64_t searched_s) {
  return json::to_ordered_json(SearchView{.kind = device_kind_text(kind), .devices = devices, .searched_s = searched_s});
}

const char* device_kind_text(hardware::DeviceKind kind) {
  switch (kind) {
    case hardware::DeviceKind::Trainer:
      return "trainer";
    case hardware::DeviceKind::HeartRate:
      return "heart_rate";
    case hardware::DeviceKind::Shifter:
      return "shifter";
  }
  // Covers a value that matches none of the cases, since the function must still return a string.
  return "trainer";
}

std::expected<hardware::DeviceKind, DevicesError> parse_device_kind(std::string_view text) {
  // Compares against device_kind_text so both directions share one spelling. A new kind must be
  // added to this list too, or its text is refused.
  for (auto kind : {hardware::DeviceKind::Trainer, hardware::DeviceKind::HeartRate, hardware::DeviceKind::Shifter}) {
    if (text == device_kind_text(kind)) return kind;
  }
  return std::unexpected(DevicesError("unknown device search kind \"" + std::string(text) + "\""));
}

std::vector<FoundDevice> list_found_devices(hardware::DeviceKind kind, const std::optional<FoundDevice>& held,
                                            const std::vector<hardware::SearchEntry>& heard) {
  std::vector<FoundDevice> list;
  // A held device that is also heard keeps its held row: its stored name stays, and the heard name
  // and signal bars are dropped.
  auto add = [&](FoundDevice device) {
    const bool listed =
        std::any_of(list.begin(), list.end(), [&](const FoundDevice& row) { return row.id == device.id; });
    if (!listed) list.push_back(std::move(device));
  };
  if (kind == hardware::DeviceKind::HeartRate) add(simulated_monitor_row());
  if (held) add(*held);
  for (const auto& entry : heard) {
    FoundDevice row{.id = entry.id, .name = entry.name, .signal_bars = entry.signal_bars, .note = {}, .locked = false};
    // The locked flag of an entry is ignored for trainers and heart-rate monitors.
    if (kind == hardware::DeviceKind::Shifter && entry.locked) {
      row.locked = true;
      row.note = locked_note;
    }
    add(std::move(row));
  }
  return list;
}

std::string search_failure_note(hardware::DeviceKind kind, std::string_view reason) {
  switch (kind) {
    case hardware::DeviceKind::Trainer:
      return "no real trainer appeared: " + std::string(reason) + " — showing the simulated trainer only";
    case hardware::DeviceKind::HeartRate:
      return "no real heart rate monitor appeared: " + std::string(reason) + " — showing the simulated monitor only";
    case hardware::DeviceKind::Shifter:
      return "no shifter can be heard: " + std::string(reason);
  }
  return std::string(reason);
}

asio::awaitable<void> start_device_search(DeviceState& devices, hardware::DeviceKind kind,
                                          DeviceEventSenders senders) {
  // A snapshot taken once: the running task keeps this entry even if another device is held later,
  // until a new search starts.
  std::optional<FoundDevice> held;
  auto entry = [](std::string id, std::string name) {
    return FoundDevice{.id = std::move(id), .name = std::move(name), .signal_bars = {}, .note = {}, .locked = false};
  };
  switch (kind) {
    case hardware::DeviceKind::Trainer:
      if (auto trainer = co_await held_trainer_entry(devices)) held = entry(trainer->first, trainer->second);
      break;
    case hardware::DeviceKind::HeartRate: {
      auto slot = co_await devices.monitor_slot.lock();
      if (*slot) held = entry((**slot)->id, (**slot)->name->get());
      break;
    }
    case hardware::DeviceKind::Shifter: {
      auto slot = co_await devices.shifter_slot.lock();
      if (*slot) held = entry((*slot)->id, (*slot)->name->get());
      break;
    }
  }
  hardware::DeviceSearch search = hardware::new_device_search(kind);
  // Taken after the last co_await, because a std::mutex must be unlocked by the thread that locked
  // it and a coroutine may resume on another.
  std::lock_guard lock(devices.search_mutex);
  if (devices.search_task) devices.search_task->abort();
  devices.search_task.reset();
  // An empty list means a search is on and nothing has been heard yet.
  devices.found_ids->set(std::vector<std::string>{});
  // The task keeps a reference to the clock, which must outlive it; the search, the held entry and
  // the senders are moved in.
  devices.search_task = async::spawn(
      devices.executor,
      run_device_search(devices.clock, devices.central, std::move(search), kind, std::move(held), std::move(senders), devices.found_ids));
}

void stop_device_search(DeviceState& devices) {
  {
    std::lock_guard lock(devices.search_mutex);
    if (devices.search_task) devices.search_task->abort();
    devices.search_task.reset();
  }
  // Repeating the stop does no harm: there is no task left to abort and none is set again.
  devices.found_ids->set(std::nullopt);
}

}  // namespace quillmost::devices
