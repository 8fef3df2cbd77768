/*
 * These tests pin the binary snapshot layout byte by byte. Payloads are built by hand with
 * header() and fixed(), glued together by cat(), and given to decode_snapshot, whose result is
 * compared with expected fields, with the exact error value or, through refusal(), with the full
 * error text. The later tests go the other way: they encode a Snapshot, decode the bytes and
 * compare, or check that the encoder refuses a rider. A change to a field's offset, width or
 * message wording therefore shows up here.
 */
#include "protocol/snapshot.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/bytes.hpp"
#include "protocol/frame.hpp"
#include "common/testing/bytes.hpp"

namespace quillmost::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

using quillmost::testing::hex;

// A header with `count` riders and the given progress flags.
Bytes header(std::uint32_t count, std::uint8_t progress_flags = 0) {
  // The tick fills bytes 0 to 7 and the rider count bytes 8 to 11, both lowest byte first, so a
  // tick of 20 needs only h[0]. The progress flags are the last byte, 27.
  Bytes h(snapshot_header_bytes, 0);
  h[0] = 20;
  h[8] = static_cast<std::uint8_t>(count);
  h[9] = static_cast<std::uint8_t>(count >> 8);
  h[10] = static_cast<std::uint8_t>(count >> 16);
  h[11] = static_cast<std::uint8_t>(count >> 24);
  h[27] = progress_flags;
  return h;
}

// A rider's fixed part: id 7, distance 100, speed 10, elevation 5, gradient
// 1.5, offset 0, 250 W, 90 rpm, with the given flags.
Bytes fixed(std::uint8_t flags) {
  // These are 35 bytes, and the flags byte appended below makes 36. Offsets are id 0, distance 8,
  // speed 16, elevation 20, gradient 24, offset 28, power 32 and cadence 34. Values are
  // little-endian: fa00 is 0x00FA, or 250.
  Bytes r = hex("0700000000000000 0000000000005940 00002041 0000a040 0000c03f 00000000 fa00 5a");
  r.push_back(flags);
  return r;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The error text of a payload that must not decode. On an unexpected success it returns "decoded",
// because error() may not be called on a result that holds a value; the caller's comparison then
// fails readably.
std::string refusal(const Bytes& payload) {
  auto result = decode_snapshot(payload);
  EXPECT_FALSE(result.has_value());
  return result ? std::string("decoded") : result.error().message();
}

TEST(BinarySnapshot, WorkedExampleOf67Bytes) {
  // 28 header bytes, 36 fixed bytes and 3 name bytes make 67. The fixed part ends in flags 02,
  // which announces a name; the next 02 is its length and 41 6c is "Al".
  const Bytes payload = hex(
      "14 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
      "07 00 00 00 00 00 00 00 00 00 00 00 00 00 59 40 00 00 20 41 00 00 a0 40 00 00 c0 3f"
      "00 00 00 00 fa 00 5a 02 02 41 6c");
  ASSERT_EQ(payload.size(), 67U);
  auto s = decode_snapshot(payload);
  ASSERT_TRUE(s.has_value()) << s.error().message();
  EXPECT_EQ(s->tick, 20U);
  EXPECT_EQ(s->draft_cut, 0);
  EXPECT_EQ(s->draft_saved_w, 0);
  EXPECT_TRUE(s->progress.is_empty());
  ASSERT_EQ(s->riders.size(), 1U);
  RiderStateWire expected;
  expected.id = 7;
  expected.distance_m = 100;
  expected.speed_ms = 10;
  expected.elevation_m = 5;
  expected.gradient = 1.5F;
  expected.offset = 0;
  expected.power_w = 250;
  expected.cadence_rpm = 90;
  expected.name = "Al";
  EXPECT_EQ(s->riders[0], expected);

  // The same payload as a kind-1 frame.
  auto message = decode_frame(encode_frame(FrameKind::BinarySnapshot, payload));
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->as<ServerMessage::Snapshot>()->riders[0], expected);
}

