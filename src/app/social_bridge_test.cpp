// The social and progression flows of a signed-in rider over the program's
// real HTTP bridge, against the directory stand-in: friends, a road's
// leaderboard, and a ride whose earnings move the level bar and unlock kit.

#include "app/testing/signed_in_program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace quillmost::app {
namespace {

using namespace std::chrono_literals;
using testing::events_named;
using testing::Page;
using testing::SignedInProgram;

// Whether a `social-changed` view of an event stream satisfies `wanted`.
template <class Wanted>
bool has_view(const std::string& stream, Wanted wanted) {
  for (const auto& view : events_named(stream, "social-changed")) {
    if (wanted(view)) return true;
  }
  return false;
}

bool lists(const nlohmann::json& people, const std::string& public_id) {
  for (const auto& p : people) {
    if (p["profile"]["public_id"] == public_id) return true;
  }
  return false;
}

const nlohmann::json* item_in(const nlohmann::json& view, const std::string& id) {
  for (const auto& item : view["items"]) {
    if (item["id"] == id) return &item;
  }
  return nullptr;
}

TEST(SocialBridge, AFriendRequestIsSentAnsweredAndListedAndARoadHasItsLeaderboard) {
  auto program = SignedInProgram::start();
  ASSERT_TRUE(program) << program.error();
  Page& page = (*program)->page();

  const auto sent = page.answer("social_request", R"({"target":{"handle":"ana"}})");
  ASSERT_TRUE(sent) << (*program)->logs();
  EXPECT_EQ((*sent)["outcome"], "sent");
  EXPECT_EQ((*sent)["profile"]["public_id"], "p-ana");
  EXPECT_EQ(page.failure("social_respond", R"({"public_id":"p-nobody","accept":true})"),
            (nlohmann::json{{"reason", "no_request"}}));

  // The feed's first view, then Bo's request accepted: the next view lists
  // Bo among the friends and Ana among the requests sent.
  const std::string stream = page.events_until(
      [](const std::string& text) {
        return has_view(text, [](const nlohmann::json& v) {
          return lists(v["friends"], "p-bo") && v["incoming"].empty() && lists(v["outgoing"], "p-ana");
        });
      },
      60s,
      [&page] {
        EXPECT_TRUE(page.call("social_start", R"({"name":"Stand-in Rider"})"));
        EXPECT_TRUE(page.call("social_respond", R"({"public_id":"p-bo","accept":true})"));
      });
  ASSERT_TRUE(has_view(stream, [](const nlohmann::json& v) { return lists(v["friends"], "p-bo"); }))
      << stream << (*program)->logs();
  const auto snapshot = page.answer("social_snapshot", "{}");
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(lists((*snapshot)["friends"], "p-bo"));
  EXPECT_TRUE(lists((*snapshot)["friends"], "p-eve"));

  const auto board = page.answer("leaderboard", R"({"query":{"segments":"demo-loop"}})");
  ASSERT_TRUE(board);
  EXPECT_EQ((*board)["state"], "segments") << board->dump();
  EXPECT_NE(board->dump().find("The Wall"), std::string::npos) << board->dump();
  const auto unknown = page.answer("leaderboard", R"({"query":{"segments":"nowhere"}})");
  ASSERT_TRUE(unknown);
  EXPECT_NE((*unknown)["state"], "segments") << unknown->dump();
  EXPECT_TRUE(page.call("social_stop", "{}"));
}

// The ride earns 6500 XP from none (level 1 to 4, 6000 XP) and a feat item;
// the first "ride" answer is still counting.
constexpr const char* catalogue = R"([
  {"id": "jersey-level-3", "price": 0, "min_rider_level": 3, "starter": false, "retired": false, "rarity": "club"},
  {"id": "helmet-level-9", "price": 0, "min_rider_level": 9, "starter": false, "retired": false, "rarity": "club"},
  {"id": "socks-feat", "price": 0, "min_rider_level": 1, "starter": false, "retired": false, "rarity": "pro",
   "feat": {"measure": "distance_km", "goal": 10}}])";

