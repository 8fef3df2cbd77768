/*
 * Sends the filmed-route requests to the directory and turns the JSON answers into views for the
 * interface. Requests pass through call, which reduces a directory error to its code. The calls
 * that change a route then share view_after_change, which uses the route in the answer or fetches
 * it again. Listing is split in two: list_server_routes does the exchange, and
 * read_server_route_list interprets the answer without any network access. The local map, built
 * from the route folders, links a server route id to its recipe path.
 */
#include "publishing/filmed_calls.hpp"

#include <array>

#include "footage_bake/route_listing.hpp"
#include "online/calls.hpp"
#include "publishing/upload_state.hpp"

namespace quillmost::publishing {

namespace {

std::unexpected<PublishingError> code_of(const online::DirectoryError& error) {
  return publishing_failure(error.code());
}

std::expected<nlohmann::json, PublishingError> call(online::DirectoryIdentity& identity, std::string_view base,
                                                    std::string_view path, const nlohmann::json& request) {
  auto answer = online::call_directory_long(identity, base, path, request);
  if (!answer) return code_of(answer.error());
  return std::move(*answer);
}

// Gives null for a value that is no object as well as for a missing key, so lookups can be chained
// without checks between them. A key holding JSON null still yields a pointer. The pointer refers
// into the object passed in and must not outlive it.
const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

// Takes the view from the answer when it carries a readable route, which saves an exchange.
// Otherwise it makes a second blocking call, so an error returned from here can belong to that
// fetch even though the change itself was answered.
std::expected<ServerRouteView, PublishingError> view_after_change(online::DirectoryIdentity& identity,
                                                                  std::string_view base, std::string_view route_id,
                                                                  const nlohmann::json& answer,
                                                                  const std::optional<std::string>& path) {
  if (const auto* route = member(answer, "route"); route != nullptr && route->is_object()) {
    if (auto view = server_route_view(*route, path)) return view;
  }
  return fetch_server_route(identity, base, route_id, path);
}

// A non-negative JSON integer.
std::optional<std::uint64_t> whole_bytes(const nlohmann::json* value) {
  // Parsed integers from 0 up are stored as unsigned, so -1 and 5.0 are both turned down here.
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

// Truncated to one decimal of 10^9 bytes.
double tenths_of_gb(std::uint64_t bytes) {
  constexpr std::uint64_t tenth_gb = 100'000'000;
  constexpr double tenths_per_gb = 10.0;
  // The division is done on integers first, which cuts instead of rounding: 1,290,000,000 bytes
  // give 12 tenths and so 1.2.
  return static_cast<double>(bytes / tenth_gb) / tenths_per_gb;
}

}  // namespace

std::expected<ServerRouteView, PublishingError> fetch_server_route(online::DirectoryIdentity& identity,
                                                                   std::string_view base, std::string_view route_id,
                                                                   const std::optional<std::string>& path) {
  auto answer = call(identity, base, "filmed/get", nlohmann::json{{"route_id", route_id}});
  if (!answer) return std::unexpected(answer.error());
  const auto* route = member(*answer, "route");
  // A missing route is passed on as JSON null, leaving server_route_view to decide the outcome, as
  // it does for any other route value.
  return server_route_view(route != nullptr ? *route : nlohmann::json(nullptr), path);
}

std::optional<RouteAction> route_action_named(std::string_view name) {
  if (name == "process") return RouteAction::Process;
  if (name == "stop") return RouteAction::Stop;
  if (name == "submit") return RouteAction::Submit;
  return std::nullopt;
}

std::expected<ServerRouteView, PublishingError> server_route_action_call(online::DirectoryIdentity& identity,
                                                                         std::string_view base, RouteAction action,
                                                                         std::string_view route_id,
                                                                         const std::optional<std::string>& path) {
  // Indexed by the enum's value, so the order must match RouteAction: Process 0, Stop 1, Submit 2.
  // A new action needs its path at the same position and a larger array size.
  static constexpr std::array<std::string_view, 3> paths = {"filmed/process", "filmed/stop", "filmed/submit"};
  auto answer = call(identity, base, paths[static_cast<std::size_t>(action)], nlohmann::json{{"route_id", route_id}});
  if (!answer) return std::unexpected(answer.error());
  return view_after_change(identity, base, route_id, *answer, path);
}

std::expected<ServerRouteView, PublishingError> update_server_recipe(online::DirectoryIdentity& identity,
                                                                     std::string_view base, std::string_view route_id,
                                                                     const nlohmann::json& recipe,
                                                                     const std::optional<std::string>& path) {
  auto answer = call(identity, base, "filmed/update", nlohmann::json{{"route_id", route_id}, {"recipe", recipe}});
  if (!answer) return std::unexpected(answer.error());
  return view_after_change(identity, base, route_id, *answer, path);
}

ServerRouteList read_server_route_list(const nlohmann::json& answer, const LocalRouteMap& local) {
  ServerRouteList list;
  if (!answer.is_object()) return list;
  if (const auto* routes = member(answer, "routes"); routes != nullptr && routes->is_array()) {
    for (const auto& entry : *routes) {
      std::optional<std::string> path;
      // An entry without a string id, or with an id unknown locally, still goes on to be read,
      // just without a path.
      if (const auto* id = member(entry, "route_id"); id != nullptr && id->is_string()) {
        if (const auto found = local.find(id->get<std::string>()); found != local.end()) path = found->second;
      }
      // An entry that gives no view is dropped by itself and the rest of the list is kept.
      if (auto view = server_route_view(entry, std::move(path))) list.routes.push_back(std::move(*view));
    }
  }
  if (const auto* quota = member(answer, "quota")) {
    const auto used = whole_bytes(member(*quota, "used_bytes"));
    const auto limit = whole_bytes(member(*quota, "limit_bytes"));
    // Both numbers are needed, since one alone would leave the other looking like a real 0. A used
    // value of 0 bytes is valid and gives 0.0.
    if (used && limit) list.quota = Quota{tenths_of_gb(*used), tenths_of_gb(*limit)};
  }
  if (const auto* queue = member(answer, "queue")) {
    // Unlike the byte counts, the wait may be an integer or a fraction; both are converted to
    // double.
    if (const auto* wait = member(*queue, "wait_s"); wait != nullptr && wait->is_number())
      list.queue_wait_s = wait->get<double>();
  }
  return list;
}

std::expected<ServerRouteList, PublishingError> list_server_routes(online::DirectoryIdentity& identity,
                                                                   std::string_view base, const LocalRouteMap& local) {
  // An explicit empty object, because a default-constructed JSON value would be sent as null.
  auto answer = call(identity, base, "filmed/list", nlohmann::json::object());
  if (!answer) return std::unexpected(answer.error());
  return read_server_route_list(*answer, local);
}

LocalRouteMap local_route_map(const std::filesystem::path& data) {
  // In the listing's order, so that of two folders naming one route the later wins.
  LocalRouteMap map;
  for (const auto& route : footage_bake::list_route_folders(footage_bake::routes_folder(data), {})) {
    // Folders without a recorded upload id are skipped. Assigning through the index replaces an
    // earlier path for the same id, which is what lets the later folder win; emplace would keep
    // the first.
    if (auto id = upload_progress_of_route(route.path)) map[std::move(*id)] = route.path.string();
  }
  return map;
}

// The fields and their names come from the json_record declarations beside the structs, so a new
// field has to be added there to appear in the output.
nlohmann::ordered_json server_route_list_json(const ServerRouteList& list) { return json::to_ordered_json(list); }

}  // namespace quillmost::publishing
