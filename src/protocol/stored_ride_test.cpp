/*
 * Exercises the codec in both directions: rides are written to JSON, gzip and base64 and read
 * back, and hand-made text or bytes are pushed in at the layer under test to see which refusal
 * comes out. three_samples supplies the ride that the format, header and corruption tests share,
 * while gzip_of and refusal_of_json carry arbitrary JSON through the full reading path. The tests
 * share no mutable state, so each can run alone. JSON and messages are compared as exact strings,
 * so a change in number formatting or wording fails here.
 */
#include "protocol/stored_ride.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <limits>

#include "common/bytes.hpp"

namespace quillmost::protocol {
namespace {

using Kind = SamplesError::Kind;

// The columns hold edge values: the largest 32-bit time, the largest 16-bit power, cadence and
// heart rate, a missing entry in both optional columns, and floats written with an exponent (1e-7,
// 1e21). All eight have three entries, because the reader refuses columns of unequal length.
RideSamples three_samples() {
  RideSamples s;
  s.t_s = {0, 1, 4294967295U};
  s.power_w = {0, 250, 65535};
  s.cadence_rpm = {0, 90, 65535};
  s.speed_ms = {0.0, 8.25, 0.1};
  s.distance_m = {0.0, 8.25, 123456.789};
  s.route_distance_m = {std::nullopt, 1.5, 1e-7};
  s.elevation_m = {-12.0, 75.0, 1e21};
  s.heart_rate_bpm = {std::nullopt, 140, 65535};
  return s;
}

// Gzip of any text, as a peer might send it (zlib's own header).
std::vector<std::uint8_t> gzip_of(std::string_view text) {
  // Zeroed allocator fields make zlib use its own default allocation.
  z_stream z{};
  // Adding 16 to the window bits asks zlib for a gzip wrapper in place of its zlib one.
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // Room for the worst case, so that one deflate call can finish the stream; with too little space
  // it would not return Z_STREAM_END.
  std::vector<std::uint8_t> out(deflateBound(&z, text.size()) + 32);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  // Cuts the spare room off, which would otherwise follow the gzip member as zero bytes.
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// The base64 and gzip layers are well formed here, so a refusal comes from the JSON rules or the
// column lengths. None means that the text was accepted.
std::optional<Kind> refusal_of_json(std::string_view json) {
  auto result = read_ride_samples(bytes::base64_encode(gzip_of(json)));
  if (result) return std::nullopt;
  return result.error().kind;
}

TEST(StoredRide, EmptyRideRoundTrips) {
  RideSamples empty;
  // Empty columns are written as [] and not left out, since a ride that lacks a column is refused
  // on reading.
  EXPECT_EQ(ride_samples_json(empty),
            R"({"t_s":[],"power_w":[],"cadence_rpm":[],"speed_ms":[],"distance_m":[],)"
            R"("route_distance_m":[],"elevation_m":[],"heart_rate_bpm":[]})");
  auto back = read_ride_samples(write_ride_samples(empty));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, empty);
}

TEST(StoredRide, SamplesRoundTripWithNones) {
  const RideSamples s = three_samples();
  // Whole floats keep their decimal point (75.0), integer columns have none, and a missing entry
  // is null.
  EXPECT_EQ(ride_samples_json(s),
            R"({"t_s":[0,1,4294967295],"power_w":[0,250,65535],"cadence_rpm":[0,90,65535],)"
            R"("speed_ms":[0.0,8.25,0.1],"distance_m":[0.0,8.25,123456.789],)"
            R"("route_distance_m":[null,1.5,1e-7],"elevation_m":[-12.0,75.0,1e21],)"
            R"("heart_rate_bpm":[null,140,65535]})");
  auto back = read_ride_samples(write_ride_samples(s));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, s);
}

TEST(StoredRide, GzipMemberHasTheFixedHeader) {
  const auto gz = encode_ride_samples(three_samples());
  // A gzip header of 10 bytes and a trailer of 8 make 18, so the indexing below stays inside the
  // vector.
  ASSERT_GT(gz.size(), 18U);
  // No flags and a zero time stamp: the header does not vary with the clock or the ride.
  EXPECT_EQ(std::vector<std::uint8_t>(gz.begin(), gz.begin() + 10),
            (std::vector<std::uint8_t>{0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0xff}));
  const std::string json = ride_samples_json(three_samples());
  // The checksum covers the JSON before compression, not the gzip bytes.
  const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(json.data()), static_cast<uInt>(json.size()));
  const std::size_t n = gz.size();
  // The trailer is little-endian. The top byte is widened first, because a byte of 0x80 or more
  // shifted by 24 as an int would reach the sign bit.
  EXPECT_EQ(gz[n - 8] | (gz[n - 7] << 8) | (gz[n - 6] << 16) | (static_cast<uLong>(gz[n - 5]) << 24), crc);
  EXPECT_EQ(gz[n - 4] | (gz[n - 3] << 8) | (gz[n - 2] << 16) | (gz[n - 1] << 24),
            static_cast<int>(json.size()));
}

