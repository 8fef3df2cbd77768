#pragma once
// The route list the interface asks for (`list_routes`): the catalogue's
// facts about each road and two small pictures of it, its outline seen from
// above and its elevation profile, 64 points each. Building a road reads its
// track, so each route's pictures are made once per process and kept in the
// road cache (also when the road could not be built).

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/world_catalogue.hpp"
#include "sim/route.hpp"

namespace quillmost::catalogue {

inline constexpr std::size_t summary_points = 64;

struct RoadSummary {
  std::vector<std::pair<float, float>> plan;  // x east, y north, within the unit square
  std::vector<float> profile;                 // elevations in metres
  bool loops = false;
  friend bool operator==(const RoadSummary&, const RoadSummary&) = default;
};

// Route id → summary, or none when the road could not be built. Entries are
// only added; one call at a time builds roads through it.
class RoadCache {
 public:
  std::optional<RoadSummary> summary(const WorldCatalogue& catalogue, const Entry& entry);

 private:
  std::mutex mutex_;
  std::map<std::string, std::optional<RoadSummary>, std::less<>> roads_;
};

RoadSummary summarise_road(const sim::RiddenRoad& road);

// The route views of the catalogue in `dirs`, as the command answers them (a
// JSON list); no catalogue is an empty list, a broken one the error's text.
std::expected<nlohmann::ordered_json, std::string> list_routes_body(RoadCache& cache,
                                                                    std::span<const std::filesystem::path> dirs,
                                                                    std::chrono::system_clock::time_point now);

}  // namespace quillmost::catalogue
