#include "tools/session-server/road.hpp"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <numbers>

namespace quillmost::session_server {

namespace {

double haversine_m(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kEarthRadiusM = 6371000.0;
  const double to_rad = std::numbers::pi / 180.0;
  const double dlat = (lat2 - lat1) * to_rad;
  const double dlon = (lon2 - lon1) * to_rad;
  const double a = std::sin(dlat / 2) * std::sin(dlat / 2) +
                   std::cos(lat1 * to_rad) * std::cos(lat2 * to_rad) * std::sin(dlon / 2) * std::sin(dlon / 2);
  return 2 * kEarthRadiusM * std::asin(std::min(1.0, std::sqrt(a)));
}

}  // namespace

Road::Road(RouteWire route) : route_(std::move(route)) {
  length_m_ = route_.points.empty() ? 0.0 : route_.points.back().distance_m;
}

Road Road::default_loop() {
  constexpr double kLength = 4000.0;
  constexpr int kPoints = 80;
  RouteWire route{.name = "default-loop", .points = {}, .loops = true};
  const double radius_deg = kLength / (2 * std::numbers::pi) / 111320.0;
  for (int i = 0; i <= kPoints; ++i) {
    const double share = static_cast<double>(i) / kPoints;
    const double angle = 2 * std::numbers::pi * share;
    route.points.push_back(RoutePointWire{
        .distance_m = kLength * share,
        .elevation_m = 20.0 + 12.0 * std::sin(angle) + 4.0 * std::sin(3 * angle),
        .lat = 47.0 + radius_deg * std::sin(angle),
        .lon = 8.0 + radius_deg * std::cos(angle) / std::cos(47.0 * std::numbers::pi / 180.0),
    });
  }
  return Road(std::move(route));
}

std::expected<Road, SessionServerError> Road::from_gpx_file(const std::string& path) {
  pugi::xml_document doc;
  const auto parsed = doc.load_file(path.c_str());
  if (!parsed) return std::unexpected(SessionServerError("route file " + path + " is not a valid route: " + parsed.description()));
  auto points = doc.select_nodes("//*[local-name()='trkpt']");
  if (points.empty()) points = doc.select_nodes("//*[local-name()='rtept']");
  if (points.size() < 2) return std::unexpected(SessionServerError("route file " + path + " is not a valid route: fewer than two points"));
  RouteWire route;
  route.name = std::filesystem::path(path).stem().string();
  if (route.name.empty()) route.name = "route";
  double distance = 0.0;
  for (const auto& node : points) {
    const auto point = node.node();
    const double lat = point.attribute("lat").as_double(NAN);
    const double lon = point.attribute("lon").as_double(NAN);
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::abs(lat) > 90 || std::abs(lon) > 180)
      return std::unexpected(SessionServerError("route file " + path + " is not a valid route: a point without a valid position"));
    double elevation = 0.0;
    for (auto child : point.children()) {
      const std::string_view tag = child.name();
      if (tag == "ele" || tag.ends_with(":ele")) elevation = child.text().as_double(0.0);
    }
    if (!std::isfinite(elevation)) elevation = 0.0;
    if (!route.points.empty()) distance += haversine_m(route.points.back().lat, route.points.back().lon, lat, lon);
    route.points.push_back(RoutePointWire{.distance_m = distance, .elevation_m = elevation, .lat = lat, .lon = lon});
  }
  const auto& first = route.points.front();
  const auto& last = route.points.back();
  route.loops = haversine_m(first.lat, first.lon, last.lat, last.lon) <= 25.0;
  return Road(std::move(route));
}

std::expected<Road, SessionServerError> Road::from_file(const std::string& path, bool draft) {
  if (path.ends_with(".ride.json")) return from_ride_profile(path, draft);
  return from_gpx_file(path);
}

std::expected<Road, SessionServerError> Road::from_ride_profile(const std::string& path, bool draft) {
  const auto fail = [&](const std::string& why) {
    return std::unexpected(SessionServerError("the ride profile at " + path + " could not be read: " + why));
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("the file cannot be opened");
  std::stringstream text;
  text << in.rdbuf();
  const auto doc = nlohmann::json::parse(text.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return fail("it is not a JSON object");
  const auto points = doc.find("points");
  const auto loops = doc.find("loops");
  if (points == doc.end() || !points->is_array()) return fail("it has no list of points");
  if (loops == doc.end() || !loops->is_boolean()) return fail("it does not say whether the road loops");
  RouteWire route;
  const std::string file = std::filesystem::path(path).filename().string();
  const std::string_view ending = draft && file.ends_with(".draft.ride.json") ? ".draft.ride.json" : ".ride.json";
  route.name = file.substr(0, file.size() - ending.size());
  route.loops = loops->get<bool>();
  for (const auto& point : *points) {
    const auto number = [&](const char* key) -> std::optional<double> {
      const auto found = point.is_object() ? point.find(key) : point.end();
      if (found == point.end() || !found->is_number()) return std::nullopt;
      const double value = found->get<double>();
      return std::isfinite(value) ? std::optional(value) : std::nullopt;
    };
    const auto distance = number("distance_m");
    const auto elevation = number("elevation_m");
    const auto lat = number("lat");
    const auto lon = number("lon");
    if (!distance || !elevation || !lat || !lon) return fail("a point lacks a finite distance, elevation or position");
    if (!route.points.empty() && *distance < route.points.back().distance_m)
      return fail("its points go backwards along the road");
    route.points.push_back(RoutePointWire{.distance_m = *distance, .elevation_m = *elevation, .lat = *lat, .lon = *lon});
  }
  if (route.points.size() < 2) return fail("it has fewer than two points");
  return Road(std::move(route));
}

double Road::place(double distance_m) const {
  if (length_m_ <= 0.0) return 0.0;
  if (route_.loops) {
    const double wrapped = std::fmod(distance_m, length_m_);
    return wrapped < 0 ? wrapped + length_m_ : wrapped;
  }
  return std::clamp(distance_m, 0.0, length_m_);
}

double Road::elevation_at(double distance_m) const {
  const auto& points = route_.points;
  if (points.empty()) return 0.0;
  const double d = place(distance_m);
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
  constexpr double kHalfSpan = 10.0;
  double ahead = distance_m + kHalfSpan;
  double behind = distance_m - kHalfSpan;
  if (!route_.loops) {
    ahead = std::min(ahead, length_m_);
    behind = std::max(behind, 0.0);
  }
  if (ahead <= behind) return 0.0;
  const double pct = 100.0 * (elevation_at(ahead) - elevation_at(behind)) / (ahead - behind);
  return std::clamp(pct, -40.0, 40.0);
}

double next_speed(const Body& body, double speed_ms, double power_w, double gradient_pct, double dt_s) {
  constexpr double kGravity = 9.81;
  constexpr double kAirDensity = 1.225;
  const double slope = std::atan(gradient_pct / 100.0);
  const double mass = std::max(body.mass_kg, 1.0);
  const double drive = std::max(power_w, 0.0) * body.drivetrain_eff / std::max(speed_ms, 1.0);
  const double resist = 0.5 * kAirDensity * body.cda * speed_ms * speed_ms +
                        body.crr * mass * kGravity * std::cos(slope) + mass * kGravity * std::sin(slope);
  const double next = speed_ms + (drive - resist) / mass * dt_s;
  return std::clamp(next, 0.0, 30.0);
}

}  // namespace quillmost::session_server