TEST(StoredRide, NonFiniteValuesStayReadable) {
  RideSamples s;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  s.t_s = {0, 1};
  s.power_w = {0, 0};
  s.cadence_rpm = {0, 0};
  // Each bad value has a finite neighbour or a bad one of another kind, which shows that samples
  // are replaced one by one and the column keeps its length.
  s.speed_ms = {nan, 3.0};
  s.distance_m = {inf, 4.0};
  s.route_distance_m = {-inf, 5.0};
  s.elevation_m = {-inf, nan};
  s.heart_rate_bpm = {std::nullopt, std::nullopt};
  auto back = read_ride_samples(write_ride_samples(s));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(back->speed_ms, (std::vector<double>{0.0, 3.0}));
  EXPECT_EQ(back->distance_m, (std::vector<double>{0.0, 4.0}));
  // Only this float column may hold null, so the bad value becomes a missing entry; a null in
  // speed_ms would make the ride unreadable.
  EXPECT_EQ(back->route_distance_m, (std::vector<std::optional<double>>{std::nullopt, 5.0}));
  EXPECT_EQ(back->elevation_m, (std::vector<double>{0.0, 0.0}));
}

TEST(StoredRide, Base64Refusals) {
  const std::string good = write_ride_samples(three_samples());
  std::string with_newline = good;
  // Index 8 lies between two groups of four characters, so the inserted character is the only
  // thing wrong.
  with_newline.insert(8, "\n");
  std::string with_space = good;
  with_space.insert(8, " ");
  // Four bytes encode to six characters and two of padding; without the padding the length is no
  // multiple of four.
  std::string unpadded = bytes::base64_encode(std::vector<std::uint8_t>{1, 2, 3, 4});  // "AQIDBA=="
  while (!unpadded.empty() && unpadded.back() == '=') unpadded.pop_back();
  // The last text has a proper length but uses the URL-safe characters - and _, which standard
  // base64 lacks.
  for (const std::string& text : {with_newline, with_space, unpadded, std::string("AQIDBA-_")}) {
    auto result = read_ride_samples(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().message(), "the samples are not valid base64");
  }
}

TEST(StoredRide, GzipRefusals) {
  auto not_gzip = read_ride_samples(bytes::base64_encode(std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  ASSERT_FALSE(not_gzip.has_value());
  EXPECT_EQ(not_gzip.error().message(), "the samples are not valid gzip");

  auto gz = encode_ride_samples(three_samples());
  auto bad_crc = gz;
  // Flips one bit of the stored checksum. The compressed data stays whole, so only comparing the
  // checksum can find it.
  bad_crc[bad_crc.size() - 8] ^= 0x01;
  auto cut = gz;
  // Removes part of the length field at the very end: all the data is there, but the member is
  // incomplete.
  cut.resize(cut.size() - 3);
  for (const auto& bytes : {bad_crc, cut, std::vector<std::uint8_t>{}}) {
    auto result = decode_ride_samples(bytes);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::NotGzip);
  }
}

TEST(StoredRide, InflateLimit) {
  // Exactly 64 MiB passes the size step (and is then not columnar JSON);
  // one byte more is too large.
  const std::string at_limit(samples_inflate_limit, ' ');
  // Spaces compress to a tiny fraction of their size, so the limit has to be judged on the
  // inflated bytes.
  auto passes = decode_ride_samples(gzip_of(at_limit));
  ASSERT_FALSE(passes.has_value());
  EXPECT_EQ(passes.error().kind, Kind::NotColumnarJson);

  const std::string over(samples_inflate_limit + 1, ' ');
  auto too_large = decode_ride_samples(gzip_of(over));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().message(), "the samples inflate past 67108864 bytes");
}

