/*
 * Checks the byte, text-encoding and Unicode helpers against hand-worked byte strings. The binary
 * helpers are tested in pairs: what a writer puts down is read back through the cursor or the
 * offset readers, next to fixed layouts that pin the byte order itself. The strict parsers get
 * tables of bad input, some of them with the exact offset or message expected. The tests share no
 * state beyond the small list-to-bytes helper, so they can run in any order.
 */
#include "common/bytes.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace quillmost::bytes {
namespace {

// Takes ints so that hex and character literals can stand in one list without casts. Only the low
// 8 bits of a value are kept.
Bytes b(std::initializer_list<int> v) {
  Bytes out;
  for (int x : v) out.push_back(static_cast<std::uint8_t>(x));
  return out;
}

TEST(LeCursor, ReadsPackedLittleEndianValues) {
  // Fields in reading order: 01, 34 12, FE FF, 56 34 12, then 00 00 80 3F, which is 0x3F800000,
  // the float 1.0. Their widths 1+2+2+3+4 use up all 12 bytes, hence at_end() below.
  Bytes data = b({0x01, 0x34, 0x12, 0xFE, 0xFF, 0x56, 0x34, 0x12, 0x00, 0x00, 0x80, 0x3F});
  LeCursor c(data);
  EXPECT_EQ(*c.u8(), 0x01);
  EXPECT_EQ(*c.u16(), 0x1234);
  EXPECT_EQ(*c.i16(), -2);
  EXPECT_EQ(*c.u24(), 0x123456u);
  EXPECT_EQ(*c.f32(), 1.0f);
  EXPECT_TRUE(c.at_end());
}

TEST(LeCursor, TruncationReportsAndDoesNotMove) {
  Bytes data = b({0x01, 0x02, 0x03});
  LeCursor c(data);
  ASSERT_TRUE(c.u16());
  auto r = c.u32();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().offset, 2u);
  EXPECT_EQ(r.error().wanted, 4u);
  EXPECT_EQ(r.error().available, 1u);
  EXPECT_EQ(r.error().message(), "needed 4 bytes at offset 2, only 1 left");
  EXPECT_EQ(c.offset(), 2u);
  // The failed u32 must not have consumed the last byte: a narrower read still gets it.
  EXPECT_EQ(*c.u8(), 0x03);
}

TEST(LeWriter, RoundTripsThroughTheCursor) {
  LeWriter w;
  w.u8(7);
  w.i16(-300);
  w.u24(0xABCDEF);
  w.i32(-5);
  w.u64(0x0102030405060708ull);
  w.f64(-2.5);
  // take() is rvalue-qualified, so the move is required. The result needs a name because the
  // cursor only holds a span over it; a temporary would be gone before the first read.
  Bytes out = std::move(w).take();
  LeCursor c(out);
  EXPECT_EQ(*c.u8(), 7);
  EXPECT_EQ(*c.i16(), -300);
  EXPECT_EQ(*c.u24(), 0xABCDEFu);
  EXPECT_EQ(*c.i32(), -5);
  EXPECT_EQ(*c.u64(), 0x0102030405060708ull);
  EXPECT_EQ(*c.f64(), -2.5);
  EXPECT_TRUE(c.at_end());
}

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  EXPECT_EQ(to_hex(b({0x0A, 0xFF, 0x00})), "0aff00");
  EXPECT_EQ(to_hex(b({0x0A, 0xFF}), ' '), "0a ff");
  EXPECT_EQ(*from_hex("0aFF"), b({0x0A, 0xFF}));
  // An odd digit count is refused; the next case has an even count but no hex digits.
  EXPECT_FALSE(from_hex("abc"));
  EXPECT_FALSE(from_hex("zz"));
}

