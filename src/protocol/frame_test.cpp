/*
 * Checks the frame layout, the refusals of decode_frame and decode_client_frame, and the way
 * FrameReader rebuilds frames from a stream. The helpers build input by hand, so a wrong length or
 * a cut frame can be made without going through encode_frame. Decoding tests pass one buffer and
 * compare the exact refusal text or error type. Reader tests alternate feed() and next() on one
 * reader, since partial bytes and a refusal both live in it, and call finish() only once the input
 * is done.
 */
#include "protocol/frame.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmost::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes text_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Writes n low byte first, each cast keeping the lowest 8 bits: 4194305 is 0x400001 and becomes 1,
// 0, 64, 0.
Bytes header(std::uint32_t n) {
  return {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8),
          static_cast<std::uint8_t>(n >> 16), static_cast<std::uint8_t>(n >> 24)};
}

// EXPECT_FALSE records a failure but does not return, so the last line must still avoid calling
// error() on a result that holds a message.
std::string refusal(const Bytes& bytes) {
  auto result = decode_frame(bytes);
  EXPECT_FALSE(result.has_value());
  return result ? std::string("decoded") : result.error().message();
}

TEST(Frame, EncodeLayout) {
  // N counts the kind byte, so an empty payload gives N = 1 and five bytes in all.
  EXPECT_EQ(encode_frame(FrameKind::Json, {}), (Bytes{1, 0, 0, 0, 0}));
  // A plain number selects the std::uint8_t overload, which writes kinds outside FrameKind as
  // well; the DecodeRefusals test relies on that for kind 2.
  EXPECT_EQ(encode_frame(7, Bytes{0xaa, 0xbb}), (Bytes{3, 0, 0, 0, 7, 0xaa, 0xbb}));
  EXPECT_EQ(encode_client_message(ClientMessage::Go{}), (Bytes{5, 0, 0, 0, 0, '"', 'G', 'o', '"'}));
}

TEST(Frame, DecodeRefusals) {
  // With the header itself incomplete there is no N to report, so the text names the 4 header
  // bytes needed and the 3 held.
  EXPECT_EQ(refusal(Bytes{1, 0, 0}), "frame is truncated: header declares 4 bytes, buffer holds 3");
  // N = 0 leaves no room for the kind byte and is refused as truncated; the held count leaves out
  // the header.
  EXPECT_EQ(refusal(Bytes{0, 0, 0, 0}), "frame is truncated: header declares 0 bytes, buffer holds 0");
  Bytes short_body = header(10);
  // Ten bytes in total are 4 of header and 6 of body, hence "holds 6" against the declared 10.
  short_body.resize(10);
  EXPECT_EQ(refusal(short_body), "frame is truncated: header declares 10 bytes, buffer holds 6");
  // No body follows this header, so getting the size text rather than the truncation text shows
  // that the maximum is checked first.
  EXPECT_EQ(refusal(header(4194305)), "frame of 4194305 bytes exceeds the 4194304 byte maximum");
  EXPECT_EQ(refusal(encode_frame(2, Bytes{})), "frame kind 2 is not one this build speaks");
  // An empty JSON payload has no value to read.
  auto empty = decode_frame(encode_frame(FrameKind::Json, {}));
  ASSERT_FALSE(empty.has_value());
  EXPECT_NE(empty.error().as<decode::Undecodable>(), nullptr);
}

TEST(Frame, LargestFramePassesTheSizeCheck) {
  // N = 4194304 is not refused for its size; its payload is then read as JSON.
  Bytes frame = header(4194304);
  frame.push_back(0);
  // The quote opens a string that the spaces never close, so the payload is certain to fail as
  // JSON. Undecodable therefore shows that the size check was passed.
  frame.push_back('"');
  frame.resize(4 + 4194304, ' ');
  auto result = decode_frame(frame);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().as<decode::Undecodable>(), nullptr) << result.error().message();
}

