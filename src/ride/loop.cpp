// The session loop: the biased wait, the watchdog and reclaim, and the
// writes of each ride step.

#include "common/async/select.hpp"
#include "protocol/frame.hpp"
#include "ride/logging.hpp"
#include "ride/session.hpp"
#include "ride/step.hpp"

namespace quillmost::ride {
namespace {

using async::Instant;
using hardware::TrainerReading;

// The coroutine holds its own share of the reader, so a read whose abort lands late still has a
// live one after a reclaim has replaced reader_.
asio::awaitable<transport::Received> read_next(std::shared_ptr<transport::SessionReader> reader) {
  co_return co_await transport::recv_frame(*reader);
}

// Copies the trainer's readings into the loop's latest reading and, with
// virtual gears, into the gear detector's queue.
asio::awaitable<void> forward_trainer_readings(hardware::ReadingsReceiver readings,
                                               async::WatchSender<std::optional<TrainerReading>> latest,
                                               std::optional<async::QueueSender<TrainerReading>> gear_queue) {
  for (;;) {
    auto got = co_await readings.recv();
    if (!got) {
      // Only a closed channel ends the forwarder; after another receive error it waits for the
      // next reading.
      if (got.error().closed) co_return;
      continue;
    }
    if (gear_queue && !gear_queue->is_closed()) (void)gear_queue->send(*got);
    // Checked once per reading, so after the step's feed is dropped the forwarder ends at the next
    // reading, not at the drop itself.
    if (latest.receiver_count() == 0) co_return;
    latest.send(*got);
  }
}

// Raises the reconnecting flag once the silence passes 5 seconds.
asio::awaitable<void> reconnecting_notice(async::Clock& clock, Instant last_snapshot,
                                          async::WatchSender<bool> reconnecting) {
  co_await clock.sleep_until(last_snapshot + reconnecting_after);
  // The comparison is strict: a silence of exactly 5 s raises nothing. There is one check and no
  // retry, so the sleep has to end past that mark.
  if (clock.now() - last_snapshot > std::chrono::seconds(5)) reconnecting.send(true);
}

class Loop {
 public:
  explicit Loop(std::unique_ptr<Session> session) : s_(std::move(session)), clock_(*s_->clock) {}

  asio::awaitable<LoopEnd> run();

 private:
  // What a wake-up decided when nothing failed. A failure travels as the unexpected side instead
  // and ends up beside the outcome in LoopEnd.
  enum class Turn { Continue, EndNormally };
  asio::awaitable<std::expected<Turn, RideClientError>> handle_frame(transport::Received received);
  asio::awaitable<std::expected<Turn, RideClientError>> connection_failed(std::optional<protocol::ReadError> error);
  asio::awaitable<bool> write(StepWrites writes);
  asio::awaitable<bool> send(const protocol::ClientMessage& message);
  SessionOutcome outcome();
  void start_reading();