TEST(Uuid, BluetoothBaseAndTextForms) {
  Uuid ftms = Uuid::from_u16(0x1826);
  EXPECT_EQ(ftms.to_string(), "00001826-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(ftms.as_u16(), 0x1826);
  auto parsed = Uuid::parse("00001826-0000-1000-8000-00805F9B34FB");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(*parsed, ftms);
  EXPECT_EQ(*Uuid::parse("{00001826-0000-1000-8000-00805f9b34fb}"), ftms);
  EXPECT_EQ(*Uuid::parse("0000182600001000800000805f9b34fb"), ftms);
  EXPECT_FALSE(Uuid::parse("00001826-0000-1000-8000-00805f9b34f").has_value());
  // Right length for nothing: 33 digits and two hyphens, the first after 16 digits, so no accepted
  // form matches.
  EXPECT_FALSE(Uuid::parse("0000182600001000-8000-00805f9b34fb0").has_value());
  EXPECT_FALSE(Uuid::parse("g0001826-0000-1000-8000-00805f9b34fb").has_value());
  auto custom = Uuid::parse("00000002-19ca-4651-86e5-fa29dcdd09d1");
  ASSERT_TRUE(custom);
  // The first four bytes, 00000002, would fit a 16-bit number; the other twelve differ from the
  // Bluetooth base, and that alone must rule it out.
  EXPECT_FALSE(custom->as_u16());
}

TEST(Uuid, OrdersByThe128BitValue) {
  EXPECT_LT(Uuid::from_u16(0x180D), Uuid::from_u16(0x1826));
  // Compares 00 00 FF FF with 00 01 00 00: the second byte decides. Bytes stored in little-endian
  // order would give the opposite answer.
  EXPECT_LT(Uuid::from_u16(0xFFFF), *Uuid::parse("00010000-0000-1000-8000-00805f9b34fb"));
}

TEST(Base64, RoundTripsEveryTailLength) {
  // Lengths 0 to 6 cover each remainder modulo 3 twice or more, so groups with no, one and two
  // padding signs all occur, as does empty input.
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    Bytes in(s.begin(), s.end());
    std::string enc = base64_encode(in);
    auto dec = base64_decode(enc);
    ASSERT_TRUE(dec) << enc;
    EXPECT_EQ(*dec, in);
  }
  EXPECT_EQ(base64_encode(b({'f', 'o', 'o', 'b'})), "Zm9vYg==");
}

