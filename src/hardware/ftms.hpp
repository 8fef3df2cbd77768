#pragma once
// The vocabulary of a Fitness Machine Service trainer: the assigned numbers the
// trainer code uses, the control point commands and their bytes, the decoding
// of control point answers and of the machine status, the decoders of the
// characteristics read after each connection, how a target power is fitted to
// the trainer's Supported Power Range, and whether a trainer can be driven.
// All of it is stateless.

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "common/bytes.hpp"
#include "platform/ble/assigned_numbers.hpp"

namespace quillmost::hardware {

using bytes::ByteView;
using bytes::Bytes;
using bytes::Uuid;

namespace uuids {
using namespace platform::ble::uuids;
using namespace platform::ble::literals;
// Served by trainers whose firmware predates FTMS (a vendor protocol we do not speak).
inline constexpr Uuid legacy_vendor_control = "a026e005-0a7d-4ab3-97fa-f1500f9feb8b"_uuid;
// Served by trainers that speak only FE-C over Bluetooth.
inline constexpr Uuid fe_c_over_ble_service = "6e40fec1-b5a3-f393-e0a9-e50e24dcca9e"_uuid;
}  // namespace uuids

// What a trainer serves: every discovered service UUID and every
// characteristic UUID, each ordered by 128-bit value without duplicates.
struct ServedAttributes {
  std::set<Uuid> services;
  std::set<Uuid> characteristics;
  bool operator==(const ServedAttributes&) const = default;
};

class ControlCommand {
 public:
  enum class Kind : std::uint8_t { RequestControl, StartOrResume, SetSimulation, SetTargetPower };

  static ControlCommand request_control() { return ControlCommand(Kind::RequestControl, 0.0F, 0); }
  static ControlCommand start_or_resume() { return ControlCommand(Kind::StartOrResume, 0.0F, 0); }
  static ControlCommand set_simulation(float grade_pct) {
    return ControlCommand(Kind::SetSimulation, grade_pct, 0);
  }
  static ControlCommand set_target_power(std::uint16_t watts) {
    return ControlCommand(Kind::SetTargetPower, 0.0F, watts);
  }

  Kind kind() const { return kind_; }
  float grade_pct() const { return grade_pct_; }
  std::uint16_t power_w() const { return power_w_; }
  // The op code the trainer answers under.
  std::uint8_t opcode() const;

  bool operator==(const ControlCommand&) const = default;

 private:
  ControlCommand(Kind kind, float grade, std::uint16_t power)
      : kind_(kind), grade_pct_(grade), power_w_(power) {}
  Kind kind_;
  float grade_pct_;
  std::uint16_t power_w_;
};

// "RequestControl", "SetTargetPower(200)", "SetSimulation(2.5)".
std::string command_text(const ControlCommand& command);
std::string_view command_kind_name(ControlCommand::Kind kind);

// The result byte of a control point response. Bytes outside 1..5 are Unknown
// and keep the byte.
struct ResultCode {
  enum class Kind : std::uint8_t {
    Success,
    OpCodeNotSupported,
    InvalidParameter,
    OperationFailed,
    ControlNotPermitted,
    Unknown
  };
  Kind kind = Kind::Unknown;
  std::uint8_t raw = 0;  // the byte as received

