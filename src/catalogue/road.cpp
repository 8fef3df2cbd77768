/*
 * Turns GPX text or ride-profile points into a road of evenly spaced points with grades, and reads
 * ride profiles from disk. A GPX track is parsed, freed of small loops, measured, resampled,
 * levelled if its ends meet, smoothed and graded, in that order. Ride-profile points are only
 * resampled and graded. Errors are handed back as values, and no state is kept between calls.
 */
#include "catalogue/road.hpp"

#include <fmt/format.h>
#include <pugixml.hpp>

#include <cmath>
#include <system_error>

#include "common/bytes.hpp"
#include "common/log_text.hpp"
#include "common/state_file.hpp"
#include "sim/loops.hpp"

namespace quillmost::catalogue {

namespace {

// Compares what follows the last colon, so `gpx:trk` matches `trk`; which namespace the prefix
// stands for is not checked.
bool is_named(const pugi::xml_node& node, std::string_view local) {
  std::string_view name = node.name();
  if (const auto colon = name.rfind(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name == local;
}

// Accepts a finite number followed by nothing but whitespace: "12.5 " gives 12.5, while "", "12m"
// and "inf" give none.
std::optional<double> number_text(const char* text) {
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  if (end == text || !std::isfinite(value)) return std::nullopt;
  while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
  if (*end != '\0') return std::nullopt;
  return value;
}

// Road points every 5 m from a measured line, and one at its end.
std::vector<sim::RoutePoint> resampled(const std::vector<sim::RoutePoint>& measured) {
  // Reads the last point, so `measured` must not be empty; both callers refuse fewer than two
  // points first.
  return sim::resample_route(measured, measured.back().distance_m, road_step_m);
}

}  // namespace

std::string GpxRoadError::message() const {
  switch (kind_) {
    case Kind::TooFewPoints: return "TooFewPoints";
    case Kind::MissingElevation: return "MissingElevation";
    case Kind::Parse: return "Parse(" + log::quoted(detail_) + ")";
  }
  return {};
}

// Breaks between segments or tracks leave no mark in the list. A document without track points
// gives an empty list, not an error; road_from_gpx refuses it later.
std::expected<std::vector<sim::TrackPoint>, GpxRoadError> gpx_track_points(std::string_view gpx) {
  pugi::xml_document doc;
  const auto parsed = doc.load_buffer(gpx.data(), gpx.size());
  if (!parsed) return std::unexpected(GpxRoadError::parse(parsed.description()));
  const pugi::xml_node root = doc.document_element();
  if (!is_named(root, "gpx")) return std::unexpected(GpxRoadError::parse("the document is not a GPX document"));
  std::vector<sim::TrackPoint> points;
  for (const auto& trk : root.children()) {
    if (!is_named(trk, "trk")) continue;
    for (const auto& seg : trk.children()) {
      if (!is_named(seg, "trkseg")) continue;
      for (const auto& pt : seg.children()) {
        if (!is_named(pt, "trkpt")) continue;
        // pugixml reads a missing attribute as an empty string, so number_text refuses it like
        // malformed text.
        const auto lat = number_text(pt.attribute("lat").value());
        const auto lon = number_text(pt.attribute("lon").value());
        if (!lat || !lon || std::abs(*lat) > 90 || std::abs(*lon) > 180) {
          return std::unexpected(GpxRoadError::parse("a track point has no valid lat and lon"));
        }
        std::optional<double> elevation;
        for (const auto& child : pt.children()) {
          // The last `ele` decides, and an unreadable one counts as missing.
          if (is_named(child, "ele")) elevation = number_text(child.child_value());
        }
        if (!elevation) return std::unexpected(GpxRoadError::missing_elevation());
        points.push_back({*lat, *lon, *elevation});
      }
    }
  }
  return points;
}

std::expected<sim::RiddenRoad, GpxRoadError> road_from_gpx(std::string name, std::string_view gpx) {
  QUILLMOST_TRY(track, gpx_track_points(gpx));
  sim::LoopRemoval kept = sim::remove_small_loops(track);
  const std::vector<sim::RoutePoint> measured = sim::route_from_points(kept.points);
  // Counted after loops are cut and distances measured, so two points at the same place are
  // refused too.
  if (measured.size() < 2) return std::unexpected(GpxRoadError::too_few_points());

  sim::RiddenRoad road;
  road.name = std::move(name);
  for (const sim::LoopCut& cut : kept.cuts) {
    // The cut's index refers to the kept points, so the gap is placed by distance along the
    // shortened road.
    road.gaps.push_back({sim::route_length(kept.points, static_cast<std::size_t>(cut.index)), cut.removed_m});
  }
  const double length = measured.back().distance_m;
  road.points = resampled(measured);
  road.loops = sim::closes_within(kept.points, loop_closure_m);
  // A loop ends where it began: spread the recorded drift along the road.
  if (road.loops && length > 0) {
    // With 100 m at the start and 106 m at the end the drift is 6: a point halfway loses 3, the
    // last loses 6, and both ends stand at 100.
    const double drift = road.points.back().elevation_m - road.points.front().elevation_m;
    if (drift != 0) {
      for (auto& p : road.points) p.elevation_m -= p.distance_m / length * drift;
    }
  }
  // Comes after levelling and before grading, because the grades are taken from the final
  // elevations.
  sim::smooth_elevations(road.points);
  road.grades = sim::grades_along_route(road.points, grade_window_m);
  return road;
}

// Keeps the given elevations without levelling or smoothing, and takes `loops` from the caller
// without comparing the ends.
std::expected<sim::RiddenRoad, GpxRoadError> road_from_ride_profile(std::string name,
                                                                    const std::vector<sim::RoutePoint>& points,
                                                                    bool loops) {
  if (points.size() < 2) return std::unexpected(GpxRoadError::too_few_points());
  sim::RiddenRoad road;
  road.name = std::move(name);
  road.points = resampled(points);
  road.grades = sim::grades_along_route(road.points, grade_window_m);
  road.loops = loops;
  return road;
}

std::expected<RideProfile, RideProfileLoadError> load_ride_profile(const std::filesystem::path& path) {
  auto text = json::read_whole_file(path);
  if (!text) {
    return std::unexpected(RideProfileLoadError{RideProfileLoadError::Kind::Read, path,
                                                std::error_code(text.error(), std::generic_category()).message()});
  }
  // Tested before parsing, so a wrong encoding is reported as Read and not as Parse.
  if (!bytes::validate_utf8(*text)) {
    return std::unexpected(
        RideProfileLoadError{RideProfileLoadError::Kind::Read, path, "stream did not contain valid UTF-8"});
  }
  auto profile = ride_profile_from_json(*text);
  if (!profile) {
    return std::unexpected(RideProfileLoadError{RideProfileLoadError::Kind::Parse, path, profile.error().message()});
  }
  return std::move(*profile);
}

}  // namespace quillmost::catalogue
