#pragma once
// The stand-in's command line.
//
//   quillmost-session-server --port 0 [--time-scale 1] [--route track.gpx]
//       [--start-distance-m 120] [--pacers a,b] [--snapshots binary|json|both]
//       [--tls-port 0 --tls-cert server.pem --tls-key server.key]
//       [--linger-s 60] [--rejoin-delay-ms 0] [--fault KIND [--fault-after N] [--fault-connections K]]
//       [--reject-message TEXT] [--send-buffer-bytes N]
//
// --route takes a ride profile (a name ending in .ride.json) or a GPX file;
// the road's name is the route id the client uses for that file.
//
// --rejoin-delay-ms holds the answer to a Join that brings a session token
// back (a reclaim) for that long, so a client's reconnecting notice can be
// seen.
//
// It prints "tcp_port=N" (and "tls_port=N") then "ready" on standard output
// once it listens, so a test can start it with port 0.
//
// --send-buffer-bytes shrinks the kernel's send buffer of each plain TCP
// connection, so a test of a client that stops reading fills it in moments
// rather than after tens of thousands of snapshots.
//
// Faults, for testing a client's watchdog, reclaim and frame reader. Each
// applies to the first K connections (default 1; 0 means all) once N
// snapshots have gone out on the connection (default 0):
//   stall               sends nothing more, keeps the connection open
//   close               closes the connection between two frames
//   close-mid-frame     sends the first half of a snapshot frame, then closes
//   close-mid-header    sends 2 bytes of a frame header, then closes
//   oversized-header    sends a header declaring 4194305 bytes, keeps quiet
//   huge-header         sends a header declaring 4294967295 bytes, keeps quiet
//   limit-header-stall  sends a header declaring exactly 4194304 bytes (the
//                       limit, so a valid one), then nothing of its body
//   deep-json           sends a JSON message nested 100000 arrays deep
//   rider-count-overflow  sends a binary snapshot whose rider count says
//                       4294967295 riders, far more than its bytes hold
//   dribble             sends every frame one byte at a time, 1 ms apart;
//                       of the snapshots waiting, only the newest is kept
//   reject-join         answers Join with Error (--reject-message)
//   protocol-mismatch   answers Join with Error, reason protocol_mismatch
//   silent-join         never answers Join
//   snapshots-first     sends N snapshots before Joined

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/session-server/error.hpp"

namespace quillmost::session_server {

enum class SnapshotForm { Binary, Json, Both };

enum class Fault {
  None,
  Stall,
  Close,
  CloseMidFrame,
  CloseMidHeader,
  OversizedHeader,
  HugeHeader,
  LimitHeaderStall,
  DeepJson,
  RiderCountOverflow,
  Dribble,
  RejectJoin,
  ProtocolMismatch,
  SilentJoin,
  SnapshotsFirst,
};

struct Options {
  std::uint16_t port = 0;
  double time_scale = 1.0;
  std::optional<std::string> route;
  std::optional<double> start_distance_m;  // given only for a draft's profile
  std::vector<std::string> pacers;
  SnapshotForm snapshots = SnapshotForm::Binary;
  std::optional<std::uint16_t> tls_port;
  std::optional<std::string> tls_cert;
  std::optional<std::string> tls_key;
  double linger_s = 60.0;
  std::uint32_t rejoin_delay_ms = 0;
  Fault fault = Fault::None;
  std::uint64_t fault_after = 0;
  std::uint64_t fault_connections = 1;
  std::string reject_message = "the session is full";
  std::optional<std::uint32_t> send_buffer_bytes;
};

std::expected<Options, SessionServerError> parse_options(std::span<const std::string> args);

}  // namespace quillmost::session_server