TEST(SocialBridge, ARideShowsFriendsHereAndItsEarningsMoveTheLevelBarAndUnlockKit) {
  auto program = SignedInProgram::start(
      {.directory_args = {"--ride",
                          R"({"xp": 6500, "cols": 40, "boost_xp": 5, "ride_ons": 2, "capped": false,
                              "paused": false, "feat_items": ["socks-feat"]})",
                          "--ride-open-calls", "1", "--credit-rides", "--items", catalogue}});
  ASSERT_TRUE(program) << program.error();
  Page& page = (*program)->page();

  EXPECT_EQ(page.answer("ride_earned", "{}"), (nlohmann::json{{"state", "none"}}));  // no ride finished yet
  const auto bar_before = page.answer("progress_status", "{}");
  ASSERT_TRUE(bar_before);
  EXPECT_EQ((*bar_before)["rider_level"], 1) << bar_before->dump();
  // The first items view seeds what the rider has seen.
  const auto items_before = page.answer("items_status", "{}");
  ASSERT_TRUE(items_before);
  ASSERT_NE(item_in(*items_before, "jersey-level-3"), nullptr) << items_before->dump();
  EXPECT_EQ((*item_in(*items_before, "jersey-level-3"))["unlocked"], false);

  const auto trainer = page.answer("connect_trainer", R"({"id":"02:5A:4D:00:00:01"})");
  ASSERT_TRUE(trainer) << (*program)->logs();

  // A friend rides the granted road: while we ride it too, they are here.
  const auto here_is = [](bool riding) {
    return [riding](const std::string& text) {
      return has_view(text, [riding](const nlohmann::json& v) {
        return v["friends_here"] == (riding ? nlohmann::json::array({42}) : nlohmann::json::array());
      });
    };
  };
  EXPECT_TRUE(page.call("social_start", R"({"name":"Stand-in Rider"})"));
  std::optional<nlohmann::json> started;
  const std::string riding = page.events_until(here_is(true), 90s, [&] {
    started = page.answer("start_ride", R"({"route_id":"demo-loop","difficulty":0.5,"trainer_id":"02:5A:4D:00:00:01",
        "rider_name":"Stand-in Rider","rider_mass_kg":75,"bike_mass_kg":8,"cda":0.3,"ftp_w":250,
        "ftp_set_by_rider":true,"kit":{}})");
  });
  ASSERT_TRUE(started) << (*program)->logs();
  EXPECT_TRUE(here_is(true)(riding)) << riding;

  std::optional<nlohmann::json> finished;
  const std::string after = page.events_until(here_is(false), 90s, [&] { finished = page.answer("finish_ride", "{}"); });
  ASSERT_TRUE(finished) << (*program)->logs();
  EXPECT_TRUE(here_is(false)(after)) << after;

  // The summary asks until the answer settles; the native side paces it.
  nlohmann::json earned;
  std::vector<std::string> states;
  for (int asked = 0; asked < 10; ++asked) {
    auto answer = page.answer("ride_earned", "{}");
    ASSERT_TRUE(answer) << (*program)->logs();
    earned = *answer;
    states.push_back(earned["state"]);
    if (earned["state"] != "counting") break;
  }
  EXPECT_EQ(states, (std::vector<std::string>{"counting", "done"}));
  // On the wire in the order the summary reads it.
  EXPECT_EQ(page.raw("ride_earned", "{}", {}, "application/json"),
            R"({"state":"done","xp":6500,"cols":40,"boost_xp":5,"ride_ons":2,"capped":false,"paused":false,)"
            R"("rider_level_before":1,"rider_level_after":4,"rider_level_reached":4,)"
            R"("unlocked":[{"id":"jersey-level-3","min_rider_level":3}],"feat_items":["socks-feat"]})");
  EXPECT_EQ(page.answer("ride_earned", "{}"), earned);  // settled for this ride

  const auto bar_after = page.answer("progress_status", "{}");
  ASSERT_TRUE(bar_after);
  EXPECT_EQ((*bar_after)["rider_level"], 4) << bar_after->dump();
  EXPECT_EQ((*bar_after)["cols"], 40);
  EXPECT_EQ((*bar_after)["xp_to_next"], 3500);

  // The earned item is new until the rider has looked at it.
  const auto items_after = page.answer("items_status", "{}");
  ASSERT_TRUE(items_after);
  EXPECT_EQ((*item_in(*items_after, "jersey-level-3"))["unlocked"], true);
  EXPECT_EQ((*item_in(*items_after, "helmet-level-9"))["unlocked"], false);
  EXPECT_EQ((*item_in(*items_after, "socks-feat"))["owned"], true);
  EXPECT_EQ((*item_in(*items_after, "socks-feat"))["new"], true);
  EXPECT_TRUE(page.call("mark_revealed", R"({"item_id":"socks-feat"})"));
  const auto items_seen = page.answer("items_status", "{}");
  ASSERT_TRUE(items_seen);
  EXPECT_EQ((*item_in(*items_seen, "socks-feat"))["new"], false);
  EXPECT_TRUE(page.call("social_stop", "{}"));
}

}  // namespace
}  // namespace quillmost::app
