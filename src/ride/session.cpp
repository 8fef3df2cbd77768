/*
 * Wires up a ride before its loop runs. Trainer readings flow from the real trainer through a
 * relay coroutine into the hub, and the session listens to the hub alone. gather_session makes the
 * control queue and placeholder signals, build_session adds both halves of the connection, and the
 * attach functions swap in live signals while the caller still owns the session. Shifter presses
 * enter through a control sender like other commands.
 */
#include "ride/session.hpp"

namespace quillmost::ride {

std::shared_ptr<TrainerHub> new_trainer_hub() { return std::make_shared<TrainerHub>(); }

asio::awaitable<void> relay_trainer_readings(hardware::ReadingsReceiver real, std::shared_ptr<TrainerHub> hub) {
  for (;;) {
    auto got = co_await real.recv();
    if (!got) {
      if (got.error().closed) co_return;
      continue;  // lagged: go on with the newest readings
    }
    {
      std::lock_guard lock(hub->mutex);
      hub->latest = *got;
    }
    // Muting holds back only the broadcast; latest has already taken the reading.
    if (!hub->muted.load()) hub->readings.send(*got);
  }
}

// Subscribes before the relay is spawned, so the ride's receiver misses none of the relay's first
// readings. Each call adds another relay into the same hub, so a second call would make readings
// arrive twice.
hardware::ReadingsReceiver RelayTrainer::subscribe() {
  auto receiver = hub_->readings.subscribe();
  relays_.spawn(executor_, relay_trainer_readings(trainer_->subscribe_trainer_readings(), hub_));
  return receiver;
}

HeartRateFeed subscribe_heart_rate(const HeartRateHub& hub) {
  return HeartRateFeed{hub.readings.subscribe(), hub.paired.subscribe()};
}

namespace {
// A watched flag whose sender is already gone, holding `value`.
async::WatchReceiver<bool> closed_flag(bool value) {
  auto [sender, receiver] = async::watch<bool>(value);
  (void)sender;
  return receiver;
}
}  // namespace

BuiltSession gather_session(async::Clock& clock, SessionParams params, std::shared_ptr<RelayTrainer> trainer,
                            protocol::ServerMessage::Joined joined, HeartRateFeed heart_rate,
                            SnapshotPublisher publish) {
  auto [control_sender, control_receiver] = async::unbounded_queue<RideControl>();
  auto [reconnecting, first_receiver] = async::watch<bool>(false);
  (void)first_receiver;
  auto readings = trainer->subscribe();
  // Copied here because joined.route is moved into the session below.
  params.route_name = joined.route.name;
  std::optional<workout::WorkoutPlayer> player;
  if (params.workout) {
    // Only a definite NotControllable counts as no; with any other state the player is told it can
    // control the trainer.
    const bool controllable =
        trainer->status().controllability.state != hardware::Controllability::State::NotControllable;
    player = workout::start_workout_player(*params.workout, params.ftp_w, controllable, params.ramp_test);
  }
  auto session = std::unique_ptr<Session>(new Session{
      .clock = &clock,
      .params = std::move(params),
      .route = std::move(joined.route),
      .own_rider_id = joined.rider_id,
      .session_token = std::move(joined.session_token),
      .admin = joined.admin,
      .reader = std::nullopt,
      .writer = std::nullopt,
      .trainer = std::move(trainer),
      .readings = std::move(readings),
      .heart_rate = std::move(heart_rate),
      .player = std::move(player),
      .control = std::move(control_receiver),
      .stop = closed_flag(true),
      .go = closed_flag(false),
      .reconnecting = std::move(reconnecting),
      .publish = std::move(publish),
  });
  return BuiltSession{std::move(session), std::move(control_sender)};
}

BuiltSession build_session(async::Clock& clock, SessionParams params, std::shared_ptr<RelayTrainer> trainer,
                           JoinedSession joined, HeartRateFeed heart_rate, SnapshotPublisher publish) {
  BuiltSession built = gather_session(clock, std::move(params), std::move(trainer), std::move(joined.joined),
                                      std::move(heart_rate), std::move(publish));
  auto [reader, writer] = transport::split_session_stream(std::move(joined.connection));
  built.session->reader = std::move(reader);
  built.session->writer = std::move(writer);
  return built;
}

// Until this runs, the session's stop flag reads true, as if the rider had already stopped. The
// new flag starts false and follows the returned sender; a second call would cut the first sender
// off from the session.
async::WatchSender<bool> attach_stop_signal(Session& session) {
  auto [sender, receiver] = async::watch<bool>(false);
  session.stop = std::move(receiver);
  return std::move(sender);
}

async::WatchSender<bool> attach_go_signal(Session& session) {
  auto [sender, receiver] = async::watch<bool>(false);
  session.go = std::move(receiver);
  return std::move(sender);
}

asio::awaitable<void> relay_shifter_presses(async::BroadcastReceiver<hardware::ShifterEvent> presses,
                                            ControlSender control) {
  for (;;) {
    auto got = co_await presses.recv();
    if (!got) {
      if (got.error().closed) co_return;
      // Lagged: the missed presses are dropped and relaying goes on.
      continue;
    }
    if (got->kind != hardware::ShifterEventKind::Press) continue;
    // Only these two values pass, so a press that is not harder can be sent below as easier.
    if (got->value != hardware::click_press_harder && got->value != hardware::click_press_easier) continue;
    if (!control.send(RideControl{RideControl::Shift{got->value == hardware::click_press_harder}})) co_return;
  }
}

}  // namespace quillmost::ride
