/*
 * Simulates riders and pacers on one road and streams the result to clients over framed
 * connections. Two kinds of coroutine drive it: one tick loop moves everybody and then queues a
 * snapshot for each joined connection, while every connection has a read loop that turns frames
 * into changes to riders_ and a write loop that drains its outbox. They meet in riders_ and in the
 * Connection objects, with no locks, so code between two co_awaits runs undisturbed. A Join ties a
 * connection to a rider; losing the connection only starts the rider's linger window, during which
 * its token can reclaim it. Configured faults act either on the Join or, after a number of
 * snapshots, on the outgoing stream.
 */
#include "tools/session-server/session.hpp"

#include <openssl/rand.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/bytes.hpp"
#include "protocol/frame.hpp"

namespace quillmost::session_server {

namespace {

// Timer waits return their error as a value instead of throwing. Cancelling the wake timer is the
// normal way to rouse a write loop, so an aborted wait must not end the coroutine with an
// exception.
constexpr auto as_tuple_awaitable = asio::experimental::as_tuple(asio::use_awaitable);
// This step stays fixed whatever time_scale is; scaling only changes how much wall time passes
// between ticks.
constexpr double tick_seconds = 0.05;  // 20 ticks a second of session time
constexpr double pacer_mass_kg = 75.0;

// The token is the only thing that lets a client reclaim its rider, so a failing random source
// ends the process rather than hand out a predictable one.
std::string new_token() {
  std::uint8_t random[16];
  if (RAND_bytes(random, sizeof random) != 1) std::abort();
  return bytes::to_hex(random);
}

// At most 32 bytes, never cutting a UTF-8 sequence in two.
std::string short_name(const std::string& name) {
  if (name.size() <= 32) return name;
  // Index 32 is valid here because the name is longer than 32 bytes. Stepping back while the byte
  // there is a continuation byte drops the whole split character: a three-byte character at 31 to
  // 33 moves the end to 31.
  std::size_t end = 32;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
  return name.substr(0, end);
}

// The isfinite tests turn away NaN and infinities before they can spread through the speed
// calculation. Masses must be above zero, the coefficients may be zero, and an FTP is optional but
// must lie from 50 to 1000 inclusive when given.
bool valid_rider(const protocol::RiderWire& rider) {
  const auto positive = [](double v) { return std::isfinite(v) && v > 0.0; };
  const auto non_negative = [](double v) { return std::isfinite(v) && v >= 0.0; };
  if (!positive(rider.rider_kg) || !positive(rider.bike_kg)) return false;
  if (!non_negative(rider.cda) || !non_negative(rider.crr) || !non_negative(rider.drivetrain_eff)) return false;
  if (rider.ftp_w && (*rider.ftp_w < 50 || *rider.ftp_w > 1000)) return false;
  return true;
}

// The steady speed of a pacer on the flat, for its lap time.
double steady_speed(const Body& body, double power_w) {
  // Bisection works because the power needed rises with speed. Sixty halvings shrink the 30 m/s
  // interval to the limit of a double. The answer cannot exceed 30 m/s, and with zero power low
  // never moves, so the result is 0.
  double low = 0.0;
  double high = 30.0;
  for (int i = 0; i < 60; ++i) {
    const double v = (low + high) / 2;
    // Air drag plus rolling resistance, in newtons, times speed gives watts; there is no slope
    // term. With cda 0.3, crr 0.004 and 75 kg, 10 m/s needs (18.375 + 2.943) * 10, about 213 W.
    const double need = (0.5 * 1.225 * body.cda * v * v + body.crr * body.mass_kg * 9.81) * v;
    (need < power_w * body.drivetrain_eff ? low : high) = v;
  }
  return low;
}

// The text is passed as an argument and not as the format, so a percent sign in it is printed as
// it stands.
void note(const std::string& text) {
  std::fprintf(stderr, "session-server: %s\n", text.c_str());
}

}  // namespace

// Seats the pacers before any tick runs. The body reads options_ and not options, which has been
// moved from by then. Pacers share riders_ with real riders, whose ids count up from 1, while
// theirs count up from 1000.
Session::Session(asio::io_context& io, Options options, Road road)
    : io_(io), options_(std::move(options)), road_(std::move(road)) {
  std::uint64_t pacer_id = 1000;
  double w_per_kg = 2.0;
  for (const auto& catalogue_id : options_.pacers) {
    Rider pacer;
    pacer.id = pacer_id++;
    pacer.pacer = true;
    pacer.catalogue_id = catalogue_id;
    pacer.name = "Pacer " + catalogue_id;
    pacer.body.mass_kg = pacer_mass_kg;
    // Each pacer rides 0.5 W/kg harder than the one before: 150 W, then 187.5 W, then 225 W.
    pacer.power_w = w_per_kg * pacer_mass_kg;
    pacer.cadence_rpm = 88;
    // A pacer has no client to send Go, so it must start out started or step() would never move
    // it.
    pacer.started = true;
    pacer.distance_m = road_.place(options_.start_distance_m.value_or(0.0));
    // Reading the key from the object being moved is fine: moving a Rider leaves its integer id
    // unchanged.
    riders_.emplace(pacer.id, std::move(pacer));
    w_per_kg += 0.5;
  }
}

// The detached loop keeps using this session until io_ stops, so the session must outlive the
// running of io_. A second call would add a second loop and double the pace.
void Session::start() { asio::co_spawn(io_, tick_loop(), asio::detached); }

std::vector<protocol::PacerRosterEntryWire> Session::roster() const {
  std::vector<protocol::PacerRosterEntryWire> entries;
  for (const auto& [id, rider] : riders_) {
    if (!rider.pacer) continue;
    // The lap time is an estimate on flat ground, not taken from the road's gradients; a speed of
    // 0 gives a lap time of 0 instead of a division by zero.
    const double speed = steady_speed(rider.body, rider.power_w);
    entries.push_back(protocol::PacerRosterEntryWire{
        .id = id,
        .catalogue_id = rider.catalogue_id,
        .name = rider.name,
        .w_per_kg = rider.power_w / rider.body.mass_kg,
        .lap_duration_s = speed > 0 ? road_.length_m() / speed : 0.0,
    });
  }
  return entries;
}

// Lingering riders still count, so the server does not end while a dropped client may yet come
// back.
std::size_t Session::rider_count() const {
  return static_cast<std::size_t>(std::count_if(riders_.begin(), riders_.end(), [](const auto& entry) {
    return !entry.second.pacer;
  }));
}

asio::awaitable<void> Session::tick_loop() {
  asio::steady_timer timer(io_);
  // Only the wall-clock period is scaled: at time_scale 2 a tick comes every 25 ms and still moves
  // the session by 0.05 s. The scale must be above zero.
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(tick_seconds / options_.time_scale));
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // Each deadline follows from the previous deadline, not from the current time, so a late tick
    // is caught up by shorter waits and the session does not drift.
    next += period;
    timer.expires_at(next);
    co_await timer.async_wait(as_tuple_awaitable);
    ++tick_;
    // Step comes before sending because the snapshots are built from the list step() leaves in
    // tick_riders_.
    step(tick_seconds);
    send_snapshots();
  }
}

