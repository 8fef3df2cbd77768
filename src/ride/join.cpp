/*
 * Opens a session connection, sends the Join and reads frames until the server answers it. Retries
 * are layered: a cycle of connection attempts sits inside one join, and both the first join and
 * the reclaim repeat that join under rules of their own. Failures keep their kind on the way up,
 * because the outer loops choose by kind whether to try again. Time comes from the clock passed
 * in, so the limits and pauses also run on a virtual clock. On success the open stream passes to
 * the caller together with the Joined message.
 */
#include "ride/join.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/async/time.hpp"
#include "common/log.hpp"
#include "common/backoff.hpp"
#include "protocol/frame.hpp"
#include "ride/logging.hpp"
#include "transport/tcp.hpp"

namespace quillmost::ride {
namespace {

using namespace std::chrono_literals;
using transport::IoError;
using transport::SessionStream;

// Gives an expired limit the same type as a socket failure, so callers handle both on one error
// path.
IoError timed_out(std::string text) { return IoError{std::make_error_code(std::errc::timed_out), std::move(text)}; }

// Runs one connection stage against its limit.
template <class T>
asio::awaitable<std::expected<T, IoError>> staged(async::Clock& clock, const char* stage,
                                                  asio::awaitable<std::expected<T, IoError>> op) {
  // Two results are nested here: the outer one is empty when the limit ran out, the inner one is
  // the operation's own value or error, which is passed on unchanged.
  auto result = co_await async::with_timeout(clock, stage_limit, std::move(op));
  if (!result) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(stage_limit).count();
    co_return std::unexpected(timed_out(fmt::format("{} took longer than {} ms", stage, ms)));
  }
  co_return std::move(*result);
}

// A socket address gets plain TCP and a host name gets TCP then TLS. The limit applies to each
// stage separately, so an attempt on a named host may spend 5 s connecting and another 5 s in the
// handshake.
asio::awaitable<std::expected<SessionStream, IoError>> connect_once(async::Clock& clock,
                                                                    const transport::ServerAddress& address,
                                                                    const TlsConfigSource& tls_config) {
  if (const auto* socket = address.socket()) {
    co_return co_await staged(clock, "connecting", transport::connect_tcp(*socket));
  }
  const transport::HostPort& host = *address.host();
  const transport::TlsClientConfig config = tls_config ? tls_config() : transport::tls_client_config();
  // Checked before a socket is opened, so an invalid name costs no connection, though the caller
  // still counts it as a failed attempt and retries.
  QUILLMOST_CO_TRY(name, transport::session_server_name(host.host));
  QUILLMOST_CO_TRY(tcp, co_await staged(clock, "connecting", transport::connect_tls_socket(host.host, host.port)));
  co_return co_await staged(clock, "the TLS handshake", transport::tls_handshake(config, name, std::move(tcp)));
}

// One frame, or the receive failure as a Transport error.
asio::awaitable<std::expected<protocol::Frame, RideClientError>> receive_join_frame(
    async::Clock& clock, SessionStream& stream, std::optional<async::Instant> deadline) {
  transport::Received got;
  if (deadline) {
    // The deadline is a fixed instant shared by all frames of one join, so a server that keeps
    // sending other frames does not extend the wait.
    auto limited = co_await async::with_deadline(clock, *deadline, transport::recv_frame(stream));
    if (!limited) {
      co_return std::unexpected(RideClientError::transport(
          timed_out("the server sent no Joined in reply to the Join").to_read_error()));
    }
    got = std::move(*limited);
  } else {
    // Without a deadline this waits until a frame arrives or the connection fails.
    got = co_await transport::recv_frame(stream);
  }
  if (!got) co_return std::unexpected(RideClientError::transport(got.error()));
  // A read that succeeds without a frame means the peer closed the stream; it becomes an error
  // here, so the caller's value is a real frame.
  if (!*got) co_return std::unexpected(RideClientError::transport(protocol::ReadError::peer_closed()));
  co_return std::move(**got);
}

}  // namespace

