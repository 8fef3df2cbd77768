/*
 * Turns the command line into an Options value, or into the one sentence that says what is wrong
 * with it. parse_options walks the arguments once from left to right and checks each value as it
 * reads it; rules that span several flags are checked after the loop, because flags may come in
 * any order. Servers and roads are gathered in two local lists on the way and paired up only at
 * the end. The small helpers report failure through an empty optional or an unexpected error, so
 * the first problem ends the parse and no half-filled Options gets out.
 */
#include "tools/directory-stand-in/options.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>
#include <tuple>
#include <utility>

namespace quillmost::directory_stand_in {

namespace {

// Read in both directions, by fault_named and by fault_name, so names and faults must each appear
// once. The size is written out: a ninth row needs it raised, while a removed row with the size
// left at 8 would compile and leave a blank name paired with the enumerator of value 0,
// NotSignedIn.
constexpr std::array<std::pair<std::string_view, Fault>, 8> faults_by_name = {{
    {"not-signed-in", Fault::NotSignedIn},
    {"unavailable", Fault::Unavailable},
    {"refused", Fault::Refused},
    {"html-500", Fault::Html500},
    {"not-json", Fault::NotJson},
    {"redirect", Fault::Redirect},
    {"slow", Fault::Slow},
    {"oversized", Fault::Oversized},
}};

// Accepts the text only if all of it is a decimal number that fits T. For std::uint16_t, "3025"
// gives 3025, while "70000" is out of range and "-1", "+1", " 1" and an empty text are no number
// to from_chars; these all come back as nullopt, and the caller words the error.
template <class T>
std::optional<T> number(std::string_view text) {
  T value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports success when it stops early, so for "80x" ec is clear and value is 80. Only
  // comparing end with the end of the text turns that down.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::expected<std::pair<std::string, std::uint16_t>, DirectoryStandInError> host_port(std::string_view text) {
  const auto colon = text.rfind(':');
  // A colon at position 0 means the host is empty, as in ":3025".
  if (colon == std::string_view::npos || colon == 0) return std::unexpected(DirectoryStandInError("--session-server takes HOST:PORT"));
  const auto port = number<std::uint16_t>(text.substr(colon + 1));
  if (!port) return std::unexpected(DirectoryStandInError("--session-server takes HOST:PORT with a port from 0 to 65535"));
  return std::pair{std::string(text.substr(0, colon)), *port};
}

// Parses with exceptions turned off: malformed text then yields a discarded value, which becomes
// an error naming the flag. Any kind of JSON value passes, null and plain numbers included, so
// callers that need an object or an array check that themselves.
std::expected<nlohmann::json, DirectoryStandInError> json_argument(std::string_view flag, std::string_view text) {
  auto value = nlohmann::json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(DirectoryStandInError(std::string(flag) + " takes a JSON value"));
  return value;
}

}  // namespace

// Compares the whole name with case, so "slow" is found and "Slow" is not.
std::optional<Fault> fault_named(std::string_view name) {
  for (const auto& [known, fault] : faults_by_name) {
    if (known == name) return fault;
  }
  return std::nullopt;
}

// The reverse lookup. A fault without a row in the table gives an empty string, not an error, so a
// new enumerator needs its row as well.
std::string fault_name(Fault fault) {
  for (const auto& [name, f] : faults_by_name) {
    if (f == fault) return std::string(name);
  }
  return {};
}

// The defaults named in this text, such as 3025 and 15000, are typed by hand and must be changed
// together with the initial values in Options. The raw string keeps line breaks and indentation as
// they stand, and a closing parenthesis directly followed by a double quote would end it.
std::string usage() {
  return R"(Usage: quillmost-directory [options]

A stand-in for the Zembrane directory API: an HTTPS server on 127.0.0.1 that
answers the session admission (/v1/session), rider numbers (/v1/numbers,
/v1/numbers/set), the pending threshold update (/v1/ftp/pending) and its
answer (/v1/ftp/answer), the account (/v1/account), progress and items, the
training plan (/v1/plan, /v1/levels, /v1/today), the weekly goal (/v1/goal/set,
/v1/goal), ride uploads (/v1/rides/upload) and felt efforts (/v1/rides/felt,
refused with "ride_not_uploaded" for a ride it was not sent). An ID token that is missing, empty, or JWT-shaped with
an `exp` in the past is refused with "not_signed_in".

Without --tls-cert it makes a test authority of its own for this run and
names its file; a client reaches the stand-in only when it trusts that
authority (the tests add it to their client). QUILLMOST_DIRECTORY_URL=<address>
points the client's directory calls at it; curl --cacert <file> works too.
It prints "address=<session address>", "ca=<authority PEM file>" and "ready"
on standard output once it listens. SIGINT or SIGTERM stops it.

Options:
  --port N                 listen on this port (default 0: the system picks)
  --tls-cert FILE --tls-key FILE
                           serve this certificate instead of a made one
  --ca-out FILE            also write the made authority's PEM to FILE
  --record FILE            append one JSON line per call: {"path", "body"}
  --session-server HOST:PORT
                           where the granted road's session server is
                           (default 127.0.0.1:3025); given again, the n-th
                           one rides the n-th --road (the last one the
                           roads after it)
  --road ID[:NAME]         the granted road (default stand-in-road); given
                           again, the admission grants every one in order
  --profile GIVEN,FAMILY,COUNTRY
                           the rider name the admission carries
  --numbers JSON           the rider numbers the directory starts with
  --ftp-update JSON        the pending threshold update (default null)
  --progress JSON          the rider's progress (default a new rider at level 1)
  --plan JSON              the rider's training plan (default a plan not yet
                           built: no weeks, not planned, until a goal is
                           set: then 12 weeks built from that day)
  --items JSON             the item catalogue's items (default none)
  --ride JSON              what a ride earned (the call "ride"; the lease
                           is the asked one)
  --credit-rides           a ride's XP, cols and feat items join the
                           progress once its answer is closed (without it the
                           progress stays as given)
  --ride-open-calls N      the first N "ride" answers are not closed yet
  --route-maker            the account may make filmed routes
  --storage URL            base address of the filmed routes' piece uploads
  --piece-bytes N          the filmed routes' piece size (default 1 MiB)
  --download-url URL       the client download address it names
  --fault KIND             misbehave on every call (or only --fault-path's):
                             not-signed-in  401 with the reason not_signed_in
                             unavailable    503 with the reason unavailable
                             refused        403 with --refusal-reason/-message
                             html-500       500 with an HTML page
                             not-json       200 with a body that is not JSON
                             redirect       302 to another address
                             slow           answer only after --slow-ms
                             oversized      200 with a 32 MiB body
  --fault-path PATH        the one call that misbehaves (such as numbers/set)
  --slow-ms N              delay of the slow fault (default 15000)
  --refusal-reason TEXT    reason of the refused fault (default client_too_old)
  --refusal-message TEXT   message of the refused and unavailable faults
  --help                   this text

While it runs, POST /stand-in/fault with {"fault": KIND, "path": PATH} switches
the fault as --fault KIND --fault-path PATH would (PATH empty or absent: every
call); an empty KIND ends it. A test makes the directory unreachable and
reachable again within one run this way.
)";
}