// Drops riders whose linger window has closed, moves the others by dt_s, then rebuilds
// tick_riders_. A dt_s of 0 moves nobody but still refreshes that list, which join_now() relies
// on.
void Session::step(double dt_s) {
  // The linger window is measured in real time, so a higher time_scale does not shorten it.
  const auto now = std::chrono::steady_clock::now();
  const auto linger = std::chrono::duration<double>(options_.linger_s);
  for (auto it = riders_.begin(); it != riders_.end();) {
    Rider& rider = it->second;
    if (rider.lingering_since && now - *rider.lingering_since > linger) {
      note(fmt::format("rider {} left: its linger window closed", rider.id));
      // erase() hands back the next entry, hence the continue below that skips the increment at
      // the end of the loop.
      it = riders_.erase(it);
      // A rider gone for good without leaving means its client died: a
      // server nobody rides on any more ends instead of listening for ever.
      if (rider_count() == 0 && !options_.keep_serving) {
        note("no rider is left: the server ends");
        io_.stop();
        // stop() does not interrupt the running handler, so the return is needed to leave the loop
        // here. Only pacers remain, and they have no connection to send to.
        return;
      }
      continue;
    }
    if (rider.started && !rider.finished) {
      // A lingering rider coasts without power. Its power_w is left alone, so after a reclaim the
      // last reported power counts again until a new Input arrives.
      const double power = rider.lingering_since ? 0.0 : rider.power_w;
      const double gradient = road_.gradient_at(rider.distance_m);
      rider.speed_ms = next_speed(rider.body, rider.speed_ms, power, gradient, dt_s);
      const double moved = rider.speed_ms * dt_s;
      // ridden_m is the total covered and keeps growing from lap to lap, while distance_m is the
      // place on the road. Progress is worked out from the total.
      rider.ridden_m += moved;
      const double ahead = rider.distance_m + moved;
      // On a road that does not loop, the rider is pinned to the end. Setting finished keeps later
      // ticks from moving it or announcing it again, yet it stays in riders_ and so in the
      // snapshots. Everyone with an open connection is told, and pacers finish the same way.
      if (!road_.loops() && ahead >= road_.length_m()) {
        rider.distance_m = road_.length_m();
        rider.speed_ms = 0.0;
        rider.finished = true;
        for (auto& [id, other] : riders_) {
          if (other.connection && !other.connection->closed)
            queue_message(other.connection, protocol::ServerMessage::Finished{.rider_id = rider.id});
        }
      } else {
        rider.distance_m = road_.place(ahead);
      }
    }
    ++it;
  }

  // Built only after all riders have moved, so every snapshot of a tick shows the same moment. The
  // map's order makes the list ascend by id.
  tick_riders_.clear();
  for (const auto& [id, rider] : riders_) {
    protocol::RiderStateWire wire;
    wire.id = id;
    wire.distance_m = rider.distance_m;
    // The trip through float leaves a value that single precision holds exactly; distance_m above
    // keeps its full double.
    wire.speed_ms = static_cast<double>(static_cast<float>(rider.speed_ms));
    wire.elevation_m = static_cast<double>(static_cast<float>(road_.elevation_at(rider.distance_m)));
    wire.gradient = static_cast<float>(road_.gradient_at(rider.distance_m));
    // Clamped before the cast, since converting a double outside the target's range is undefined.
    // The cast drops the fraction, so a pacer's 187.5 W goes out as 187.
    wire.power_w = static_cast<std::uint16_t>(std::clamp(rider.lingering_since ? 0.0 : rider.power_w, 0.0, 65535.0));
    wire.cadence_rpm = rider.lingering_since ? 0 : rider.cadence_rpm;
    wire.name = short_name(rider.name);
    wire.ftp_w = rider.ftp_w;
    if (!rider.pacer) wire.kit = rider.kit;
    tick_riders_.push_back(std::move(wire));
  }
}

