/*
 * Checks that model values survive the conversion to wire records, and for Join also a trip
 * through a frame.
 */
#include "protocol/sim_bridge.hpp"

#include <gtest/gtest.h>

#include "protocol/frame.hpp"

namespace quillmost::protocol {
namespace {

TEST(SimBridge, JoinCarriesTheValidatedRiderAndKit) {
  // Goes through validation because rider_wire takes a model, not loose numbers.
  auto model = sim::validate_rider_model("Ada", 62, 8, 0.28, 0.004, 0.97, 240);
  ASSERT_TRUE(model.has_value());
  ClientMessage::Join join;
  join.rider = rider_wire(*model, KitChoiceWire{4, 4, 4, 4, 4, 4, 4, 4, 4});
  join.route = "default-loop";
  auto back = decode_client_frame(encode_client_message(join));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  const auto& rider = back->as<ClientMessage::Join>()->rider;
  EXPECT_EQ(rider.name, "Ada");
  EXPECT_EQ(rider.rider_kg, 62.0);
  EXPECT_EQ(rider.ftp_w, 240);
  EXPECT_EQ(rider.kit.bike, 4);
}

TEST(SimBridge, RoutePointsKeepTheirFields) {
  // All eight numbers differ, so a swapped field or point would be noticed.
  RouteWire route{"L", {{0, 1, 2, 3}, {10, 11, 12, 13}}, false};
  const auto points = route_points(route);
  ASSERT_EQ(points.size(), 2U);
  EXPECT_EQ(points[1], (sim::RoutePoint{10, 11, 12, 13}));
}

}  // namespace
}  // namespace quillmost::protocol
