/*
 * Turns the raw bytes of a connection into a Request and tells how its body is delimited.
 * read_head keeps nothing between calls, so it is given all the bytes from the start each time;
 * once it answers Complete, the body begins after `consumed`. body_framing then chooses between no
 * body, a length and chunks from the headers alone. For chunks, a ChunkedBody decodes the bytes
 * and keeps its place from one feed to the next.
 */
#include "shell/http_request.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

namespace quillmost::shell::http {

namespace {

// ASCII letters only and independent of the locale; other bytes stay as they are.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

// RFC 9110's token characters: a method or a header name.
bool token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), token_char); }

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Whether a comma-separated header value lists `token` (without case).
bool lists(std::string_view value, std::string_view token) {
  // For "keep-alive, Close" and the token "close", the first item fails, the prefix up to the
  // comma is dropped, and " Close" matches once trimmed. Whole items are compared, so "closed"
  // does not match.
  while (!value.empty()) {
    const auto comma = value.find(',');
    if (same_name(trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The request in the result stays at its defaults, so only the status and the reason mean
// anything.
HeadReading refused(int status, std::string reason) {
  HeadReading r;
  r.state = HeadReading::State::Refused;
  r.status = status;
  r.reason = std::move(reason);
  return r;
}

// Looked up with case: "get" is a well-formed token yet not in the list, so it gets 501 rather
// than 400.
constexpr std::array<std::string_view, 7> known_methods = {"GET", "HEAD", "POST", "PUT", "DELETE", "OPTIONS", "PATCH"};

// Without the cast, a platform with signed char would see bytes from 0x80 up as negative, hence
// below the space, and refuse raw UTF-8 in a target.
bool control_or_space(char c) { return static_cast<unsigned char>(c) <= ' ' || c == 0x7f; }

}  // namespace

std::string decode_url(std::string_view text, bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // Both digits must lie inside the text, so "%4" at the end is copied as it is. "%2B" gives 2 *
    // 16 + 11 = 43, a '+'.
    if (c == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    // Only a '+' in the input becomes a space; one decoded from "%2B" went straight to the output
    // above and stays a plus.
    out += plus_is_space && c == '+' ? ' ' : c;
  }
  return out;
}

// The view points into this request's own headers, so it must not outlive them. An absent header
// and an empty one look alike here; has_header tells them apart.
std::string_view Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (same_name(key, name)) return value;
  }
  return {};
}

bool Request::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return same_name(h.first, name); });
}

std::string_view Request::param(std::string_view name) const {
  for (const auto& [key, value] : params) {
    if (key == name) return value;
  }
  return {};
}

bool Request::keep_alive() const {
  const std::string_view connection = header("Connection");
  if (lists(connection, "close")) return false;
  return minor_version >= 1 || lists(connection, "keep-alive");
}

