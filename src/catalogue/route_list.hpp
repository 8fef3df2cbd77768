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
#include "common/json_record.hpp"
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

// One installed route as the interface lists it: the catalogue's facts and
// the road's two pictures (empty, and `loops` false, when the road could not
// be built).
struct RouteView {
  std::string id;
  std::string name;
  double distance_m = 0;
  bool has_world = false;  // a world whose file is in the catalogue folder
  bool filmed = false;
  std::optional<std::string> still;  // a filmed road's still
  std::vector<FilmedCredit> credits;
  double elevation_gain_m = 0;
  bool loops = false;
  std::uint64_t group_count = 0;  // pacer groups riding this road today
  std::vector<std::pair<float, float>> plan;
  std::vector<float> profile;
  bool world_reversed = false;  // the road rides its world's route backwards
  friend bool operator==(const RouteView&, const RouteView&) = default;
};

// The pictures' 32-bit floats are written in their shortest 32-bit form
// (0.3f as 0.3, not 0.30000001192092896).
void write_plan(json::ValueWriter& w, const std::vector<std::pair<float, float>>& plan);
void write_profile(json::ValueWriter& w, const std::vector<float>& profile);

constexpr auto json_record(json::Tag<RouteView>) {
  return json::record<RouteView>(
      "RouteView", {.array_form = false}, json::field("id", &RouteView::id), json::field("name", &RouteView::name),
      json::field("distance_m", &RouteView::distance_m), json::field("has_world", &RouteView::has_world),
      json::field("filmed", &RouteView::filmed), json::field("still", &RouteView::still),
      json::field("credits", &RouteView::credits, json::omit_empty),
      json::field("elevation_gain_m", &RouteView::elevation_gain_m), json::field("loops", &RouteView::loops),
      json::field("group_count", &RouteView::group_count),
      json::field("plan", &RouteView::plan).writing(write_plan).typed("[number, number][]"),
      json::field("profile", &RouteView::profile).writing(write_profile),
      json::field("world_reversed", &RouteView::world_reversed, json::omit_default));
}

// The route views of the catalogue in `dirs`, in catalogue order; no
// catalogue is an empty list, a broken one the error's text.
std::expected<std::vector<RouteView>, CatalogueError> list_routes_body(RoadCache& cache,
                                                                    std::span<const std::filesystem::path> dirs,
                                                                    std::chrono::system_clock::time_point now);

}  // namespace quillmost::catalogue