// The rider list is the same for all connections; only progress differs. A connection without a
// rider keeps the default progress.
protocol::ServerMessage::Snapshot Session::snapshot_for(const Connection& connection) const {
  protocol::ServerMessage::Snapshot snapshot;
  snapshot.tick = tick_;
  snapshot.riders = tick_riders_;
  if (connection.rider_id) {
    const auto found = riders_.find(*connection.rider_id);
    if (found != riders_.end()) {
      const double ridden = found->second.ridden_m;
      // Whole steps only: 1234 m ridden gives a ride_xp of 12 and a ride_cols of 2.
      snapshot.progress.ride_xp = static_cast<std::uint32_t>(ridden / 100.0);
      snapshot.progress.ride_cols = static_cast<std::uint32_t>(ridden / 500.0);
    }
  }
  return snapshot;
}

std::vector<std::uint8_t> Session::snapshot_frame(const Connection& connection) const {
  const auto snapshot = snapshot_for(connection);
  // In the Both form odd ticks go out as JSON and even ticks in the binary form, so a client sees
  // them alternate.
  const bool json = options_.snapshots == SnapshotForm::Json ||
                    (options_.snapshots == SnapshotForm::Both && tick_ % 2 == 1);
  return json ? protocol::encode_server_message(snapshot) : protocol::encode_snapshot_frame(snapshot);
}

