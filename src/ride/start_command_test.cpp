#include "ride/start_command.hpp"

#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "ride/testing/memory_recorder.hpp"
#include "workout/library.hpp"
#include "workout/road.hpp"

namespace quillmost::ride {
namespace {

using quillmost::testing::TempDir;
using quillmost::testing::write_text;

TEST(FindWorkout, BuiltInRoadAndImportedIdsElseUnknown) {
  TempDir folder;
  const auto builtin = workout::builtin_workouts().front();
  EXPECT_EQ(find_workout(builtin.id, folder.path()).value().name, builtin.workout.name);
  const auto road = workout::all_road_workouts().front();
  EXPECT_EQ(find_workout(road.id, folder.path()).value().name, road.workout.name);

  write_text(folder.path() / "ab12.zwo", builtin.text);
  EXPECT_EQ(find_workout("imported:ab12", folder.path()).value().name, builtin.workout.name);
  write_text(folder.path() / "cd34.zwo", "not a workout");
  for (const std::string id : {"imported:cd34", "imported:ffff", "imported:../ab12", "imported:", "nope"}) {
    EXPECT_EQ(find_workout(id, folder.path()).error(), "unknown workout id \"" + id + "\"") << id;
  }
}

// The page reads the started ride's keys in order, the route's and the
// pacers' as their records declare them.
TEST(RideStartedAnswer, KeepsItsKeyOrder) {
  const RideStarted started{
      .route = protocol::RouteWire{.name = "Demo", .points = {}, .loops = true},
      .pacers = {{.id = 7, .catalogue_id = "p1", .name = "Pat", .w_per_kg = 3.5, .lap_duration_s = 600.0}},
      .workout = std::nullopt,
      .admin = true,
      .ride_ended = async::watch<bool>(false).second};
  EXPECT_EQ(shell::json_text(ride_started_reply(started)),
            R"({"route":{"name":"Demo","points":[],"loops":true},)"
            R"("pacers":[{"id":7,"catalogue_id":"p1","name":"Pat","w_per_kg":3.5,"lap_duration_s":600.0}],)"
            R"("workout":null,"admin":true})");
}

// The checks before any device is touched (no device state is given).
TEST(StartOnRoad, ChecksBeforeTheSetUp) {
  async::TestRuntime runtime;
  auto state = std::make_shared<RideSessionState>(runtime.clock(), runtime.executor(),
                                                  std::make_shared<testing::MemoryRecorder>());
  TempDir tmp;
  state->catalogue_dirs = {tmp.path() / "none"};
  state->ride_lease.set("kept");
  const auto road_workout = workout::all_road_workouts().front();
  struct Case {
    std::optional<std::string> pacer;
    std::optional<std::string> workout;
    std::string road;
    std::string want;
  };
  const std::vector<Case> cases{
      {"orzo", "builtin:x", "demo-loop", "a workout cannot be ridden with a pacer"},
      {std::nullopt, road_workout.id, "elsewhere",
       road_workout.workout.name + " is ridden on " + road_workout.road_id + " and nowhere else"},
      {std::nullopt, std::nullopt, "nowhere", "unknown route id \"nowhere\" — select a route from list_routes"},
  };
  for (const auto& c : cases) {
    StartRideArgs args;
    args.pacer_id = c.pacer;
    args.workout_id = c.workout;
    AdmittedRoad admitted{online::Road{c.road, "Road", "127.0.0.1", 1}, "ticket", "lease", std::nullopt};
    auto started = runtime.block_on(start_ride_on_road(state, nullptr, std::nullopt, admitted, args, {}));
    ASSERT_FALSE(started) << c.want;
    EXPECT_EQ(started.error(), c.want);
  }
  EXPECT_EQ(state->ride_lease.get(), "kept");
}

}  // namespace
}  // namespace quillmost::ride
