/*
 * Builds and parses prefixed route ids; building does not check the id, so only parsing tells
 * whether a text is valid.
 */
#include "protocol/filmed_route.hpp"

namespace quillmost::protocol {

std::string filmed_route_id(std::string_view id) {
  std::string text;
  text.reserve(filmed_route_prefix.size() + id.size());
  text.append(filmed_route_prefix);
  text.append(id);
  return text;
}

FilmedRouteId parse_filmed_route_id(std::string_view route_id) {
  if (!route_id.starts_with(filmed_route_prefix)) return {FilmedRouteId::Kind::NotFilmed, {}};
  const std::string_view id = route_id.substr(filmed_route_prefix.size());
  // Length is counted in bytes without the prefix, so the longest valid text has 7 + 64 = 71
  // bytes.
  if (id.empty() || id.size() > filmed_route_id_max_bytes) return {FilmedRouteId::Kind::Invalid, {}};
  for (char c : id) {
    const bool allowed = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    if (!allowed) return {FilmedRouteId::Kind::Invalid, {}};
  }
  return {FilmedRouteId::Kind::Valid, id};
}

}  // namespace quillmost::protocol
