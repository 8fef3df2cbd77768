#pragma once
// Connecting to a session server and joining it: plain TCP to a loopback
// socket address, or TCP then TLS to a named host; three connection attempts
// per cycle with short back-offs, each stage bounded; the Join message and
// the wait for Joined. The rider reclaim joins again with the session token
// after a stall, retrying inside the server's linger window.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "protocol/messages.hpp"
#include "ride/errors.hpp"
#include "ride/gears.hpp"
#include "transport/server_address.hpp"
#include "transport/session_stream.hpp"
#include "transport/tls.hpp"
#include "workout/model.hpp"

namespace quillmost::ride {

inline constexpr std::uint32_t connect_attempts = 3;
inline constexpr std::size_t most_frames_before_joined = 512;
inline constexpr std::chrono::seconds stage_limit{5};
inline constexpr std::chrono::seconds reclaim_reply_limit{5};
inline constexpr std::chrono::seconds remote_time_limit{60};

// The TLS configuration of each connection attempt (the built-in trust
// anchors; tests bring their own authority through this).
using TlsConfigSource = std::function<transport::TlsClientConfig()>;

// What a session is started with and what the join and the loop read.
struct SessionParams {
  transport::ServerAddress address;
  std::string route_id;
  protocol::RiderWire rider;  // with the kit
  std::optional<std::string> pacer_id;
  std::optional<std::string> ticket;   // a given server only
  std::optional<std::uint64_t> tow_to;  // a given server only
  // A given server: 60 s (the connection cycles and the reclaim's linger
  // window); the local server: none (one cycle, no watchdog, no reclaim).
  std::optional<async::Duration> time_limit;
  std::optional<workout::Workout> workout;
  float difficulty = 1.0F;
  GearsSetting gears;
  std::uint16_t ftp_w = 0;
  bool ramp_test = false;
  std::string route_name;  // the road the server rides, from Joined
  TlsConfigSource tls_config;  // empty: the built-in anchors
};

struct JoinArgs {
  transport::ServerAddress address;
  protocol::RiderWire rider;
  std::string route;
  std::optional<std::string> pacer_id;
  std::optional<std::string> session_token;
  std::optional<std::string> ticket;
  std::optional<std::uint64_t> tow_to;
  std::optional<async::Duration> reply_limit;
  TlsConfigSource tls_config;
};

struct JoinedSession {
  transport::SessionStream connection;
  protocol::ServerMessage::Joined joined;
};

using JoinResult = std::expected<JoinedSession, RideClientError>;

// Three attempts, 20 ms and 40 ms apart; Connect after the third.
asio::awaitable<std::expected<transport::SessionStream, RideClientError>> connect_with_retries(
    async::Clock& clock, const transport::ServerAddress& address, const TlsConfigSource& tls_config);

// One connection cycle, then Join and the wait for Joined.
asio::awaitable<JoinResult> join_once(async::Clock& clock, JoinArgs args);

// The first join of a session: cycles of join_once while only connecting
// fails and `time_limit` has not passed (one cycle without a limit).
asio::awaitable<JoinResult> connect_and_join(async::Clock& clock, const SessionParams& params,
                                             std::optional<async::Duration> time_limit);

// Joins again with the kept session token inside the linger window; nothing
// when it gives up or the stop signal is set. `stop` is the loop's receiver.
asio::awaitable<std::optional<JoinedSession>> reclaim_rider(async::Clock& clock, async::Duration linger,
                                                            const SessionParams& params,
                                                            const std::optional<std::string>& session_token,
                                                            async::WatchReceiver<bool>& stop);

}  // namespace quillmost::ride