TEST(BinarySnapshot, HeaderShortfallNamesTheFieldThatDoesNotFit) {
  struct Case {
    std::size_t length;
    std::size_t needed;
    std::size_t available;
  };
  // The lengths cut the header at field starts and inside fields. Field widths run 8, 4, 1, 2, 4,
  // 4, 1, 2, 1, 1, which add up to 28. A payload of 20 bytes, for instance, leaves 1 byte of the
  // four-byte field that starts at 19, hence {4, 1}.
  for (const Case c : {Case{0, 8, 0}, {7, 8, 7}, {8, 4, 0}, {11, 4, 3}, {12, 1, 0}, {13, 2, 0},
                       {14, 2, 1}, {15, 4, 0}, {18, 4, 3}, {20, 4, 1}, {22, 4, 3}, {23, 1, 0},
                       {24, 2, 0}, {25, 2, 1}, {26, 1, 0}, {27, 1, 0}}) {
    Bytes payload = header(0);
    payload.resize(c.length);
    auto result = decode_snapshot(payload);
    ASSERT_FALSE(result.has_value()) << c.length;
    EXPECT_EQ(result.error(), DecodeError(decode::Truncated{c.needed, c.available})) << c.length;
  }
}

TEST(BinarySnapshot, HeaderAloneAndTrailingBytes) {
  auto empty = decode_snapshot(header(0));
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->riders.empty());

  Bytes extra = header(0);
  extra.push_back(0);
  EXPECT_EQ(refusal(extra), "1 byte(s) follow the declared riders");
  EXPECT_EQ(refusal(cat({header(1), fixed(0), Bytes{1, 2, 3}})), "3 byte(s) follow the declared riders");
}

TEST(BinarySnapshot, ProgressFlags) {
  auto both = decode_snapshot(header(0, 3));
  ASSERT_TRUE(both.has_value());
  EXPECT_TRUE(both->progress.earning_paused);
  EXPECT_TRUE(both->progress.earning_capped);
  // 3 sets both known bits, so 4 is the lowest value with an unknown one.
  EXPECT_EQ(refusal(header(0, 4)),
            "could not decode frame: a ride progress flags byte of 0b00000100 sets a bit this build "
            "gives no meaning to");
}

TEST(BinarySnapshot, ImplausibleRiderCountIsRefusedBeforeAnyRider) {
  // Two riders declared, 71 bytes follow: refused as a whole before reading
  // the first rider (whose bytes would be valid).
  Bytes payload = cat({header(2), fixed(0), Bytes(35, 0)});
  auto result = decode_snapshot(payload);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DecodeError(decode::Truncated{72, 71}));
  EXPECT_EQ(result.error().message(), "frame is truncated: header declares 72 bytes, buffer holds 71");

  // A hostile count is refused without reserving room for it.
  auto huge = decode_snapshot(header(0xFFFFFFFFU));
  ASSERT_FALSE(huge.has_value());
  // The product is 154618822620, which does not fit in 32 bits, so the suffix makes the expected
  // figure 64-bit. A size computed in 32 bits would wrap to a smaller number and fail here.
  EXPECT_EQ(huge.error(), DecodeError(decode::Truncated{0xFFFFFFFFULL * 36, 0}));
}

