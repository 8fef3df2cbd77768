// The bridge's reading of a request from any local process: its head, read
// at every length the bytes may have come in, and its body in chunks. The
// head is refused or read within its bounds whatever the bytes, a head read
// from a prefix is read the same from the whole, and a chunked body never
// grows past its limit.

#include "shell/http_request.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using quillmost::shell::http::ChunkedBody;
using quillmost::shell::http::HeadReading;

constexpr std::size_t body_limit = 4096;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  namespace http = quillmost::shell::http;
  const HeadReading whole = http::read_head(bytes);
  if (whole.state == HeadReading::State::Complete) {
    if (whole.consumed == 0 || whole.consumed > size) std::abort();
    if (whole.consumed > http::max_request_line + http::max_header_bytes + 4096) std::abort();
    // The head alone reads the same as the head with what follows it.
    const HeadReading alone = http::read_head(bytes.substr(0, whole.consumed));
    if (alone.state != HeadReading::State::Complete || alone.consumed != whole.consumed ||
        alone.request.target != whole.request.target || alone.request.headers != whole.request.headers) {
      std::abort();
    }
    (void)http::body_framing(whole.request);
    (void)whole.request.keep_alive();
  }
  if (whole.state == HeadReading::State::Refused && (whole.status < 400 || whole.status > 599)) std::abort();
  // A head that is still incomplete stays within its bounds.
  if (whole.state == HeadReading::State::Incomplete && size > http::max_request_line + http::max_header_bytes + 4) {
    std::abort();
  }

  // The same bytes as a chunked body, fed in two pieces.
  ChunkedBody chunks(body_limit);
  std::string body;
  const std::size_t cut = size / 2;
  auto [used, state] = chunks.feed(bytes.substr(0, cut), body);
  if (used > cut) std::abort();
  if (state == ChunkedBody::State::More) {
    std::string rest(bytes.substr(used));
    auto [more, next] = chunks.feed(rest, body);
    if (more > rest.size()) std::abort();
    (void)next;
  }
  if (body.size() > body_limit) std::abort();
  return 0;
}
