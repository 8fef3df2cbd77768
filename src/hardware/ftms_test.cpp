/*
 * Checks the trainer functions against literal hex values, so that a change in byte order, field
 * width or rounding shows up as a failed comparison. Encoding and power fitting run through tables
 * of cases, while the decoders get good, short and unlisted inputs side by side. The last test
 * goes through the rules of detect_control from the control point down to the power meter
 * fallback.
 */
#include "hardware/ftms.hpp"
#include "common/testing/bytes.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmost::hardware {
namespace {

using quillmost::testing::hex;

// Multi-byte fields are low byte first: 250 W is 0x00fa and becomes fa00, and 5 % is 500
// hundredths, 0x01f4, and becomes f401. Each simulation ends in 3233, the fixed resistance bytes
// 50 and 51.
TEST(ControlPointCommand, EncodesEveryCommand) {
  struct Case {
    ControlCommand command;
    std::string_view bytes;
  };
  // Infinite grades must encode as 0 like NaN, not as the 40 % limit that a large finite grade
  // gets.
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {ControlCommand::request_control(), "00"},
      {ControlCommand::start_or_resume(), "07"},
      {ControlCommand::set_target_power(250), "05fa00"},
      {ControlCommand::set_simulation(5.0F), "110000f4013233"},
      {ControlCommand::set_simulation(-2.345F), "11000015ff3233"},  // -234.5 rounds away from zero
      {ControlCommand::set_simulation(55.0F), "110000a00f3233"},    // clamped to 40 %
      {ControlCommand::set_simulation(-55.0F), "11000060f03233"},   // clamped to -40 %
      {ControlCommand::set_simulation(std::nanf("")), "11000000003233"},
      {ControlCommand::set_simulation(inf), "11000000003233"},
      {ControlCommand::set_simulation(-inf), "11000000003233"},
  };
  for (const auto& c : cases) {
    // The command text names the failing case, since the loop shares one source line.
    EXPECT_EQ(bytes::to_hex(control_point_command(c.command)), c.bytes) << command_text(c.command);
  }
}

TEST(ControlPointCommand, PrintsForLogs) {
  EXPECT_EQ(command_text(ControlCommand::set_target_power(200)), "SetTargetPower(200)");
  EXPECT_EQ(command_text(ControlCommand::request_control()), "RequestControl");
  EXPECT_EQ(command_text(ControlCommand::set_simulation(2.5F)), "SetSimulation(2.5)");
  // An unlisted byte is printed as a decimal number, not as a character.
  EXPECT_EQ(result_code_text(ResultCode::from_byte(9)), "Unknown(9)");
  EXPECT_EQ(result_code_text(ResultCode::from_byte(2)), "OpCodeNotSupported");
}

TEST(ClampTargetPower, FitsIntoTheRange) {
  struct Case {
    std::int32_t watts;
    std::optional<PowerRange> range;
    std::uint16_t expected;
  };
  // 253 W is 45.6 steps above 25 and goes up to 255; 252 W is 45.4 steps and goes down to 250.
  const PowerRange r25{25, 2000, 5};
  // A zero increment must act as 1 W steps, so 333 comes back unchanged.
  const PowerRange step0{0, 1000, 0};
  // The minimum is below zero, yet the result is unsigned, so fitted values under 1 W must come
  // out as 0.
  const PowerRange negative{-100, 1000, 7};
  // With 0..1000 by 400, 999 W is just under 2.5 steps and falls to 800, while 1000 W is exactly
  // 2.5, rounds up to 1200 and is cut to 1000.
  const Case cases[] = {
      {-5, std::nullopt, 0},
      {70000, std::nullopt, 65535},
      {253, r25, 255},
      {252, r25, 250},
      {10, r25, 25},
      {3000, r25, 2000},
      {333, step0, 333},
      {10, negative, 12},  // -100 + 7 x 16
      {-50, negative, 0},  // -100 + 7 x 7 = -51, below 1
      // Rounding up may pass the maximum; the result is clamped again.
      {1000, PowerRange{0, 1000, 400}, 1000},
      {999, PowerRange{0, 1000, 400}, 800},
      {1000, PowerRange{100, 1000, 600}, 1000},
      {500, PowerRange{100, 400, 1}, 400},
  };
  for (const auto& c : cases) EXPECT_EQ(clamp_target_power(c.watts, c.range), c.expected) << c.watts;
}