asio::awaitable<std::expected<SessionStream, RideClientError>> connect_with_retries(
    async::Clock& clock, const transport::ServerAddress& address, const TlsConfigSource& tls_config) {
  const std::string address_text = transport::server_address_text(address);
  auto backoff = Backoff::make(20ms, 200ms);
  // Stands in the Connect error only if the loop makes no attempt; each failed attempt overwrites
  // it.
  std::string last_error = protocol::ReadError::io(std::make_error_code(std::errc::invalid_argument),
                                                   "no attempt was made")
                               .message();
  std::uint32_t attempts = 0;
  for (std::uint32_t attempt = 1; attempt <= connect_attempts; ++attempt) {
    attempts = attempt;
    auto connected = co_await connect_once(clock, address, tls_config);
    if (connected) co_return std::move(*connected);
    last_error = connected.error().to_read_error().message();
    logger(LogTarget::Engine).warn("connection attempt failed",
                      {{"attempt", attempt}, {"address", address_text}, {"error", last_error}});
    // No pause follows the last attempt: three failures that return at once cost 20 + 40 = 60 ms.
    if (attempt < connect_attempts) co_await clock.sleep_for(next_backoff(backoff));
  }
  co_return std::unexpected(RideClientError::connect(address_text, attempts, last_error));
}

asio::awaitable<JoinResult> join_once(async::Clock& clock, JoinArgs args) {
  QUILLMOST_CO_TRY(stream, co_await connect_with_retries(clock, args.address, args.tls_config));

  protocol::ClientMessage::Join join;
  join.rider = args.rider;
  join.route = args.route;
  join.pacer_id = args.pacer_id;
  join.protocol_version = protocol::current_protocol_version;
  join.session_token = args.session_token;
  join.ticket = args.ticket;
  join.tow_to = args.tow_to;
  const auto frame = protocol::encode_client_message(join);
  auto sent = co_await transport::send_frame(stream, frame);
  if (!sent) co_return std::unexpected(RideClientError::transport(sent.error().to_read_error()));

  // The reply limit starts once the Join is sent, so time spent connecting does not count against
  // it.
  std::optional<async::Instant> deadline;
  if (args.reply_limit) deadline = async::checked_add(clock.now(), *args.reply_limit);
  // Other messages are dropped, but each uses up a read: after 511 of them the 512th frame may
  // still be Joined, while 512 of them end in no_joined.
  for (std::size_t n = 0; n < most_frames_before_joined; ++n) {
    QUILLMOST_CO_TRY(received, co_await receive_join_frame(clock, stream, deadline));
    auto message = protocol::decode_frame(received.bytes());
    if (!message) co_return std::unexpected(RideClientError::protocol_error(message.error()));
    if (auto* joined = std::get_if<protocol::ServerMessage::Joined>(&message->value)) {
      co_return JoinedSession{std::move(stream), std::move(*joined)};
    }
    if (const auto* error = message->as<protocol::ServerMessage::Error>()) {
      // A protocol mismatch gets its own kind because the reclaim gives up on it, whereas a plain
      // rejection may be retried.
      if (error->reason && error->reason->kind == protocol::ErrorReason::Kind::ProtocolMismatch) {
        co_return std::unexpected(RideClientError::incompatible(error->message));
      }
      co_return std::unexpected(RideClientError::rejected(error->message));
    }
  }
  co_return std::unexpected(RideClientError::no_joined());
}

namespace {
JoinArgs first_join_args(const SessionParams& params) {
  // The fields are filled by position and must follow the order of JoinArgs. The two empty ones
  // are the session token and the reply limit, so a first join waits for its answer without a
  // limit.
  return JoinArgs{params.address, params.rider,  params.route_id,  params.pacer_id,  std::nullopt,
                  params.ticket,  params.tow_to, std::nullopt,     params.tls_config};
}
}  // namespace

asio::awaitable<JoinResult> connect_and_join(async::Clock& clock, const SessionParams& params,
                                             std::optional<async::Duration> time_limit) {
  std::optional<async::Instant> deadline;
  if (time_limit) deadline = async::checked_add(clock.now(), *time_limit);
  auto backoff = Backoff::make(20ms, 2s);
  for (;;) {
    auto result = co_await join_once(clock, first_join_args(params));
    // Only a failure to connect is repeated; once a server was reached, its refusal or a broken
    // stream goes straight back to the caller.
    if (result || result.error().kind() != RideClientError::Kind::Connect || !time_limit) co_return result;
    const async::Duration remaining = deadline ? async::saturating_elapsed(*deadline, clock.now()) : async::Duration::max();
    if (remaining <= async::Duration::zero()) co_return result;
    // The pause is cut to the time left, so a last cycle starts at the deadline itself: with a 60
    // s limit and a closed port, the call ends after 60 s + 60 ms.
    co_await clock.sleep_for(std::min(next_backoff(backoff), remaining));
  }
}