TEST(BinarySnapshot, ShortfallInsideALaterRidersFixedPart) {
  // The count is plausible (72 bytes for 2 riders), but the first rider's
  // name leaves the second only 33 of its 36 fixed bytes: the field that does
  // not fit is power_w (2 bytes wanted, 1 left).
  Bytes second = fixed(0);
  // 36 fixed bytes, 3 name bytes and these 33 make exactly 72, so the check on the rider count
  // passes and the shortfall is found while reading the second rider.
  second.resize(33);
  auto result = decode_snapshot(cat({header(2), fixed(0x02), Bytes{2, 'A', 'l'}, second}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DecodeError(decode::Truncated{2, 1}));
}

TEST(BinarySnapshot, RiderRefusals) {
  struct Case {
    const char* what;
    Bytes rider;
    std::string message;
  };
  // Flag values combine bits: 0x22 is name and country, 0x82 is name and second flags byte. The
  // second flags byte comes straight after the fixed part, so in {1, 0, 5} the 1 announces a set
  // mark, the 0 is an empty name's length and the 5 is the mark. Braces give byte values and
  // parentheses a repeat count: Bytes{33} is one length byte, Bytes(33, 'a') is 33 letters.
  const Case cases[] = {
      {"second flags byte 0", cat({fixed(0x80), Bytes{0}}),
       "could not decode frame: a second flags byte with no bit set"},
      {"second flags byte 3", cat({fixed(0x80), Bytes{3}}),
       "second flags byte bits 0b00000011 are not ones this build speaks"},
      {"name of 33 bytes", cat({fixed(0x02), Bytes{33}, Bytes(33, 'a')}),
       "a rider name of 33 bytes exceeds the 32 byte maximum"},
      {"name not UTF-8", cat({fixed(0x02), Bytes{3, 'a', 0xff, 'b'}}),
       "could not decode frame: invalid utf-8 sequence of 1 bytes from index 1"},
      {"name ends inside a character", cat({fixed(0x02), Bytes{2, 'a', 0xc3}}),
       "could not decode frame: incomplete utf-8 byte sequence from index 1"},
      {"country without name", cat({fixed(0x20), Bytes{'D', 'E'}}),
       "could not decode frame: a country without a name"},
      {"lower-case country", cat({fixed(0x22), Bytes{0, 100, 101}}),
       "could not decode frame: a country of [100, 101] is not two upper-case ASCII letters"},
      {"live figures without name", cat({fixed(0x40), Bytes{35, 0, 0, 0, 0}}),
       "could not decode frame: live figures without a name"},
      {"set mark without name", cat({fixed(0x80), Bytes{1, 1}}),
       "could not decode frame: a set mark without a name"},
      {"set mark 0", cat({fixed(0x82), Bytes{1, 0, 0}}),
       "could not decode frame: a set mark of 0 is not Club (1) to Legend (4)"},
      {"set mark 5", cat({fixed(0x82), Bytes{1, 0, 5}}),
       "could not decode frame: a set mark of 5 is not Club (1) to Legend (4)"},
      {"name runs past the payload", cat({fixed(0x02), Bytes{5, 'a'}}),
       "frame is truncated: header declares 5 bytes, buffer holds 1"},
      {"kit runs past the payload", cat({fixed(0x08), Bytes(17, 0)}),
       "frame is truncated: header declares 18 bytes, buffer holds 17"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal(cat({header(1), c.rider})), c.message) << c.what;
  }
}

TEST(BinarySnapshot, NonFiniteFloatsAreRefusedWithTheirField) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Overwrites one 32-bit field of a valid rider at its offset in the fixed part. Shifting the
  // bits out lowest byte first gives the layout's order whatever the byte order of the host.
  auto with_f32 = [](std::size_t offset, float value) {
    Bytes rider = fixed(0);
    auto bits = std::bit_cast<std::uint32_t>(value);
    for (std::size_t i = 0; i < 4; ++i) rider[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
    return rider;
  };
  EXPECT_EQ(refusal(cat({header(1), with_f32(24, nan)})), "a gradient of NaN is not a finite number");
  EXPECT_EQ(refusal(cat({header(1), with_f32(16, inf)})), "a speed_ms of inf is not a finite number");
  EXPECT_EQ(refusal(cat({header(1), with_f32(20, -inf)})), "a elevation_m of -inf is not a finite number");
  EXPECT_EQ(refusal(cat({header(1), with_f32(28, nan)})), "a offset of NaN is not a finite number");

  // distance_m is the one 64-bit float of the fixed part, so eight bytes are replaced from offset
  // 8. The error value can be compared directly because infinity equals itself, which NaN does
  // not.
  Bytes rider = fixed(0);
  auto bits = std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity());
  for (std::size_t i = 0; i < 8; ++i) rider[8 + i] = static_cast<std::uint8_t>(bits >> (8 * i));
  auto result = decode_snapshot(cat({header(1), rider}));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), DecodeError(decode::NotFinite{"distance_m", std::numeric_limits<double>::infinity()}));
}

TEST(BinarySnapshot, EmptyNameCountsAsANameAndAllowsACountry) {
  auto s = decode_snapshot(cat({header(1), fixed(0x22), Bytes{0, 'D', 'E'}}));
  ASSERT_TRUE(s.has_value()) << s.error().message();
  // A length byte of 0 gives a name that is present but empty, which differs from no name at all.
  EXPECT_EQ(s->riders[0].name, std::string());
  EXPECT_EQ(s->riders[0].country, (std::array<std::uint8_t, 2>{'D', 'E'}));
}

TEST(BinarySnapshot, SetMarksOneToFourAreAccepted) {
  // Only the two ends of the accepted range are tried; their refused neighbours, 0 and 5, are in
  // RiderRefusals.
  for (std::uint8_t mark : {1, 4}) {
    auto s = decode_snapshot(cat({header(1), fixed(0x82), Bytes{1, 0, mark}}));
    ASSERT_TRUE(s.has_value()) << s.error().message();
    EXPECT_EQ(s->riders[0].set_mark, mark);
  }
}