// Both places that meet a reversed range are covered: the fitting passes 500 W through as if no
// range were given, and the decoder refuses 400..100 outright.
TEST(ClampTargetPower, RangeUpsideDownCountsAsNoRange) {
  EXPECT_EQ(clamp_target_power(500, PowerRange{400, 100, 1}), 500);
  EXPECT_EQ(decode_power_range(hex("900164000100")), std::nullopt);
}

TEST(ControlResponse, DecodesIndications) {
  EXPECT_EQ(decode_control_response(hex("800501")), (ControlResponse{5, ResultCode::of(ResultCode::Kind::Success)}));
  EXPECT_EQ(decode_control_response(hex("801102")),
            (ControlResponse{17, ResultCode::of(ResultCode::Kind::OpCodeNotSupported)}));
  // A result byte of 0 is still a decoded response, and the two trailing bytes are ignored.
  const auto unknown = decode_control_response(hex("800000ffff"));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->result.kind, ResultCode::Kind::Unknown);
  EXPECT_EQ(unknown->result.raw, 0);
  // One byte short, then a full-length value whose first byte is not 0x80.
  EXPECT_EQ(decode_control_response(hex("8005")), std::nullopt);
  EXPECT_EQ(decode_control_response(hex("810501")), std::nullopt);
  EXPECT_EQ(decode_control_response({}), std::nullopt);
}

TEST(MachineStatus, DecodesTheOpCode) {
  using K = ControlReason::Kind;
  EXPECT_EQ(decode_machine_status(hex("01"))->kind, K::Reset);
  // The extra ff must not be mistaken for the op code of ControlPermissionLost.
  EXPECT_EQ(decode_machine_status(hex("02ff"))->kind, K::StoppedOrPausedByUser);
  EXPECT_EQ(decode_machine_status(hex("04"))->kind, K::StartedOrResumedByUser);
  EXPECT_EQ(decode_machine_status(hex("ff"))->kind, K::ControlPermissionLost);
  const auto safety_key = decode_machine_status(hex("03"));
  // ASSERT stops the test here, so the lines below never dereference an empty optional.
  ASSERT_TRUE(safety_key);
  EXPECT_EQ(safety_key->kind, K::Unknown);
  EXPECT_EQ(safety_key->raw, 3);
  EXPECT_EQ(decode_machine_status({}), std::nullopt);
}

TEST(ReadCharacteristics, Decode) {
  EXPECT_EQ(decode_feature(hex("01020304050607")), std::nullopt);
  // The second word reads as 0x2008, which has bits 3 and 13 set, the two that
  // FitnessMachineFeature asks about.
  EXPECT_EQ(decode_feature(hex("0102030408200000")), (FitnessMachineFeature{0x04030201, 0x2008}));
  // 38ff is -200, c800 is 200 and 0a00 is 10, all in tenths of a percent.
  const auto incline = decode_inclination_range(hex("38ffc8000a00"));
  ASSERT_TRUE(incline);
  EXPECT_DOUBLE_EQ(incline->minimum_pct, -20.0);
  EXPECT_DOUBLE_EQ(incline->maximum_pct, 20.0);
  EXPECT_DOUBLE_EQ(incline->increment_pct, 1.0);
  EXPECT_EQ(decode_inclination_range(hex("38ffc8000a")), std::nullopt);
  EXPECT_EQ(decode_power_range(hex("0000e8030100")), (PowerRange{0, 1000, 1}));
  // 9cff is -100 as a signed field; read unsigned it would be 65436 and break the range.
  EXPECT_EQ(decode_power_range(hex("9cffe8030700")), (PowerRange{-100, 1000, 7}));
  EXPECT_EQ(decode_power_range(hex("0000e80301")), std::nullopt);
  EXPECT_EQ(decode_weight_kg(hex("0000")), std::nullopt);
  EXPECT_DOUBLE_EQ(*decode_weight_kg(hex("1027")), 50.0);
  // The same weight with one more byte is refused, as the length must match exactly.
  EXPECT_EQ(decode_weight_kg(hex("102700")), std::nullopt);
}

