/*
 * Builds the road a session rides on and answers where a distance lies on it, how high and how
 * steep it is there, and how fast a rider goes a moment later. A road comes from a built-in loop,
 * a GPX file, a ride profile or the newest package of a filmed route, and each source ends in the
 * same list of points. The lookups search that list by distance, so its points must be in order
 * along the road. A road does not change its points after it is built.
 */
#include "tools/session-server/road.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <system_error>

#include "catalogue/ride_profile.hpp"
#include "protocol/filmed_route.hpp"
#include "common/state_file.hpp"
#include "ride/route_files.hpp"

namespace quillmost::session_server {

// The length is the last point's distance, which holds only for points in order. It is read from
// route_, since the parameter has been moved from.
Road::Road(RouteWire route) : route_(std::move(route)) {
  length_m_ = route_.points.empty() ? 0.0 : route_.points.back().distance_m;
}

Road Road::default_loop() {
  constexpr double loop_length_m = 4000.0;
  constexpr int loop_points = 80;
  RouteWire route{.name = "default-loop", .points = {}, .loops = true};
  // The circle's radius in degrees of latitude: 4000 m around gives about 637 m, or 0.0057
  // degrees.
  const double radius_deg = loop_length_m / (2 * std::numbers::pi) / 111320.0;
  // Runs to 80 inclusive, which makes 81 points 50 m apart. The last lies at 4000 m in the same
  // place and height as the first, so the loop closes without a step.
  for (int i = 0; i <= loop_points; ++i) {
    const double share = static_cast<double>(i) / loop_points;
    const double angle = 2 * std::numbers::pi * share;
    route.points.push_back(RoutePointWire{
        .distance_m = loop_length_m * share,
        .elevation_m = 20.0 + 12.0 * std::sin(angle) + 4.0 * std::sin(3 * angle),
        .lat = 47.0 + radius_deg * std::sin(angle),
        .lon = 8.0 + radius_deg * std::cos(angle) / std::cos(47.0 * std::numbers::pi / 180.0),
    });
  }
  return Road(std::move(route));
}

std::expected<Road, SessionServerError> Road::from_gpx_file(const std::string& path) {
  // The client's own reader: the road check compares what both read.
  auto road = ride::read_route_file(path);
  if (!road) return std::unexpected(SessionServerError(road.error().message()));
  return Road(std::move(*road));
}

std::expected<Road, SessionServerError> Road::from_file(const std::string& path, bool draft) {
  // Only the ending decides, and its case counts; any other name is read as GPX.
  if (path.ends_with(".ride.json")) return from_ride_profile(path, draft);
  return from_gpx_file(path);
}

namespace {

// The points of the ride profile at `path`, its road named `name`.
std::expected<Road, SessionServerError> profile_road(const std::string& path, std::string name) {
  const auto fail = [&](const std::string& why) {
    return std::unexpected(SessionServerError("the ride profile at " + path + " could not be read: " + why));
  };
  auto text = json::read_whole_file(path);
  // The reader's error is an errno number, which the generic category puts into words.
  if (!text) return fail(std::error_code(text.error(), std::generic_category()).message());
  // The catalogue's reader, the one the client checks the same file with.
  auto profile = catalogue::ride_profile_from_json(*text);
  if (!profile) return fail(profile.error().message());
  RouteWire route;
  route.name = std::move(name);
  route.loops = profile->loops;
  for (const auto& point : profile->points) {
    // Equal distances pass, a step back does not: 0, 10, 10 is accepted and 0, 10, 9 refused. The
    // binary search in elevation_at() relies on this order.
    if (!route.points.empty() && point.distance_m < route.points.back().distance_m)
      return fail("its points go backwards along the road");
    route.points.push_back(RoutePointWire{
        .distance_m = point.distance_m, .elevation_m = point.elevation_m, .lat = point.lat, .lon = point.lon});
  }
  if (route.points.size() < 2) return fail("it has fewer than two points");
  return Road(std::move(route));
}

}  // namespace

std::expected<Road, SessionServerError> Road::from_ride_profile(const std::string& path, bool draft) {
  const std::string file = std::filesystem::path(path).filename().string();
  // For "hill.draft.ride.json" a draft is named "hill", and the same file read as no draft
  // "hill.draft". The path must end in ".ride.json", as from_file() has checked, because the
  // ending's length is cut off unseen.
  const std::string_view ending = draft && file.ends_with(".draft.ride.json") ? ".draft.ride.json" : ".ride.json";
  return profile_road(path, file.substr(0, file.size() - ending.size()));
}

// The id becomes part of the path as it stands; Roads::filmed_session() passes on only ids that
// parsed as valid.
std::expected<Road, SessionServerError> Road::from_filmed_package(const std::string& packages, std::string_view id) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::path(packages) / std::string(id);
  std::error_code ec;
  std::optional<std::pair<std::uint64_t, fs::path>> newest;
  // With the error code given, a folder that is missing does not throw: the loop has no entries,
  // and the search ends in the error below.
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.size() < 2 || name[0] != 'v' || !entry.is_directory(ec)) continue;
    std::uint64_t version = 0;
    const auto [end, err] = std::from_chars(name.data() + 1, name.data() + name.size(), version);
    // The whole rest of the name must be a number, so "v2.tmp" is passed over. Versions compare as
    // numbers, which puts v10 above v9 where sorting by name would not.
    if (err != std::errc{} || end != name.data() + name.size()) continue;
    if (!newest || version > newest->first) newest.emplace(version, entry.path());
  }
  if (!newest) {
    return std::unexpected(SessionServerError("no processed package of filmed route " + std::string(id) + " in " + folder.string()));
  }
  return profile_road((newest->second / "ride.json").string(), std::string(protocol::filmed_route_id(id)));
}