// Walks the riders and not the connections, so a connection that has not joined gets no snapshots.
void Session::send_snapshots() {
  for (auto& [id, rider] : riders_) {
    const auto& connection = rider.connection;
    if (!connection || connection->closed || rider.lingering_since) continue;
    // The fault is tried before this tick's snapshot: with fault_after at 5, five snapshots are
    // queued and the fault fires on the next tick. The count belongs to the connection, so a
    // client that reconnects starts again from zero.
    if (connection->faulty && !connection->fault_fired && connection->snapshots_sent >= options_.fault_after) {
      fire_stream_fault(connection);
    }
    // Asked again because the fault just fired may have stalled or closed the connection. Faults
    // that do neither are followed by a normal snapshot in the same tick.
    if (connection->closed || connection->stalled) continue;
    queue(connection, Outgoing{.bytes = snapshot_frame(*connection), .close_after = false, .snapshot = true});
    ++connection->snapshots_sent;
    if (options_.mid_ride_after && !connection->mid_ride_sent &&
        connection->snapshots_sent >= *options_.mid_ride_after) {
      send_mid_ride_messages(connection);
    }
  }
}

// Sends fixed values, not the session's own state. The levels arrive as 3, 7, 5 and so not in
// rising order, the Error is not followed by a close, and Finished carries a fixed id instead of
// the receiver's.
void Session::send_mid_ride_messages(const std::shared_ptr<Connection>& connection) {
  using Message = protocol::ServerMessage;
  note(fmt::format("connection {}: sending the mid-ride messages", connection->number));
  connection->mid_ride_sent = true;
  queue_message(connection, Message::RideOnReceived{.from = 4242});
  for (const std::uint8_t level : {3, 7, 5}) queue_message(connection, Message::RiderLevelReached{.level = level});
  queue_message(connection, Message::SegmentTimed{.segment = "sprint-1", .name = "Lakeside Sprint", .elapsed_ms = 61234});
  queue_message(connection, Message::Error{.message = "the session will restart soon", .reason = std::nullopt});
  queue_message(connection, Message::Finished{.rider_id = 999999});
  queue_message(connection, Message::SegmentTimed{.segment = "climb-1", .name = "Lakeside Climb", .elapsed_ms = 183000});
}

// Fires once per connection. Faults that set stalled end the snapshots for good, though other
// messages can still be queued; the rest leave the stream running.
void Session::fire_stream_fault(const std::shared_ptr<Connection>& connection) {
  switch (options_.fault) {
    case Fault::Stall:
      note(fmt::format("connection {}: stalling", connection->number));
      connection->stalled = true;
      break;
    case Fault::Close:
      note(fmt::format("connection {}: closing between frames", connection->number));
      // An entry without bytes only closes, and it waits its turn in the outbox, so the frames
      // queued before it go out whole.
      queue(connection, Outgoing{{}, true});
      connection->stalled = true;
      break;
    case Fault::CloseMidFrame: {
      note(fmt::format("connection {}: closing inside a frame", connection->number));
      auto bytes = snapshot_frame(*connection);
      // The header still announces the full length, so the client is left waiting for the second
      // half when the connection closes.
      bytes.resize(bytes.size() / 2);
      queue(connection, Outgoing{std::move(bytes), true});
      connection->stalled = true;
      break;
    }
    case Fault::CloseMidHeader:
      note(fmt::format("connection {}: closing inside a frame header", connection->number));
      // Two bytes of a four-byte header, then the close.
      queue(connection, Outgoing{{0x10, 0x00}, true});
      connection->stalled = true;
      break;
    case Fault::OversizedHeader:
      note(fmt::format("connection {}: sending an oversized header", connection->number));
      // 4194305 = 0x400001, one byte over the maximum, then a little body.
      queue(connection, Outgoing{{0x01, 0x00, 0x40, 0x00, 0x00, 0x7b, 0x7d}});
      connection->stalled = true;
      break;
    case Fault::HugeHeader:
      note(fmt::format("connection {}: sending a header of 4 GiB", connection->number));
      // Four 0xFF bytes read as 4294967295 in either byte order. No body follows and the
      // connection stays open.
      queue(connection, Outgoing{{0xFF, 0xFF, 0xFF, 0xFF}});
      connection->stalled = true;
      break;
    case Fault::LimitHeaderStall:
      note(fmt::format("connection {}: sending a header of exactly the limit, then stalling", connection->number));
      // 4194304 = 0x400000: allowed, so the client waits for a body that
      // never comes; the kind byte says JSON.
      queue(connection, Outgoing{{0x00, 0x00, 0x40, 0x00, 0x00}});
      connection->stalled = true;
      break;
    case Fault::DeepJson: {
      note(fmt::format("connection {}: sending a message nested 100000 deep", connection->number));
      constexpr std::size_t nesting_depth = 100000;
      // The brackets balance, so this is well-formed JSON of 200000 bytes, far below the frame
      // limit; only its depth is unusual.
      std::vector<std::uint8_t> payload(nesting_depth, '[');
      payload.insert(payload.end(), nesting_depth, ']');
      queue(connection, Outgoing{protocol::encode_frame(protocol::FrameKind::Json, payload)});
      break;
    }
    case Fault::RiderCountOverflow: {
      note(fmt::format("connection {}: sending a snapshot whose rider count exceeds its bytes", connection->number));
      // Encoded in the binary form directly and not through snapshot_frame(), which may choose
      // JSON, where the offset below would mean nothing.
      auto bytes = protocol::encode_snapshot_frame(snapshot_for(*connection));
      // Header (4), kind (1), tick (8), then the rider count.
      constexpr std::size_t count_at = 4 + 1 + 8;
      // Overwrites bytes 13 to 16, so the count reads 4294967295 while the riders that follow stay
      // as they were. at() throws if the frame is too short to hold a count.
      for (std::size_t i = 0; i < 4; ++i) bytes.at(count_at + i) = 0xFF;
      queue(connection, Outgoing{std::move(bytes)});
      break;
    }
    case Fault::Dribble:
      // Nothing is sent here: from its next frame on, the write loop sends byte by byte, and
      // queue() starts replacing waiting snapshots.
      connection->dribble = true;
      break;
    default:
      break;  // join faults act on Join
  }
  connection->fault_fired = true;
}