// The header lines are checked before the request line is taken apart, so a bad method or version
// is refused only once the empty line has come. The bounds are checked earlier, on unfinished
// lines too.
HeadReading read_head(std::string_view received) {
  // Empty lines before the request line are ignored, as RFC 9112 asks.
  std::size_t start = 0;
  while (start < received.size() && (received[start] == '\r' || received[start] == '\n')) {
    ++start;
    // Skipped bytes are bounded as well, otherwise a stream of line ends would stay Incomplete
    // forever.
    if (start > max_request_line) return refused(400, "empty lines before the request");
  }
  const std::string_view rest = received.substr(start);
  const auto line_end = rest.find('\n');
  if (line_end == std::string_view::npos) {
    if (rest.size() > max_request_line) return refused(414, "request line too long");
    return {};
  }
  std::string_view line = rest.substr(0, line_end);
  // The length is taken before the '\r' is dropped, so a '\r' counts towards the bound and the
  // '\n' does not.
  if (line.size() > max_request_line) return refused(414, "request line too long");
  if (line.ends_with('\r')) line.remove_suffix(1);

  // The header lines, bounded as they come.
  const std::string_view block = rest.substr(line_end + 1);
  std::vector<std::pair<std::string, std::string>> headers;
  std::size_t at = 0;
  while (true) {
    const auto end = block.find('\n', at);
    if (end == std::string_view::npos) {
      if (block.size() > max_header_bytes) return refused(431, "header lines too long");
      return {};
    }
    // `end` is an offset into the whole block, so this bounds all header lines so far together,
    // their line ends included, and not just the current one.
    if (end + 1 > max_header_bytes) return refused(431, "header lines too long");
    std::string_view header_line = block.substr(at, end - at);
    at = end + 1;
    if (header_line.ends_with('\r')) header_line.remove_suffix(1);
    if (header_line.empty()) break;
    // Checked before the line is stored and after the empty line has left the loop: exactly
    // max_header_count lines pass, one more is refused.
    if (headers.size() >= max_header_count) return refused(431, "too many header lines");
    if (header_line.front() == ' ' || header_line.front() == '\t') return refused(400, "folded header line");
    const auto colon = header_line.find(':');
    // The name is not trimmed, so "Host : a" fails on the space before the colon, and ": a" fails
    // on its empty name. An empty value is accepted.
    if (colon == std::string_view::npos || !is_token(header_line.substr(0, colon))) {
      return refused(400, "malformed header line");
    }
    const std::string_view value = trim(header_line.substr(colon + 1));
    // A '\n' cannot occur here as the lines were split at it, and the '\r' of the line end is
    // already gone, so a '\r' found now stands inside the value.
    if (std::any_of(value.begin(), value.end(), [](char c) { return c == '\0' || c == '\r'; })) {
      return refused(400, "control character in a header");
    }
    headers.emplace_back(std::string(header_line.substr(0, colon)), std::string(value));
  }

  HeadReading reading;
  Request& request = reading.request;
  const auto first_space = line.find(' ');
  const auto last_space = line.rfind(' ');
  // Two different spaces are needed. In "GET /" the first space is also the last, so there is no
  // version to read.
  if (first_space == std::string_view::npos || first_space == last_space) return refused(400, "malformed request line");
  const std::string_view method = line.substr(0, first_space);
  const std::string_view target = line.substr(first_space + 1, last_space - first_space - 1);
  const std::string_view version = line.substr(last_space + 1);
  if (!is_token(method)) return refused(400, "malformed method");
  // The target runs from the first space to the last, so extra spaces in the request line end up
  // inside it and are caught here.
  if (target.empty() || target.front() != '/' || std::any_of(target.begin(), target.end(), control_or_space)) {
    return refused(400, "malformed target");
  }
  if (version == "HTTP/1.1") {
    request.minor_version = 1;
  } else if (version == "HTTP/1.0") {
    request.minor_version = 0;
  } else if (version.starts_with("HTTP/")) {
    return refused(505, "unsupported version");
  } else {
    return refused(400, "malformed request line");
  }
  if (std::find(known_methods.begin(), known_methods.end(), method) == known_methods.end()) {
    return refused(501, "unknown method");
  }
  request.method = std::string(method);
  request.target = std::string(target);
  // The path is cut off before it is decoded, so a "%3F" becomes a '?' within the path and does
  // not start a query.
  request.path = decode_url(target.substr(0, target.find_first_of("?#")), false);
  if (const auto question = target.find('?'); question != std::string_view::npos) {
    std::string_view query = target.substr(question + 1);
    query = query.substr(0, query.find('#'));
    // Pairs are split before decoding, so "%26" and "%3D" stay part of a name or value.
    // "token=a%2Bb+c&x" gives token = "a+b c" and x = ""; the empty pair in "a&&b" is skipped.
    while (!query.empty()) {
      const auto amp = query.find('&');
      const std::string_view pair = query.substr(0, amp);
      if (!pair.empty()) {
        const auto eq = pair.find('=');
        request.params.emplace_back(decode_url(pair.substr(0, eq), true),
                                    eq == std::string_view::npos ? std::string() : decode_url(pair.substr(eq + 1), true));
      }
      if (amp == std::string_view::npos) break;
      query.remove_prefix(amp + 1);
    }
  }
  request.headers = std::move(headers);
  reading.state = HeadReading::State::Complete;
  // `at` already stands past the empty line. For "GET / HTTP/1.1\r\n\r\n" this is 0 + 15 + 1 + 2 =
  // 18.
  reading.consumed = start + line_end + 1 + at;
  return reading;
}

