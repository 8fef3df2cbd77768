#pragma once
// Reading an HTTP/1.1 request as the bridge takes it from a local process:
// the head (request line and header lines) up to fixed bounds, refused the
// moment a bound is passed rather than once the whole of it has come, and
// the body, whole by its length or in chunks, refused the moment it passes
// the largest body a call may carry. Pure functions over the bytes received
// so far, so that the server holds no more than the bounds allow and a
// fuzzer can reach every branch.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmost::shell::http {

// A request line longer than this is refused (414): the longest address the
// page makes is an asset address of a path, far below it.
inline constexpr std::size_t max_request_line = 16 * 1024;
// All header lines together longer than this are refused (431): a browser's
// head with its cookies is a few KiB.
inline constexpr std::size_t max_header_bytes = 64 * 1024;
// A header line count past this is refused (431).
inline constexpr std::size_t max_header_count = 100;

struct Request {
  std::string method;
  std::string target;  // as sent: path and query, still encoded
  std::string path;    // the target's path, percent-decoded
  std::vector<std::pair<std::string, std::string>> params;  // the query, decoded
  int minor_version = 1;                                    // HTTP/1.x
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The first value of a header (names compared without case); empty when
  // absent.
  std::string_view header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // The first value of a query parameter; empty when absent.
  std::string_view param(std::string_view name) const;
  // Whether the connection stays open after the answer.
  bool keep_alive() const;
};

// What the bytes received so far make of a head.
struct HeadReading {
  enum class State { Incomplete, Complete, Refused } state = State::Incomplete;
  std::size_t consumed = 0;  // Complete: the head's bytes, its empty line included
  int status = 0;            // Refused: 400, 414, 431, 501 or 505
  std::string reason;        // Refused: why, for the log
  Request request;           // Complete
};

// Reads a head from the start of `received`. Incomplete only while every
// bound may still hold: a request line or the header lines past their
// bound are refused with what has come, whether or not the line has ended.
HeadReading read_head(std::string_view received);

// How the body of a read head comes.
struct BodyFraming {
  enum class Kind { None, Length, Chunked, Invalid } kind = Kind::None;
  std::size_t length = 0;  // Length
};
BodyFraming body_framing(const Request& request);

// A chunked body, fed as bytes arrive: the decoded bytes go to `body`, and
// feeding stops at the end, at a fault or the moment the decoded body would
// pass `limit`.
class ChunkedBody {
 public:
  explicit ChunkedBody(std::size_t limit) : limit_(limit) {}

  enum class State { More, Done, TooLarge, Malformed };
  // Takes what it can of `received` (answering how many bytes it used) and
  // says where the body stands.
  std::pair<std::size_t, State> feed(std::string_view received, std::string& body);

 private:
  enum class Step { Size, Data, DataEnd, Trailer };
  // A chunk-size line (with extensions) or a trailer line longer than this
  // is malformed.
  static constexpr std::size_t max_line = 4096;
  std::size_t limit_;
  Step step_ = Step::Size;
  std::size_t left_ = 0;
  std::size_t trailer_bytes_ = 0;
};

// Percent-decodes an address part; `plus_is_space` for query values.
// Broken escapes stay as they are.
std::string decode_url(std::string_view text, bool plus_is_space);

}  // namespace quillmost::shell::http