// All output passes through here, which keeps the order of frames and leaves the write loop as the
// sole user of the writer. Anything queued after the close is dropped silently.
void Session::queue(const std::shared_ptr<Connection>& connection, Outgoing outgoing) {
  if (connection->closed) return;
  // A dribbled frame takes longer than a tick: only the newest snapshot waits
  // its turn, so that the connection keeps up instead of piling snapshots up
  // until it counts as a client that stopped reading.
  if (connection->dribble && outgoing.snapshot) {
    // Other messages keep their places. The frame being written has already left the outbox, so it
    // is never cut short by this.
    std::erase_if(connection->outbox, [](const Outgoing& queued) { return queued.snapshot; });
  }
  // A client that stopped reading is let go rather than buffered for ever.
  // The write loop is then stuck in a write the client never takes, so the
  // socket is closed here: that ends the write, and the reader with it.
  constexpr std::size_t max_queued = 2000;
  // At 20 snapshots a second, 2000 entries are about 100 seconds of output nobody has taken.
  if (connection->outbox.size() >= max_queued) {
    note(fmt::format("connection {}: the client stopped reading, closing", connection->number));
    connection->outbox.clear();
    connection->closed = true;
    connection->writer->close();
    connection->wake.cancel();
    return;
  }
  connection->outbox.push_back(std::move(outgoing));
  // Rouses a sleeping write loop. If it is busy writing instead, the cancel does nothing and the
  // entry is found when the loop next looks at the outbox.
  connection->wake.cancel();
}

void Session::queue_message(const std::shared_ptr<Connection>& connection, const protocol::ServerMessage& message) {
  queue(connection, Outgoing{protocol::encode_server_message(message)});
}

// Holds its own reference, so the connection outlives the read loop and the rider until the last
// queued frame or the close is dealt with.
asio::awaitable<void> Session::write_loop(std::shared_ptr<Connection> connection) {
  asio::steady_timer pause(io_);
  while (!connection->closed) {
    if (connection->outbox.empty()) {
      // With an expiry that never comes, only a cancel from queue() ends this wait.
      connection->wake.expires_at(std::chrono::steady_clock::time_point::max());
      co_await connection->wake.async_wait(as_tuple_awaitable);
      continue;
    }
    // Taken out before the first co_await, because queue() may erase or clear entries while the
    // write is under way.
    Outgoing next = std::move(connection->outbox.front());
    connection->outbox.pop_front();
    bool failed = false;
    if (connection->dribble) {
      // At least a millisecond per byte: a frame of 200 bytes takes 200 ms or more, four ticks at
      // normal speed.
      for (std::size_t i = 0; i < next.bytes.size() && !failed; ++i) {
        failed = !(co_await transport::send_frame(*connection->writer, std::span(next.bytes).subspan(i, 1)));
        pause.expires_after(std::chrono::milliseconds(1));
        co_await pause.async_wait(as_tuple_awaitable);
      }
    } else if (!next.bytes.empty()) {
      failed = !(co_await transport::send_frame(*connection->writer, next.bytes));
    }
    // The first close ends the loop, so entries still behind it are never sent.
    if (failed || next.close_after) {
      connection->closed = true;
      connection->writer->close();
    }
  }
}