TEST(Base64, IsStrict) {
  // In "Zm9vYh==" the h is 33, binary 100001. One byte needs only its top two bits, so the low
  // four must be zero, and 0001 is refused; g, 100000, is the accepted spelling. The other cases
  // cover missing, misplaced or excess padding, a space, data after the padding and the URL-safe
  // letters.
  for (std::string_view bad : {"Zm9vYg", "Zm9vYg=", "Zm9v Yg==", "Zm9vYh==", "Zm9=vYg=", "Zm9vYg==Zm9v", "Zm-_",
                               "====", "Z==="}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(Base64Url, RoundTripsUnpaddedWithTheUrlSafeAlphabet) {
  for (std::string s : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    Bytes in(s.begin(), s.end());
    std::string enc = base64url_encode(in);
    EXPECT_EQ(enc.find('='), std::string::npos);
    auto dec = base64url_decode(enc);
    ASSERT_TRUE(dec) << enc;
    EXPECT_EQ(*dec, in);
  }
  // FB FF splits into 111110, 111111 and 1111 filled up with 00: 62, 63 and 60, written "-", "_"
  // and "8". Both letters that differ from the standard alphabet are hit.
  EXPECT_EQ(base64url_encode(b({0xFB, 0xFF})), "-_8");
  EXPECT_EQ(base64url_encode(b({'f', 'o', 'o', 'b'})), "Zm9vYg");
}

TEST(Base64Url, RefusesPaddingForeignLettersAndTrailingBits) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // "Zm 9v" also has the impossible length 5, yet the space is what gets reported: a bad character
  // takes precedence over a bad length.
  for (const Case& c : {Case{"Zm9vYg==", "padding at offset 6 where none is allowed"},
                        Case{"Zm9v+g", "invalid character 0x2b at offset 4"},
                        Case{"Zm9v/g", "invalid character 0x2f at offset 4"},
                        Case{"Zm 9v", "invalid character 0x20 at offset 2"},
                        Case{"Zm9vYh", "non-zero trailing bits"},
                        Case{"Zm9vY", "invalid length 5"}}) {
    auto dec = base64url_decode(c.text);
    ASSERT_FALSE(dec) << c.text;
    EXPECT_EQ(dec.error().message(), c.error) << c.text;
  }
}

TEST(Utf8, ReportsTheFirstBadByte) {
  EXPECT_TRUE(validate_utf8("plain \xC3\xA9t\xC3\xA9 \xF0\x9F\x9A\xB2"));
  struct Case {
    std::string_view text;
    std::size_t offset;
    std::optional<std::size_t> length;  // nothing: cut short by the end
  };
  const std::optional<std::size_t> cut_short;
  // The length counts the bytes that were still a valid prefix, at least 1. E2 82 followed by "("
  // gives 2, while ED A0 gives 1 because A0 may not follow ED (it would start a surrogate). Text
  // that ends inside a good prefix gives no length, so a caller can tell incomplete input from
  // wrong input.
  for (Case c : {Case{"ab\xFF", 2, 1}, Case{"\xC0\x80", 0, 1}, Case{"x\xED\xA0\x80", 1, 1}, Case{"ok\xE2\x82", 2, cut_short},
                 Case{"\xF4\x90\x80\x80", 0, 1}, Case{"\x80", 0, 1}, Case{"\xC3", 0, cut_short},
                 Case{"\xE2(", 0, 1}, Case{"\xE2\x82(", 0, 2}, Case{"\xF0\x9F\x9A", 0, cut_short},
                 Case{"\xF0\x9F\x9A!", 0, 3}, Case{"\xF0\x9F(\x80", 0, 2}}) {
    auto r = validate_utf8(c.text);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().offset, c.offset);
    EXPECT_EQ(r.error().length, c.length) << c.offset;
  }
  // The literal is split because a hex escape takes every hex digit after it, and b is one. EF BF
  // BD is U+FFFD.
  EXPECT_EQ(utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Utf8, SequenceLengthAtAByte) {
  struct Case {
    std::string_view text;
    std::size_t at;
    std::size_t length;
  };
  // A cut-short sequence and a malformed one both answer 0 here; only validate_utf8 tells them
  // apart.
  for (Case c : {Case{"a", 0, 1}, Case{"x\xC3\xA9", 1, 2}, Case{"\xE2\x82\xAC", 0, 3}, Case{"\xF0\x9F\x9A\xB2", 0, 4},
                 Case{"\xF0\x9F\x9A\xB2", 1, 0},  // a continuation byte starts nothing
                 Case{"\xE2\x82", 0, 0}, Case{"\xC0\x80", 0, 0}, Case{"\xED\xA0\x80", 0, 0},
                 Case{"\xF4\x90\x80\x80", 0, 0}}) {
    EXPECT_EQ(utf8_sequence_length(c.text, c.at), c.length) << c.at;
  }
}

TEST(Utf8, AppendsEachSequenceLength) {
  // U+007F, U+07FF and U+10FFFF are the last code points of the one-, two- and four-byte forms,
  // where a wrong limit would show.
  const std::pair<char32_t, std::string> cases[] = {{U'A', "A"},
                                                    {U'\u007F', "\x7F"},
                                                    {U'\u00E9', "\xC3\xA9"},
                                                    {U'\u07FF', "\xDF\xBF"},
                                                    {U'\u20AC', "\xE2\x82\xAC"},
                                                    {U'\uFFFD', "\xEF\xBF\xBD"},
                                                    {U'\U0001F6B2', "\xF0\x9F\x9A\xB2"},
                                                    {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"}};
  for (const auto& [code_point, expected] : cases) {
    // Starts non-empty to show that the existing text is kept.
    std::string out = "x";
    append_utf8(out, code_point);
    EXPECT_EQ(out, "x" + expected) << static_cast<std::uint32_t>(code_point);
    EXPECT_TRUE(validate_utf8(out));
  }
}

TEST(AsciiLower, LowersOnlyAsciiCapitals) {
  EXPECT_EQ(ascii_lower("Content-Type"), "content-type");
  EXPECT_EQ(ascii_lower(".FIT"), ".fit");
  EXPECT_EQ(ascii_lower("@[`{09_"), "@[`{09_");  // the neighbours of A-Z and a-z
  // Bytes of UTF-8 sequences are not letters here: "Ä" and "É" stay.
  EXPECT_EQ(ascii_lower("\xC3\x84X\xC3\x89"), "\xC3\x84x\xC3\x89");
  EXPECT_EQ(ascii_lower(""), "");
}

TEST(AsciiLower, ComparesIgnoringOnlyAsciiCase) {
  EXPECT_TRUE(equal_ignoring_ascii_case("Content-Length", "content-LENGTH"));
  EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equal_ignoring_ascii_case("localhost", "localhost."));
  // 0x40 and 0x60 differ only in bit 0x20, so a comparison that merely masked that bit would call
  // them equal. The next pair, 84 and A4, differs in the same bit.
  EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));  // one apart as A and a are
  EXPECT_FALSE(equal_ignoring_ascii_case("\xC3\x84", "\xC3\xA4"));  // Ä and ä
}

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode_whitespace("  \t hello \n"), "hello");
  // U+00A0 and U+3000 in front, U+202F behind: two- and three-byte sequences have to be removed
  // whole from either end.
  EXPECT_EQ(trim_unicode_whitespace("\xC2\xA0\xE3\x80\x80name\xE2\x80\xAF"), "name");
  EXPECT_EQ(trim_unicode_whitespace("   "), "");
  EXPECT_EQ(trim_unicode_whitespace("a b"), "a b");
  // A zero-width space is not white space.
  EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");
}

