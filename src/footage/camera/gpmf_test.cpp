/*
 * Feeds hand-built GPMF bytes to read_gpmf_payload, gpmf_number and gpmf_values and compares the
 * fixes, flags and refusal texts that come back. The fixture builders nest items into STRM
 * containers and those into a device, so a test spells out just the part it varies. Several tests
 * are tables of cases run through one loop. Refusals are compared as whole sentences through
 * why(), so rewording one in the reader means changing it here too.
 */
#include "footage/camera/gpmf.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <bit>
#include <limits>

#include "common/bytes.hpp"
#include "footage/testing/fixtures.hpp"

namespace quillmost::footage {
namespace {

using namespace quillmost::footage::testing;
using bytes::BeWriter;

// The fields are latitude, longitude, altitude, 2D speed and 3D speed, in the order the first test
// reads them back.
const std::vector<Fix> two_fixes = {{45.5, 7.25, 210.5, 8.5, 8.75}, {45.50001, 7.25, 211, 0.1, 0.2}};

// Success gives the empty string, so one EXPECT_EQ can cover both outcomes in a table of cases. An
// error of another kind than Footage yields its general message, which then shows up in the failed
// comparison.
std::string why(const std::expected<GpmfPayload, FootageError>& r) {
  if (r) return "";
  const auto* f = r.error().as<FootageError::Footage>();
  return f ? f->why : r.error().message();
}

// Each value is one four-byte big-endian sample, so the repeat count is the number of values: {10,
// 20, 30} becomes three samples in 12 payload bytes.
Bytes l_item(std::string_view key, std::initializer_list<std::int32_t> values) {
  BeWriter w;
  for (auto v : values) w.i32(v);
  return gpmf_item(key, 'l', 4, static_cast<std::uint16_t>(values.size()), w.bytes());
}

// A GPS5 stream of one fix (fields 1..5 as raw 32-bit values) with a SCAL.
Bytes gps5_with_scale(std::initializer_list<std::int32_t> scale) {
  BeWriter data;
  for (std::int32_t v : {100, 200, 300, 400, 500}) data.i32(v);
  return gpmf_container("STRM", {l_item("SCAL", scale), gpmf_item("GPS5", 'l', 20, 1, data.bytes())});
}

TEST(Gpmf, ReadsGps5FixesWithTheirStreamSettings) {
  auto r = read_gpmf_payload(gpmf_device({gps5_stream(two_fixes, 3, 150)}));
  ASSERT_TRUE(r) << why(r);
  ASSERT_EQ(r->fixes.size(), 2U);
  EXPECT_DOUBLE_EQ(r->fixes[0].lat, 45.5);
  EXPECT_DOUBLE_EQ(r->fixes[0].lon, 7.25);
  EXPECT_DOUBLE_EQ(r->fixes[0].altitude_m, 210.5);
  EXPECT_DOUBLE_EQ(r->fixes[0].speed_2d_ms, 8.5);
  EXPECT_DOUBLE_EQ(r->fixes[0].speed_3d_ms, 8.75);
  EXPECT_EQ(r->fixes[0].fix, 3U);
  // The stream stores precision in hundredths: the 150 passed above reads back as 1.5.
  EXPECT_EQ(r->fixes[0].precision, 1.5);
  EXPECT_TRUE(r->fixes[0].usable);
  EXPECT_TRUE(r->gps);
  EXPECT_FALSE(r->orientation);
}

// A fix is usable when its type, if given, is 3 and its precision, if given, is at most 5.0. The
// payload's gps flag is looser: a 2D fix or a poor precision leaves it set, and fix types 0 and 1
// clear it.
TEST(Gpmf, UsableFixesDependOnFixTypeAndPrecision) {
  struct Case {
    std::optional<std::uint32_t> gpsf;
    std::optional<std::uint16_t> gpsp;
    bool usable;
    bool gps;
  };
  const Case cases[] = {
      {3, 500, true, true},              // precision 5.0 is enough
      {3, 501, false, true},             // 5.01 is not
      {2, 100, false, true},             // a 2D fix never is
      {std::nullopt, std::nullopt, true, true},
      {std::nullopt, 600, false, true},
      {0, 100, false, false},            // no fix: no GPS at all
      {1, 100, false, false},
  };
  for (const auto& c : cases) {
    auto r = read_gpmf_payload(gpmf_device({gps5_stream(two_fixes, c.gpsf, c.gpsp)}));
    ASSERT_TRUE(r);
    // The 99 and 0 merely label a missing setting in the failure message; they are not passed to
    // the reader.
    EXPECT_EQ(r->fixes.at(0).usable, c.usable) << c.gpsf.value_or(99) << "/" << c.gpsp.value_or(0);
    EXPECT_EQ(r->gps, c.gps) << c.gpsf.value_or(99) << "/" << c.gpsp.value_or(0);
  }
}

TEST(Gpmf, ScaleDividesFieldByField) {
  struct Case {
    std::initializer_list<std::int32_t> scale;
    std::array<double, 5> expected;
  };
  // The raw fields are 100 to 500. A single divisor serves all five, while a list of three covers
  // the first three (100/10, 200/20, 300/30) and leaves the last two at 400 and 500.
  const Case cases[] = {
      {{10, 20, 30, 40, 50}, {10, 10, 10, 10, 10}},
      {{10}, {10, 20, 30, 40, 50}},
      {{10, 20, 30}, {10, 10, 10, 400, 500}},
      {{0, 20, 0, 40, 50}, {100, 10, 300, 10, 10}},  // a divisor of 0 leaves the field
  };
  for (const auto& c : cases) {
    auto r = read_gpmf_payload(gpmf_device({gps5_with_scale(c.scale)}));
    ASSERT_TRUE(r) << why(r);
    const GpsFix& f = r->fixes.at(0);
    // The outer parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::array<double, 5>{f.lat, f.lon, f.altitude_m, f.speed_2d_ms, f.speed_3d_ms}), c.expected);
  }
}

// The arguments after the fixes are precision and then fix type, the reverse of gps5_stream.
TEST(Gpmf, Gps9CarriesItsOwnFixAndPrecision) {
  auto good = read_gpmf_payload(gpmf_device({gps9_stream(two_fixes, 150, 3)}));
  ASSERT_TRUE(good) << why(good);
  ASSERT_EQ(good->fixes.size(), 2U);
  EXPECT_EQ(good->fixes[0].fix, 3U);
  EXPECT_DOUBLE_EQ(*good->fixes[0].precision, 1.5);
  EXPECT_TRUE(good->fixes[0].usable);
  auto none = read_gpmf_payload(gpmf_device({gps9_stream(two_fixes, 150, 0)}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->gps);
  EXPECT_FALSE(none->fixes[0].usable);
}

TEST(Gpmf, RefusesGpsSamplesTheirTypeDoesNotDescribe) {
  BeWriter twenty;
  twenty.zeros(20);
  BeWriter eighteen;
  eighteen.zeros(18);
  // Seven l fields fill 28 bytes, exactly the size of the GPS9 sample below, so it is the two x
  // letters that get it refused and not the byte count.
  const std::string nine_unknown = "lllllllxx";
  const ByteView unknown_text(reinterpret_cast<const std::uint8_t*>(nine_unknown.data()), nine_unknown.size());
  struct Case {
    const char* what;
    Bytes stream;
    const char* why;
  };
  // A plain letter is repeated as often as it fits whole, so 18 bytes of l are described as llll.
  // Twenty bytes of l satisfy GPS5 but are too few fields for GPS9. The letters for '?' come from
  // a TYPE item, and without one the message shows none.
  const Case cases[] = {
      {"GPS5 of five l", gpmf_container("STRM", {gpmf_item("GPS5", 'l', 20, 1, twenty.bytes())}), ""},
      {"GPS5 of 18 bytes", gpmf_container("STRM", {gpmf_item("GPS5", 'l', 18, 1, eighteen.bytes())}),
       "its GPS samples are 18 bytes, which their type (llll) does not describe"},
      {"GPS9 of five l", gpmf_container("STRM", {gpmf_item("GPS9", 'l', 20, 1, twenty.bytes())}),
       "its GPS samples are 20 bytes, which their type (lllll) does not describe"},
      {"? without TYPE", gpmf_container("STRM", {gpmf_item("GPS5", '?', 20, 1, twenty.bytes())}),
       "its GPS samples are 20 bytes, which their type () does not describe"},
      {"letter of no width", gpmf_container("STRM", {gpmf_item("GPS5", 'x', 20, 1, twenty.bytes())}),
       "its GPS samples are 20 bytes, which their type (x) does not describe"},
      {"TYPE with fields of no width",
       gpmf_container("STRM", {gpmf_item("TYPE", 'c', 1, 9, unknown_text), gpmf_item("GPS9", '?', 28, 1, Bytes(28, 0))}),
       "its GPS samples are 28 bytes, which their type (lllllllxx) does not describe"},
  };
  for (const auto& c : cases) EXPECT_EQ(why(read_gpmf_payload(gpmf_device({c.stream}))), c.why) << c.what;
}

TEST(Gpmf, ChecksTheShapeOfOrientationAndMotion) {
  struct Case {
    Bytes item;
    const char* why;
    bool orientation;
  };
  // An s is two bytes wide: eight bytes make the four numbers CORI needs, and six make three,
  // which is wrong for CORI but right for GYRO. CORI and GYRO samples set the orientation flag;
  // ACCL samples do not.
  const Case cases[] = {
      {gpmf_item("CORI", 's', 8, 2, Bytes(16, 1)), "", true},
      {gpmf_item("CORI", 's', 6, 1, Bytes(6, 1)), "its CORI samples are 6 bytes of type s, not 4 numbers", true},
      {gpmf_item("GYRO", 's', 6, 1, Bytes(6, 1)), "", true},
      {gpmf_item("ACCL", 'f', 12, 1, Bytes(12, 1)), "", false},
      {gpmf_item("GRAV", 'x', 3, 1, Bytes(3, 1)), "its GRAV samples are 3 bytes of type x, not 3 numbers", false},
      {gpmf_item("GYRO", 's', 5, 0, Bytes{}), "", false},  // no samples: neither checked nor counted
  };
  for (const auto& c : cases) {
    auto r = read_gpmf_payload(gpmf_device({gpmf_container("STRM", {c.item})}));
    EXPECT_EQ(why(r), c.why);
    if (r) {
      // Refused rows never get here, so their orientation value is not compared.
      EXPECT_EQ(r->orientation, c.orientation) << c.why;
    }
  }
}

TEST(Gpmf, WalksPaddingAndRefusesCutShortItems) {
  const Bytes device = gpmf_device({gps5_stream(two_fixes, 3, 150)});
  // Seven zeros are the longest tail that is still shorter than an eight-byte item header.
  for (std::size_t zeros = 1; zeros <= 7; ++zeros) {
    Bytes padded = device;
    padded.insert(padded.end(), zeros, 0);
    EXPECT_TRUE(read_gpmf_payload(padded)) << zeros;
  }
  Bytes junk = device;
  junk.insert(junk.end(), {1, 2, 3});
  EXPECT_EQ(why(read_gpmf_payload(junk)), fmt::format("its GPMF telemetry is cut short at byte {}", device.size()));
  // An item whose payload runs past the end of its container.
  Bytes cut = gpmf_item("ACCL", 's', 6, 3, Bytes(18, 1));
  // Twenty bytes keep the eight-byte header and 12 of the 18 payload bytes. The refusal names byte
  // 0 because it gives the start of the item, not the point where the bytes run out.
  cut.resize(20);
  EXPECT_EQ(why(read_gpmf_payload(cut)), "its GPMF telemetry is cut short at byte 0");
  // Zeros inside a payload are read as empty containers.
  Bytes middle = join({Bytes(16, 0), device});
  // The 16 zeros make two eight-byte headers with no payload, so the walk lands exactly on the
  // device behind them.
  auto r = read_gpmf_payload(middle);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fixes.size(), 2U);
}

TEST(Gpmf, NestingHasALimit) {
  auto nested = [](int levels) {
    Bytes inner = gps5_stream(two_fixes, 3, 150);  // STRM is one level
    // Counting starts at 1 because the stream itself is a level: nested(8) wraps it in seven
    // containers.
    for (int i = 1; i < levels; ++i) inner = gpmf_container("DEVC", {inner});
    return inner;
  };
  auto eight = read_gpmf_payload(nested(8));
  ASSERT_TRUE(eight) << why(eight);
  EXPECT_EQ(eight->fixes.size(), 2U);
  EXPECT_EQ(why(read_gpmf_payload(nested(9))), "its telemetry nests deeper than a camera's (8 levels)");
}

TEST(Gpmf, OnlyTheFirstGpsStreamOfAContainerGivesFixes) {
  const std::vector<Fix> other = {{1, 2, 3, 4, 5}};
  // The first stream has no fix and the second a 3D one, so the fixes kept are unusable although
  // the gps flag is set.
  auto r = read_gpmf_payload(gpmf_device({gps5_stream(two_fixes, 0, 100), gps5_stream(other, 3, 100)}));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->fixes.size(), 2U);
  EXPECT_FALSE(r->fixes[0].usable);
  EXPECT_TRUE(r->gps) << "the dropped stream still counts for GPS";
}

TEST(Gpmf, FixTypeFromAnyNumberBecomesAWholeNumberSafely) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double value;
    std::uint32_t fix;
  };
  // Converting an out-of-range double to an integer is undefined in C++, so the reader has to
  // clamp first: NaN and negatives become 0, 3.9 is truncated to 3, and huge values stop at the
  // 32-bit maximum.
  const Case cases[] = {{nan, 0}, {-5, 0}, {3.9, 3}, {1e300, 4294967295U}, {std::numeric_limits<double>::infinity(), 4294967295U}};
  for (const auto& c : cases) {
    BeWriter fix;
    fix.u64(std::bit_cast<std::uint64_t>(c.value));
    auto r = read_gpmf_payload(gpmf_container(
        "STRM", {gpmf_item("GPSF", 'd', 8, 1, fix.bytes()), gpmf_item("GPS5", 'l', 20, 1, Bytes(20, 0))}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->fixes.at(0).fix, c.fix) << c.value;
  }
}

TEST(Gpmf, NumbersOfEveryType) {
  BeWriter w;
  // The bytes are FF FE. As a signed 16-bit number that is 65534 - 65536 = -2, while the one-byte
  // types read just the FF, giving -1 or 255.
  w.u16(0xFFFE);
  EXPECT_EQ(gpmf_number('s', w.bytes()), -2);
  EXPECT_EQ(gpmf_number('S', w.bytes()), 65534);
  EXPECT_EQ(gpmf_number('b', w.bytes()), -1);
  EXPECT_EQ(gpmf_number('B', w.bytes()), 255);
  EXPECT_EQ(gpmf_number('q', w.bytes()), 0);
  BeWriter f;
  f.u32(std::bit_cast<std::uint32_t>(1.5f));
  EXPECT_EQ(gpmf_number('f', f.bytes()), 1.5);
  // Three samples of four bytes hold 12 / 2 = 6 two-byte numbers; a letter without a width yields
  // no values.
  EXPECT_EQ(gpmf_values('S', 4, 3, Bytes(12, 1)).size(), 6U);
  EXPECT_TRUE(gpmf_values('x', 4, 3, Bytes(12, 1)).empty());
}

}  // namespace
}  // namespace quillmost::footage