asio::awaitable<void> Session::serve(transport::SessionStream stream, std::optional<transport::Received> first) {
  auto connection = std::make_shared<Connection>(io_);
  connection->number = ++connections_;
  // Connection numbers start at 1. A fault_connections of 2 makes the first two faulty, so a later
  // reconnect is served normally; 0 makes every connection faulty.
  connection->faulty = options_.fault != Fault::None &&
                       (options_.fault_connections == 0 || connection->number <= options_.fault_connections);
  // Reading and writing go on at the same time in two coroutines, so each gets its own half of the
  // stream.
  auto [reader, writer] = transport::split_session_stream(std::move(stream));
  connection->writer.emplace(std::move(writer));
  asio::co_spawn(io_, write_loop(connection), asio::detached);
  note(fmt::format("connection {} opened", connection->number));

  for (;;) {
    transport::Received received = std::unexpected(protocol::ReadError::peer_closed());
    if (first) {
      received = std::move(*first);
      first.reset();
    } else {
      received = co_await transport::recv_frame(reader);
    }
    // A read error is noted, while an end without a frame or an error leaves the loop quietly.
    if (!received || !*received) {
      if (!received) note(fmt::format("connection {}: {}", connection->number, received.error().message()));
      break;
    }
    auto message = protocol::decode_client_frame((*received)->bytes());
    if (!message) {
      // The reader's text quotes the values it refused, and a misplaced
      // session token or ticket is still a credential: only the client,
      // which sent it, hears the text.
      note(fmt::format("connection {}: a frame of {} bytes is no client message", connection->number,
                       (*received)->bytes().size()));
      queue_message(connection, protocol::ServerMessage::Error{.message = "could not read your message: " +
                                                                          message.error().message(),
                                                                .reason = std::nullopt});
      queue(connection, Outgoing{{}, true});
      break;
    }
    handle_frame(connection, *message);
    // A close that is only queued, as after a Leave, has not happened yet; the loop then reads on
    // until the write loop closes the socket.
    if (connection->closed) break;
  }
  connection_lost(connection);
  note(fmt::format("connection {} ended", connection->number));
}

void Session::connection_lost(const std::shared_ptr<Connection>& connection) {
  if (connection->rider_id) {
    const auto found = riders_.find(*connection->rider_id);
    // The rider may belong to a newer connection by now. Without the comparison, the end of the
    // old one would set a reclaimed rider lingering.
    if (found != riders_.end() && found->second.connection == connection) {
      found->second.connection.reset();
      found->second.lingering_since = std::chrono::steady_clock::now();
    }
  }
  // Frames queued before the end (an Error) still go out, then it closes.
  queue(connection, Outgoing{{}, true});
}

