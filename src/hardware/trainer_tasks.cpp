/*
 * Finds trainers, pairs one and keeps it connected in the background. pair_trainer makes the first
 * connection itself, so its failure goes back to the caller; start_trainer_tasks then spawns a
 * control task and a connection task, and the latter handles later losses by reconnecting.
 * Notifications travel from the link's stream through a relay queue to
 * handle_trainer_notification, which publishes readings or passes control messages to the control
 * task. The status, facts and link slot are shared between the connection task and the
 * HeldTrainer, so they stay the same objects while the links behind them change.
 */
#include <asio/this_coro.hpp>
#include <fmt/format.h>

#include "common/async/queue.hpp"
#include "common/async/select.hpp"
#include "common/async/time.hpp"
#include "hardware/held_trainer.hpp"
#include "hardware/logging.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
// Used only by scan_trainers. Connecting to a known trainer runs a scan of its own.
constexpr auto scan_time = 5s;
constexpr std::size_t readings_capacity = 64;

// Moves a connection's notifications into a queue that the connection loop
// can wait on together with its probe timer. The queue closes when the
// stream ends.
asio::awaitable<void> relay_notifications(std::unique_ptr<TrainerNotifications> stream,
                                          async::QueueSender<ble::Notification> out) {
  // An empty result marks the end of the stream. Returning then destroys the sender, which closes
  // the queue and lets read_until_lost see the loss.
  while (auto notification = co_await stream->next()) {
    // A failed send means that the receiver is gone, so there is no one left to read for.
    if (!out.send(std::move(*notification))) co_return;
  }
}

// What the connection task keeps across all its connections. The link is passed separately,
// because each reconnection replaces it.
struct ConnectionTask {
  // Held by reference, so the clock must outlive the task.
  async::Clock& clock;
  std::shared_ptr<ble::Adapter> adapter;
  std::string id;
  std::shared_ptr<LinkStatus> status;
  ReadingsSender readings;
  std::shared_ptr<ReportRecorder> recorder;
  std::shared_ptr<Guarded<ConnectionFacts>> facts;
  // Null from the loss of a connection until the next one is ready.
  std::shared_ptr<LinkSlot> link_slot;
  ControlSender control;
  Backoff backoff;
};

// Routes notifications and probes the link every 2 s until the connection is lost.
asio::awaitable<void> read_until_lost(ConnectionTask& t, const std::shared_ptr<TrainerLink>& link,
                                      async::QueueReceiver<ble::Notification>& notifications, async::Interval& probe,
                                      CadenceState& cadence) {
  for (;;) {
    // Two ways to notice a loss: the stream ends, or a probe finds the link down. The probe covers
    // a connection that dies silently while its stream stays open.
    auto input = co_await async::select(notifications, probe);
    if (input.index() == 0) {
      auto& notification = std::get<0>(input);
      if (!notification) co_return;  // the stream ended
      handle_trainer_notification(std::move(*notification), cadence, t.readings, t.control, t.clock.now());
    } else {
      const bool connected = co_await link->is_connected();
      if (!connected) co_return;
    }
  }
}

// Reads one connection until it is lost.
asio::awaitable<void> ride_connection(ConnectionTask& t, const std::shared_ptr<TrainerLink>& link) {
  auto stream = co_await link->notifications();
  // Returning here counts as a lost connection: the caller clears the link, reports it down and
  // connects again.
  if (!stream) {
    logger(LogTarget::FtmsTrainer).warn("could not read the trainer's notifications", {{"error", stream.error().message()}});
    co_return;
  }
  // The stream is already open at this point, so the answer to a control write has a way back.
  // Without a control point no link_up is sent, and the control task gets no link to write to.
  // Send results are ignored because readings must go on even if the control task has ended.
  if (link->has_control_point()) (void)t.control.send(TrainerControlEvent::link_up(link));
  const PowerCapabilities caps = co_await read_power_capabilities(*link);
  (void)t.control.send(TrainerControlEvent::capabilities(caps.power_target_supported, caps.power_range));

  // New for each connection, so that nothing measured before a loss enters the cadence calculated
  // after it.
  CadenceState cadence;
  async::Interval probe(t.clock, probe_period);
  (void)co_await probe.tick();  // the first tick is due at once

  auto [relay_tx, relay_rx] = async::unbounded_queue<ble::Notification>();
  // The relay of this connection ends before this call returns, so it is gone
  // before any reconnection starts a new one and no notification is ever read
  // (and published) twice.
  const auto executor = co_await asio::this_coro::executor;
  auto relay = async::spawn(executor, relay_notifications(std::move(*stream), std::move(relay_tx)));
  co_await read_until_lost(t, link, relay_rx, probe, cadence);
  // When a probe found the loss, the relay may still be waiting on an open stream and would not
  // end by itself. The join then waits until it is really gone.
  relay.abort();
  (void)co_await relay.join();
}

