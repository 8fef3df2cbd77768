#pragma once
// The road the stand-in serves and the small physics that moves a rider
// along it with the power the rider reports.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/messages.hpp"
#include "tools/session-server/error.hpp"

namespace quillmost::session_server {

using quillmost::protocol::RoutePointWire;
using quillmost::protocol::RouteWire;

class Road {
 public:
  explicit Road(RouteWire route);

  // A rolling 4 km loop, the road served when no route file is given.
  static Road default_loop();
  // The road of a --route file: a ride profile (a name ending in
  // ".ride.json") or else a GPX file. `draft` says the route came with a start
  // distance, the mark of a draft's profile.
  static std::expected<Road, SessionServerError> from_file(const std::string& path, bool draft);
  // The track points of a GPX file (trkpt, else rtept), named after the
  // file's stem. A road that ends within 25 m of its start loops.
  static std::expected<Road, SessionServerError> from_gpx_file(const std::string& path);
  // The points and loop flag of a ride profile, named like the client names
  // its route: the file name without ".ride.json" (".draft.ride.json" for a
  // draft).
  static std::expected<Road, SessionServerError> from_ride_profile(const std::string& path, bool draft);

  // The road of a filmed route from the packages its processing made:
  // `packages`/`id`/vN/ride.json of the highest N, named like the client
  // names the route ("filmed/" and the id).
  static std::expected<Road, SessionServerError> from_filmed_package(const std::string& packages, std::string_view id);

  const RouteWire& wire() const { return route_; }
  const std::string& name() const { return route_.name; }
  bool loops() const { return route_.loops; }
  double length_m() const { return length_m_; }

  double elevation_at(double distance_m) const;
  // Gradient in percent over 20 m around the distance, clamped to ±40.
  double gradient_at(double distance_m) const;
  // The distance wrapped onto the road (loops) or clamped to its end.
  double place(double distance_m) const;

 private:
  RouteWire route_;
  double length_m_ = 0.0;
};

// One rider's body and bike as the physics sees them.
struct Body {
  double mass_kg = 75.0;
  double cda = 0.3;
  double crr = 0.004;
  double drivetrain_eff = 0.975;
};

// The speed after `dt_s` seconds of riding at `power_w` on `gradient_pct`.
double next_speed(const Body& body, double speed_ms, double power_w, double gradient_pct, double dt_s);

}  // namespace quillmost::session_server