  static ResultCode from_byte(std::uint8_t byte);
  static ResultCode of(Kind kind);  // the standard byte of a known kind
  bool operator==(const ResultCode&) const = default;
};
// "Success", "OpCodeNotSupported", ..., "Unknown(9)".
std::string result_code_text(const ResultCode& code);

struct ControlResponse {
  std::uint8_t request_opcode = 0;
  ResultCode result;
  bool operator==(const ControlResponse&) const = default;
};

// The decoded Fitness Machine Status.
struct ControlReason {
  enum class Kind : std::uint8_t {
    Reset,
    StoppedOrPausedByUser,
    StartedOrResumedByUser,
    ControlPermissionLost,
    Unknown
  };
  Kind kind = Kind::Unknown;
  std::uint8_t raw = 0;  // the op code as received
  bool operator==(const ControlReason&) const = default;
};
std::string control_reason_text(const ControlReason& reason);

// The control point value of a command (little-endian fields).
Bytes control_point_command(const ControlCommand& command);

// Decodes a control point indication: at least 3 bytes, the first 0x80
// (Response Code); further bytes are ignored.
std::optional<ControlResponse> decode_control_response(ByteView value);

// Decodes a Fitness Machine Status notification; empty gives nothing.
std::optional<ControlReason> decode_machine_status(ByteView value);

struct PowerRange {
  std::int16_t minimum_w = 0;
  std::int16_t maximum_w = 0;
  std::uint16_t increment_w = 0;
  bool operator==(const PowerRange&) const = default;
};

struct InclinationRange {
  double minimum_pct = 0;
  double maximum_pct = 0;
  double increment_pct = 0;
  bool operator==(const InclinationRange&) const = default;
};

struct FitnessMachineFeature {
  std::uint32_t features = 0;
  std::uint32_t target_settings = 0;
  bool operator==(const FitnessMachineFeature&) const = default;

  // Target Setting Features bit 3: Power Target Setting Supported.
  bool power_target_supported() const { return (target_settings & (1U << 3)) != 0; }
  // Target Setting Features bit 13: Indoor Bike Simulation Parameters Supported.
  bool simulation_supported() const { return (target_settings & (1U << 13)) != 0; }
};

// Fitness Machine Feature (0x2ACC): at least 8 bytes.
std::optional<FitnessMachineFeature> decode_feature(ByteView value);
// Supported Inclination Range (0x2AD5): at least 6 bytes, tenths of a percent.
std::optional<InclinationRange> decode_inclination_range(ByteView value);
// Supported Power Range (0x2AD8): at least 6 bytes. A range whose maximum lies
// below its minimum cannot be fitted into and is taken as no range.
std::optional<PowerRange> decode_power_range(ByteView value);
// Weight (0x2A98): exactly 2 bytes, non-zero, in steps of 0.005 kg.
std::optional<double> decode_weight_kg(ByteView value);
// Device Information strings: valid UTF-8, trimmed of white space and NULs at
// both ends; empty gives nothing.
std::optional<std::string> device_information_text(ByteView value);

// Fits a demanded power into what the trainer accepts (watts, 0..65535).
std::uint16_t clamp_target_power(std::int32_t watts, const std::optional<PowerRange>& range);

// Whether a trainer can be driven.
struct Controllability {
  enum class State : std::uint8_t { Controllable, NotControllable, NotYetKnown };
  enum class Reason : std::uint8_t {
    FirmwarePredatesFtms,
    SpeaksOnlyFeC,
    PowerMeter,
    NoControlPoint,
    SimulationNotSupported
  };
  State state = State::NotYetKnown;
  Reason because = Reason::PowerMeter;  // meaningful when NotControllable
  std::optional<bool> hint;             // meaningful when NotYetKnown

  static Controllability controllable() { return {State::Controllable, Reason::PowerMeter, {}}; }
  static Controllability not_controllable(Reason reason) { return {State::NotControllable, reason, {}}; }
  static Controllability not_yet_known(std::optional<bool> hint) {
    return {State::NotYetKnown, Reason::PowerMeter, hint};
  }
  bool operator==(const Controllability&) const = default;
};
std::string_view controllability_reason_name(Controllability::Reason reason);

// The trainer's answer to SetSimulation so far.
enum class SimulationAnswer : std::uint8_t { NotYetAnswered, Accepted, Refused };

Controllability detect_control(const ServedAttributes& served,
                               const std::optional<FitnessMachineFeature>& feature,
                               SimulationAnswer simulation);

}  // namespace quillmost::hardware