// The loop has no exit of its own; it alternates between riding a connection and making the next
// one. The first pass uses the link from pairing, whose facts are already stored.
asio::awaitable<void> run_trainer_connection(ConnectionTask t, std::shared_ptr<TrainerLink> link) {
  for (;;) {
    co_await ride_connection(t, link);

    // The connection is lost.
    link.reset();
    // The slot is emptied before the status changes, so whoever sees not_connected no longer finds
    // the dead link there.
    t.link_slot->set(nullptr);
    (void)t.control.send(TrainerControlEvent::link_down());
    t.status->set(LinkStatus::not_connected);

    // The result is used without a check, so this call must return only with a working link. It is
    // given the status because this function itself only ever sets not_connected. The second
    // callback publishes a zero reading, so that subscribers are not left with the last power from
    // before the loss.
    link = co_await connect_with_retries<std::shared_ptr<TrainerLink>>(
        t.clock, *t.status, t.backoff,
        [&t]() { return record_connected_trainer(t.clock, t.adapter, t.id, t.recorder); },
        [&t]() { (void)t.readings.send(zero_reading()); });
    ConnectionFacts facts = co_await gather_connection_facts(*link);
    logger(LogTarget::FtmsTrainer).info("trainer connected", {{"facts", facts_text(facts)}});
    // Facts go in before the link, so whoever finds the new link in the slot also finds the facts
    // that belong to it.
    t.facts->set(std::move(facts));
    t.link_slot->set(link);
  }
}

}  // namespace

// Sorts by characteristic: control point and status go to the control task as raw bytes, the two
// measurements are decoded into readings, and other characteristics are ignored.
void handle_trainer_notification(ble::Notification notification, CadenceState& cadence, ReadingsSender& readings,
                                 ControlSender& control, async::Instant now) {
  // A reference into the notification. It stays valid below because only the value is moved out.
  const Uuid& uuid = notification.uuid;
  if (uuid == uuids::fitness_machine_control_point) {
    (void)control.send(TrainerControlEvent::indication(std::move(notification.value)));
  } else if (uuid == uuids::fitness_machine_status) {
    (void)control.send(TrainerControlEvent::machine_status(std::move(notification.value)));
  } else if (uuid == uuids::cycling_power_measurement) {
    // A payload that cannot be decoded is dropped without a reading, and the cadence state stays
    // as it was.
    if (auto m = decode_cycling_power(notification.value)) {
      (void)readings.send(apply_cycling_power(cadence, *m, now));
    }
  } else if (uuid == uuids::indoor_bike_data) {
    if (auto d = decode_indoor_bike_data(notification.value)) {
      (void)readings.send(apply_indoor_bike_data(cadence, *d));
    }
  }
}