TEST(BinarySnapshot, EveryFlagSetMakesA99ByteRecord) {
  // The parts in layout order: 36 fixed, 1 second flags, 33 name, 2 ftp, 18 kit (nine 16-bit
  // values), 1 level, 2 country, 5 live figures and 1 set mark, 99 in all. 0x2c, 0x01 reads as
  // 0x012C, or 300.
  Bytes rider = cat({fixed(0xFF), Bytes{1}, Bytes{32}, Bytes(32, 'n'), Bytes{0x2c, 0x01},
                     hex("0100 0200 0300 0400 0500 0600 0700 0800 0900"), Bytes{12}, Bytes{'G', 'B'},
                     Bytes{35, 0x10, 0x27, 0, 0}, Bytes{3}});
  ASSERT_EQ(rider.size(), 99U);
  auto s = decode_snapshot(cat({header(1), rider}));
  ASSERT_TRUE(s.has_value()) << s.error().message();
  const auto& r = s->riders[0];
  EXPECT_TRUE(r.dropped);
  EXPECT_EQ(r.name, std::string(32, 'n'));
  EXPECT_EQ(r.ftp_w, 300);
  EXPECT_EQ(r.kit, (KitChoiceWire{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(r.rider_level, 12);
  EXPECT_EQ(r.country, (std::array<std::uint8_t, 2>{'G', 'B'}));
  EXPECT_EQ(r.w_per_kg_tenths, 35);
  EXPECT_EQ(r.distance_ridden_m, 10000U);
  EXPECT_EQ(r.set_mark, 3);
}

TEST(BinarySnapshot, EncoderRoundTripsThroughTheDecoder) {
  ServerMessage::Snapshot s;
  // This tick is larger than 32 bits can hold, so the upper half of the field is exercised too.
  s.tick = 123456789012ULL;
  s.draft_cut = 17;
  s.draft_saved_w = 42;
  s.progress = {1000, 25, 50, 30, true, false, 9};
  RiderStateWire plain;
  plain.id = 1;
  // 1234.5678 has no exact binary form but survives because distance travels as a 64-bit float.
  // Speed and elevation are narrowed to 32 bits, so their values here are ones a 32-bit float
  // holds exactly; 11.3 would come back changed.
  plain.distance_m = 1234.5678;
  plain.speed_ms = 11.25;
  plain.elevation_m = -3.5;
  plain.gradient = -2.25F;
  plain.offset = 0.75F;
  plain.power_w = 321;
  plain.cadence_rpm = 88;
  RiderStateWire full = plain;
  full.id = 2;
  full.dropped = true;
  full.name = "Zoë";
  full.ftp_w = 280;
  full.kit = KitChoiceWire{9, 8, 7, 6, 5, 4, 3, 2, 1};
  full.rider_level = 40;
  full.country = std::array<std::uint8_t, 2>{'N', 'L'};
  full.w_per_kg_tenths = 41;
  full.distance_ridden_m = 98765;
  full.set_mark = 4;
  s.riders = {plain, full};

  auto payload = try_encode_snapshot(s);
  ASSERT_TRUE(payload.has_value()) << payload.error().message();
  auto back = decode_snapshot(*payload);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, s);

  auto framed = decode_frame(encode_snapshot_frame(s));
  ASSERT_TRUE(framed.has_value());
  EXPECT_EQ(*framed->as<ServerMessage::Snapshot>(), s);
}

TEST(BinarySnapshot, EncoderRefusesWhatTheLayoutCannotCarry) {
  // The base rider has a name, so a country or a set mark in a case below is refused for its own
  // value and not for a missing name.
  auto refused = [](auto change) {
    ServerMessage::Snapshot s;
    RiderStateWire r;
    r.name = "A";
    change(r);
    s.riders.push_back(r);
    return !try_encode_snapshot(s).has_value();
  };
  EXPECT_TRUE(refused([](RiderStateWire& r) { r.name = std::string(33, 'x'); }));
  EXPECT_TRUE(refused([](RiderStateWire& r) { r.gradient = std::nanf(""); }));
  // Finite as a double, but far beyond the largest 32-bit float, about 3.4e38, in which the speed
  // travels.
  EXPECT_TRUE(refused([](RiderStateWire& r) { r.speed_ms = 1e300; }));
  EXPECT_TRUE(refused([](RiderStateWire& r) { r.name.reset(), r.set_mark = 1; }));
  EXPECT_TRUE(refused([](RiderStateWire& r) { r.country = std::array<std::uint8_t, 2>{'d', 'e'}; }));
  EXPECT_TRUE(refused([](RiderStateWire& r) { r.set_mark = 5; }));
  EXPECT_TRUE(refused([](RiderStateWire& r) { r.w_per_kg_tenths = 3; }));
  // The counter-check: the same base rider with a valid mark encodes, so the refusals above come
  // from the changes made to it.
  EXPECT_FALSE(refused([](RiderStateWire& r) { r.set_mark = 2; }));
}

}  // namespace
}  // namespace quillmost::protocol
