/*
 * Fills the rider's wire record with fixed weights and drag figures, so tests vary just `name` and
 * `ftp_w`.
 */
#include "ride/testing/test_rider.hpp"

namespace quillmost::ride::testing {

protocol::RiderWire test_rider(std::string name, std::uint16_t ftp_w) {
  protocol::RiderWire r;
  r.name = std::move(name);
  r.rider_kg = 70.0;
  r.bike_kg = 8.0;
  r.cda = 0.3;
  r.crr = 0.004;
  r.drivetrain_eff = 0.975;
  r.ftp_w = ftp_w;
  return r;
}

}  // namespace quillmost::ride::testing
