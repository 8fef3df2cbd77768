/*
 * Checks the head reader, the choice of body framing and the chunk decoder on literal byte
 * strings, with no socket involved. Most tests are tables whose first field is printed on failure
 * to tell the cases apart. The framing test sends its headers through read_head first, so it sees
 * values as trimmed and stored there.
 */
#include "shell/http_request.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillmost::shell::http {
namespace {

using State = HeadReading::State;

TEST(HttpHead, ReadsARequestAndItsParts) {
  // Covers a space encoded in the path, both forms of plus in a query value, a parameter without
  // '=', and a header with odd case and padding. The three bytes "abc" stand for a body that came
  // along with the head.
  const std::string head =
      "POST /ipc/save%20it?token=a%2Bb+c&x HTTP/1.1\r\nHost: 127.0.0.1:1\r\ncookie:  a=1 \r\nContent-Length: 3\r\n\r\nabc";
  auto r = read_head(head);
  ASSERT_EQ(r.state, State::Complete) << r.reason;
  // The head ends after its empty line, so the three body bytes are not counted.
  EXPECT_EQ(r.consumed, head.size() - 3);
  EXPECT_EQ(r.request.method, "POST");
  EXPECT_EQ(r.request.target, "/ipc/save%20it?token=a%2Bb+c&x");
  EXPECT_EQ(r.request.path, "/ipc/save it");
  EXPECT_EQ(r.request.param("token"), "a+b c");
  EXPECT_EQ(r.request.header("COOKIE"), "a=1");
  EXPECT_TRUE(r.request.keep_alive());
  EXPECT_EQ(body_framing(r.request).kind, BodyFraming::Kind::Length);
  EXPECT_EQ(body_framing(r.request).length, 3u);
}

// A head is refused the moment a bound is passed, not when it ends.
TEST(HttpHead, BoundsAndFaults) {
  struct Case {
    const char* what;
    std::string received;
    State state;
    int status;
  };
  // Five characters, taken off the bound in the table so that the whole line, not just the run of
  // 'a', is exactly max_request_line long. The next case is five bytes longer and refused, though
  // neither line has ended.
  const std::string line_start = "GET /";
  // The status is compared for refusals only, so the others carry 0. The NUL case passes its
  // length of 26 because a string built from the bare literal would stop at the NUL.
  const Case cases[] = {
      {"half a head", "GET / HTTP/1.1\r\nHost: a\r\n", State::Incomplete, 0},
      {"a request line at its bound", line_start + std::string(max_request_line - line_start.size(), 'a'),
       State::Incomplete, 0},
      {"a request line past its bound, unended", line_start + std::string(max_request_line, 'a'), State::Refused, 414},
      {"header lines past their bound, unended", "GET / HTTP/1.1\r\nX: " + std::string(max_header_bytes, 'a'),
       State::Refused, 431},
      {"many short header lines past the bound",
       [] {
         std::string h = "GET / HTTP/1.1\r\n";
         while (h.size() < max_header_bytes + 100) h += "X-A: b\r\n";
         return h;
       }(),
       State::Refused, 431},
      {"too many header lines",
       [] {
         std::string h = "GET / HTTP/1.1\r\n";
         // The `<=` makes 101 lines, one more than the count allowed, while their total size stays
         // far below the byte bound.
         for (std::size_t i = 0; i <= max_header_count; ++i) h += "A: b\r\n";
         return h + "\r\n";
       }(),
       State::Refused, 431},
      {"no version", "GET /\r\n\r\n", State::Refused, 400},
      {"another version", "GET / HTTP/2.0\r\n\r\n", State::Refused, 505},
      {"an absolute target", "GET http://a/ HTTP/1.1\r\n\r\n", State::Refused, 400},
      {"an unknown method", "BREW / HTTP/1.1\r\n\r\n", State::Refused, 501},
      {"a folded header", "GET / HTTP/1.1\r\nA: b\r\n c\r\n\r\n", State::Refused, 400},
      {"a header without a colon", "GET / HTTP/1.1\r\nA b\r\n\r\n", State::Refused, 400},
      {"a NUL in a header", std::string("GET / HTTP/1.1\r\nA: b\0c\r\n\r\n", 26), State::Refused, 400},
      {"empty lines first", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", State::Complete, 0},
  };
  for (const auto& c : cases) {
    auto r = read_head(c.received);
    EXPECT_EQ(r.state, c.state) << c.what << ": " << r.reason;
    if (c.state == State::Refused) {
      EXPECT_EQ(r.status, c.status) << c.what;
    }
  }
}

TEST(HttpHead, BodyFramings) {
  struct Case {
    const char* headers;
    BodyFraming::Kind kind;
  };
  const Case cases[] = {
      {"", BodyFraming::Kind::None},
      {"Content-Length: 0\r\n", BodyFraming::Kind::None},
      {"Content-Length: 12x\r\n", BodyFraming::Kind::Invalid},
      {"Content-Length: -1\r\n", BodyFraming::Kind::Invalid},
      {"Content-Length: 99999999999999999999999\r\n", BodyFraming::Kind::Invalid},
      {"Content-Length: 3\r\nContent-Length: 4\r\n", BodyFraming::Kind::Invalid},
      {"Transfer-Encoding: chunked\r\n", BodyFraming::Kind::Chunked},
      {"Transfer-Encoding: gzip, chunked\r\n", BodyFraming::Kind::Invalid},
      {"Transfer-Encoding: chunked\r\nContent-Length: 3\r\n", BodyFraming::Kind::Invalid},
  };
  // The head must be Complete even where the framing is Invalid: read_head does not judge these
  // headers, body_framing does.
  for (const auto& c : cases) {
    auto r = read_head(std::string("POST / HTTP/1.1\r\n") + c.headers + "\r\n");
    ASSERT_EQ(r.state, State::Complete) << c.headers;
    EXPECT_EQ(body_framing(r.request).kind, c.kind) << c.headers;
  }
}

TEST(HttpChunks, DecodedAsTheyComeAndRefusedPastTheLimit) {
  // Two chunks of 4 and 5 bytes, the first with an extension, then the closing chunk and one
  // trailer line; neither the extension nor the trailer may show up in the body.
  const std::string whole = "4;ext=1\r\nWiki\r\n5\r\npedia\r\n0\r\nTrailer: x\r\n\r\n";
  // Byte by byte and at once give the same body.
  for (std::size_t piece : {std::size_t{1}, whole.size()}) {
    ChunkedBody chunks(100);
    std::string body;
    std::string pending;
    ChunkedBody::State state = ChunkedBody::State::More;
    for (std::size_t i = 0; i < whole.size(); i += piece) {
      pending += whole.substr(i, piece);
      // With pieces of one byte, size lines, line ends and trailer lines all arrive cut in half,
      // so feed often answers More with nothing used.
      auto [used, s] = chunks.feed(pending, body);
      // Only the used bytes go; what is left must stand in front of the next piece.
      pending.erase(0, used);
      state = s;
      if (s != ChunkedBody::State::More) break;
    }
    EXPECT_EQ(state, ChunkedBody::State::Done) << piece;
    EXPECT_EQ(body, "Wikipedia") << piece;
  }

  struct Case {
    const char* what;
    std::string received;
    ChunkedBody::State state;
  };
  // Sizes are hexadecimal and the limit is 100. "65" is 101 and too large by itself; "32" is 50
  // and fits, but "33" is 51 and brings the sum to 101. The 18 digits 'f' pass what a 64-bit size
  // can hold, so they are malformed rather than too large.
  const Case cases[] = {
      {"a chunk announced past the limit", "65\r\n", ChunkedBody::State::TooLarge},
      {"chunks adding up past the limit", "32\r\n" + std::string(50, 'a') + "\r\n33\r\n", ChunkedBody::State::TooLarge},
      {"a size that overflows", "ffffffffffffffffff\r\n", ChunkedBody::State::Malformed},
      {"a size that is no number", "zz\r\n", ChunkedBody::State::Malformed},
      {"no line end after the data", "1\r\nab", ChunkedBody::State::Malformed},
      {"an endless size line", std::string(5000, '1'), ChunkedBody::State::Malformed},
  };
  for (const auto& c : cases) {
    ChunkedBody chunks(100);
    std::string body;
    EXPECT_EQ(chunks.feed(c.received, body).second, c.state) << c.what;
    // Holds for the refused cases too, as a chunk past the limit is refused before any of its data
    // is appended.
    EXPECT_LE(body.size(), 100u) << c.what;
  }
}

}  // namespace
}  // namespace quillmost::shell::http