  // Must stay declared before clock_: members are initialised in declaration order, and clock_ is
  // bound through this pointer.
  std::unique_ptr<Session> s_;
  async::Clock& clock_;
  async::Executor executor_;
  std::shared_ptr<transport::SessionReader> reader_;
  async::Task<transport::Received> read_;
  // Once false, the stop signal is left out of the wait: a closed signal would complete it at
  // once, again and again.
  bool stop_open_ = true;
  // False once a reclaim gave up: no connection is left to say goodbye on.
  bool connected_ = true;
  // Moves only at the start and on a snapshot, while watchdog_base_ also restarts after a reclaim.
  // The notice therefore counts the whole silence, and the watchdog only that of the current
  // connection.
  Instant last_snapshot_{};
  Instant watchdog_base_{};
  std::optional<RideStep> step_;
  async::Task<void> forwarder_;
  std::vector<protocol::ServerMessage::SegmentTimed> segments_;
};


// Call only when the previous read has completed or been aborted, so that a single read is pending
// on the connection.
void Loop::start_reading() { read_ = async::spawn(executor_, read_next(reader_)); }

asio::awaitable<bool> Loop::send(const protocol::ClientMessage& message) {
  const auto bytes = protocol::encode_client_message(message);
  auto sent = co_await transport::send_frame(*s_->writer, bytes);
  co_return sent.has_value();
}

// Go, the trainer demand, the ride-ons, then the Input frame; false when the
// Input frame could not be written.
asio::awaitable<bool> Loop::write(StepWrites writes) {
  // The step hears of its Go only after a successful write. Failed ride-ons and trainer demands
  // are dropped; the Input frame's result alone decides whether the connection counts as lost.
  if (writes.go && co_await send(protocol::ClientMessage::Go{})) step_->go_written();
  if (writes.trainer_demand) (void)co_await s_->trainer->send(*writes.trainer_demand);
  for (const std::uint64_t target : writes.ride_ons) (void)co_await send(protocol::ClientMessage::RideOn{target});
  co_return co_await send(writes.input);
}

asio::awaitable<LoopEnd> Loop::run() {
  executor_ = co_await asio::this_coro::executor;
  {
    auto [senders, feed] = reading_feed(s_->params.gears.on);
    forwarder_ = async::spawn(executor_, forward_trainer_readings(std::move(s_->readings), std::move(senders.latest),
                                                                  std::move(senders.gear_queue)));
    step_.emplace(*s_, std::move(feed));
  }
  // Both start now, before any snapshot, so a server that joins the rider and then stays silent
  // trips the watchdog too.
  last_snapshot_ = watchdog_base_ = clock_.now();
  reader_ = std::make_shared<transport::SessionReader>(std::move(*s_->reader));
  s_->reader.reset();
  start_reading();
  stop_open_ = !s_->stop.is_closed();

  std::optional<RideClientError> failure;
  for (;;) {
    const bool watchdog = s_->params.time_limit.has_value();
    // The order matters when several are ready: a stop wins over a frame, and a frame already read
    // wins over the deadline, so a snapshot that just made it is not answered with a reclaim.
    // Without a time limit there is no deadline to wait for.
    auto which = co_await async::select_biased(async::enabled_if(stop_open_, s_->stop), read_,
                                               async::enabled_if(watchdog, async::deadline(clock_, watchdog_base_ + watchdog_span)));
    std::expected<Turn, RideClientError> turn = Turn::Continue;
    if (which.index() == 0) {
      if (!std::get<0>(which)) {
        stop_open_ = false;  // the sender is gone: that is no stop, and no reason to wake again
      } else if (s_->stop.get()) {
        turn = Turn::EndNormally;
      }
    } else if (which.index() == 1) {
      auto result = std::move(std::get<1>(which));
      // This is the read task itself failing, not the connection, whose errors arrive inside the
      // result. It ends the ride without trying a reclaim.
      if (!result) {
        turn = std::unexpected(RideClientError::transport(protocol::ReadError::io(
            std::make_error_code(std::errc::operation_canceled), result.error().message())));
      } else {
        turn = co_await handle_frame(std::move(*result));
      }
    } else {
      const auto silence = clock_.now() - watchdog_base_;
      // The silence is measured again, so a wake before the full span only leads to another round
      // of waiting.
      if (silence >= watchdog_span) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(silence).count();
        logger(LogTarget::Engine).warn("no snapshot for the watchdog's span: the connection has stalled, reclaiming",
                          {{"silence_ms", ms}});
        turn = co_await connection_failed(protocol::ReadError::io(std::make_error_code(std::errc::timed_out),
                                                                  "no snapshot for the watchdog's span"));
      }
    }
    // An error leaves the loop without a Leave, but what was ridden is still returned with it.
    if (!turn) {
      failure = turn.error();
      break;
    }
    if (*turn == Turn::EndNormally) {
      // The rider ends the ride, or the road ended it: the server is told,
      // so it drops the rider now instead of keeping it for its linger
      // window, where the next ride on that road would meet it as a rider
      // still on the road. A write that fails changes nothing.
      if (connected_) (void)co_await send(protocol::ClientMessage::Leave{});
      break;
    }
  }
  read_.abort();
  forwarder_.abort();
  // Has to come before the reset below, because the outcome is taken from step_.
  SessionOutcome ridden = outcome();
  step_.reset();  // drops the reading feed, so the forwarder ends however late its abort lands
  co_return LoopEnd{std::move(ridden), std::move(failure)};
}

asio::awaitable<std::expected<Loop::Turn, RideClientError>> Loop::handle_frame(transport::Received received) {
  if (!received) co_return co_await connection_failed(received.error());
  // No error but no frame either: the server closed the connection, which is passed on as an empty
  // error.
  if (!*received) co_return co_await connection_failed(std::nullopt);
  auto message = protocol::decode_frame((*received)->bytes());
  if (!message) co_return std::unexpected(RideClientError::protocol_error(message.error()));
  // The next read starts before this message is handled, so frames keep coming in while the writes
  // below are awaited. A frame that could not be decoded never gets here: it ends the ride, even
  // with a time limit.
  start_reading();
  if (auto* snapshot = std::get_if<protocol::ServerMessage::Snapshot>(&message->value)) {
    last_snapshot_ = watchdog_base_ = clock_.now();
    // Sent only when the flag is up, so watchers are not woken by each snapshot. A successful
    // reclaim alone does not lower it; the first snapshot afterwards does.
    if (s_->reconnecting.get()) s_->reconnecting.send(false);
    auto writes = step_->step(*snapshot, clock_.now());
    if (writes && !co_await write(std::move(*writes))) {
      co_return co_await connection_failed(protocol::ReadError::io(std::make_error_code(std::errc::broken_pipe),
                                                                   "the Input frame could not be written"));
    }
  } else if (const auto* finished = message->as<protocol::ServerMessage::Finished>()) {
    // Another rider's finish is ignored and the ride goes on.
    if (finished->rider_id == s_->own_rider_id) co_return Turn::EndNormally;
  } else if (const auto* ride_on = message->as<protocol::ServerMessage::RideOnReceived>()) {
    step_->ride_on_received(ride_on->from);
  } else if (const auto* level = message->as<protocol::ServerMessage::RiderLevelReached>()) {
    step_->level_reached(level->level);
  } else if (auto* segment = std::get_if<protocol::ServerMessage::SegmentTimed>(&message->value)) {
    segments_.push_back(std::move(*segment));
  } else if (const auto* error = message->as<protocol::ServerMessage::Error>()) {
    logger(LogTarget::Engine).warn("server reported an error", {{"message", error->message}});
  }
  co_return Turn::Continue;
}

asio::awaitable<std::expected<Loop::Turn, RideClientError>> Loop::connection_failed(
    std::optional<protocol::ReadError> error) {
  // Without a time limit there is no reclaim: the first lost connection ends the ride with an
  // error.
  if (!s_->params.time_limit) {
    if (!error) co_return std::unexpected(RideClientError::server_closed());
    co_return std::unexpected(RideClientError::transport(std::move(*error)));
  }
  // After a stall or a failed write, a read is still pending on the old connection; it must be
  // gone before start_reading puts a new one in its place.
  read_.abort();
  // Runs beside the reclaim, since this coroutine is suspended until that answers. For a stall
  // caught at 2 s, an answer 2.9 s later comes at 4.9 s and the notice never rises; one 4 s later
  // comes at 6 s, after it has risen.
  auto notice = async::spawn(executor_, reconnecting_notice(clock_, last_snapshot_, s_->reconnecting));
  auto reclaimed = co_await reclaim_rider(clock_, *s_->params.time_limit, s_->params, s_->session_token, s_->stop);
  notice.abort();
  // Giving up is a normal end, so LoopEnd carries the recorded ride and no error.
  if (!reclaimed) {
    connected_ = false;
    co_return Turn::EndNormally;
  }
  if (reclaimed->joined.rider_id != s_->own_rider_id) {
    // That connection carries another rider, not this ride's: the ride ends
    // here with what it has recorded.
    logger(LogTarget::Engine).warn("the reclaim answered with another rider: ending the ride",
                      {{"message", fmt::format("{} instead of {}", reclaimed->joined.rider_id, s_->own_rider_id)}});
    connected_ = false;
    co_return Turn::EndNormally;
  }
  auto [reader, writer] = transport::split_session_stream(std::move(reclaimed->connection));
  reader_ = std::make_shared<transport::SessionReader>(std::move(reader));
  s_->writer.emplace(std::move(writer));
  // A later stall has to reclaim with the token of this newest Joined.
  s_->session_token = std::move(reclaimed->joined.session_token);
  // last_snapshot_ stays as it is: no snapshot has come yet, and if this connection fails too, the
  // notice still counts from the last one seen.
  watchdog_base_ = clock_.now();
  start_reading();
  co_return Turn::Continue;
}

SessionOutcome Loop::outcome() {
  SessionOutcome out = step_->outcome();
  // Moves the segment times out, so this is good for one call, at the end of run.
  out.segment_times = std::move(segments_);
  return out;
}

}  // namespace

asio::awaitable<LoopEnd> run_session_loop(std::unique_ptr<Session> session) {
  // The loop lives in this coroutine's frame, which outlasts the awaited run and the members it
  // uses.
  Loop loop(std::move(session));
  co_return co_await loop.run();
}

}  // namespace quillmost::ride