// Starts from the defaults in Options and overwrites what the flags name. A flag given twice keeps
// its last value, except --road and --session-server, which add to their lists. The program name
// in argv[0] is skipped.
std::expected<Options, DirectoryStandInError> parse_options(int argc, char** argv) {
  Options options;
  std::vector<std::pair<std::string, std::uint16_t>> servers;
  std::vector<std::pair<std::string, std::string>> roads;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Moves the loop's own index past the value, so it must be called at most once per flag.
    // Whatever follows is taken as the value, even when it looks like a flag: "--record --help"
    // records to a file named "--help". The returned view points into argv and copies nothing.
    const auto value = [&]() -> std::expected<std::string_view, DirectoryStandInError> {
      if (i + 1 >= argc) return std::unexpected(DirectoryStandInError(std::string(flag) + " needs a value"));
      return std::string_view(argv[++i]);
    };
    // Asking for help does not stop the parse, so a mistake elsewhere on the line is still
    // returned as an error instead of the options.
    if (flag == "--help" || flag == "-h") {
      options.help = true;
      continue;
    }
    if (flag == "--route-maker") {
      options.route_maker = true;
      continue;
    }
    if (flag == "--credit-rides") {
      options.credit_rides = true;
      continue;
    }
    // From here on each flag takes a value. A new switch without one has to be handled above this
    // point, or it would swallow the argument after it.
    auto v = value();
    if (!v) return std::unexpected(v.error());
    if (flag == "--port") {
      const auto port = number<std::uint16_t>(*v);
      if (!port) return std::unexpected(DirectoryStandInError("--port takes a number from 0 to 65535"));
      options.common.port = *port;
    } else if (flag == "--tls-cert") {
      options.common.cert = std::string(*v);
    } else if (flag == "--tls-key") {
      options.common.key = std::string(*v);
    } else if (flag == "--ca-out") {
      options.ca_out = std::string(*v);
    } else if (flag == "--record") {
      options.record = std::string(*v);
    } else if (flag == "--session-server") {
      auto hp = host_port(*v);
      if (!hp) return std::unexpected(hp.error());
      servers.emplace_back(hp->first, hp->second);
    } else if (flag == "--road") {
      // Only the first colon separates, so "alps:Col: north" has the id "alps" and the name "Col:
      // north". Without a colon, substr up to npos is the whole text, and the name is the default
      // one: options.road_name is not reassigned until the loop is over.
      const auto colon = v->find(':');
      roads.emplace_back(std::string(v->substr(0, colon)),
                         colon == std::string_view::npos ? options.road_name : std::string(v->substr(colon + 1)));
    } else if (flag == "--profile") {
      // The first two commas separate and the country takes the rest. For "Ana,Silva,PT" they are
      // at 3 and 9, so the family name is the 5 characters from position 4. With no first comma
      // the second counts as absent too, so one test covers both.
      const auto first = v->find(',');
      const auto second = first == std::string_view::npos ? first : v->find(',', first + 1);
      if (second == std::string_view::npos) return std::unexpected(DirectoryStandInError("--profile takes GIVEN,FAMILY,COUNTRY"));
      options.profile = nlohmann::json{{"given_name", v->substr(0, first)},
                                       {"family_name", v->substr(first + 1, second - first - 1)},
                                       {"country", v->substr(second + 1)}};
    } else if (flag == "--numbers") {
      auto numbers = json_argument(flag, *v);
      if (!numbers) return std::unexpected(numbers.error());
      if (!numbers->is_object()) return std::unexpected(DirectoryStandInError("--numbers takes a JSON object"));
      options.numbers = std::move(*numbers);
    } else if (flag == "--ftp-update") {
      // Any JSON value is taken here, since null is a meaningful one: it is the default, no
      // pending update.
      auto update = json_argument(flag, *v);
      if (!update) return std::unexpected(update.error());
      options.ftp_update = std::move(*update);
    } else if (flag == "--ride-open-calls") {
      const auto n = number<std::uint32_t>(*v);
      if (!n) return std::unexpected(DirectoryStandInError("--ride-open-calls takes a count"));
      options.ride_open_calls = *n;
    } else if (flag == "--ride") {
      auto given = json_argument(flag, *v);
      if (!given) return std::unexpected(given.error());
      if (!given->is_object()) return std::unexpected(DirectoryStandInError("--ride takes a JSON object"));
      options.ride = std::move(*given);
    } else if (flag == "--plan") {
      auto given = json_argument(flag, *v);
      if (!given) return std::unexpected(given.error());
      if (!given->is_object()) return std::unexpected(DirectoryStandInError("--plan takes a JSON object"));
      options.plan = std::move(*given);
      // A separate flag, because a given plan could equal the default one and comparing the two
      // would not tell them apart.
      options.plan_given = true;
    } else if (flag == "--progress" || flag == "--items") {
      // Both flags share the parsing and differ in the shape they demand: an object for the
      // progress, an array for the items.
      auto given = json_argument(flag, *v);
      if (!given) return std::unexpected(given.error());
      if (flag == "--progress" && !given->is_object()) {
        return std::unexpected(DirectoryStandInError("--progress takes a JSON object"));
      }
      if (flag == "--items" && !given->is_array()) {
        return std::unexpected(DirectoryStandInError("--items takes a JSON array"));
      }
      (flag == "--progress" ? options.progress : options.items) = std::move(*given);
    } else if (flag == "--storage") {
      options.storage = std::string(*v);
    } else if (flag == "--piece-bytes") {
      const auto bytes = number<std::uint64_t>(*v);
      // Zero parses as a number, so it needs its own test.
      if (!bytes || *bytes == 0) return std::unexpected(DirectoryStandInError("--piece-bytes takes a positive count"));
      options.piece_bytes = *bytes;
    } else if (flag == "--download-url") {
      options.download_url = std::string(*v);
    } else if (flag == "--fault") {
      // Stored before it is checked; an unknown name leaves it empty, and the error return then
      // drops the options altogether.
      options.fault = fault_named(*v);
      if (!options.fault) return std::unexpected(DirectoryStandInError("unknown fault " + std::string(*v) + " (see --help)"));
    } else if (flag == "--fault-path") {
      options.fault_path = std::string(*v);
    } else if (flag == "--slow-ms") {
      const auto ms = number<std::uint32_t>(*v);
      if (!ms) return std::unexpected(DirectoryStandInError("--slow-ms takes a whole number of milliseconds"));
      options.slow = std::chrono::milliseconds(*ms);
    } else if (flag == "--refusal-reason") {
      options.refusal_reason = std::string(*v);
    } else if (flag == "--refusal-message") {
      options.refusal_message = std::string(*v);
    } else {
      return std::unexpected(DirectoryStandInError("unknown option " + std::string(flag)));
    }
  }
  // One server may come without any --road, since it then serves the default road; hence the
  // minimum of 1. Two servers with one road are refused, two servers with three roads are fine.
  if (servers.size() > std::max<std::size_t>(roads.size(), 1))
    return std::unexpected(DirectoryStandInError("each --session-server after the first goes with a --road"));
  if (!servers.empty()) std::tie(options.session_host, options.session_port) = servers.front();
  // Pairs the n-th road with the n-th server and lets the last server repeat. With servers A and B
  // and three roads, the indexes are 0, 1 and min(2, 1) = 1, so the roads get A, B and B. With no
  // servers, each road gets the default host and port.
  for (std::size_t i = 0; i < roads.size(); ++i) {
    const auto& [host, port] = servers.empty() ? std::pair{options.session_host, options.session_port}
                                               : servers[std::min(i, servers.size() - 1)];
    // The first road has fields of its own in Options, and its server was already set from
    // servers.front().
    if (i == 0) {
      std::tie(options.road_id, options.road_name) = roads[0];
      continue;
    }
    options.other_roads.push_back({roads[i].first, roads[i].second, host, port});
  }
  // True when exactly one of the two is empty. It has to wait until the loop is done, as either
  // may come first.
  if (options.common.cert.empty() != options.common.key.empty())
    return std::unexpected(DirectoryStandInError("--tls-cert and --tls-key go together"));
  // Certificate and key are known to agree by now, so looking at the certificate alone is enough.
  if (options.ca_out && !options.common.cert.empty()) return std::unexpected(DirectoryStandInError("--ca-out is for the made authority, not --tls-cert"));
  return options;
}

}  // namespace quillmost::directory_stand_in