TEST(DeviceInformationText, TrimsAndRefuses) {
  EXPECT_EQ(device_information_text(hex("41636d650000")), "Acme");
  // Needs more than one pass: the leading space hides a NUL, and the trailing NUL hides two spaces
  // and a line feed.
  EXPECT_EQ(device_information_text(hex("2000416320200a00")), "Ac");
  // Nothing is left after trimming, which counts as no text and not as an empty string.
  EXPECT_EQ(device_information_text(hex("0000")), std::nullopt);
  EXPECT_EQ(device_information_text(hex("ff41")), std::nullopt);  // not UTF-8
  EXPECT_EQ(device_information_text({}), std::nullopt);
}

// Without an answer the three feature cases differ only in the hint: true, false or none. Once the
// trainer has answered, the verdict holds even with no feature value.
TEST(DetectControl, FirstRuleThatApplies) {
  using R = Controllability::Reason;
  ServedAttributes ftms{{uuids::fitness_machine_service}, {uuids::fitness_machine_control_point}};
  const FitnessMachineFeature sim_bit{0, 1U << 13};
  EXPECT_EQ(detect_control(ftms, sim_bit, SimulationAnswer::NotYetAnswered), Controllability::not_yet_known(true));
  EXPECT_EQ(detect_control(ftms, FitnessMachineFeature{}, SimulationAnswer::NotYetAnswered),
            Controllability::not_yet_known(false));
  EXPECT_EQ(detect_control(ftms, std::nullopt, SimulationAnswer::NotYetAnswered),
            Controllability::not_yet_known(std::nullopt));
  EXPECT_EQ(detect_control(ftms, std::nullopt, SimulationAnswer::Accepted), Controllability::controllable());
  EXPECT_EQ(detect_control(ftms, std::nullopt, SimulationAnswer::Refused),
            Controllability::not_controllable(R::SimulationNotSupported));

  // The feature bit and an accepted simulation are both passed in to show that neither outweighs
  // the missing control point.
  const ServedAttributes no_cp{{uuids::fitness_machine_service}, {uuids::indoor_bike_data}};
  EXPECT_EQ(detect_control(no_cp, sim_bit, SimulationAnswer::Accepted), Controllability::not_controllable(R::NoControlPoint));
  const ServedAttributes legacy{{uuids::cycling_power_service}, {uuids::legacy_vendor_control}};
  EXPECT_EQ(detect_control(legacy, std::nullopt, SimulationAnswer::NotYetAnswered),
            Controllability::not_controllable(R::FirmwarePredatesFtms));
  // Cycling power is served here too, so this also shows that the FE-C rule comes before the power
  // meter fallback.
  const ServedAttributes fec{{uuids::fe_c_over_ble_service, uuids::cycling_power_service}, {}};
  EXPECT_EQ(detect_control(fec, std::nullopt, SimulationAnswer::NotYetAnswered),
            Controllability::not_controllable(R::SpeaksOnlyFeC));
  const ServedAttributes meter{{uuids::cycling_power_service}, {uuids::cycling_power_measurement}};
  EXPECT_EQ(detect_control(meter, std::nullopt, SimulationAnswer::NotYetAnswered),
            Controllability::not_controllable(R::PowerMeter));
}

}  // namespace
}  // namespace quillmost::hardware
