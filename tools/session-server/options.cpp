/*
 * Turns the command line into an Options value, or into one sentence that says what is wrong with
 * it. parse_options() looks for a help flag first, then walks the arguments as pairs of flag and
 * value, with the two number readers and the fault table doing the conversions, and last checks
 * the TLS settings against each other. The first wrong argument ends the walk. Nothing is opened
 * on disk here, so a bad path shows up only when its file is read. The help text is written by
 * hand: a new flag or fault needs its line there as well as its code.
 */
#include "tools/session-server/options.hpp"

#include <charconv>
#include <cmath>
#include <map>
#include <string_view>

namespace quillmost::session_server {

namespace {

// The type asked for sets the range: as a 16-bit number 65535 passes, while 65536 is refused as
// out of range rather than wrapped to 0. A minus sign is refused too, since from_chars reads none
// for an unsigned type.
template <class T>
std::expected<T, SessionServerError> parse_unsigned(std::string_view flag, std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The error code catches empty text and overflow, the end pointer catches leftovers: "80x" reads
  // as 80 but stops before the "x", so it is refused.
  if (ec != std::errc{} || end != text.data() + text.size())
    return std::unexpected(SessionServerError(std::string(flag) + " takes a whole number, not " + std::string(text)));
  return value;
}

// Reads a decimal point whatever the locale, and exponents too, so "1e3" is 1000. The sign is left
// to the caller, which checks the range its flag needs.
std::expected<double, SessionServerError> parse_double(std::string_view flag, std::string_view text) {
  double value = 0.0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars also reads "inf" and "nan" as numbers. They are refused here because the callers'
  // range checks would let some through: every comparison with a NaN is false.
  if (ec != std::errc{} || end != text.data() + text.size() || !std::isfinite(value))
    return std::unexpected(SessionServerError(std::string(flag) + " takes a number, not " + std::string(text)));
  return value;
}

// The names --fault takes. Fault::None has no entry, so it can only be had by leaving the flag
// out. The keys are views of string literals, which live as long as the program.
const std::map<std::string_view, Fault> faults_by_name = {
    {"stall", Fault::Stall},
    {"close", Fault::Close},
    {"close-mid-frame", Fault::CloseMidFrame},
    {"close-mid-header", Fault::CloseMidHeader},
    {"oversized-header", Fault::OversizedHeader},
    {"huge-header", Fault::HugeHeader},
    {"limit-header-stall", Fault::LimitHeaderStall},
    {"deep-json", Fault::DeepJson},
    {"rider-count-overflow", Fault::RiderCountOverflow},
    {"dribble", Fault::Dribble},
    {"reject-join", Fault::RejectJoin},
    {"protocol-mismatch", Fault::ProtocolMismatch},
    {"silent-join", Fault::SilentJoin},
    {"snapshots-first", Fault::SnapshotsFirst},
    {"silent-tls", Fault::SilentTls},
};

}  // namespace

// The raw string goes out exactly as laid out here, line breaks included. The defaults it quotes,
// such as 60 seconds of linger and 1 faulty connection, repeat the initial values in Options and
// must change along with them.
std::string usage() {
  return R"(Usage: quillmost-session-server --port 0 [--time-scale 1] [--route track.gpx]
    [--start-distance-m 120] [--pacers a,b] [--snapshots binary|json|both]
    [--tls-port 0 --tls-cert server.pem --tls-key server.key]
    [--linger-s 60] [--rejoin-delay-ms 0] [--fault KIND [--fault-after N] [--fault-connections K]]
    [--reject-message TEXT] [--send-buffer-bytes N] [--ride-sha256 HEX]
    [--mid-ride-after N] [--admin true|false] [--keep-serving true|false]
    [--filmed-packages DIR]

Our stand-in for the local session server: it serves the session protocol on
127.0.0.1 and prints "tcp_port=N" (and "tls_port=N") then "ready" on standard
output once it listens, so a test can start it with port 0. SIGINT or SIGTERM
stops it, and so does the last rider's linger window closing (its client is
gone without leaving), unless --keep-serving true keeps it for every ride of
a run.

--route takes a ride profile (a name ending in .ride.json) or a GPX file;
the road's name is the route id the client uses for that file.

--filmed-packages names the folder where filmed routes' processing leaves
their packages (ID/v1/ride.json, ID/v2/ride.json, ...): a Join for
"filmed/ID" rides that route's newest package in a session of its own,
opened by its first Join; the program still ends with its own road's
riders.

--rejoin-delay-ms holds the answer to a Join that brings a session token
back (a reclaim) for that long, so a client's reconnecting notice can be
seen.

--send-buffer-bytes shrinks the kernel's send buffer of each plain TCP
connection, so a test of a client that stops reading fills it in moments
rather than after tens of thousands of snapshots.

--ride-sha256 is the road's ride hash that Joined carries (none without it).

--admin true makes Joined give every rider the administrator right, so a
client's observer can be tried.

--mid-ride-after sends, once per joined connection after its N-th snapshot,
what a ride meets between snapshots: RideOnReceived from rider 4242;
RiderLevelReached 3, 7 and 5; SegmentTimed "sprint-1" "Lakeside Sprint"
61234 ms; Error "the session will restart soon"; Finished for rider
999999 (not the client's); SegmentTimed "climb-1" "Lakeside Climb"
183000 ms.

Faults, for testing a client's watchdog, reclaim and frame reader. Each
applies to the first K connections (default 1; 0 means all) once N
snapshots have gone out on the connection (default 0):
  stall                 sends nothing more, keeps the connection open
  close                 closes the connection between two frames
  close-mid-frame       sends the first half of a snapshot frame, then closes
  close-mid-header      sends 2 bytes of a frame header, then closes
  oversized-header      sends a header declaring 4194305 bytes, keeps quiet
  huge-header           sends a header declaring 4294967295 bytes, keeps quiet
  limit-header-stall    sends a header declaring exactly 4194304 bytes (the
                        limit, so a valid one), then nothing of its body
  deep-json             sends a JSON message nested 100000 arrays deep
  rider-count-overflow  sends a binary snapshot whose rider count says
                        4294967295 riders, far more than its bytes hold
  dribble               sends every frame one byte at a time, 1 ms apart;
                        of the snapshots waiting, only the newest is kept
  reject-join           answers Join with Error (--reject-message)
  protocol-mismatch     answers Join with Error, reason protocol_mismatch
  silent-join           never answers Join
  snapshots-first       sends N snapshots before Joined
  silent-tls            accepts the first K TLS connections and never
                        answers their handshake (N does not apply)
)";
}

