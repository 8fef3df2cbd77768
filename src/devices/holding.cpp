/*
 * Holds, watches and releases the trainer, heart-rate monitor and shifter. Holding a real device
 * without a link starts a reconnect task, which tries until it can put a link into a slot shared
 * with a watch task. The watch looks at that slot, subscribes to what the link publishes and sends
 * the page a view when it differs from the last; monitor readings and shifter presses also go to
 * the ride's relays. Releasing empties the device's slot, stops these tasks and then gives up the
 * link. The hold functions overwrite their slot, so a previous device has to be released first.
 */
#include "devices/holding.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "common/async/select.hpp"
#include "common/async/time.hpp"
#include "common/overload.hpp"
#include "devices/views.hpp"

namespace quillmost::devices {

namespace {

using namespace std::chrono_literals;

// Used both for asking whether the search has heard a device and for slicing the retry delay, so a
// new sighting is noticed within about a quarter of a second.
constexpr auto found_poll = 250ms;
constexpr auto trainer_watch_period = 250ms;
constexpr auto monitor_watch_period = 500ms;
constexpr auto shifter_watch_period = 500ms;

// Joins after the abort, so that once this returns the task can no longer fill a slot or send an
// event. An absent or invalid task counts as stopped, and the result of the join is dropped.
template <class T>
asio::awaitable<void> stop_and_wait(std::optional<async::Task<T>>& task) {
  if (!task || !task->valid()) co_return;
  task->abort();
  (void)co_await task->join();
}

// ------------------------------------------------------------ reconnecting

template <class Link>
using Connector = std::function<asio::awaitable<std::expected<Link, DevicesError>>(std::string)>;

// Tries until the device is connected: never while a running search cannot
// hear it; after a failure the growing delay, cut short when a search that
// did not list the device starts listing it.
template <class Link>
asio::awaitable<Link> connect_when_heard(async::Clock& clock, std::shared_ptr<FoundIds> found, std::string id,
                                         Backoff backoff, Connector<Link> connector) {
  for (;;) {
    while (is_found_device(*found, id) == Sighting::NotFound) co_await clock.sleep_for(found_poll);
    auto link = co_await connector(id);
    if (link) co_return std::move(*link);
    // Taken after the failed try, so only a change from unlisted to listed cuts the delay short. A
    // device that was already listed and still failed waits the full time, otherwise it would be
    // retried without any pause.
    const bool listed = is_found_device(*found, id) == Sighting::Found;
    // The backoff is this coroutine's own copy, so its growth ends with this search for a link.
    // With a first delay of 1 s the loop below sleeps in slices of 250 ms, about four of them, and
    // the last slice is shortened so as not to run past the end.
    const async::Instant end = clock.now() + next_backoff(backoff);
    while (clock.now() < end) {
      if (!listed && is_found_device(*found, id) == Sighting::Found) break;
      co_await clock.sleep_for(std::min<async::Duration>(found_poll, end - clock.now()));
    }
  }
}

// Ends after storing one link. The watch runs separately and finds the link through the record, so
// nothing has to be signalled between the two tasks.
asio::awaitable<void> reconnect_trainer(async::Clock& clock, HeldDevice record, Backoff backoff,
                                        TrainerConnector connector, std::shared_ptr<FoundIds> found) {
  SharedTrainerLink link =
      co_await connect_when_heard<SharedTrainerLink>(clock, std::move(found), record.id, backoff, connector);
  set_device_link(record, std::move(link));
}

// Takes the device's own name when it differs, and remembers it.
void adopt_own_name(Guarded<std::string>& name, const std::string& own, const RememberedDevices& remembered,
                    DeviceKind kind, const std::string& id) {
  // Compares and writes under one lock, but remembers the name only after that lock is released,
  // since the plain locks are held just to copy values.
  const bool differed = name.with([&](std::string& held) {
    const bool changed = held != own;
    held = own;
    return changed;
  });
  // Without remembered devices the new name lives only in memory. The result of remembering is
  // dropped, so the held name stays changed whatever comes of it.
  if (differed && remembered) (void)remember_devices(remembered, rename_remembered_device(kind, id, own));
}

asio::awaitable<void> reconnect_heart_rate_monitor(async::Clock& clock, std::string id,
                                                   std::shared_ptr<Guarded<std::string>> name,
                                                   std::shared_ptr<Guarded<std::optional<MonitorSource>>> source,
                                                   HeartRateConnector connector, RememberedDevices remembered,
                                                   Backoff backoff, std::shared_ptr<FoundIds> found) {
  HeartRateLinkPtr link = co_await connect_when_heard<HeartRateLinkPtr>(clock, std::move(found), id, backoff, connector);
  // The name has to be read before the next line moves the link away.
  const std::string own = link->device_name();
  // The link is published before the name, so the watch may briefly show the new link under the
  // old name; the changed name then makes a different view, which is sent in turn.
  source->set(MonitorSource(std::move(link)));
  adopt_own_name(*name, own, remembered, DeviceKind::HeartRateMonitor, id);
}

asio::awaitable<void> reconnect_shifter(async::Clock& clock, std::string id, std::shared_ptr<Guarded<std::string>> name,
                                        std::shared_ptr<Guarded<ShifterLinkPtr>> slot, ShifterConnector connector,
                                        RememberedDevices remembered, Backoff backoff,
                                        std::shared_ptr<FoundIds> found) {
  ShifterLinkPtr link = co_await connect_when_heard<ShifterLinkPtr>(clock, std::move(found), id, backoff, connector);
  // Copied out first, as the link is moved into the slot on the next line.
  const std::string own = link->device_name();
  slot->set(std::move(link));
  adopt_own_name(*name, own, remembered, DeviceKind::Shifter, id);
}

// ------------------------------------------------------------ watches

// The next tick, or a message of the subscription when there is one first:
// nothing for a tick, else the message (or why there was none).
template <class T>
asio::awaitable<std::optional<std::expected<T, async::BroadcastError>>> tick_or_message(
    async::Interval& ticks, std::optional<async::BroadcastReceiver<T>>& subscription) {
  // Without a subscription the tick is the only thing to wait for, which keeps a watch passing
  // regularly while its device is still being looked for.
  if (!subscription) {
    co_await ticks.tick();
    co_return std::nullopt;
  }
  // The index follows the argument order: 0 is the tick, 1 the message.
  auto which = co_await async::select(ticks, *subscription);
  if (which.index() == 0) co_return std::nullopt;
  co_return std::move(std::get<1>(which));
}

// Runs until it is aborted. Each pass, whether from a tick or a reading, rebuilds the view, so
// changes of link or name show up even when no readings arrive.
asio::awaitable<void> watch_trainer_link(async::Clock& clock, HeldDevice record, DeviceEventSenders senders) {
  async::Interval ticks(clock, trainer_watch_period);
  std::optional<hardware::ReadingsReceiver> readings;
  std::optional<hardware::TrainerReading> latest;
  std::optional<HeldTrainerView> last;
  // Does nothing while a subscription exists or the record has no link, so it can be called on
  // every pass and takes hold on the first pass after a link appears.
  auto subscribe = [&] {
    if (readings) return;
    if (SharedTrainerLink link = current_device_link(record)) readings.emplace(link->subscribe_trainer_readings());
  };
  subscribe();
  for (;;) {
    if (auto reading = co_await tick_or_message(ticks, readings)) {
      if (*reading) {
        latest = **reading;
      } else if (reading->error().closed) {
        // Dropping the closed subscription lets the call at the end of the pass subscribe to
        // whatever link the record holds by then. Any other error keeps the subscription, and the
        // pass goes on with the reading it had.
        readings.reset();
      }
    }
    HeldTrainerView view = held_trainer_view(record, latest);
    // An empty last makes the first view go out in any case; after that only a difference is sent.
    if (!last || *last != view) {
      senders.send("held_trainer", view_json(view));
      last = std::move(view);
    }
    subscribe();
  }
}

hardware::HeartRateReceiver subscribe_heart_rate_source(const MonitorSource& source) {
  return std::visit(Overload{[](const HeartRateLinkPtr& link) { return link->subscribe_readings(); },
                             [](const std::shared_ptr<SimulatedMonitorCell>& cell) {
                               // The ticker changes the monitor under this same lock, from a task
                               // of its own.
                               std::lock_guard lock(cell->mutex);
                               return hardware::subscribe_heart_rate(cell->monitor);
                             }},
                    source);
}

// What the monitor's watch needs, without the HeldMonitor itself: that one owns the watch task,
// and a watch owning it in return would keep both alive. Name and source are shared, so what the
// reconnect task stores is seen here.
struct MonitorWatch {
  std::string id;
  std::shared_ptr<Guarded<std::string>> name;
  std::shared_ptr<Guarded<std::optional<MonitorSource>>> source;
  DeviceRelays relays;
  DeviceEventSenders senders;
};

// Takes a subscription made by the caller, if there was a source at that time, and otherwise
// subscribes once the reconnect task has stored one. Readings are passed on as they come; link
// state and name are looked at only on ticks, every 500 ms.
asio::awaitable<void> watch_heart_rate_link(async::Clock& clock, MonitorWatch w,
                                            std::optional<hardware::HeartRateReceiver> readings) {
  async::Interval ticks(clock, monitor_watch_period);
  std::optional<std::uint8_t> last_connection;
  std::optional<HeldMonitorView> last;
  auto subscribe = [&] {
    if (readings) return;
    if (auto source = w.source->get()) readings.emplace(subscribe_heart_rate_source(*source));
  };
  subscribe();
  for (;;) {
    if (auto reading = co_await tick_or_message(ticks, readings)) {
      if (*reading) {
        // The relay feeds the ride and the event feeds the page, both from the same reading.
        w.relays.heart_rates.send(**reading);
        w.senders.send("heart_rate", heart_rate_json(**reading, hardware::LinkStatus::connected));
      } else if (reading->error().closed) {
        co_return;
      }
      continue;  // a reading's pass ends here
    }
    const std::optional<MonitorSource> source = w.source->get();
    // Announces a changed link status with an empty reading, so the page does not go on showing
    // the last heart rate as current. While there is no source there is no status either, and
    // nothing is sent.
    if (auto connection = monitor_connection(source); connection && connection != last_connection) {
      last_connection = connection;
      w.senders.send("heart_rate", heart_rate_json(std::nullopt, *connection));
    }
    // Looking is the state while no source exists; a source's own status replaces it.
    HeldMonitorView view{.id = w.id, .name = w.name->get(), .state = LinkState::Looking};
    if (auto connection = monitor_connection(source)) view.state = link_state_of_status(*connection);
    if (!last || *last != view) {
      w.relays.heart_rate_state.send(static_cast<std::uint8_t>(view.state));
      w.senders.send("held_heart_rate_monitor", view_json(view));
      last = std::move(view);
    }
    subscribe();
  }
}

// Works on a HeldShifter whose task fields are empty, sharing name and link with the held one. The
// view is rebuilt on every pass, after events as well as ticks.
asio::awaitable<void> watch_shifter_link(async::Clock& clock, HeldShifter shared, hardware::ShifterSender relay) {
  async::Interval ticks(clock, shifter_watch_period);
  std::optional<hardware::ShifterReceiver> events;
  std::optional<HeldShifterView> last;
  auto subscribe = [&] {
    if (events) return;
    if (ShifterLinkPtr link = shared.link->get()) events.emplace(link->subscribe_events());
  };
  subscribe();
  for (;;) {
    if (auto event = co_await tick_or_message(ticks, events)) {
      if (*event) {
        // Other kinds of event are not relayed to the ride, though they still lead to a look at
        // the view.
        if ((*event)->kind == hardware::ShifterEventKind::Press) relay.send(**event);
      } else if (event->error().closed) {
        events.reset();
      }
    }
    HeldShifterView view = held_shifter_view(shared);
    if (!last || *last != view) {
      shared.senders.send("held_shifter", view_json(view));
      last = std::move(view);
    }
    subscribe();
  }
}

asio::awaitable<void> simulated_monitor_ticker(async::Clock& clock, std::shared_ptr<SimulatedMonitorCell> cell,
                                               std::shared_ptr<std::atomic<int>> drivers) {
  std::uint64_t counter = 0;
  for (;;) {
    co_await clock.sleep_for(1s);
    // While a ride drives the simulated monitor the counter stands still too. If it was at 5 when
    // the ride began, the first tick afterwards is 6, however long the ride took.
    if (drivers->load() != 0) continue;
    ++counter;
    // Locked only after the sleep, so the mutex is never held across a wait.
    std::lock_guard lock(cell->mutex);
    hardware::simulated_heart_rate_tick(cell->monitor, counter);
  }
}

}  // namespace

// ------------------------------------------------------------ found ids

Sighting is_found_device(const FoundIds& found, const std::string& id) {
  // No list and an empty list mean different things: without a search the answer is NoSearch,
  // while a search that has heard nothing yet gives NotFound and holds connection tries back.
  return found.with([&](const std::optional<std::vector<std::string>>& ids) {
    if (!ids) return Sighting::NoSearch;
    return std::find(ids->begin(), ids->end(), id) != ids->end() ? Sighting::Found : Sighting::NotFound;
  });
}

// ------------------------------------------------------------ trainer

namespace {

// The action must read on from "before you": "Trainer" and "unpair it" give "Trainer is being
// ridden — finish the ride before you unpair it".
std::string ridden_text(const std::string& name, const std::string& action) {
  return name + " is being ridden — finish the ride before you " + action;
}

// Null for an empty slot and for the simulated trainer alike. The pointer leads into the slot, so
// it is good only while the slot's lock is held.
const RealTrainerHeld* real_trainer(const std::optional<HeldTrainer>& slot) {
  return slot ? std::get_if<RealTrainerHeld>(&*slot) : nullptr;
}

}  // namespace

// The lock is gone when the answer arrives, so it tells only how things stood. Where a refusal
// must go together with letting go, release_trainer checks again under the lock it takes the
// trainer with.
asio::awaitable<std::optional<std::string>> refuse_if_trainer_riding(DeviceState& devices, std::string action) {
  auto slot = co_await devices.trainer_slot.lock();
  const RealTrainerHeld* held = real_trainer(*slot);
  if (held == nullptr || !held_trainer_riding(held->record)) co_return std::nullopt;
  co_return ridden_text(held_device_name(held->record), action);
}

// A returned text means refused, with nothing changed; nothing returned means released, or that no
// trainer was held. Without refuse_words a trainer is released even while it is being ridden.
asio::awaitable<std::optional<std::string>> release_trainer(DeviceState& devices,
                                                            std::optional<std::string> refuse_words) {
  std::optional<HeldTrainer> taken;
  {
    auto slot = co_await devices.trainer_slot.lock();
    const RealTrainerHeld* held = real_trainer(*slot);
    if (refuse_words && held != nullptr && held_trainer_riding(held->record)) {
      co_return ridden_text(held_device_name(held->record), *refuse_words);
    }
    // Checked and taken under one lock, so the trainer cannot be exchanged in between. The lock
    // ends here, before the waits below and before another slot is locked.
    taken = std::exchange(*slot, std::nullopt);
  }
  if (!taken) co_return std::nullopt;
  if (auto* simulated = std::get_if<SimulatedTrainerHeld>(&*taken)) {
    simulated->senders.send("held_trainer", nullptr);
    co_return std::nullopt;
  }
  auto& real = std::get<RealTrainerHeld>(*taken);
  // Reconnect goes first: were it still running, it could store a link after the slot is emptied,
  // and nobody would release that one. The watch must be stopped too before null is sent, or a
  // late view could show the trainer as held again.
  co_await stop_and_wait(real.reconnect);
  std::optional<async::Task<void>> watch = std::move(real.watch);
  co_await stop_and_wait(watch);
  SharedTrainerLink link = real.record.link_slot->exchange(nullptr);
  // The record is gone from the slot: the monitor is compared with its id.
  if (link && co_await monitor_apart_from_trainer(devices, real.record.id)) co_await link->release();
  real.senders.send("held_trainer", nullptr);
  co_return std::nullopt;
}

// Tries once in place when connect_first is set. A failure is not reported; the trainer is then
// held without a link and the reconnect task goes on trying.
asio::awaitable<HeldDevice> hold_trainer(DeviceState& devices, std::string id, std::string name, bool connect_first,
                                         std::optional<std::uint8_t> signal_bars, DeviceEventSenders senders) {
  HeldDevice record = new_held_device(std::move(id), std::move(name), devices.remembered.get());
  if (connect_first) {
    auto link = co_await devices.trainer_connector(record.id);
    if (link) set_device_link(record, std::move(*link));
  }
  std::optional<async::Task<void>> reconnect;
  if (!current_device_link(record)) {
    reconnect = async::spawn(devices.executor, reconnect_trainer(devices.clock, held_device_handles(record),
                                                                 devices.trainer_backoff, devices.trainer_connector,
                                                                 devices.found_ids));
  }
  async::Task<void> watch =
      async::spawn(devices.executor, watch_trainer_link(devices.clock, held_device_handles(record), senders));
  // Locked only now, so a slow connection does not keep others from the slot. Assigning over a
  // trainer still held would stop its tasks without waiting and without releasing its link.
  auto slot = co_await devices.trainer_slot.lock();
  *slot = RealTrainerHeld{.record = record,
                          .senders = std::move(senders),
                          .watch = std::move(watch),
                          .reconnect = std::move(reconnect),
                          .signal_bars = signal_bars};
  co_return record;
}

// There is no link to watch, so this one view stands until release_trainer sends null through the
// senders kept here.
asio::awaitable<void> hold_simulated_trainer(DeviceState& devices, DeviceEventSenders senders) {
  senders.send("held_trainer", view_json(simulated_trainer_view()));
  auto slot = co_await devices.trainer_slot.lock();
  *slot = SimulatedTrainerHeld{.senders = std::move(senders)};
}

asio::awaitable<std::optional<std::pair<std::string, std::string>>> held_trainer_entry(DeviceState& devices) {
  auto slot = co_await devices.trainer_slot.lock();
  if (!*slot) co_return std::nullopt;
  // Id and name are copied out under the lock, so the caller may use them after it is released.
  if (const RealTrainerHeld* held = real_trainer(*slot)) {
    co_return std::pair{held->record.id, held_device_name(held->record)};
  }
  co_return std::pair{std::string(simulated_id), std::string(simulated_trainer_name)};
}

// ------------------------------------------------------------ heart rate

std::shared_ptr<SimulatedMonitorCell> new_simulated_monitor() {
  return std::make_shared<SimulatedMonitorCell>();
}

// False only when a real monitor link and a real trainer have the same id, as with one device
// serving as both; dropping one connection would then cut off the other. A monitor still being
// looked for has no link and counts as apart. Without a trainer_id the held trainer is asked,
// which is why release_trainer, its slot already empty, passes the id. The slots are locked one
// after the other, never together.
asio::awaitable<bool> monitor_apart_from_trainer(DeviceState& devices, std::optional<std::string> trainer_id) {
  std::optional<std::string> monitor_id;
  {
    auto slot = co_await devices.monitor_slot.lock();
    if (*slot) {
      auto source = (**slot)->source->get();
      if (source && std::holds_alternative<HeartRateLinkPtr>(*source)) monitor_id = (**slot)->id;
    }
  }
  if (!trainer_id) {
    auto slot = co_await devices.trainer_slot.lock();
    if (const RealTrainerHeld* held = real_trainer(*slot)) trainer_id = held->record.id;
  }
  co_return !(monitor_id && trainer_id && *monitor_id == *trainer_id && *monitor_id != simulated_id);
}

// With apart false the link stays connected. An answer from monitor_apart_from_trainer must be
// fetched before this call, because with the monitor slot emptied it would be true in any case.
asio::awaitable<void> release_heart_rate_monitor(DeviceState& devices, bool apart) {
  std::shared_ptr<HeldMonitor> held;
  {
    auto slot = co_await devices.monitor_slot.lock();
    if (*slot) held = std::move(**slot);
    *slot = std::nullopt;
  }
  if (!held) co_return;
  devices.simulated_monitor_slot->set(nullptr);
  co_await stop_and_wait(held->reconnect);
  co_await stop_and_wait(held->watch);
  // Sent after the watch has stopped, so no late reading or state can overwrite them, and before
  // the disconnect, so a ride need not wait for that to finish.
  devices.relays.heart_rates.send(std::nullopt);
  devices.relays.heart_rate_state.send(no_monitor_state);
  if (apart) {
    // Read only now, so a link the reconnect task stored just before it stopped is disconnected as
    // well.
    if (auto source = held->source->get(); source && std::holds_alternative<HeartRateLinkPtr>(*source)) {
      co_await std::get<HeartRateLinkPtr>(*source)->disconnect();
    }
  }
  held->senders.send("heart_rate", heart_rate_json(std::nullopt, hardware::LinkStatus::not_connected));
  held->senders.send("held_heart_rate_monitor", nullptr);
  held->ticker.reset();
}

// Without a source the monitor is held as Looking and a reconnect task supplies the source later;
// with one, that task is not started.
asio::awaitable<void> hold_heart_rate_monitor(DeviceState& devices, std::string id, std::string name,
                                              std::optional<MonitorSource> source, DeviceEventSenders senders) {
  auto held = std::make_shared<HeldMonitor>();
  held->id = std::move(id);
  held->name = std::make_shared<Guarded<std::string>>(std::move(name));
  held->source = std::make_shared<Guarded<std::optional<MonitorSource>>>(source);
  held->senders = std::move(senders);

  std::optional<hardware::HeartRateReceiver> readings;
  std::shared_ptr<SimulatedMonitorCell> simulated;
  if (source) {
    // Subscribed before the ticker and the watch are spawned, so that readings published from then
    // on are already waiting for the watch.
    readings.emplace(subscribe_heart_rate_source(*source));
    if (auto* cell = std::get_if<std::shared_ptr<SimulatedMonitorCell>>(&*source)) simulated = *cell;
  }
  if (simulated) {
    held->ticker = async::spawn(devices.executor,
                                simulated_monitor_ticker(devices.clock, simulated, devices.simulation_drivers));
  }
  const HeldMonitorView view = held_monitor_view(*held);
  // Null for a real monitor or one still being looked for, so an earlier simulated monitor does
  // not linger here.
  devices.simulated_monitor_slot->set(simulated);
  // Gives the ride a state at once, ahead of the watch's first pass.
  devices.relays.heart_rate_state.send(static_cast<std::uint8_t>(view.state));
  if (!source) {
    held->reconnect = async::spawn(
        devices.executor,
        reconnect_heart_rate_monitor(devices.clock, held->id, held->name, held->source, devices.heart_rate_connector,
                                     devices.remembered.get(), devices.monitor_backoff, devices.found_ids));
  }
  held->watch = async::spawn(devices.executor,
                             watch_heart_rate_link(devices.clock,
                                                   MonitorWatch{.id = held->id,
                                                                .name = held->name,
                                                                .source = held->source,
                                                                .relays = devices.relays,
                                                                .senders = held->senders},
                                                   std::move(readings)));
  auto slot = co_await devices.monitor_slot.lock();
  *slot = std::move(held);
}

// ------------------------------------------------------------ shifter

asio::awaitable<void> release_shifter(DeviceState& devices) {
  std::optional<HeldShifter> held;
  {
    auto slot = co_await devices.shifter_slot.lock();
    held = std::exchange(*slot, std::nullopt);
  }
  if (!held) co_return;
  co_await stop_and_wait(held->reconnect);
  co_await stop_and_wait(held->watch);
  // Looked up after both tasks have ended, so a link stored at the last moment is not left
  // connected.
  if (ShifterLinkPtr link = held->link->get()) co_await link->disconnect();
  held->senders.send("held_shifter", nullptr);
}

// Given a link, the shifter is held as connected and no reconnect task starts; without one, the
// slot begins as null and that task fills it.
asio::awaitable<void> hold_shifter(DeviceState& devices, std::string id, std::string name,
                                   std::optional<ShifterLinkPtr> link, DeviceEventSenders senders) {
  HeldShifter held{.id = std::move(id),
                   .name = std::make_shared<Guarded<std::string>>(std::move(name)),
                   .link = std::make_shared<Guarded<ShifterLinkPtr>>(link ? *link : nullptr),
                   .senders = std::move(senders),
                   .watch = std::nullopt,
                   .reconnect = std::nullopt};
  if (!link) {
    held.reconnect = async::spawn(devices.executor,
                                  reconnect_shifter(devices.clock, held.id, held.name, held.link,
                                                    devices.shifter_connector, devices.remembered.get(),
                                                    devices.shifter_backoff, devices.found_ids));
  }
  // A second handle for the watch: name and link point to the same guarded values, while the tasks
  // stay with the held one, so the watch does not own itself.
  HeldShifter shared{.id = held.id,
                     .name = held.name,
                     .link = held.link,
                     .senders = held.senders,
                     .watch = std::nullopt,
                     .reconnect = std::nullopt};
  held.watch = async::spawn(devices.executor,
                            watch_shifter_link(devices.clock, std::move(shared), devices.relays.shifts));
  auto slot = co_await devices.shifter_slot.lock();
  *slot = std::move(held);
}

}  // namespace quillmost::devices
