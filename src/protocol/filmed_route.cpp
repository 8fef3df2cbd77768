#include "protocol/filmed_route.hpp"

namespace quillmost::protocol {

std::string filmed_route_id(std::string_view id) {
  std::string text;
  text.reserve(FILMED_ROUTE_PREFIX.size() + id.size());
  text.append(FILMED_ROUTE_PREFIX);
  text.append(id);
  return text;
}

FilmedRouteId parse_filmed_route_id(std::string_view route_id) {
  if (!route_id.starts_with(FILMED_ROUTE_PREFIX)) return {FilmedRouteId::Kind::NotFilmed, {}};
  const std::string_view id = route_id.substr(FILMED_ROUTE_PREFIX.size());
  if (id.empty() || id.size() > FILMED_ROUTE_ID_MAX_BYTES) return {FilmedRouteId::Kind::Invalid, {}};
  for (char c : id) {
    const bool allowed = c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
    if (!allowed) return {FilmedRouteId::Kind::Invalid, {}};
  }
  return {FilmedRouteId::Kind::Valid, id};
}

}  // namespace quillmost::protocol