namespace {

enum class StopSeen { Set, Clear, Gone };

// A false `changed` means the sender is gone, and is tested first so that the last value left in
// the receiver is not taken for a stop.
StopSeen stop_seen(bool changed, const async::WatchReceiver<bool>& stop) {
  if (!changed) return StopSeen::Gone;
  return stop.get() ? StopSeen::Set : StopSeen::Clear;
}

}  // namespace

asio::awaitable<std::optional<JoinedSession>> reclaim_rider(async::Clock& clock, async::Duration linger,
                                                            const SessionParams& params,
                                                            const std::optional<std::string>& session_token,
                                                            async::WatchReceiver<bool>& stop) {
  // A linger too long to add to the clock counts as a window that does not close.
  const auto deadline = async::checked_add(clock.now(), linger).value_or(async::Instant::max());
  auto backoff = Backoff::make(20ms, 2s);
  // A stop signal whose sender is gone is no stop; it is watched no more,
  // so that it cannot wake this wait over and over.
  bool stop_open = !stop.is_closed();
  for (;;) {
    // Tested before each attempt, so an empty window ends the reclaim without a connection.
    if (clock.now() >= deadline) {
      logger(LogTarget::Engine).warn("gave up reclaiming the rider: the linger window closed");
      co_return std::nullopt;
    }
    // Unlike the first join, this sends the session token and a reply limit but no ticket and no
    // tow_to.
    JoinArgs args{params.address, params.rider, params.route_id, params.pacer_id, session_token,
                  std::nullopt,   std::nullopt, async::Duration(reclaim_reply_limit), params.tls_config};
    // Runs as its own task so that it can be aborted while it is still connecting or waiting for a
    // reply.
    auto attempt = async::spawn(co_await asio::this_coro::executor, join_once(clock, std::move(args)));
    auto which = co_await async::select_biased(async::enabled_if(stop_open, stop), attempt);
    if (which.index() == 0) {
      // Any wake of the signal abandons the attempt; if it was no stop, the loop goes on to the
      // pause and then joins afresh.
      attempt.abort();
      const StopSeen seen = stop_seen(std::get<0>(which), stop);
      if (seen == StopSeen::Set) co_return std::nullopt;
      if (seen == StopSeen::Gone) stop_open = false;
    } else {
      auto result = std::move(std::get<1>(which));
      if (!result) co_return std::nullopt;  // aborted from outside: the loop is going
      if (result->has_value()) co_return std::move(**result);
      const RideClientError& error = result->error();
      if (error.kind() == RideClientError::Kind::Rejected) {
        // The decision rests on the server's wording: "rider 7 expired an hour ago" gives up, "the
        // session is full" is tried again.
        if (error.server_text().find("expired") != std::string::npos) {
          logger(LogTarget::Engine).warn("reclaim refused: giving up", {{"message", error.server_text()}});
          co_return std::nullopt;
        }
        logger(LogTarget::Engine).warn("reclaim refused: retrying", {{"message", error.server_text()}});
      } else if (error.kind() == RideClientError::Kind::Incompatible) {
        logger(LogTarget::Engine).warn("reclaim refused for the protocol: giving up", {{"message", error.server_text()}});
        co_return std::nullopt;
      } else {
        logger(LogTarget::Engine).warn("reclaim attempt failed: retrying", {{"error", error.message()}});
      }
    }
    // Pause, watching the stop signal.
    const async::Duration remaining = async::saturating_elapsed(deadline, clock.now());
    // An attempt may outlast the window: with 12 s of linger and 5 s per silent reply, the third
    // ends at 15.06 s and the reclaim stops here.
    if (remaining <= async::Duration::zero()) co_return std::nullopt;
    // With a 1 s window and instant refusals, the sixth attempt comes at 620 ms; its 640 ms pause
    // is cut to 380 ms, and the loop head then finds the window closed.
    const async::Instant wake = clock.now() + std::min(next_backoff(backoff), remaining);
    auto paused = co_await async::select_biased(async::enabled_if(stop_open, stop), async::deadline(clock, wake));
    if (paused.index() == 0) {
      const StopSeen seen = stop_seen(std::get<0>(paused), stop);
      if (seen == StopSeen::Set) co_return std::nullopt;
      // Ends the pause early, so the next attempt starts at once, and later waits leave the signal
      // out.
      if (seen == StopSeen::Gone) stop_open = false;
    }
  }
}

}  // namespace quillmost::ride
