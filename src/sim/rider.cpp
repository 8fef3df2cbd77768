/*
 * Turns raw rider and bike numbers into a RiderModel, or into the RideParameter that names why
 * they were refused. The checks return at the first failure, so a caller learns of one problem at
 * a time, and the model is built only once they have all passed.
 */
#include "sim/rider.hpp"

#include <cmath>

namespace quillmost::sim {

std::string_view RideParameter::name() const {
  switch (kind_) {
    case Mass: return "Mass";
    case Cda: return "Cda";
    case Crr: return "Crr";
    case DrivetrainEff: return "DrivetrainEff";
    case Ftp: return "Ftp";
  }
  return "Mass";  // unreachable: every kind is named above
}

namespace {

bool positive_mass(double kg) { return std::isfinite(kg) && kg > 0.0; }

// Zero and negative zero pass: only real negatives and non-numbers fail.
bool non_negative(double value) { return std::isfinite(value) && !(value < 0.0); }

}  // namespace

std::expected<RiderModel, RideParameter> validate_rider_model(std::string_view name, double rider_kg,
                                                              double bike_kg, double cda, double crr,
                                                              double drivetrain_eff,
                                                              std::optional<std::uint16_t> ftp_w) {
  if (!positive_mass(rider_kg) || !positive_mass(bike_kg)) return std::unexpected(RideParameter::Mass);
  if (!non_negative(cda)) return std::unexpected(RideParameter::Cda);
  if (!non_negative(crr)) return std::unexpected(RideParameter::Crr);
  if (!non_negative(drivetrain_eff)) return std::unexpected(RideParameter::DrivetrainEff);
  // No threshold skips the range check; 50 and 1000 themselves pass.
  if (ftp_w && (*ftp_w < 50 || *ftp_w > 1000)) return std::unexpected(RideParameter::Ftp);
  return RiderModel{std::string(name), rider_kg, bike_kg, cda, crr, drivetrain_eff, ftp_w};
}

}  // namespace quillmost::sim