void Session::handle_frame(const std::shared_ptr<Connection>& connection, const protocol::ClientMessage& message) {
  if (const auto* join = message.as<protocol::ClientMessage::Join>()) {
    if (connection->rider_id) {
      queue_message(connection, protocol::ServerMessage::Error{.message = "this connection has joined already",
                                                               .reason = std::nullopt});
      return;
    }
    handle_join(connection, *join);
    return;
  }
  if (!connection->rider_id) return;  // nothing counts before a Join
  const auto found = riders_.find(*connection->rider_id);
  if (found == riders_.end()) return;
  Rider& rider = found->second;
  if (const auto* input = message.as<protocol::ClientMessage::Input>()) {
    // Only stored here; the next tick turns the power into speed, so clients never set their own
    // speed or position.
    rider.power_w = input->power_w;
    rider.cadence_rpm = input->cadence_rpm;
  } else if (const auto* ride_on = message.as<protocol::ClientMessage::RideOn>()) {
    const auto target = riders_.find(ride_on->target);
    // A target that is unknown, lingering, a pacer or the sender itself is ignored without an
    // answer.
    if (target != riders_.end() && target->second.connection && target->first != rider.id)
      queue_message(target->second.connection, protocol::ServerMessage::RideOnReceived{.from = rider.id});
  } else if (message.as<protocol::ClientMessage::Go>()) {
    rider.started = true;
  } else if (message.as<protocol::ClientMessage::Leave>()) {
    // Noted before the erase, after which the reference to the rider is no longer valid.
    note(fmt::format("rider {} left", rider.id));
    riders_.erase(found);
    // With no rider_id, connection_lost() finds nothing to keep: a rider that leaves gets no
    // linger window and its token stops working.
    connection->rider_id.reset();
    queue(connection, Outgoing{{}, true});
    // The last rider said goodbye: as when its linger window closes, a
    // server nobody rides on ends, unless it serves every ride of a run.
    if (rider_count() == 0 && !options_.keep_serving) {
      note("no rider is left: the server ends");
      io_.stop();
    }
  }
}

void Session::handle_join(const std::shared_ptr<Connection>& connection, const protocol::ClientMessage::Join& join) {
  // Only a Join with a token, a return to an earlier rider, is held back; new riders are seated at
  // once.
  if (join.session_token && options_.rejoin_delay_ms > 0) {
    asio::co_spawn(io_, delayed_join(connection, join), asio::detached);
    return;
  }
  join_now(connection, join);
}

// Takes copies, since the message it came from is gone from the read loop before the timer fires.
// The connection may have closed meanwhile, hence the check after the wait.
asio::awaitable<void> Session::delayed_join(std::shared_ptr<Connection> connection, protocol::ClientMessage::Join join) {
  asio::steady_timer timer(io_, std::chrono::milliseconds(options_.rejoin_delay_ms));
  co_await timer.async_wait(asio::use_awaitable);
  if (!connection->closed) join_now(connection, join);
}

// Faults come first, then refusals, then the seating, so a refused Join changes no rider. It
// leaves the connection open and without a rider, free to send another Join.
void Session::join_now(const std::shared_ptr<Connection>& connection, const protocol::ClientMessage::Join& join) {
  // Tokens and tickets are credentials: they are never printed.
  note(fmt::format("connection {}: {}", connection->number, protocol::debug_text(join)));
  if (join_taken_by_fault(connection)) return;
  if (auto refusal = join_refusal(join)) {
    queue_message(connection, *refusal);
    return;
  }
  auto seated = seat_rider(connection, join);
  if (!seated) {
    queue_message(connection, seated.error());
    return;
  }
  Rider* rider = *seated;
  // A returning rider's name, body, FTP and kit are replaced by those in the new Join, while its
  // position, distance ridden, power and token carry over.
  rider->name = join.rider.name;
  rider->body = Body{.mass_kg = join.rider.rider_kg + join.rider.bike_kg,
                     .cda = join.rider.cda,
                     .crr = join.rider.crr,
                     .drivetrain_eff = join.rider.drivetrain_eff};
  rider->ftp_w = join.rider.ftp_w;
  rider->kit = join.rider.kit;
  // From here the tick would send this connection snapshots. There is no co_await before Joined is
  // queued below, so no tick can slip in and Joined comes first unless the fault wants otherwise.
  rider->connection = connection;
  connection->rider_id = rider->id;
  // A refused tow does not refuse the Join; the reason travels in the Joined answer and the rider
  // stays where it was.
  const std::optional<protocol::TowRefusal> tow_refused = join.tow_to ? tow(*rider, *join.tow_to) : std::nullopt;

  if (connection->faulty && options_.fault == Fault::SnapshotsFirst) {
    // A new rider is not in the last tick's list yet, so it is rebuilt without moving anyone. The
    // frames queued next all carry the same tick number.
    step(0.0);
    for (std::uint64_t i = 0; i < options_.fault_after; ++i) queue(connection, Outgoing{snapshot_frame(*connection)});
    connection->fault_fired = true;
  }
  queue_message(connection, protocol::ServerMessage::Joined{
                                .rider_id = rider->id,
                                .route = road_.wire(),
                                .pacers = roster(),
                                .session_token = rider->token,
                                .rider_count = static_cast<std::uint32_t>(rider_count()),
                                .ride_sha256 = options_.ride_sha256,
                                .tow_refused = tow_refused,
                                .admin = options_.admin,
                            });
}

