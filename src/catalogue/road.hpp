#pragma once
// Ridden roads: the road a ride follows, points every 5 m with grades, built
// from a GPX track (world roads) or from a ride profile (filmed roads), and
// the one way to read a ride-profile file from disk.
//
//   auto road = catalogue::road_from_gpx("Harbour loop", gpx_text);
//   if (!road) log(road.error().message());   // "TooFewPoints", "Parse(\"...\")"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/ride_profile.hpp"
#include "common/errors.hpp"
#include "sim/route.hpp"

namespace quillmost::catalogue {

// Roads end within this distance of their start to loop (exactly 25 m loops).
inline constexpr double loop_closure_m = 25.0;
// Points of a ridden road lie this far apart.
inline constexpr double road_step_m = 5.0;
// Grades are measured over this window centred on each point.
inline constexpr double grade_window_m = 30.0;

class GpxRoadError {
 public:
  enum class Kind : std::uint8_t { TooFewPoints, MissingElevation, Parse };
  static GpxRoadError too_few_points() { return GpxRoadError(Kind::TooFewPoints, {}); }
  static GpxRoadError missing_elevation() { return GpxRoadError(Kind::MissingElevation, {}); }
  static GpxRoadError parse(std::string message) { return GpxRoadError(Kind::Parse, std::move(message)); }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }
  // The variant's name; Parse carries the reader's message as a quoted literal.
  std::string message() const;
  friend bool operator==(const GpxRoadError&, const GpxRoadError&) = default;

 private:
  GpxRoadError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};
static_assert(RiderFacingError<GpxRoadError>);

// Why a ride-profile file could not be used: it could not be read as text
// (Read, with the system's words) or its content is refused (Parse).
struct RideProfileLoadError {
  enum class Kind : std::uint8_t { Read, Parse };
  Kind kind = Kind::Read;
  std::filesystem::path path;
  std::string text;
  std::string message() const { return path.string() + ": " + text; }
  friend bool operator==(const RideProfileLoadError&, const RideProfileLoadError&) = default;
};
static_assert(RiderFacingError<RideProfileLoadError>);

// The track points of every segment of every track of a GPX document, in
// document order (routes and waypoints are not used).
std::expected<std::vector<sim::TrackPoint>, GpxRoadError> gpx_track_points(std::string_view gpx);

std::expected<sim::RiddenRoad, GpxRoadError> road_from_gpx(std::string name, std::string_view gpx);
std::expected<sim::RiddenRoad, GpxRoadError> road_from_ride_profile(std::string name,
                                                                    const std::vector<sim::RoutePoint>& points,
                                                                    bool loops);
std::expected<RideProfile, RideProfileLoadError> load_ride_profile(const std::filesystem::path& path);

}  // namespace quillmost::catalogue