TEST(StoredRide, ColumnarJsonRules) {
  // Without braces, so that cases can append to it. The float columns hold whole numbers (4, 5,
  // 7), which must be accepted there.
  const std::string all_but_hr =
      R"("t_s":[1],"power_w":[2],"cadence_rpm":[3],"speed_ms":[4],"distance_m":[5],)"
      R"("route_distance_m":[null],"elevation_m":[7])";
  struct Case {
    const char* what;
    std::string json;
    std::optional<Kind> refusal;
  };
  // Each refused case breaks one rule. 2.0 is refused for power although its value is whole, and
  // 65536 is one past the 16-bit maximum. In the last case the JSON and the types are right and
  // only the lengths differ, hence its own kind.
  const Case cases[] = {
      {"complete", "{" + all_but_hr + R"(,"heart_rate_bpm":[null]})", std::nullopt},
      {"white space around", " \n{" + all_but_hr + R"(,"heart_rate_bpm":[null]} )" + "\r\n", std::nullopt},
      {"extra key skipped", "{" + all_but_hr + R"(,"weather":{"wind":[1,"x",null]},"heart_rate_bpm":[1]})",
       std::nullopt},
      {"whole float in float column", "{" + all_but_hr + R"(,"heart_rate_bpm":[null]})", std::nullopt},
      {"no heart rate column", "{" + all_but_hr + "}", Kind::NotColumnarJson},
      {"column twice", "{" + all_but_hr + R"(,"heart_rate_bpm":[null],"t_s":[1]})", Kind::NotColumnarJson},
      {"null speed", R"({"t_s":[1],"power_w":[2],"cadence_rpm":[3],"speed_ms":[null],"distance_m":[5],)"
                     R"("route_distance_m":[6],"elevation_m":[7],"heart_rate_bpm":[8]})",
       Kind::NotColumnarJson},
      {"fractional power", R"({"t_s":[1],"power_w":[2.0],"cadence_rpm":[3],"speed_ms":[4],"distance_m":[5],)"
                           R"("route_distance_m":[6],"elevation_m":[7],"heart_rate_bpm":[8]})",
       Kind::NotColumnarJson},
      {"negative time", R"({"t_s":[-1],"power_w":[2],"cadence_rpm":[3],"speed_ms":[4],"distance_m":[5],)"
                        R"("route_distance_m":[6],"elevation_m":[7],"heart_rate_bpm":[8]})",
       Kind::NotColumnarJson},
      {"power above u16", R"({"t_s":[1],"power_w":[65536],"cadence_rpm":[3],"speed_ms":[4],"distance_m":[5],)"
                          R"("route_distance_m":[6],"elevation_m":[7],"heart_rate_bpm":[8]})",
       Kind::NotColumnarJson},
      {"trailing text", "{" + all_but_hr + R"(,"heart_rate_bpm":[null]}x)", Kind::NotColumnarJson},
      {"short power column", R"({"t_s":[1,2],"power_w":[2],"cadence_rpm":[3,3],"speed_ms":[4,4],)"
                             R"("distance_m":[5,5],"route_distance_m":[6,6],"elevation_m":[7,7],)"
                             R"("heart_rate_bpm":[8,8]})",
       Kind::UnequalColumns},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal_of_json(c.json), c.refusal) << c.what;
  }
  auto read = parse_ride_samples_json("{" + all_but_hr + R"(,"heart_rate_bpm":[null]})");
  ASSERT_TRUE(read.has_value());
  // A null still counts as an entry, so the column has length 1 like the others.
  EXPECT_EQ(read->route_distance_m, (std::vector<std::optional<double>>{std::nullopt}));
  EXPECT_EQ(SamplesError{Kind::UnequalColumns}.message(), "the sample columns are not all of one length");
  EXPECT_EQ(SamplesError{Kind::NotColumnarJson}.message(), "the samples are not the columnar JSON of a ride");
}

TEST(StoredRide, NumbersBeyondTheFloatRange) {
  // A number too small for a 64-bit float is still a JSON number: it reads as
  // zero (of its sign). One too large for it is refused.
  auto with_speed = [](std::string_view speed) {
    // The number is spliced in as text, so the parser meets the digits themselves and not a double
    // already rounded by the compiler.
    return parse_ride_samples_json(std::string(R"({"t_s":[1],"power_w":[2],"cadence_rpm":[3],"speed_ms":[)") +
                                   std::string(speed) +
                                   R"(],"distance_m":[5],"route_distance_m":[6],"elevation_m":[7],)"
                                   R"("heart_rate_bpm":[8]})");
  };
  struct Case {
    std::string speed;
    std::optional<double> reads_as;
  };
  // Digits and exponent count together: 123e-330 is 1.23e-328, below half the smallest double
  // 5e-324, and rounds to zero, while 0.1e400 is 1e399 and too large.
  const Case cases[] = {
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0." + std::string(400, '0') + "1", 0.0},
      {"123e-330", 0.0},
      {"5e-324", 5e-324},
      {"1e309", std::nullopt},
      {"-1e309", std::nullopt},
      {"1" + std::string(400, '0'), std::nullopt},
      {"0.1e400", std::nullopt},
  };
  for (const auto& c : cases) {
    auto read = with_speed(c.speed);
    if (!c.reads_as) {
      ASSERT_FALSE(read.has_value()) << c.speed;
      EXPECT_EQ(read.error().kind, Kind::NotColumnarJson) << c.speed;
      continue;
    }
    ASSERT_TRUE(read.has_value()) << c.speed;
    EXPECT_EQ(read->speed_ms[0], *c.reads_as) << c.speed;
    // 0.0 and -0.0 compare equal, so the sign needs a check of its own.
    EXPECT_EQ(std::signbit(read->speed_ms[0]), std::signbit(*c.reads_as)) << c.speed;
  }
}

TEST(StoredRide, KeysMayComeInAnyOrderAndUseEscapes) {
  auto read = parse_ride_samples_json(
      R"({"heart_rate_bpm":[],"elevation_m":[],"route_distance_m":[],"distance_m":[],)"
      R"("speed_ms":[],"cadence_rpm":[],"power_w":[],"t\u005fs":[]})");
  EXPECT_TRUE(read.has_value());
}

}  // namespace
}  // namespace quillmost::protocol
