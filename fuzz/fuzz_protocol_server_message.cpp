// The server-message decoder on arbitrary JSON payloads (kind 0), and every
// message that decodes must write and read back to itself.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "protocol/frame.hpp"
#include "protocol/json_codec.hpp"

using namespace quillmost::protocol;

namespace {
// A number beyond a 32-bit float's range reads as an infinity, which JSON can
// only write back as null; such messages do not round-trip by design.
bool has_non_finite(const ServerMessage& m) {
  auto bad = [](double v) { return !std::isfinite(v); };
  if (const auto* s = m.as<ServerMessage::Snapshot>()) {
    for (const auto& r : s->riders) {
      if (bad(r.distance_m) || bad(r.speed_ms) || bad(r.elevation_m) || bad(r.gradient) || bad(r.offset)) {
        return true;
      }
    }
  }
  if (const auto* j = m.as<ServerMessage::Joined>()) {
    for (const auto& p : j->route.points) {
      if (bad(p.distance_m) || bad(p.elevation_m) || bad(p.lat) || bad(p.lon)) return true;
    }
    for (const auto& p : j->pacers) {
      if (bad(p.w_per_kg) || bad(p.lap_duration_s)) return true;
    }
  }
  return false;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> payload(data, size);
  auto message = read_server_message_json(payload);
  if (!message) {
    (void)message.error().message();
    return 0;
  }
  (void)debug_text(*message);
  std::string again;
  write_server_message_json(*message, again);
  auto back = read_server_message_json(std::string_view(again));
  if (!back) {
    if (has_non_finite(*message)) return 0;
    __builtin_trap();
  }
  std::string twice;
  write_server_message_json(*back, twice);
  if (twice != again) __builtin_trap();
  return 0;
}
