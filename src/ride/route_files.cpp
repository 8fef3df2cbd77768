/*
 * Turns the rider's choice of road into the id a local ride joins with, and decides whether the
 * road a server reports matches the installed catalogue. GPX text becomes a road in
 * session_road_from_gpx; read_route_file adds the file reading and the name, and both
 * local_route_id and check_server_road build on it. Ride profiles are only parsed to prove they
 * are valid, and their id comes from the file name. The functions share no state, and each layer
 * wraps the failure of the one below in its own sentence.
 */
#include "ride/route_files.hpp"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>

#include "catalogue/ride_profile.hpp"
#include "common/bytes.hpp"
#include "common/json.hpp"
#include "common/state_file.hpp"
#include "protocol/filmed_route.hpp"
#include "sim/route.hpp"

namespace quillmost::ride {
namespace {

// The system's words for why a file cannot be read.
std::string read_failure_words(int error) { return std::error_code(error, std::generic_category()).message(); }

// A road loops when it ends within this distance of its start.
constexpr double loop_closure_m = 25.0;

// The file name as text, or nothing when the path has none or it is not
// valid UTF-8.
std::optional<std::string> file_name_text(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  std::string name = path.filename().string();
  if (!bytes::validate_utf8(name).has_value()) return std::nullopt;
  return name;
}

std::expected<std::string, SessionStartError> route_id_of_profile(const std::filesystem::path& path, bool draft) {
  const std::string_view ending = draft ? ".draft.ride.json" : ".ride.json";
  auto fail = [&](std::string reason) {
    return draft ? SessionStartError::draft_profile_unreadable(path.string(), std::move(reason))
                 : SessionStartError::profile_unreadable(path.string(), std::move(reason));
  };
  auto text = json::read_whole_file(path);
  if (!text) return std::unexpected(fail(read_failure_words(text.error())));
  // The profile is read only to know it is one; the server rides it.
  if (auto profile = catalogue::ride_profile_from_json(*text); !profile) {
    return std::unexpected(fail(profile.error().message()));
  }
  // The name is judged after the contents, so a file that is both malformed and misnamed is
  // reported as malformed.
  const auto name = file_name_text(path);
  if (!name || !name->ends_with(ending)) {
    return std::unexpected(fail(fmt::format("its name does not end in {}", ending)));
  }
  // The ends_with check above keeps this subtraction from wrapping. A file called just
  // ".ride.json" gives an empty id, and "x.draft.ride.json" read as a plain profile gives
  // "x.draft".
  return name->substr(0, name->size() - ending.size());
}

}  // namespace

std::expected<protocol::RouteWire, GpxRoadError> session_road_from_gpx(std::string_view text, std::string name) {
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(text.data(), text.size());
  if (!parsed) return std::unexpected(GpxRoadError(parsed.description()));
  // Matching on local-name() finds the points whatever namespace or prefix the file uses. Points
  // of separate tracks and segments land in one list, so the gap between two segments counts as
  // road.
  auto points = doc.select_nodes("//*[local-name()='trkpt']");
  // Route points are tried only when there is no track point at all: a file with one track point
  // and many route points still fails as too short.
  if (points.empty()) points = doc.select_nodes("//*[local-name()='rtept']");
  if (points.size() < 2) return std::unexpected(GpxRoadError("fewer than two points"));
  protocol::RouteWire route;
  route.name = std::move(name);
  double distance = 0.0;
  for (const auto& node : points) {
    const auto point = node.node();
    // A missing attribute becomes NaN, which the check below has to catch with isfinite, since NaN
    // > 90 is false and would pass the range test.
    const double lat = point.attribute("lat").as_double(NAN);
    const double lon = point.attribute("lon").as_double(NAN);
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::abs(lat) > 90 || std::abs(lon) > 180) {
      return std::unexpected(GpxRoadError("a point without a valid position"));
    }
    // Elevation is optional: a point without one lies at 0 m rather than failing the file.
    double elevation = 0.0;
    for (auto child : point.children()) {
      const std::string_view tag = child.name();
      if (tag == "ele" || tag.ends_with(":ele")) elevation = child.text().as_double(0.0);
    }
    if (!std::isfinite(elevation)) elevation = 0.0;
    // Distance is the running sum of the hops between neighbouring points, from 0 at the first
    // one; elevation does not enter into it.
    if (!route.points.empty()) distance += sim::haversine_m(route.points.back().lat, route.points.back().lon, lat, lon);
    route.points.push_back({distance, elevation, lat, lon});
  }
  const auto& first = route.points.front();
  const auto& last = route.points.back();
  // At least two points were pushed by now, so front and back exist. The gap is measured directly
  // between the ends, not along the road: 25.0 m still loops, 25.1 m does not.
  route.loops = sim::haversine_m(first.lat, first.lon, last.lat, last.lon) <= loop_closure_m;
  return route;
}

