#include "tools/session-server/roads.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>
#include <variant>

#include "protocol/filmed_route.hpp"
#include "protocol/messages.hpp"

namespace quillmost::session_server {

Roads::Roads(asio::io_context& io, Options options, Session& home)
    : io_(io), options_(std::move(options)), home_(home) {}

Session* Roads::filmed_session(const std::string& route_id) {
  if (!options_.filmed_packages || route_id == home_.road().name()) return nullptr;
  const auto parsed = protocol::parse_filmed_route_id(route_id);
  // Only a valid id (a-z, 0-9 and "-") is looked for on disk: no join names
  // a path of its own.
  if (parsed.kind != protocol::FilmedRouteId::Kind::Valid) return nullptr;
  if (const auto open = filmed_.find(route_id); open != filmed_.end()) return open->second.get();
  auto road = Road::from_filmed_package(*options_.filmed_packages, parsed.id);
  if (!road) {
    std::fprintf(stderr, "session-server: %s\n", road.error().message().c_str());
    return nullptr;
  }
  // The filmed route's session has no pacers and no start distance of the
  // home road's, and stays while the program serves: the program ends with
  // its home road.
  Options options = options_;
  options.pacers.clear();
  options.start_distance_m.reset();
  options.ride_sha256.clear();
  options.keep_serving = true;
  auto session = std::make_unique<Session>(io_, std::move(options), std::move(*road));
  session->start();
  std::fprintf(stderr, "session-server: serving %s from its package\n", route_id.c_str());
  return filmed_.emplace(route_id, std::move(session)).first->second.get();
}

asio::awaitable<void> Roads::serve(transport::SessionStream stream) {
  // Without filmed routes nothing is read ahead: a session that speaks
  // first (the faults that send before the Join) still does.
  if (!options_.filmed_packages) {
    co_await home_.serve(std::move(stream));
    co_return;
  }
  auto first = co_await transport::recv_frame(stream);
  Session* session = &home_;
  if (first && *first) {
    if (auto message = protocol::decode_client_frame((**first).bytes())) {
      if (const auto* join = std::get_if<protocol::ClientMessage::Join>(&message->value)) {
        if (Session* filmed = filmed_session(join->route)) session = filmed;
      }
    }
  }
  co_await session->serve(std::move(stream), std::move(first));
}

}  // namespace quillmost::session_server