double Road::place(double distance_m) const {
  // Also keeps fmod from dividing by zero, which would give a NaN.
  if (length_m_ <= 0.0) return 0.0;
  if (route_.loops) {
    // fmod keeps the sign of the distance, so a negative one needs a length added: on a 4000 m
    // loop 4100 becomes 100, -50 becomes 3950, and 4000 itself becomes 0.
    const double wrapped = std::fmod(distance_m, length_m_);
    return wrapped < 0 ? wrapped + length_m_ : wrapped;
  }
  return std::clamp(distance_m, 0.0, length_m_);
}

double Road::elevation_at(double distance_m) const {
  const auto& points = route_.points;
  if (points.empty()) return 0.0;
  const double d = place(distance_m);
  // Finds the first point at or beyond the distance; the height is then drawn in a straight line
  // from the point before it. Between 20 m high at 100 and 25 m high at 150, a distance of 120 has
  // a share of 0.4 and gives 22.
  auto upper = std::lower_bound(points.begin(), points.end(), d,
                                [](const RoutePointWire& p, double v) { return p.distance_m < v; });
  if (upper == points.begin()) return upper->elevation_m;
  if (upper == points.end()) return points.back().elevation_m;
  const auto lower = upper - 1;
  const double span = upper->distance_m - lower->distance_m;
  if (span <= 0.0) return upper->elevation_m;
  const double share = (d - lower->distance_m) / span;
  return lower->elevation_m + share * (upper->elevation_m - lower->elevation_m);
}

double Road::gradient_at(double distance_m) const {
  constexpr double half_span_m = 10.0;
  double ahead = distance_m + half_span_m;
  double behind = distance_m - half_span_m;
  // On a loop both ends may run past the start, since elevation_at() wraps them. An open road cuts
  // them off, and the division below uses the length that is left: at its start, 10 m instead of
  // 20.
  if (!route_.loops) {
    ahead = std::min(ahead, length_m_);
    behind = std::max(behind, 0.0);
  }
  // Covers a road without length and a distance far past an open road's end, where the two ends
  // meet or cross.
  if (ahead <= behind) return 0.0;
  const double pct = 100.0 * (elevation_at(ahead) - elevation_at(behind)) / (ahead - behind);
  return std::clamp(pct, -40.0, 40.0);
}

// One step at constant force, so a long dt_s is less exact than several short ones. From a
// standstill the default body at 200 W on the flat is driven by 195 N against about 3 N, and gains
// about 0.26 m/s in 0.1 s.
double next_speed(const Body& body, double speed_ms, double power_w, double gradient_pct, double dt_s) {
  constexpr double gravity = 9.81;
  constexpr double air_density = 1.225;
  const double slope = std::atan(gradient_pct / 100.0);
  const double mass = std::max(body.mass_kg, 1.0);
  // Force is power over speed; counting the speed as at least 1 m/s keeps the force finite when
  // starting off.
  const double drive = std::max(power_w, 0.0) * body.drivetrain_eff / std::max(speed_ms, 1.0);
  // Air drag, rolling resistance and the pull of the slope. Downhill the last term is negative and
  // can outweigh the others, so a rider speeds up without pedalling.
  const double resist = 0.5 * air_density * body.cda * speed_ms * speed_ms +
                        body.crr * mass * gravity * std::cos(slope) + mass * gravity * std::sin(slope);
  const double next = speed_ms + (drive - resist) / mass * dt_s;
  // The lower bound stops a rider on a climb too steep for their power instead of letting them
  // roll backwards.
  return std::clamp(next, 0.0, 30.0);
}

}  // namespace quillmost::session_server