TEST(BigEndian, ReadsInsideTheSpanOnly) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};
  EXPECT_EQ(be_u16(data, 0), 0x0102);
  // Bytes 5 to 8 end exactly at the span's end, the last offset where four bytes fit.
  EXPECT_EQ(be_u32(data, 5), 0x06070809U);
  EXPECT_EQ(be_u64(data, 1), 0x0203040506070809ULL);
  EXPECT_EQ(be_u32(data, 6), std::nullopt);  // one byte short
  EXPECT_EQ(be_u8(data, 9), std::nullopt);
  // An offset near 2^64 must not wrap around into the span.
  EXPECT_EQ(be_u32(data, std::numeric_limits<std::uint64_t>::max() - 1), std::nullopt);
  // Adding offset and length would wrap to 1 and seem to fit in 10. An empty field at the very
  // end, as in the next line, does fit.
  EXPECT_FALSE(fits(std::numeric_limits<std::uint64_t>::max(), 2, 10));
  EXPECT_TRUE(fits(10, 0, 10));
}

TEST(BigEndian, WriterRoundTrips) {
  BeWriter w;
  w.tag("moov");
  w.u32(0);
  w.i32(-2);
  w.u64(0x1122334455667788ULL);
  // Fills in the zero written after the tag. The four bytes must already exist, since patch_u32
  // overwrites and does not grow the buffer; the later fields keep their offsets 8 and 12.
  w.patch_u32(4, 0xA1B2C3D4U);
  const Bytes& b = w.bytes();
  EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "moov");
  EXPECT_EQ(be_u32(b, 4), 0xA1B2C3D4U);
  EXPECT_EQ(be_u32(b, 8), 0xFFFFFFFEU);
  EXPECT_EQ(be_u64(b, 12), 0x1122334455667788ULL);
}

TEST(LittleEndian, ReadsInsideTheSpanOnly) {
  const Bytes data = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF};
  EXPECT_EQ(le_u16(data, 0), 0x0201);
  EXPECT_EQ(le_u32(data, 1), 0xFE040302U);
  // The same two bytes, FE FF, read as signed here and as unsigned in the next line.
  EXPECT_EQ(le_i16(data, 4), -2);
  EXPECT_EQ(le_u16(data, 4), 0xFFFE);
  EXPECT_EQ(le_unsigned(data, 0, 3), 0x030201U);
  EXPECT_EQ(le_u16(data, 5), std::nullopt);  // one byte short
  EXPECT_EQ(le_u32(data, 3), std::nullopt);
  // Offset plus 2 would wrap to 1, inside the span.
  EXPECT_EQ(le_u16(data, std::numeric_limits<std::uint64_t>::max()), std::nullopt);
  // What the little-endian writer puts down reads back the same.
  LeWriter w;
  // Widths 2, 2 and 4 put the fields at offsets 0, 2 and 4, with no alignment gaps.
  w.u16(0xBEEF);
  w.i16(-300);
  w.u32(0x89ABCDEFU);
  const Bytes& b = w.bytes();
  EXPECT_EQ(le_u16(b, 0), 0xBEEF);
  EXPECT_EQ(le_i16(b, 2), -300);
  EXPECT_EQ(le_u32(b, 4), 0x89ABCDEFU);
}

}  // namespace
}  // namespace quillmost::bytes
