/*
 * Carries out the device commands: each changes what is held through the holding functions, then
 * writes the choice to the remembered devices and answers with JSON. The order is the same
 * throughout: let the old device go, hold the new one, remember it last, so a pairing that fails
 * on the way leaves the remembered entry as it was. A failed write does not undo the pairing; its
 * sentence travels in the answer. The trainer commands can also be refused while a ride has the
 * trainer on loan.
 */
#include "devices/pairing.hpp"

#include "common/errors.hpp"
#include "devices/holding.hpp"
#include "devices/remembered.hpp"
#include "devices/views.hpp"

namespace quillmost::devices {

namespace {

constexpr const char* choose_another = "choose another trainer";

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

// With a link, the device's own name is fetched into the record first, so the answer carries it;
// without one the name it was held under stands.
PairedTrainer paired_trainer(const HeldDevice& record, std::optional<std::uint8_t> signal_bars) {
  if (trainer_link_state(record) == LinkState::Connected) refresh_trainer_name(record);
  return PairedTrainer{.id = record.id,
                       .name = held_device_name(record),
                       .capabilities = trainer_capabilities_of(record),
                       .signal_bars = signal_bars,
                       .not_remembered = std::nullopt};
}

PairedTrainer simulated_paired_trainer() {
  return PairedTrainer{.id = std::string(simulated_id),
                       .name = std::string(simulated_trainer_name),
                       .capabilities = simulated_capabilities(),
                       .signal_bars = std::nullopt,
                       .not_remembered = std::nullopt};
}

nlohmann::ordered_json paired_answer(const std::string& id, const std::string& name,
                                     const std::optional<std::string>& not_remembered) {
  return json::to_ordered_json(PairedDevice{id, name, not_remembered});
}

}  // namespace

asio::awaitable<nlohmann::ordered_json> held_devices(DeviceState& devices) {
  // Keeps the trainer and monitor commands out while the slots are read. Each slot's lock ends
  // with its block, so no two slot locks are held together here.
  auto lock = co_await devices.device_lock.lock();
  HeldDevices out;
  {
    auto slot = co_await devices.trainer_slot.lock();
    if (!*slot) {
      out.trainer = std::nullopt;
    } else if (const auto* real = std::get_if<RealTrainerHeld>(&**slot)) {
      // No power reading is passed, so the view's power is null even while the trainer is being
      // ridden.
      out.trainer = held_trainer_view(real->record, std::nullopt);
    } else {
      out.trainer = simulated_trainer_view();
    }
  }
  {
    auto slot = co_await devices.monitor_slot.lock();
    if (*slot) out.heart_rate_monitor = held_monitor_view(***slot);
  }
  {
    auto slot = co_await devices.shifter_slot.lock();
    // With no shifter held the field stays unset, and its key is missing from the answer, where
    // the other two show null.
    if (*slot) out.shifter = held_shifter_view(**slot);
  }
  co_return json::to_ordered_json(out);
}

asio::awaitable<DeviceAnswer> connect_trainer(DeviceState& devices, std::string id, DeviceEventSenders senders) {
  auto lock = co_await devices.device_lock.lock();
  {
    auto slot = co_await devices.trainer_slot.lock();
    // Asking for the trainer already held answers from the slot, with the signal bars noted when
    // it was chosen: no scan, no new link, no write. This comes before the riding check, so it
    // also works during a ride.
    if (*slot) {
      if (const auto* real = std::get_if<RealTrainerHeld>(&**slot)) {
        if (real->record.id == id) co_return json::to_ordered_json(paired_trainer(real->record, real->signal_bars));
      } else if (id == simulated_id) {
        co_return json::to_ordered_json(simulated_paired_trainer());
      }
    }
  }
  // The simulated trainer is accepted above when it is already held, but it cannot be newly chosen
  // here.
  if (id == simulated_id) co_return std::unexpected(DevicesError("No trainer is paired — pair one in Devices to ride."));
  // Refusing here spares the rider a scan that could not lead to a change.
  if (auto refusal = co_await refuse_if_trainer_riding(devices, choose_another)) {
    co_return std::unexpected(DevicesError(*refusal));
  }

  // The old trainer is still held during the scan, so a failed scan or an id it does not list
  // changes nothing.
  auto scanned = co_await devices.trainer_scanner();
  if (!scanned) co_return std::unexpected(DevicesError("could not scan for trainers: " + scanned.error().message()));
  const hardware::FoundTrainer* picked = nullptr;
  for (const auto& found : *scanned) {
    if (found.id == id) {
      picked = &found;
      break;
    }
  }
  if (picked == nullptr) {
    co_return std::unexpected(
        DevicesError("trainer \"" + id + "\" was not found in a fresh scan — is it powered on and in range?"));
  }
  const std::string scanned_name = picked->name;
  const std::optional<std::uint8_t> bars = picked->signal_bars;

  // A ride may have borrowed the trainer during the scan: the check is made
  // again under the slot's lock, and a borrowed trainer is never let go.
  if (auto refusal = co_await release_trainer(devices, std::string(choose_another))) {
    co_return std::unexpected(DevicesError(*refusal));
  }
  HeldDevice record = co_await hold_trainer(devices, id, scanned_name, true, bars, std::move(senders));
  // Built after the connection try, so a trainer that was reached gives its own name, and that
  // name is remembered instead of the scanned one.
  PairedTrainer answer = paired_trainer(record, bars);
  answer.not_remembered = remember_devices(devices.remembered.get(),
                                           set_remembered(DeviceKind::Trainer, RememberedDevice{id, answer.name}));
  co_return json::to_ordered_json(answer);
}

asio::awaitable<DeviceAnswer> unpair_trainer(DeviceState& devices) {
  auto lock = co_await devices.device_lock.lock();
  // A refusal returns before the write below, so a ridden trainer stays both held and remembered.
  if (auto refusal = co_await release_trainer(devices, std::string("unpair it"))) {
    co_return std::unexpected(DevicesError(*refusal));
  }
  co_return text_or_null(remember_devices(devices.remembered.get(), set_remembered(DeviceKind::Trainer, std::nullopt)));
}

asio::awaitable<DeviceAnswer> pair_heart_rate_monitor(DeviceState& devices, std::string id,
                                                      DeviceEventSenders senders) {
  auto lock = co_await devices.device_lock.lock();
  // Asked while the monitor is still in its slot, since the release takes it out. When one device
  // serves as both trainer and monitor, the answer is false and its link stays up for the trainer.
  const bool apart = co_await monitor_apart_from_trainer(devices);
  co_await release_heart_rate_monitor(devices, apart);
  MonitorSource source;
  std::string name;
  if (id == simulated_id) {
    source = new_simulated_monitor();
    name = simulated_monitor_name;
  } else {
    // A failed connection returns its error from here: the old monitor is already gone, nothing
    // new is held, and the old entry stays remembered.
    QUILLMOST_CO_TRY(link, co_await devices.heart_rate_connector(id));
    name = link->device_name();
    source = std::move(link);
  }
  // The source is moved away here, so the name was taken from the link beforehand.
  co_await hold_heart_rate_monitor(devices, id, name, std::move(source), std::move(senders));
  auto failed = remember_devices(devices.remembered.get(),
                                 set_remembered(DeviceKind::HeartRateMonitor, RememberedDevice{id, name}));
  co_return paired_answer(id, name, failed);
}

asio::awaitable<nlohmann::ordered_json> unpair_heart_rate_monitor(DeviceState& devices) {
  auto lock = co_await devices.device_lock.lock();
  const bool apart = co_await monitor_apart_from_trainer(devices);
  co_await release_heart_rate_monitor(devices, apart);
  co_return text_or_null(
      remember_devices(devices.remembered.get(), set_remembered(DeviceKind::HeartRateMonitor, std::nullopt)));
}

asio::awaitable<DeviceAnswer> pair_shifter(DeviceState& devices, std::string id, DeviceEventSenders senders) {
  // Does not take device_lock, so a long trainer scan does not hold the shifter up. As with the
  // monitor, a failed connection leaves none held and the old entry remembered.
  co_await release_shifter(devices);
  QUILLMOST_CO_TRY(link, co_await devices.shifter_connector(id));
  const std::string name = link->device_name();
  co_await hold_shifter(devices, id, name, std::move(link), std::move(senders));
  auto failed =
      remember_devices(devices.remembered.get(), set_remembered(DeviceKind::Shifter, RememberedDevice{id, name}));
  co_return paired_answer(id, name, failed);
}

asio::awaitable<nlohmann::ordered_json> unpair_shifter(DeviceState& devices) {
  co_await release_shifter(devices);
  co_return text_or_null(remember_devices(devices.remembered.get(), set_remembered(DeviceKind::Shifter, std::nullopt)));
}

}  // namespace quillmost::devices
