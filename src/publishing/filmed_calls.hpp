#pragma once
// The directory calls that look at and steer the rider's filmed routes on
// the server. Each is one blocking exchange of up to 60 s and ends in its
// result or a short code for the interface: "sign_in", "unreachable",
// "unreadable", or a refusal's reason as the directory sent it.
//
//   auto view = fetch_server_route(identity, base, route_id, recipe_path);
//   auto list = list_server_routes(identity, base, local_routes);

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "online/errors.hpp"
#include "online/request.hpp"
#include "publishing/errors.hpp"
#include "publishing/server_route.hpp"

namespace quillmost::publishing {

std::expected<ServerRouteView, PublishingError> fetch_server_route(online::DirectoryIdentity& identity,
                                                                   std::string_view base, std::string_view route_id,
                                                                   const std::optional<std::string>& path);

enum class RouteAction : std::uint8_t { Process, Stop, Submit };
// Exactly "process", "stop" or "submit".
std::optional<RouteAction> route_action_named(std::string_view name);
std::expected<ServerRouteView, PublishingError> server_route_action_call(online::DirectoryIdentity& identity,
                                                                         std::string_view base, RouteAction action,
                                                                         std::string_view route_id,
                                                                         const std::optional<std::string>& path);
std::expected<ServerRouteView, PublishingError> update_server_recipe(online::DirectoryIdentity& identity,
                                                                     std::string_view base, std::string_view route_id,
                                                                     const nlohmann::json& recipe,
                                                                     const std::optional<std::string>& path);

struct Quota {
  double used_gb = 0;
  double limit_gb = 0;
};
constexpr auto json_record(json::Tag<Quota>) {
  return json::record<Quota>("Quota", {}, json::field("used_gb", &Quota::used_gb),
                             json::field("limit_gb", &Quota::limit_gb));
}
struct ServerRouteList {
  std::vector<ServerRouteView> routes;
  std::optional<Quota> quota;
  std::optional<double> queue_wait_s;
};
constexpr auto json_record(json::Tag<ServerRouteList>) {
  using L = ServerRouteList;
  return json::record<L>("ServerRouteList", {}, json::field("routes", &L::routes), json::field("quota", &L::quota),
                         json::field("queue_wait_s", &L::queue_wait_s));
}
// Server route id to the local recipe it was uploaded from.
using LocalRouteMap = std::map<std::string, std::string>;

// The list answer read leniently: unreadable entries left out, a malformed
// quota or queue absent, an answer that is no object an empty list.
ServerRouteList read_server_route_list(const nlohmann::json& answer, const LocalRouteMap& local);
std::expected<ServerRouteList, PublishingError> list_server_routes(online::DirectoryIdentity& identity,
                                                                   std::string_view base, const LocalRouteMap& local);
// The local route map of the route folders under `<data>/routes`.
LocalRouteMap local_route_map(const std::filesystem::path& data);

// routes, quota {used_gb, limit_gb} or null, queue_wait_s or null.
nlohmann::ordered_json server_route_list_json(const ServerRouteList& list);

}  // namespace quillmost::publishing