TEST(Frame, JsonPayloadMayEndWithWhiteSpaceOnly) {
  const std::string finished = R"({"Finished":{"rider_id":3}})";
  auto ok = decode_frame(encode_frame(FrameKind::Json, text_bytes(finished + "\n")));
  ASSERT_TRUE(ok.has_value()) << ok.error().message();
  EXPECT_EQ(ok->as<ServerMessage::Finished>()->rider_id, 3U);
  auto bad = decode_frame(encode_frame(FrameKind::Json, text_bytes(finished + "x")));
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().as<decode::Undecodable>(), nullptr);
}

// N bounds the payload. If the 0xff were read as part of it, the text would have a stray byte
// after its value and be refused.
TEST(Frame, BytesBeyondTheFrameAreIgnored) {
  Bytes bytes = encode_frame(FrameKind::Json, text_bytes(R"({"RideOnReceived":{"from":9}})"));
  bytes.push_back(0xff);
  auto result = decode_frame(bytes);
  ASSERT_TRUE(result.has_value()) << result.error().message();
  EXPECT_EQ(result->as<ServerMessage::RideOnReceived>()->from, 9U);
}

TEST(Frame, NestingDepth) {
  // For depth 127 this adds 125 arrays to the two objects. They sit under the unknown key "x", so
  // the limit also holds for values that are skipped.
  auto nested = [](int depth) {
    std::string text = R"({"Error":{"message":"m","x":)";
    // The variant object and its field object already nest two levels.
    for (int i = 0; i < depth - 2; ++i) text += "[";
    for (int i = 0; i < depth - 2; ++i) text += "]";
    return text + "}}";
  };
  EXPECT_TRUE(decode_frame(encode_frame(FrameKind::Json, text_bytes(nested(127)))).has_value());
  EXPECT_FALSE(decode_frame(encode_frame(FrameKind::Json, text_bytes(nested(128)))).has_value());
}

TEST(Frame, ClientFramesAreDecodedOnTheServerSide) {
  ClientMessage input = ClientMessage::Input{250, 90, 1200};
  auto back = decode_client_frame(encode_client_message(input));
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, input);
  // Kind 1 travels from server to client only, so the server side refuses it by kind, whatever its
  // payload.
  EXPECT_EQ(decode_client_frame(encode_frame(1, Bytes{})).error().message(),
            "frame kind 1 is not one this build speaks");
}

// ---- FrameReader ----

Bytes frame_of(std::string_view json) { return encode_frame(FrameKind::Json, text_bytes(json)); }

TEST(FrameReader, ReassemblesFramesFedByteByByte) {
  const Bytes a = frame_of(R"({"Finished":{"rider_id":1}})");
  // Five bytes with no JSON in them: the reader goes by length alone and must still deliver this
  // as a frame.
  const Bytes b = encode_frame(FrameKind::Json, {});
  Bytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());

  FrameReader reader;
  std::vector<Bytes> frames;
  for (std::uint8_t byte : stream) {
    reader.feed(Bytes{byte});
    auto next = reader.next();
    if (auto* frame = std::get_if<Frame>(&next)) {
      auto bytes = frame->bytes();
      // bytes() is a view into the Frame inside `next`, which ends with this pass of the loop, so
      // the bytes are copied out.
      frames.emplace_back(bytes.begin(), bytes.end());
      // Nothing follows the finished frame yet, so the reader is back to wanting a 4-byte header.
      EXPECT_EQ(reader.bytes_wanted(), 4U);
    } else {
      ASSERT_TRUE(std::holds_alternative<FrameReader::NeedMore>(next));
      EXPECT_EQ(std::get<FrameReader::NeedMore>(next).bytes, reader.bytes_wanted());
    }
  }
  EXPECT_EQ(frames, (std::vector<Bytes>{a, b}));
  reader.finish();
  EXPECT_TRUE(std::holds_alternative<FrameReader::EndOfStream>(reader.next()));
}

