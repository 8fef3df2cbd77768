#pragma once
// The roads a local ride is started on, and the check that the road a server
// rides is one this machine has.
//
// The road check asks the installed world catalogue about the server's road.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "catalogue/world_catalogue.hpp"
#include "common/errors.hpp"
#include "common/sentence_error.hpp"
#include "protocol/messages.hpp"
#include "ride/errors.hpp"

namespace quillmost::ride {

// Where a local ride runs.
struct RouteChoice {
  struct Default {};
  struct GpxFile {
    std::filesystem::path path;
  };
  struct DraftProfile {
    std::filesystem::path path;
    double start_distance_m = 0.0;
  };
  struct RideProfile {
    std::filesystem::path path;
  };
  std::variant<Default, GpxFile, DraftProfile, RideProfile> value;
};

inline constexpr const char* default_route_id = "default-loop";

// "could not read route file {}: {}" or "route file {} is not a valid route: {}".
struct RouteFileErrorTag;
using RouteFileError = SentenceError<RouteFileErrorTag>;
static_assert(RiderFacingError<RouteFileError>);

// Why a GPX text is not a road ("fewer than two points").
struct GpxRoadErrorTag;
using GpxRoadError = SentenceError<GpxRoadErrorTag>;
static_assert(RiderFacingError<GpxRoadError>);

// The session road of a GPX file (its track points, else its route points),
// named after the file's stem ("route" when the path has none).
std::expected<protocol::RouteWire, RouteFileError> read_route_file(const std::filesystem::path& path);
std::expected<protocol::RouteWire, GpxRoadError> session_road_from_gpx(std::string_view text, std::string name);

// The route id of a ride-profile file: its name without ".ride.json" (for a
// draft, ".draft.ride.json"), once the catalogue's reader has read the file
// as a ride profile.
std::expected<std::string, SessionStartError> profile_route_id(const std::filesystem::path& path);
std::expected<std::string, SessionStartError> draft_profile_route_id(const std::filesystem::path& path);

// The route id a local ride joins with.
std::expected<std::string, SessionStartError> local_route_id(const RouteChoice& choice);

// Whether two roads are the same point by point.
bool same_route_points(const std::vector<protocol::RoutePointWire>& a, const std::vector<protocol::RoutePointWire>& b);

// Accepts the server's road when this machine has it in the same version.
std::expected<void, SessionStartError> check_server_road(const catalogue::WorldCatalogue& catalogue, const protocol::RouteWire& road,
                                                         const std::string& ride_sha256);

}  // namespace quillmost::ride
