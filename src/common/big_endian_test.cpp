/*
 * Checks that big-endian reads stop at the edge of the span and that what BeWriter appends or
 * patches reads back unchanged.
 */
#include "common/big_endian.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillmost::bytes {
namespace {

TEST(BigEndian, ReadsInsideTheSpanOnly) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  EXPECT_EQ(be_u16(data, 0), 0x0102);
  EXPECT_EQ(be_u32(data, 5), 0x06070809U);
  EXPECT_EQ(be_u64(data, 1), 0x0203040506070809ULL);
  EXPECT_EQ(be_u32(data, 6), std::nullopt);  // one byte short
  EXPECT_EQ(be_u8(data, 9), std::nullopt);
  // An offset near 2^64 must not wrap around into the span.
  EXPECT_EQ(be_u32(data, std::numeric_limits<std::uint64_t>::max() - 1), std::nullopt);
  EXPECT_FALSE(fits(std::numeric_limits<std::uint64_t>::max(), 2, 10));
  // An empty field right at the end counts as inside.
  EXPECT_TRUE(fits(10, 0, 10));
}

TEST(BigEndian, WriterRoundTrips) {
  BeWriter w;
  w.tag("moov");
  w.u32(0);
  w.i32(-2);
  w.u64(0x1122334455667788ULL);
  // Fills the zero placeholder after the 4-byte tag. The fields start at 0, 4, 8 and 12, as the
  // reads below expect.
  w.patch_u32(4, 0xA1B2C3D4U);
  const Bytes& b = w.bytes();
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "moov");
  EXPECT_EQ(be_u32(b, 4), 0xA1B2C3D4U);
  EXPECT_EQ(be_u32(b, 8), 0xFFFFFFFEU);
  EXPECT_EQ(be_u64(b, 12), 0x1122334455667788ULL);
}

}  // namespace
}  // namespace quillmost::bytes
