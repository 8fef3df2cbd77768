#pragma once
// The catalogue's commands: the route list and the map-picture store. The
// route list reads the catalogue folders and the road cache of the ride
// session, whose type belongs to a module above this one, so it is a
// parameter (any state with `catalogue_dirs` and `road_cache`); the pictures
// go to the store that set-up registers (`MapPictureStore`, named `cache`).
// They read files, so they run on the quick lane.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "catalogue/map_pictures.hpp"
#include "catalogue/route_list.hpp"
#include "common/log.hpp"
#include "shell/binder.hpp"

namespace quillmost::catalogue {

template <class Session>
void register_commands(shell::Registry& registry) {
  auto commands = registry.module("catalogue");
  const shell::State<MapPictureStore> pictures{"cache"};
  commands.add(
      "list_routes", shell::Lane::Quick,
      [](Session& s) -> std::expected<std::vector<RouteView>, shell::CommandError> {
        auto views = list_routes_body(s.road_cache, s.catalogue_dirs, std::chrono::system_clock::now());
        if (!views) return std::unexpected(shell::CommandError(views.error().message()));
        return std::move(*views);
      },
      shell::State<Session>{"state"});
  // The picture comes as the call's raw body, which its signature says.
  auto put = shell::declare(
      "map_picture_put", shell::Lane::Quick,
      [](MapPictureStore& store, const shell::Call& call) -> std::expected<void, shell::CommandError> {
        if (!call.has_raw_body()) {
          return std::unexpected(shell::CommandError("map_picture_put takes the picture's bytes as a raw body"));
        }
        auto put = read_map_picture_put_headers([&](std::string_view name) { return call.header(name); });
        if (!put) return std::unexpected(shell::CommandError(put.error().message()));
        const auto& body = call.body();
        const std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
        auto stored = map_picture_put_for_route(store, put->route_id, put->capture_version,
                                                put->look, put->ix, put->iz, bytes);
        if (!stored) {
          static const log::Logger logger("quillmost_client::map_pictures");
          logger.warn(stored.error().message());
          return std::unexpected(shell::CommandError(stored.error().message()));
        }
        return {};
      },
      pictures, shell::Whole{});
  put.signature.raw_body = true;
  commands.add_task("map_picture_put", std::move(put.command.task_body), std::move(put.signature));
  commands.add(
      "map_picture_get", shell::Lane::Quick,
      [](MapPictureStore& store, const std::string& route_id, const std::uint32_t& version, const std::string& look,
             const std::int32_t& ix, const std::int32_t& iz) -> std::expected<shell::Bytes, MapPictureError> {
        auto picture = map_picture_get_for_route(store, route_id, version, look, ix, iz);
        if (!picture) return std::unexpected(std::move(picture.error()));
        const std::string bytes = std::move(*picture).value_or(std::string());
        return shell::Bytes(bytes.begin(), bytes.end());
      },
      pictures, shell::Arg<std::string>{"route_id"}, shell::Arg<std::uint32_t>{"capture_version"},
      shell::Arg<std::string>{"look"}, shell::Arg<std::int32_t>{"ix"}, shell::Arg<std::int32_t>{"iz"});
  commands.add(
      "map_pictures_missing", shell::Lane::Quick,
      [](MapPictureStore& store, const std::string& route_id, const std::uint32_t& version, const std::string& look,
             const std::vector<Tile>& tiles) {
        return map_pictures_missing_for_route(store, route_id, version, look, tiles);
      },
      pictures, shell::Arg<std::string>{"route_id"}, shell::Arg<std::uint32_t>{"capture_version"},
      shell::Arg<std::string>{"look"}, shell::Arg<std::vector<Tile>>{"tiles"});
}

}  // namespace quillmost::catalogue