// On true the caller sends nothing more. The fault is not marked as fired, so a second Join on the
// same connection meets it again.
bool Session::join_taken_by_fault(const std::shared_ptr<Connection>& connection) {
  using Error = protocol::ServerMessage::Error;
  if (!connection->faulty) return false;
  switch (options_.fault) {
    case Fault::RejectJoin:
      queue_message(connection, Error{.message = options_.reject_message, .reason = std::nullopt});
      return true;
    case Fault::ProtocolMismatch:
      queue_message(connection, Error{.message = "this server speaks protocol version 22",
                                      .reason = protocol::ErrorReason::protocol_mismatch()});
      return true;
    case Fault::SilentJoin:
      return true;
    default:
      return false;
  }
}

// The version is checked first, so a client of another version hears that reason whatever else its
// Join contains.
std::optional<protocol::ServerMessage::Error> Session::join_refusal(const protocol::ClientMessage::Join& join) const {
  using Error = protocol::ServerMessage::Error;
  if (join.protocol_version != protocol::current_protocol_version) {
    return Error{.message = fmt::format("this server speaks protocol version {}, not {}", protocol::current_protocol_version,
                                        join.protocol_version),
                 .reason = protocol::ErrorReason::protocol_mismatch()};
  }
  if (!valid_rider(join.rider)) return Error{.message = "the rider record is not valid", .reason = std::nullopt};
  if (join.route != road_.name()) {
    return Error{.message = fmt::format("this session rides {}, not {}", road_.name(), join.route),
                 .reason = protocol::ErrorReason::from_text("unknown_route")};
  }
  // Compared with the catalogue ids in the options, not the numeric rider ids. With no pacers
  // configured, every pacer_id is refused.
  if (join.pacer_id && std::none_of(options_.pacers.begin(), options_.pacers.end(),
                                    [&](const std::string& id) { return id == *join.pacer_id; })) {
    return Error{.message = fmt::format("no pacer {} rides in this session", *join.pacer_id), .reason = std::nullopt};
  }
  return std::nullopt;
}

std::expected<Session::Rider*, protocol::ServerMessage::Error> Session::seat_rider(
    const std::shared_ptr<Connection>& connection, const protocol::ClientMessage::Join& join) {
  if (!join.session_token) {
    Rider fresh;
    fresh.id = next_rider_id_++;
    fresh.token = new_token();
    fresh.distance_m = road_.place(options_.start_distance_m.value_or(0.0));
    auto [it, inserted] = riders_.emplace(fresh.id, std::move(fresh));
    note(fmt::format("connection {}: rider {} joined", connection->number, it->second.id));
    return &it->second;
  }
  Rider* rider = nullptr;
  // Pacers have no token of their own and must not be matched. No match means the rider left or
  // its linger window closed.
  for (auto& [id, candidate] : riders_) {
    if (!candidate.pacer && candidate.token == *join.session_token) rider = &candidate;
  }
  if (!rider) {
    return std::unexpected(
        protocol::ServerMessage::Error{.message = "the session token has expired", .reason = std::nullopt});
  }
  // The rider comes back: a connection it still had is given up.
  if (rider->connection && rider->connection != connection) {
    // The old connection forgets the rider before it is closed, so its end cannot start a new
    // linger window for a rider that has moved on.
    rider->connection->rider_id.reset();
    queue(rider->connection, Outgoing{{}, true});
  }
  rider->lingering_since.reset();
  note(fmt::format("connection {}: rider {} reclaimed", connection->number, rider->id));
  return rider;
}

// Copies only the place on the road. ridden_m is untouched, so a tow earns no progress. A
// lingering rider can still be a target; an unknown id or the rider's own id gives Gone.
std::optional<protocol::TowRefusal> Session::tow(Rider& rider, std::uint64_t to) {
  const auto target = riders_.find(to);
  if (target == riders_.end() || target->first == rider.id) return protocol::TowRefusal::Gone;
  if (target->second.pacer) return protocol::TowRefusal::NotARider;
  rider.distance_m = target->second.distance_m;
  return std::nullopt;
}

}  // namespace quillmost::session_server
