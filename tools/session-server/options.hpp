#pragma once
// The stand-in's command line: usage() says every flag and fault, and
// `--help` prints it.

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
  SilentTls,
};

struct Options {
  bool help = false;
  std::uint16_t port = 0;
  double time_scale = 1.0;
  std::optional<std::string> route;
  // The folder of filmed routes' processed packages (<id>/vN/ride.json):
  // a Join for "filmed/<id>" rides that route's newest package.
  std::optional<std::string> filmed_packages;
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
  // The road's ride hash that Joined carries (empty: none).
  std::string ride_sha256;
  // Joined tells every rider they hold the administrator right.
  bool admin = false;
  // Serves on when its last rider is gone, for every ride of a whole run
  // (`make run`); else it ends then.
  bool keep_serving = false;
  // After this many snapshots on a joined connection, the messages of a ride
  // between snapshots go out once (see usage()).
  std::optional<std::uint64_t> mid_ride_after;
};

// `help` is set by --help or -h anywhere on the line; nothing else is read.
std::expected<Options, SessionServerError> parse_options(std::span<const std::string> args);

// The text --help prints (and a wrong command line follows its complaint with).
std::string usage();

}  // namespace quillmost::session_server