TEST(FrameReader, SeveralFramesInOneFeed) {
  Bytes stream;
  for (int i = 0; i < 3; ++i) {
    auto f = frame_of(R"("Go")");
    stream.insert(stream.end(), f.begin(), f.end());
  }
  stream.push_back(9);  // the first byte of a fourth header
  FrameReader reader;
  reader.feed(stream);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(std::holds_alternative<Frame>(reader.next()));
  // One header byte is held and N is still unknown, so the count covers only the 3 bytes that
  // complete the header.
  EXPECT_EQ(reader.next(), FrameReader::Result(FrameReader::NeedMore{3}));
  EXPECT_EQ(reader.buffered(), 1U);
}

TEST(FrameReader, AnAbandonedReadLosesNothing) {
  // A read gives up half-way through a frame (the caller's timer fired); the
  // rest arrives later and the frame comes out whole.
  const Bytes frame = frame_of(R"({"RideOnReceived":{"from":77}})");
  FrameReader reader;
  // Seven bytes are the header, the kind byte and two bytes of JSON.
  reader.feed(std::span(frame).first(7));
  EXPECT_TRUE(std::holds_alternative<FrameReader::NeedMore>(reader.next()));
  // Asking again without feeding must neither consume nor change what is held.
  EXPECT_TRUE(std::holds_alternative<FrameReader::NeedMore>(reader.next()));
  reader.feed(std::span(frame).subspan(7));
  auto next = reader.next();
  ASSERT_TRUE(std::holds_alternative<Frame>(next));
  auto message = decode_frame(std::get<Frame>(next).bytes());
  ASSERT_TRUE(message.has_value());
  EXPECT_EQ(message->as<ServerMessage::RideOnReceived>()->from, 77U);
}

TEST(FrameReader, EndOfStream) {
  FrameReader at_boundary;
  at_boundary.finish();
  EXPECT_TRUE(std::holds_alternative<FrameReader::EndOfStream>(at_boundary.next()));

  // A cut at 2 ends inside the header, one at 6 inside the body of this 9-byte frame; both must
  // read as a closed peer, not as a clean end.
  for (std::size_t cut : {2U, 6U}) {
    const Bytes frame = frame_of(R"("Go")");
    FrameReader reader;
    reader.feed(std::span(frame).first(cut));
    reader.finish();
    auto next = reader.next();
    ASSERT_TRUE(std::holds_alternative<ReadError>(next)) << cut;
    EXPECT_EQ(std::get<ReadError>(next).message(), "the peer closed the connection");
  }
}

TEST(FrameReader, OversizedHeaderIsRefusedAndStaysRefused) {
  FrameReader reader;
  // The header alone is enough for the refusal; no body byte is ever fed.
  reader.feed(header(4194305));
  auto next = reader.next();
  ASSERT_TRUE(std::holds_alternative<ReadError>(next));
  EXPECT_EQ(std::get<ReadError>(next).message(), "frame of 4194305 bytes exceeds the 4194304 byte maximum");
  EXPECT_EQ(std::get<ReadError>(next).kind(), ReadError::Kind::FrameTooLarge);
  reader.feed(frame_of(R"("Go")"));
  EXPECT_EQ(reader.next(), next);
  // The four bytes are the refused header, which stays in the buffer.
  EXPECT_EQ(reader.buffered(), 4U);  // nothing was taken after the refusal
}

// The reader hands out the 4 header bytes as a complete frame, because N = 0 asks for nothing
// more. The refusal is left to decode_frame, which misses the kind byte.
TEST(FrameReader, ZeroLengthHeaderIsAFrameThatDecodeRefuses) {
  FrameReader reader;
  reader.feed(header(0));
  auto next = reader.next();
  ASSERT_TRUE(std::holds_alternative<Frame>(next));
  EXPECT_EQ(decode_frame(std::get<Frame>(next).bytes()).error().message(),
            "frame is truncated: header declares 0 bytes, buffer holds 0");
}

TEST(ReadErrorText, Io) {
  // The message is built from the text passed in, not from the error code's own description.
  auto e = ReadError::io(std::make_error_code(std::errc::timed_out), "connecting took longer than 5000 ms");
  EXPECT_EQ(e.message(), "I/O error: connecting took longer than 5000 ms");
}

}  // namespace
}  // namespace quillmost::protocol
