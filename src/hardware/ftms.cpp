/*
 * Turns trainer commands into the bytes written to the control point, and turns the bytes a
 * trainer sends back into small structs. The decoders check the length before they read a field
 * and give nullopt for a value they cannot use, while unlisted result and status codes are kept as
 * Unknown with their byte. Decoded values feed the two decisions made here: a power range goes to
 * clamp_target_power, and the feature bits go to detect_control together with the trainer's answer
 * to SetSimulation.
 */
#include "hardware/ftms.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>


namespace quillmost::hardware {

// control_point_command writes this byte first, and decode_control_response returns the trainer's
// echo of it as request_opcode, so an answer can be matched to its command.
std::uint8_t ControlCommand::opcode() const {
  switch (kind_) {
    case Kind::RequestControl:
      return 0x00;
    case Kind::StartOrResume:
      return 0x07;
    case Kind::SetSimulation:
      return 0x11;
    case Kind::SetTargetPower:
      return 0x05;
  }
  // Reached only by a value outside the enumerators. With no default label above, a compiler can
  // warn when a new kind lacks its case.
  return 0x00;
}

std::string_view command_kind_name(ControlCommand::Kind kind) {
  switch (kind) {
    case ControlCommand::Kind::RequestControl:
      return "RequestControl";
    case ControlCommand::Kind::StartOrResume:
      return "StartOrResume";
    case ControlCommand::Kind::SetSimulation:
      return "SetSimulation";
    case ControlCommand::Kind::SetTargetPower:
      return "SetTargetPower";
  }
  return "RequestControl";
}

std::string command_text(const ControlCommand& command) {
  switch (command.kind()) {
    case ControlCommand::Kind::SetSimulation:
      return fmt::format("SetSimulation({})", command.grade_pct());  // shortest single-precision form
    case ControlCommand::Kind::SetTargetPower:
      return fmt::format("SetTargetPower({})", command.power_w());
    // Covers the kinds that carry no value. A new kind with a value needs its own case, or the
    // value is missing from the text.
    default:
      return std::string(command_kind_name(command.kind()));
  }
}

// The byte is kept for known kinds too, and equality compares both members, so Unknown from 9
// differs from Unknown from 0.
ResultCode ResultCode::from_byte(std::uint8_t byte) {
  using K = ResultCode::Kind;
  switch (byte) {
    case 0x01:
      return {K::Success, byte};
    case 0x02:
      return {K::OpCodeNotSupported, byte};
    case 0x03:
      return {K::InvalidParameter, byte};
    case 0x04:
      return {K::OperationFailed, byte};
    case 0x05:
      return {K::ControlNotPermitted, byte};
    default:
      return {K::Unknown, byte};
  }
}

// Goes through from_byte so that kind and raw agree and the result equals one decoded from a
// trainer's answer.
ResultCode ResultCode::of(Kind kind) {
  switch (kind) {
    case Kind::Success:
      return from_byte(0x01);
    case Kind::OpCodeNotSupported:
      return from_byte(0x02);
    case Kind::InvalidParameter:
      return from_byte(0x03);
    case Kind::OperationFailed:
      return from_byte(0x04);
    case Kind::ControlNotPermitted:
      return from_byte(0x05);
    // Unknown has no byte of its own; 0x00 is one that from_byte maps back to Unknown.
    case Kind::Unknown:
      return from_byte(0x00);
  }
  return from_byte(0x00);
}

std::string result_code_text(const ResultCode& code) {
  switch (code.kind) {
    case ResultCode::Kind::Success:
      return "Success";
    case ResultCode::Kind::OpCodeNotSupported:
      return "OpCodeNotSupported";
    case ResultCode::Kind::InvalidParameter:
      return "InvalidParameter";
    case ResultCode::Kind::OperationFailed:
      return "OperationFailed";
    case ResultCode::Kind::ControlNotPermitted:
      return "ControlNotPermitted";
    case ResultCode::Kind::Unknown:
      return fmt::format("Unknown({})", code.raw);
  }
  return "Unknown";
}

std::string control_reason_text(const ControlReason& reason) {
  switch (reason.kind) {
    case ControlReason::Kind::Reset:
      return "Reset";
    case ControlReason::Kind::StoppedOrPausedByUser:
      return "StoppedOrPausedByUser";
    case ControlReason::Kind::StartedOrResumedByUser:
      return "StartedOrResumedByUser";
    case ControlReason::Kind::ControlPermissionLost:
      return "ControlPermissionLost";
    case ControlReason::Kind::Unknown:
      return fmt::format("Unknown({})", reason.raw);
  }
  return "Unknown";
}

namespace {

// The grade field of Set Indoor Bike Simulation Parameters: 0.01 % steps.
std::int16_t grade_field(float grade_pct) {
  // NaN would pass through std::clamp unchanged, and casting it to an integer is undefined.
  // Infinities also become level ground here instead of the 40 % limit.
  float grade = std::isfinite(grade_pct) ? grade_pct : 0.0F;
  grade = std::clamp(grade, -40.0F, 40.0F);
  const float hundredths = std::round(grade * 100.0F);  // half away from zero
  // At most 4000 in size after the clamp above, so this one takes effect only if the grade limits
  // are widened; it keeps the cast in range.
  return static_cast<std::int16_t>(std::clamp(hundredths, -32768.0F, 32767.0F));
}

}  // namespace

// The length depends on the kind: 1 byte without a value, 3 for a target power, 7 for a
// simulation. The fields have no tags, so their order and widths are the format.
Bytes control_point_command(const ControlCommand& command) {
  bytes::LeWriter out;
  out.u8(command.opcode());
  switch (command.kind()) {
    case ControlCommand::Kind::RequestControl:
    case ControlCommand::Kind::StartOrResume:
      break;
    case ControlCommand::Kind::SetTargetPower:
      out.u16(command.power_w());
      break;
    case ControlCommand::Kind::SetSimulation:
      out.i16(0);  // wind speed
      out.i16(grade_field(command.grade_pct()));
      out.u8(50);  // rolling resistance 0.005 at 0.0001 resolution
      out.u8(51);  // wind resistance 0.51 kg/m at 0.01 kg/m
      break;
  }
  return std::move(out).take();
}

std::optional<ControlResponse> decode_control_response(ByteView value) {
  // The size test comes first so that the index reads stay inside the value.
  if (value.size() < 3 || value[0] != 0x80) return std::nullopt;
  return ControlResponse{value[1], ResultCode::from_byte(value[2])};
}

// Only the op code is read; parameters after it are ignored. An unlisted code is still a result,
// so 03 gives Unknown with raw 3, and nullopt means an empty value only.
std::optional<ControlReason> decode_machine_status(ByteView value) {
  if (value.empty()) return std::nullopt;
  const std::uint8_t op = value[0];
  using K = ControlReason::Kind;
  switch (op) {
    case 0x01:
      return ControlReason{K::Reset, op};
    case 0x02:
      return ControlReason{K::StoppedOrPausedByUser, op};
    case 0x04:
      return ControlReason{K::StartedOrResumedByUser, op};
    case 0xFF:
      return ControlReason{K::ControlPermissionLost, op};
    default:
      return ControlReason{K::Unknown, op};
  }
}

std::optional<FitnessMachineFeature> decode_feature(ByteView value) {
  if (value.size() < 8) return std::nullopt;
  bytes::LeCursor in(value);
  FitnessMachineFeature feature;
  // The size check above covers both 4-byte reads, which is why they are dereferenced untested.
  feature.features = *in.u32();
  feature.target_settings = *in.u32();
  return feature;
}

std::optional<InclinationRange> decode_inclination_range(ByteView value) {
  if (value.size() < 6) return std::nullopt;
  bytes::LeCursor in(value);
  InclinationRange range;
  // The limits are signed and the increment is not: 38 ff reads as -200, which is -20.0 %. The
  // reads must follow the byte order of the fields.
  range.minimum_pct = static_cast<double>(*in.i16()) / 10.0;
  range.maximum_pct = static_cast<double>(*in.i16()) / 10.0;
  range.increment_pct = static_cast<double>(*in.u16()) / 10.0;
  return range;
}

std::optional<PowerRange> decode_power_range(ByteView value) {
  if (value.size() < 6) return std::nullopt;
  bytes::LeCursor in(value);
  PowerRange range;
  range.minimum_w = *in.i16();
  range.maximum_w = *in.i16();
  range.increment_w = *in.u16();
  // Equal limits pass, leaving a range with a single allowed power.
  if (range.maximum_w < range.minimum_w) return std::nullopt;
  return range;
}

std::optional<double> decode_weight_kg(ByteView value) {
  // Trailing bytes are refused here, unlike in the range decoders. For example 10 27 is 10000
  // steps, or 50 kg.
  if (value.size() != 2) return std::nullopt;
  const std::uint16_t raw = *bytes::le_u16(value, 0);
  if (raw == 0) return std::nullopt;
  return static_cast<double>(raw) * 0.005;
}

std::optional<std::string> device_information_text(ByteView value) {
  const std::string_view raw(reinterpret_cast<const char*>(value.data()), value.size());
  if (!bytes::validate_utf8(raw)) return std::nullopt;
  std::string_view text = raw;
  // White space and NULs can alternate, so one pass may expose more to trim: space, NUL, space, A
  // needs a second pass. Each further pass requires a shorter text, so the loop ends.
  for (;;) {
    const std::size_t before = text.size();
    text = bytes::trim_unicode_whitespace(text);
    while (!text.empty() && text.front() == '\0') text.remove_prefix(1);
    while (!text.empty() && text.back() == '\0') text.remove_suffix(1);
    if (text.size() == before) break;
  }
  if (text.empty()) return std::nullopt;
  // Copied because the view points into the caller's bytes.
  return std::string(text);
}

// Steps are counted from the minimum, not from zero. With 25..2000 W in steps of 5, 253 W lies 228
// above the minimum, which is 45.6 steps, rounded to 46, giving 255 W.
std::uint16_t clamp_target_power(std::int32_t watts, const std::optional<PowerRange>& range) {
  // std::clamp is undefined when the low bound exceeds the high one, so a reversed range built by
  // a caller is treated like a missing one.
  if (!range || range->maximum_w < range->minimum_w) {
    return static_cast<std::uint16_t>(std::clamp<std::int32_t>(watts, 0, 65535));
  }
  const std::int32_t minimum = range->minimum_w;
  const std::int32_t maximum = range->maximum_w;
  // An increment of zero would divide by zero; it counts as 1 W steps.
  const std::int32_t step = range->increment_w == 0 ? 1 : range->increment_w;
  const std::int32_t x = std::clamp(watts, minimum, maximum) - minimum;
  const double n = std::round(static_cast<double>(x) / static_cast<double>(step));
  // Rounding up can pass the maximum when the span is no multiple of the step: in 0..1000 by 400,
  // 1000 W is 2.5 steps, rounds to 3 and gives 1200, so it is clamped back to 1000.
  const double fitted = std::clamp(static_cast<double>(minimum) + static_cast<double>(step) * n,
                                   static_cast<double>(minimum), static_cast<double>(maximum));
  // A negative minimum can leave a negative result, and converting that to an unsigned type is
  // undefined.
  if (fitted < 1.0) return 0;
  return static_cast<std::uint16_t>(fitted);
}

std::string_view controllability_reason_name(Controllability::Reason reason) {
  switch (reason) {
    case Controllability::Reason::FirmwarePredatesFtms:
      return "firmware_predates_ftms";
    case Controllability::Reason::SpeaksOnlyFeC:
      return "speaks_only_fe_c";
    case Controllability::Reason::PowerMeter:
      return "power_meter";
    case Controllability::Reason::NoControlPoint:
      return "no_control_point";
    case Controllability::Reason::SimulationNotSupported:
      return "simulation_not_supported";
  }
  return "power_meter";
}

// The first matching rule wins, so the order matters. A served control point is judged by the
// trainer's answer alone, even if legacy or FE-C attributes are served as well.
Controllability detect_control(const ServedAttributes& served,
                               const std::optional<FitnessMachineFeature>& feature,
                               SimulationAnswer simulation) {
  using R = Controllability::Reason;
  if (served.characteristics.contains(uuids::fitness_machine_control_point)) {
    switch (simulation) {
      case SimulationAnswer::Accepted:
        return Controllability::controllable();
      case SimulationAnswer::Refused:
        return Controllability::not_controllable(R::SimulationNotSupported);
      case SimulationAnswer::NotYetAnswered:
        // The feature bit is passed on only as a hint; the state stays NotYetKnown until the
        // trainer has accepted or refused SetSimulation.
        if (feature) return Controllability::not_yet_known(feature->simulation_supported());
        return Controllability::not_yet_known(std::nullopt);
    }
  }
  // Reached without a control point, so the service alone is not enough to drive the trainer.
  if (served.services.contains(uuids::fitness_machine_service)) {
    return Controllability::not_controllable(R::NoControlPoint);
  }
  if (served.characteristics.contains(uuids::legacy_vendor_control)) {
    return Controllability::not_controllable(R::FirmwarePredatesFtms);
  }
  if (served.services.contains(uuids::fe_c_over_ble_service)) {
    return Controllability::not_controllable(R::SpeaksOnlyFeC);
  }
  // The remainder, which includes a device with nothing discovered at all.
  return Controllability::not_controllable(R::PowerMeter);
}

}  // namespace quillmost::hardware
