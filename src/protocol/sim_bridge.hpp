#pragma once
// Between the riding model and the wire: the rider record that Join sends is
// the validated rider model followed by the kit, and the points of a session's
// route become the model's route points field for field.

#include <vector>

#include "protocol/messages.hpp"
#include "sim/rider.hpp"
#include "sim/route.hpp"

namespace quillmost::protocol {

RiderWire rider_wire(const sim::RiderModel& model, const KitChoiceWire& kit);

sim::RoutePoint route_point(const RoutePointWire& point);
std::vector<sim::RoutePoint> route_points(const RouteWire& route);

}  // namespace quillmost::protocol
