/*
 * Copies rider and route values between model and wire structs by position.
 */
#include "protocol/sim_bridge.hpp"

namespace quillmost::protocol {

RiderWire rider_wire(const sim::RiderModel& model, const KitChoiceWire& kit) {
  // Five neighbouring fields are doubles, so swapping two would still compile.
  return RiderWire{model.name, model.rider_kg,      model.bike_kg, model.cda,
                   model.crr,  model.drivetrain_eff, model.ftp_w,   kit};
}

sim::RoutePoint route_point(const RoutePointWire& p) {
  return sim::RoutePoint{p.distance_m, p.elevation_m, p.lat, p.lon};
}

std::vector<sim::RoutePoint> route_points(const RouteWire& route) {
  std::vector<sim::RoutePoint> points;
  // Points keep their order; an empty route gives an empty vector.
  points.reserve(route.points.size());
  for (const auto& p : route.points) points.push_back(route_point(p));
  return points;
}

}  // namespace quillmost::protocol