std::shared_ptr<HeldTrainer> start_trainer_tasks(async::Clock& clock, const async::Executor& executor,
                                                 std::shared_ptr<ble::Adapter> adapter, std::string id,
                                                 std::shared_ptr<TrainerLink> link, ConnectionFacts facts,
                                                 TrainerParts parts, Backoff backoff) {
  auto facts_cell = std::make_shared<Guarded<ConnectionFacts>>(std::move(facts));
  // Takes a copy of the pointer, because the link itself is moved into the connection task further
  // down.
  auto link_slot = std::make_shared<LinkSlot>(link);
  // Starts with no demand, so the control task has nothing to apply until one is set.
  auto [demand_tx, demand_rx] = async::watch<std::optional<TrainerDemand>>(std::nullopt);
  auto [control_tx, control_rx] = async::unbounded_queue<TrainerControlEvent>();
  auto control_status = std::make_shared<Guarded<ControlStatus>>(ControlStatus{});

  auto control_task = async::spawn(
      executor, run_trainer_control(clock, ControlSession{}, std::move(demand_rx), std::move(control_rx), control_status));
  // Copies the shared pointers and senders. This has to come before parts and control_tx are moved
  // into the HeldTrainer, so that both sides work on the same objects.
  ConnectionTask task{clock,      std::move(adapter), std::move(id), parts.status, parts.readings,
                      parts.recorder, facts_cell,     link_slot,     control_tx,   backoff};
  auto connection_task = async::spawn(executor, run_trainer_connection(std::move(task), std::move(link)));

  auto held = std::make_shared<HeldTrainer>(std::move(parts), std::move(demand_tx), std::move(control_tx),
                                            std::move(facts_cell), std::move(control_status), std::move(link_slot));
  // The tasks share the state but hold no pointer to the HeldTrainer, so they do not keep it
  // alive.
  held->set_tasks(std::move(connection_task), std::move(control_task));
  return held;
}

asio::awaitable<std::expected<std::shared_ptr<HeldTrainer>, DeviceError>> pair_trainer(ble::Central& central,
                                                                                      async::Clock& clock,
                                                                                      std::string id) {
  // Captures id by reference, so it may only be called before id is moved at the end.
  auto fail = [&id](const std::string& facility_text) {
    return std::unexpected(fmt::format("trainer \"{}\" could not be connected: {}", id,
                                       TrainerError::bluetooth(facility_text).message()));
  };
  auto adapter = co_await first_adapter(central);
  if (!adapter) co_return fail(adapter.error().text());

  TrainerParts parts{std::make_shared<LinkStatus>(LinkStatus::connecting),
                     async::broadcast<TrainerReading>(readings_capacity), new_report_recorder()};
  // A single call without the retry loop: the first failure goes straight back to the caller. The
  // same recorder is used again for later reconnections.
  auto link = co_await record_connected_trainer(clock, *adapter, id, parts.recorder);
  if (!link) {
    parts.status->set(LinkStatus::not_connected);
    co_return fail(link.error().message());
  }
  parts.status->set(LinkStatus::connected);
  ConnectionFacts facts = co_await gather_connection_facts(**link);
  logger(LogTarget::FtmsTrainer).info("trainer connected", {{"facts", facts_text(facts)}});

  const auto executor = co_await asio::this_coro::executor;
  co_return start_trainer_tasks(clock, executor, std::move(*adapter), std::move(id), std::move(*link), std::move(facts),
                                std::move(parts), device_backoff());
}

asio::awaitable<std::expected<std::vector<FoundTrainer>, DeviceError>> scan_trainers(ble::Central& central,
                                                                                     async::Clock& clock) {
  auto adapter = co_await first_adapter(central);
  if (!adapter) co_return std::unexpected(adapter.error().text());
  auto& a = **adapter;
  ble::ScanFilter filter{{uuids::fitness_machine_service, uuids::cycling_power_service}};
  if (auto started = co_await a.start_scan(filter); !started) co_return std::unexpected(started.error().text());
  // Always waits the full time and reads the list once afterwards, even if a trainer shows up at
  // once.
  co_await clock.sleep_for(scan_time);
  auto listed = co_await a.peripherals();
  // From here on the scan is running and has to be stopped on both paths. The result of stopping
  // is ignored, so a failure there does not cost the caller the list.
  if (!listed) {
    (void)co_await a.stop_scan();
    co_return std::unexpected(listed.error().text());
  }
  (void)co_await a.stop_scan();
  std::vector<FoundTrainer> found;
  for (auto& peripheral : *listed) {
    const std::string id = peripheral->id().to_string();
    auto properties = co_await peripheral->properties();
    // A device whose properties cannot be read, or that has none, is left out; it does not fail
    // the whole scan.
    if (!properties || !*properties) continue;
    auto entry = describe_found_trainer(id, **properties);
    if (!entry) continue;
    // The first entry for an id wins: A, B, A gives A, B.
    const bool seen = std::any_of(found.begin(), found.end(), [&](const FoundTrainer& f) { return f.id == id; });
    if (!seen) found.push_back(std::move(*entry));
  }
  // Finding nothing is a success with an empty list, not an error.
  co_return found;
}

}  // namespace quillmost::hardware