// Fields whose flag is not given keep the defaults of Options. A flag given twice takes its last
// value, except --pacers, which adds to the list.
std::expected<Options, SessionServerError> parse_options(std::span<const std::string> args) {
  Options options;
  // A pass of its own, before any value is read, so help is still shown when the rest of the line
  // is wrong. It looks at values too: "--route -h" asks for help.
  for (const auto& arg : args) {
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      return options;
    }
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view flag = args[i];
    // Each flag takes a value, the true-or-false ones included. This check comes before the flag's
    // name is looked at, so an unknown flag at the very end is reported as needing a value.
    if (i + 1 >= args.size()) return std::unexpected(SessionServerError(std::string(flag) + " needs a value"));
    // Steps over the value, so the loop's own increment lands on the next flag. The value is taken
    // even when it starts with a dash, which lets "--start-distance-m -5" through as a number.
    const std::string_view value = args[++i];
    if (flag == "--port") {
      auto v = parse_unsigned<std::uint16_t>(flag, value);
      if (!v) return std::unexpected(v.error());
      options.port = *v;
    } else if (flag == "--tls-port") {
      auto v = parse_unsigned<std::uint16_t>(flag, value);
      if (!v) return std::unexpected(v.error());
      // Being optional, a port of 0 (any free port) stays distinct from no TLS at all.
      options.tls_port = *v;
    } else if (flag == "--time-scale") {
      auto v = parse_double(flag, value);
      if (!v) return std::unexpected(v.error());
      // 0 is refused and 100 is still accepted.
      if (*v <= 0.0 || *v > 100.0) return std::unexpected(SessionServerError("--time-scale must lie above 0 and at most 100"));
      options.time_scale = *v;
    } else if (flag == "--keep-serving") {
      // Checked before the comparison below, which alone would take a misspelt "ture" for false.
      if (value != "true" && value != "false") return std::unexpected(SessionServerError("--keep-serving takes true or false"));
      options.keep_serving = value == "true";
    } else if (flag == "--admin") {
      if (value != "true" && value != "false") return std::unexpected(SessionServerError("--admin takes true or false"));
      options.admin = value == "true";
    } else if (flag == "--route") {
      options.route = std::string(value);
    } else if (flag == "--filmed-packages") {
      options.filmed_packages = std::string(value);
    } else if (flag == "--start-distance-m") {
      auto v = parse_double(flag, value);
      if (!v) return std::unexpected(v.error());
      // Any finite number is accepted. Giving the flag at all also makes run() read the route as a
      // draft, even when the distance is 0.
      options.start_distance_m = *v;
    } else if (flag == "--pacers") {
      std::size_t start = 0;
      // The bound includes the end of the text so that a trailing comma is noticed: for "a," the
      // second pass starts at 2, the length, finds an empty id and is refused. An empty value is
      // refused in the same way on the first pass.
      while (start <= value.size()) {
        const std::size_t comma = value.find(',', start);
        // For "a,b" the first pass takes 1 character from 0 and moves the start to 2; the second
        // finds no comma, takes the rest, "b", and leaves the loop.
        const auto id = value.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        if (id.empty()) return std::unexpected(SessionServerError("--pacers takes ids separated by commas"));
        options.pacers.emplace_back(id);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    } else if (flag == "--snapshots") {
      if (value == "binary") options.snapshots = SnapshotForm::Binary;
      else if (value == "json") options.snapshots = SnapshotForm::Json;
      else if (value == "both") options.snapshots = SnapshotForm::Both;
      else return std::unexpected(SessionServerError("--snapshots takes binary, json or both"));
    } else if (flag == "--tls-cert") {
      options.tls_cert = std::string(value);
    } else if (flag == "--tls-key") {
      options.tls_key = std::string(value);
    } else if (flag == "--linger-s") {
      auto v = parse_double(flag, value);
      if (!v) return std::unexpected(v.error());
      // 0 is allowed, so a window of no length can be asked for.
      if (*v < 0.0) return std::unexpected(SessionServerError("--linger-s must not be negative"));
      options.linger_s = *v;
    } else if (flag == "--rejoin-delay-ms") {
      auto v = parse_unsigned<std::uint32_t>(flag, value);
      if (!v) return std::unexpected(v.error());
      options.rejoin_delay_ms = *v;
    } else if (flag == "--fault") {
      const auto found = faults_by_name.find(value);
      // The match is exact, so case and hyphens count.
      if (found == faults_by_name.end()) return std::unexpected(SessionServerError("unknown fault " + std::string(value)));
      options.fault = found->second;
    } else if (flag == "--fault-after") {
      auto v = parse_unsigned<std::uint64_t>(flag, value);
      if (!v) return std::unexpected(v.error());
      options.fault_after = *v;
    } else if (flag == "--fault-connections") {
      auto v = parse_unsigned<std::uint64_t>(flag, value);
      if (!v) return std::unexpected(v.error());
      options.fault_connections = *v;
    } else if (flag == "--send-buffer-bytes") {
      auto v = parse_unsigned<std::uint32_t>(flag, value);
      if (!v) return std::unexpected(v.error());
      options.send_buffer_bytes = *v;
    } else if (flag == "--ride-sha256") {
      options.ride_sha256 = std::string(value);
    } else if (flag == "--mid-ride-after") {
      auto v = parse_unsigned<std::uint64_t>(flag, value);
      if (!v) return std::unexpected(v.error());
      // Optional, so that an N of 0 differs from the flag not being given.
      options.mid_ride_after = *v;
    } else if (flag == "--reject-message") {
      options.reject_message = std::string(value);
    } else {
      return std::unexpected(SessionServerError("unknown argument " + std::string(flag)));
    }
  }
  // These checks wait until the whole line is read, so the TLS flags may come in any order. After
  // this one a certificate implies a key, and the next need only ask for the certificate.
  if (options.tls_cert.has_value() != options.tls_key.has_value())
    return std::unexpected(SessionServerError("--tls-cert and --tls-key go together"));
  if (options.tls_port && !options.tls_cert) return std::unexpected(SessionServerError("--tls-port needs --tls-cert and --tls-key"));
  // A certificate and key without a port still turn TLS on, on a free port that run() prints as
  // tls_port.
  if (options.tls_cert && !options.tls_port) options.tls_port = 0;
  return options;
}

}  // namespace quillmost::session_server