BodyFraming body_framing(const Request& request) {
  BodyFraming framing;
  bool chunked = false;
  bool length_seen = false;
  for (const auto& [key, value] : request.headers) {
    if (same_name(key, "Transfer-Encoding")) {
      // Only a body in chunks alone is taken: any other coding, or one
      // under the chunks, is no call of the page.
      if (chunked || !same_name(trim(value), "chunked")) return {.kind = BodyFraming::Kind::Invalid};
      chunked = true;
    } else if (same_name(key, "Content-Length")) {
      std::size_t length = 0;
      const std::string_view text = value;
      // Parsing into an unsigned type refuses a sign, and a number too large sets `ec`. The check
      // on `end` refuses leftovers, as in "12x" or "3, 3".
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
      if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
        return {.kind = BodyFraming::Kind::Invalid};
      }
      // The same length given twice is accepted; two different ones would leave the end of the
      // body open to dispute.
      if (length_seen && length != framing.length) return {.kind = BodyFraming::Kind::Invalid};
      length_seen = true;
      framing.length = length;
    }
  }
  // Both at once is how one request is smuggled inside another.
  if (chunked && length_seen) return {.kind = BodyFraming::Kind::Invalid};
  if (chunked) return {.kind = BodyFraming::Kind::Chunked};
  // A length of 0 stays Kind::None, so Kind::Length promises at least one byte to wait for.
  if (length_seen && framing.length > 0) framing.kind = BodyFraming::Kind::Length;
  return framing;
}

// The caller drops the used bytes and passes the rest again with new ones behind them, since an
// unfinished line is left unused. It must hand over the same `body` each time, because its size is
// what the limit is measured against, and stop at the first answer other than More.
std::pair<std::size_t, ChunkedBody::State> ChunkedBody::feed(std::string_view received, std::string& body) {
  std::size_t used = 0;
  while (used < received.size()) {
    const std::string_view rest = received.substr(used);
    switch (step_) {
      case Step::Size: {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) {
          // Bounds a size line that has not ended, so the bytes the caller has to hold for it
          // cannot grow without end.
          if (rest.size() > max_line) return {used, State::Malformed};
          return {used, State::More};
        }
        if (end > max_line) return {used, State::Malformed};
        std::string_view line = rest.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        line = trim(line.substr(0, line.find(';')));
        if (line.empty()) return {used, State::Malformed};
        std::size_t size = 0;
        for (char c : line) {
          const int digit = hex_value(c);
          // If size is at most max >> 4, then size * 16 + 15 still fits, so this test before the
          // step rules out wrapping round to a small size.
          if (digit < 0 || size > (std::numeric_limits<std::size_t>::max() >> 4)) return {used, State::Malformed};
          size = size * 16 + static_cast<std::size_t>(digit);
        }
        used += end + 1;
        // Refused from the announced size, before any of the chunk is read.
        if (size > limit_ || body.size() > limit_ - size) return {used, State::TooLarge};
        if (size == 0) {
          step_ = Step::Trailer;
        } else {
          left_ = size;
          step_ = Step::Data;
        }
        break;
      }
      case Step::Data: {
        // Takes what has come of the chunk; left_ carries the remainder to the next call. It is
        // above 0 on entry, as a size of 0 goes to the trailer.
        const std::size_t n = std::min(left_, rest.size());
        body.append(rest.data(), n);
        used += n;
        left_ -= n;
        if (left_ == 0) step_ = Step::DataEnd;
        break;
      }
      case Step::DataEnd: {
        if (rest.front() == '\n') {
          used += 1;
        } else if (rest.front() != '\r') {
          return {used, State::Malformed};
        } else if (rest.size() < 2) {
          // Only the '\r' has come. It is left unused, so the next call sees it together with the
          // byte that follows.
          return {used, State::More};
        } else if (rest[1] == '\n') {
          used += 2;
        } else {
          return {used, State::Malformed};
        }
        step_ = Step::Size;
        break;
      }
      case Step::Trailer: {
        const auto end = rest.find('\n');
        if (end == std::string_view::npos) {
          // trailer_bytes_ counts finished lines only, so an unfinished one, which is passed again
          // later, is not counted twice. The bound holds for all trailer lines together; their
          // contents are dropped.
          if (trailer_bytes_ + rest.size() > max_line) return {used, State::Malformed};
          return {used, State::More};
        }
        trailer_bytes_ += end + 1;
        if (trailer_bytes_ > max_line) return {used, State::Malformed};
        std::string_view line = rest.substr(0, end);
        used += end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        // Bytes behind this line are left unused, as they no longer belong to this body.
        if (line.empty()) return {used, State::Done};
        break;
      }
    }
  }
  return {used, State::More};
}

}  // namespace quillmost::shell::http