std::expected<protocol::RouteWire, RouteFileError> read_route_file(const std::filesystem::path& path) {
  auto text = json::read_whole_file(path);
  if (!text) {
    return std::unexpected(
        RouteFileError(fmt::format("could not read route file {}: {}", path.string(), read_failure_words(text.error()))));
  }
  std::string name = "route";
  if (path.has_filename()) {
    std::string stem = path.stem().string();
    // Only the last extension goes, so "a.b.gpx" is named "a.b". The name matters beyond display:
    // local_route_id returns it as the route id.
    if (!stem.empty() && bytes::validate_utf8(stem).has_value()) name = std::move(stem);
  }
  auto road = session_road_from_gpx(*text, std::move(name));
  if (!road) {
    return std::unexpected(
        RouteFileError(fmt::format("route file {} is not a valid route: {}", path.string(), road.error().message())));
  }
  return std::move(*road);
}

std::expected<std::string, SessionStartError> profile_route_id(const std::filesystem::path& path) {
  return route_id_of_profile(path, false);
}

std::expected<std::string, SessionStartError> draft_profile_route_id(const std::filesystem::path& path) {
  return route_id_of_profile(path, true);
}

std::expected<std::string, SessionStartError> local_route_id(const RouteChoice& choice) {
  if (std::holds_alternative<RouteChoice::Default>(choice.value)) return std::string(default_route_id);
  if (const auto* gpx = std::get_if<RouteChoice::GpxFile>(&choice.value)) {
    // The whole file is parsed though only its name is returned, so a broken GPX fails here
    // instead of yielding an id.
    auto road = read_route_file(gpx->path);
    if (!road) return std::unexpected(SessionStartError::route_file(gpx->path.string(), road.error().message()));
    return road->name;
  }
  if (const auto* draft = std::get_if<RouteChoice::DraftProfile>(&choice.value)) return draft_profile_route_id(draft->path);
  // std::get throws on any other alternative, so a new kind of RouteChoice needs its own branch
  // above this line.
  return profile_route_id(std::get<RouteChoice::RideProfile>(choice.value).path);
}

// Lengths may differ by up to 1 mm and coordinates by 1e-9 degrees, about 0.1 mm of latitude.
// Names and the loops flag are not compared.
bool same_route_points(const std::vector<protocol::RoutePointWire>& a, const std::vector<protocol::RoutePointWire>& b) {
  if (a.size() != b.size()) return false;
  // A NaN never compares within a tolerance, so it never matches.
  auto near = [](double x, double y, double tolerance) { return std::abs(x - y) <= tolerance; };
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!near(a[i].distance_m, b[i].distance_m, 0.001) || !near(a[i].elevation_m, b[i].elevation_m, 0.001) ||
        !near(a[i].lat, b[i].lat, 1e-9) || !near(a[i].lon, b[i].lon, 1e-9)) {
      return false;
    }
  }
  return true;
}

std::expected<void, SessionStartError> check_server_road(const catalogue::WorldCatalogue& catalogue,
                                                         const protocol::RouteWire& road,
                                                         const std::string& ride_sha256) {
  // A valid filmed id is accepted on its name alone, before the catalogue is consulted, so neither
  // points nor hash are checked for it.
  if (protocol::parse_filmed_route_id(road.name).kind == protocol::FilmedRouteId::Kind::Valid) return {};
  const catalogue::Entry* entry = catalogue::find_entry(catalogue, road.name);
  if (entry == nullptr) return std::unexpected(SessionStartError::unknown_road(road.name));
  // This comes before the version check, so a world whose file is absent is reported as missing
  // even if its hash would match.
  if (entry->world() != nullptr && !catalogue::has_world_file(catalogue, road.name)) {
    return std::unexpected(SessionStartError::world_missing(road.name));
  }
  // A hash from the server settles the version either way, and the points are then ignored. Only
  // an empty one leads to the point comparison below.
  if (!ride_sha256.empty()) {
    if (ride_sha256 != entry->ride_sha256) return std::unexpected(SessionStartError::road_version(road.name));
    return {};
  }
  auto gpx_path = catalogue::entry_gpx_path(catalogue, road.name);
  if (!gpx_path) return std::unexpected(SessionStartError::catalogue(gpx_path.error().message()));
  // Two layers are unpacked here: the outer one failed if the catalogue could not answer, the
  // inner one is empty if it has no track for this road.
  if (!*gpx_path) return std::unexpected(SessionStartError::world_missing(road.name));
  auto file_road = read_route_file(**gpx_path);
  if (!file_road) return std::unexpected(SessionStartError::route_file(gpx_path->value().string(), file_road.error().message()));
  if (!same_route_points(file_road->points, road.points)) return std::unexpected(SessionStartError::road_version(road.name));
  return {};
}

}  // namespace quillmost::ride
