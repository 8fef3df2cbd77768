/*
 * Lists the catalogue's routes with small pictures of their roads. list_routes_body loads the
 * catalogue on every call and asks the RoadCache for each listed road's summary; on the first
 * request for an id the cache builds the road and has summarise_road sample it. Only summaries
 * outlast a call, so facts such as `has_world` are looked up anew while the pictures stay as first
 * made. The writers put the pictures' floats into JSON.
 */
#include "catalogue/route_list.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "catalogue/road.hpp"
#include "catalogue/schedule.hpp"
#include "common/state_file.hpp"

namespace quillmost::catalogue {

namespace {

// A 32-bit float as the double that prints as its shortest 32-bit text, so
// 0.3f is written "0.3" and not "0.30000001192092896".
double shortest_f32(float value) {
  // Infinities and NaN skip the detour through text and are only widened.
  if (!std::isfinite(value)) return static_cast<double>(value);
  char text[32];
  const auto written = std::to_chars(text, text + sizeof text, value);
  double out = 0;
  std::from_chars(text, written.ptr, out);
  return out;
}

// Any failure becomes none and its reason is dropped. World roads are built from their GPX track,
// the others through road_of_entry.
std::optional<sim::RiddenRoad> build_road(const WorldCatalogue& catalogue, const Entry& entry) {
  if (entry.world() != nullptr) {
    auto path = entry_gpx_path(catalogue, entry.route_id);
    // Both the lookup and the path inside its result can be empty, so both are tested before the
    // double dereference below.
    if (!path || !*path) return std::nullopt;
    auto text = json::read_whole_file(**path);
    if (!text) return std::nullopt;
    auto road = road_from_gpx(entry.name, *text);
    if (!road) return std::nullopt;
    return std::move(*road);
  }
  auto road = road_of_entry(catalogue, entry.route_id);
  if (!road || !*road) return std::nullopt;
  return std::move(**road);
}

}  // namespace

void write_plan(json::ValueWriter& w, const std::vector<std::pair<float, float>>& plan) {
  w.begin_array();
  for (const auto& [x, y] : plan) {
    w.begin_array();
    w.real(shortest_f32(x));
    w.real(shortest_f32(y));
    w.end_array();
  }
  w.end_array();
}

void write_profile(json::ValueWriter& w, const std::vector<float>& profile) {
  w.begin_array();
  for (const float e : profile) w.real(shortest_f32(e));
  w.end_array();
}

std::optional<RoadSummary> RoadCache::summary(const WorldCatalogue& catalogue, const Entry& entry) {
  // Held while the road is built, so two callers cannot build the same road twice; a slow build
  // also makes requests for other routes wait.
  std::lock_guard lock(mutex_);
  // A stored none counts as found, so a road that failed is not tried again. The key is the route
  // id alone: a changed track under the same id keeps its old summary.
  if (auto found = roads_.find(entry.route_id); found != roads_.end()) return found->second;
  std::optional<RoadSummary> made;
  if (auto road = build_road(catalogue, entry)) made = summarise_road(*road);
  roads_.emplace(entry.route_id, made);
  return made;
}

RoadSummary summarise_road(const sim::RiddenRoad& road) {
  RoadSummary summary;
  summary.loops = road.loops;
  const std::size_t n = road.points.size();
  // A road this short keeps its `loops` flag but gets empty pictures.
  if (n < 2) return summary;
  std::vector<const sim::RoutePoint*> samples;
  samples.reserve(summary_points);
  double lat_sum = 0;
  for (std::size_t i = 0; i < summary_points; ++i) {
    // Spreads the samples evenly over the point indices, both ends included. With n = 2, i = 31
    // gives round(0.49) = 0 and i = 32 gives round(0.51) = 1. Roads of fewer than 64 points repeat
    // some of them.
    const double at = std::round(static_cast<double>(i) / (summary_points - 1) * static_cast<double>(n - 1));
    const std::size_t index = std::min(static_cast<std::size_t>(at), n - 1);
    samples.push_back(&road.points[index]);
    lat_sum += road.points[index].lat;
  }
  // Shrinks longitudes by the cosine of the mean latitude, so east and north share one scale: at
  // 60 degrees k is 0.5.
  const double k = std::cos(lat_sum / static_cast<double>(summary_points) * std::numbers::pi / 180.0);
  double min_x = std::numeric_limits<double>::infinity(), max_x = -min_x, min_y = min_x, max_y = -min_x;
  for (const auto* p : samples) {
    const double x = p->lon * k;
    min_x = std::min(min_x, x);
    max_x = std::max(max_x, x);
    min_y = std::min(min_y, p->lat);
    max_y = std::max(max_y, p->lat);
  }
  const double cx = (min_x + max_x) / 2, cy = (min_y + max_y) / 2;
  // The longer side scales both axes, which keeps the shape; the shorter side is centred on 0.5.
  // If all samples coincide, the smallest normal double replaces a zero span, and 0 / span + 0.5
  // gives 0.5 instead of NaN.
  const double span = std::max({max_x - min_x, max_y - min_y, std::numeric_limits<double>::min()});
  for (const auto* p : samples) {
    summary.plan.emplace_back(static_cast<float>((p->lon * k - cx) / span + 0.5),
                              static_cast<float>((p->lat - cy) / span + 0.5));
    summary.profile.push_back(static_cast<float>(p->elevation_m));
  }
  return summary;
}

std::expected<std::vector<RouteView>, CatalogueError> list_routes_body(RoadCache& cache,
                                                                    std::span<const std::filesystem::path> dirs,
                                                                    std::chrono::system_clock::time_point now) {
  auto catalogue = load_catalogue(dirs);
  std::vector<RouteView> views;
  if (!catalogue) {
    if (catalogue.error().is<CatalogueError::NotFound>()) return views;
    return std::unexpected(catalogue.error());
  }
  for (const Entry& entry : catalogue->manifest.worlds) {
    // Leaves out a world road that names no track. One whose track fails to build is still listed,
    // with empty pictures.
    if (entry.world() != nullptr && !entry.gpx) continue;
    const std::optional<RoadSummary> summary = cache.summary(*catalogue, entry);
    RouteView view;
    view.id = entry.route_id;
    view.name = entry.name;
    view.distance_m = entry.distance_m;
    view.elevation_gain_m = entry.elevation_gain_m;
    view.loops = summary && summary->loops;
    view.has_world = has_world_file(*catalogue, entry.route_id);
    // Needs `loops` and `has_world` to be set above; without both, the count stays 0 whatever the
    // schedule says.
    view.group_count = view.loops && view.has_world ? pacers_today(*catalogue, entry.route_id, now).size() : 0;
    if (const WorldScenery* world = entry.world()) view.world_reversed = world->reversed;
    if (const FootageScenery* footage = entry.footage()) {
      view.filmed = true;
      view.still = footage->still;
      view.credits = footage->credits;
    }
    if (summary) {
      view.plan = summary->plan;
      view.profile = summary->profile;
    }
    views.push_back(std::move(view));
  }
  return views;
}

}  // namespace quillmost::catalogue
