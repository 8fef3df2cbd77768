#pragma once
// The rider and bike as the physics sees them, and the one check every record
// passes before any physics runs on it.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost::sim {

// The kind of a refused rider value. Its sentence is the variant's name, which
// is also how the ride set-up reports it.
class RideParameter {
 public:
  enum Kind : std::uint8_t { Mass = 0, Cda = 1, Crr = 2, DrivetrainEff = 3, Ftp = 4 };

  constexpr RideParameter(Kind kind) : kind_(kind) {}  // NOLINT: implicit on purpose

  constexpr Kind kind() const { return kind_; }
  constexpr std::uint8_t code() const { return static_cast<std::uint8_t>(kind_); }
  std::string_view name() const;
  std::string message() const { return std::string(name()); }

  friend constexpr bool operator==(RideParameter a, RideParameter b) { return a.kind_ == b.kind_; }

 private:
  Kind kind_;
};

struct RiderModel {
  std::string name;
  double rider_kg = 0.0;
  double bike_kg = 0.0;
  double cda = 0.0;                      // drag area, m²
  double crr = 0.0;                      // rolling resistance coefficient
  double drivetrain_eff = 0.0;           // share of the rider's power reaching the wheel
  std::optional<std::uint16_t> ftp_w;    // threshold power, not used by the physics

  friend bool operator==(const RiderModel&, const RiderModel&) = default;
};

// Checks, in this order, the masses (finite and above zero), the drag area, the
// rolling coefficient and the drivetrain efficiency (finite and not negative)
// and the threshold power (50 to 1000 W when given); answers the first failure.
std::expected<RiderModel, RideParameter> validate_rider_model(std::string_view name, double rider_kg,
                                                              double bike_kg, double cda, double crr,
                                                              double drivetrain_eff,
                                                              std::optional<std::uint16_t> ftp_w);

}  // namespace quillmost::sim
