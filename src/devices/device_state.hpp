#pragma once
// The device side of the ride session's managed state: the held trainer,
// heart-rate monitor and shifter, what connects and scans for them, the
// device search, the relays towards a running ride, the remembered devices
// and the trainers lent to rides. One instance lives as long as the process;
// the program makes it beside the ride's state and hands it the ride's relays.
//
// Lock order: device_lock before any slot lock, one slot lock at a time; the
// plain locks (Guarded) are held only to copy a value in or out.
//
//   auto devices = std::make_shared<DeviceState>(clock, executor, central, relays);
//   start_up_devices(*devices, data_dir, senders);   // holds what devices.json remembers

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/async/broadcast.hpp"
#include "common/async/clock.hpp"
#include "common/async/mutex.hpp"
#include "common/async/task.hpp"
#include "common/async/watch.hpp"
#include "common/backoff.hpp"
#include "common/guarded.hpp"
#include "devices/errors.hpp"
#include "hardware/click_shifter_link.hpp"
#include "hardware/heart_rate.hpp"
#include "hardware/held_trainer.hpp"
#include "hardware/simulated.hpp"
#include "platform/ble/central.hpp"
#include "devices/remembered.hpp"
#include "devices/trainer_record.hpp"

namespace quillmost::devices {

// What every device kind waits between connection tries while it is being
// looked for: 1 s, doubled after each failure, at most 30 s.
inline Backoff retry_backoff() { return Backoff::make(std::chrono::seconds(1), std::chrono::seconds(30)); }

// The interface's device events; an emit that fails is dropped.
struct DeviceEventSenders {
  std::function<void(std::string_view event, const nlohmann::ordered_json& payload)> emit;
  void send(std::string_view event, const nlohmann::ordered_json& payload) const {
    if (emit) emit(event, payload);
  }
};

// ------------------------------------------------------------ trainer

struct SimulatedTrainerHeld {
  DeviceEventSenders senders;  // to send null when it is let go
};
// Dropping it stops both tasks without waiting and sends nothing.
struct RealTrainerHeld {
  HeldDevice record;
  DeviceEventSenders senders;
  async::Task<void> watch;
  std::optional<async::Task<void>> reconnect;
  std::optional<std::uint8_t> signal_bars;  // of the scan that confirmed it
};
using HeldTrainer = std::variant<SimulatedTrainerHeld, RealTrainerHeld>;

using TrainerConnector =
    std::function<asio::awaitable<std::expected<SharedTrainerLink, DevicesError>>(std::string id)>;
using TrainerScanner =
    std::function<asio::awaitable<std::expected<std::vector<hardware::FoundTrainer>, DevicesError>>()>;

// ------------------------------------------------------------ heart rate

// The simulated monitor behind its own lock.
struct SimulatedMonitorCell {
  std::mutex mutex;
  hardware::SimulatedHeartRateMonitor monitor = hardware::simulated_heart_rate_monitor();
};
using HeartRateLinkPtr = std::shared_ptr<hardware::HeartRateLink>;
using MonitorSource = std::variant<HeartRateLinkPtr, std::shared_ptr<SimulatedMonitorCell>>;

struct HeldMonitor {
  std::string id;
  std::shared_ptr<Guarded<std::string>> name;
  std::shared_ptr<Guarded<std::optional<MonitorSource>>> source;
  DeviceEventSenders senders;
  std::optional<async::Task<void>> watch;
  std::optional<async::Task<void>> reconnect;
  std::optional<async::Task<void>> ticker;
};

using HeartRateConnector =
    std::function<asio::awaitable<std::expected<HeartRateLinkPtr, DevicesError>>(std::string id)>;

// ------------------------------------------------------------ shifter

using ShifterLinkPtr = std::shared_ptr<hardware::ShifterHandle>;
struct HeldShifter {
  std::string id;
  std::shared_ptr<Guarded<std::string>> name;
  std::shared_ptr<Guarded<ShifterLinkPtr>> link;
  DeviceEventSenders senders;
  std::optional<async::Task<void>> watch;
  std::optional<async::Task<void>> reconnect;
};

using ShifterConnector =
    std::function<asio::awaitable<std::expected<ShifterLinkPtr, DevicesError>>(std::string id)>;

// ------------------------------------------------------------ relays

// Where held devices feed a running ride: heart rates with the monitor's
// link state (255 while none is held), and shifter presses.
inline constexpr std::uint8_t no_monitor_state = 255;
struct DeviceRelays {
  hardware::HeartRateSender heart_rates = async::broadcast<hardware::PublishedHeartRate>(64);
  async::WatchSender<std::uint8_t> heart_rate_state = async::watch<std::uint8_t>(no_monitor_state).first;
  hardware::ShifterSender shifts = async::broadcast<hardware::ShifterEvent>(64);
};

// The ids the running device search sees; none while no search runs.
using FoundIds = Guarded<std::optional<std::vector<std::string>>>;

struct DeviceState {
  // The connectors and the scanner work on this central.
  DeviceState(async::Clock& clock, async::Executor executor, std::shared_ptr<platform::ble::Central> central,
              DeviceRelays relays);
  DeviceState(const DeviceState&) = delete;
  DeviceState& operator=(const DeviceState&) = delete;

  async::Clock& clock;
  async::Executor executor;
  std::shared_ptr<platform::ble::Central> central;

  async::Mutex<std::monostate> device_lock;
  Guarded<RememberedDevices> remembered{empty_remembered_devices()};

  async::Mutex<std::optional<HeldTrainer>> trainer_slot;
  Backoff trainer_backoff = retry_backoff();
  TrainerConnector trainer_connector;
  TrainerScanner trainer_scanner;

  async::Mutex<std::optional<std::shared_ptr<HeldMonitor>>> monitor_slot;
  DeviceRelays relays;
  // Rides running on the simulated monitor; its own ticker stands still meanwhile.
  std::shared_ptr<std::atomic<int>> simulation_drivers = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Guarded<std::shared_ptr<SimulatedMonitorCell>>> simulated_monitor_slot =
      std::make_shared<Guarded<std::shared_ptr<SimulatedMonitorCell>>>();
  Backoff monitor_backoff = retry_backoff();
  HeartRateConnector heart_rate_connector;

  async::Mutex<std::optional<HeldShifter>> shifter_slot;
  Backoff shifter_backoff = retry_backoff();
  ShifterConnector shifter_connector;

  std::mutex search_mutex;
  std::optional<async::Task<void>> search_task;
  std::shared_ptr<FoundIds> found_ids = std::make_shared<FoundIds>();

  // The link last lent to a ride, per trainer id (kept after the ride).
  Guarded<std::map<std::string, SharedTrainerLink>> trainer_links;
};

}  // namespace quillmost::devices
