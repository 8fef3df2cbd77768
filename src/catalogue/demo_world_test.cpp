// The demo worlds shipped with the program (Lakeside Hills' two loops and the
// city district's), read by the catalogue and the road code as a ride would
// read them.
#include <gtest/gtest.h>

#include "catalogue/road.hpp"
#include "catalogue/route_list.hpp"
#include "catalogue/world_catalogue.hpp"
#include "common/state_file.hpp"

namespace quillmost::catalogue {
namespace {

TEST(DemoWorld, ItsGpxAndRideProfileAreTheSameLoopAndItsWorldFileChecksOut) {
  const std::vector<std::filesystem::path> dirs{QUILLMOST_WORLDS_DIR};
  auto catalogue = load_catalogue(dirs);
  ASSERT_TRUE(catalogue) << catalogue.error().message();
  ASSERT_EQ(catalogue->manifest.worlds.size(), 4u);
  for (const Entry& entry : catalogue->manifest.worlds) {
    SCOPED_TRACE(entry.route_id);
    auto bytes = world_file_bytes(*catalogue, entry.route_id);
    ASSERT_TRUE(bytes && *bytes) << (bytes ? "" : bytes.error().message());
    EXPECT_TRUE((*bytes)->starts_with("QMW1"));

    auto gpx_path = entry_gpx_path(*catalogue, entry.route_id);
    ASSERT_TRUE(gpx_path && *gpx_path);
    auto gpx_text = json::read_whole_file(**gpx_path);
    ASSERT_TRUE(gpx_text);
    auto from_gpx = road_from_gpx(entry.name, *gpx_text);
    ASSERT_TRUE(from_gpx) << from_gpx.error().message();
    EXPECT_TRUE(from_gpx->loops);
    EXPECT_TRUE(from_gpx->gaps.empty());  // no small loop was cut out

    auto from_profile = road_of_entry(*catalogue, entry.route_id);
    ASSERT_TRUE(from_profile && *from_profile);
    const double gpx_length = from_gpx->points.back().distance_m;
    const double profile_length = (*from_profile)->points.back().distance_m;
    EXPECT_GT(gpx_length, 900);  // the arena's oval is a kilometre, the loops four
    EXPECT_LT(gpx_length, 5000);
    EXPECT_NEAR(gpx_length, profile_length, profile_length * 0.001);
    EXPECT_NEAR(entry.distance_m, profile_length, profile_length * 0.001);
    EXPECT_TRUE((*from_profile)->loops);
  }
  RoadCache cache;
  auto views = list_routes_body(cache, dirs, std::chrono::system_clock::now());
  ASSERT_TRUE(views);
  // Every group is out on one of its roads each day (the third takes the
  // town on alternate days), and the two loops always have riders.
  ASSERT_EQ(views->size(), 4u);
  std::size_t out = 0;
  for (const auto& view : *views) out += view.group_count;
  EXPECT_EQ(out, catalogue->manifest.groups.size());
  EXPECT_GE((*views)[0].group_count, 1u);
  EXPECT_GE((*views)[1].group_count, 1u);
}

}  // namespace
}  // namespace quillmost::catalogue
