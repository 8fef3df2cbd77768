#pragma once
// The catalogue's commands: the route list and the map-picture store. Both
// read the catalogue folders and the road cache of the ride session; the
// session's type belongs to a module above this one, so it is a parameter
// (any state with `catalogue_dirs` and `road_cache`). They read files, so
// they run on the quick lane.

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
MapPictureStore map_picture_store_of(const std::filesystem::path& root, const Session& session) {
  return MapPictureStore{root, [dirs = session.catalogue_dirs](std::string_view route) {
                           return world_checksum_of_route(dirs, route);
                         }};
}

// The map-picture commands are added only with a folder to keep the
// pictures in.
template <class Session>
void register_commands(shell::Registry& registry, const std::optional<std::filesystem::path>& map_pictures) {
  auto commands = registry.module("catalogue");
  const shell::State<Session> session{"state"};
  commands.add(
      "list_routes", shell::Lane::Quick,
      [](Session& s) -> std::expected<nlohmann::json, shell::CommandError> {
        auto views = list_routes_body(s.road_cache, s.catalogue_dirs, std::chrono::system_clock::now());
        if (!views) return std::unexpected(shell::CommandError(views.error()));
        return nlohmann::json(std::move(*views));
      },
      session);
  if (!map_pictures) return;
  const std::filesystem::path root = *map_pictures;
  // The picture comes as the call's raw body, which its signature says.
  auto put = shell::declare(
      "map_picture_put", shell::Lane::Quick,
      [root](Session& s, const shell::Call& call) -> std::expected<void, shell::CommandError> {
        if (!call.has_raw_body()) {
          return std::unexpected(shell::CommandError("map_picture_put takes the picture's bytes as a raw body"));
        }
        auto put = read_map_picture_put_headers([&](std::string_view name) { return call.header(name); });
        if (!put) return std::unexpected(shell::CommandError(put.error()));
        const auto& body = call.body();
        const std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
        auto stored = map_picture_put_for_route(map_picture_store_of(root, s), put->route_id, put->capture_version,
                                                put->look, put->ix, put->iz, bytes);
        if (!stored) {
          static const log::Logger logger("quillmost_client::map_pictures");
          logger.warn(stored.error().message());
          return std::unexpected(shell::CommandError(stored.error().message()));
        }
        return {};
      },
      session, shell::Whole{});
  put.signature.raw_body = true;
  commands.add_task("map_picture_put", std::move(put.command.task_body), std::move(put.signature));
  commands.add(
      "map_picture_get", shell::Lane::Quick,
      [root](Session& s, const std::string& route_id, const std::uint32_t& version, const std::string& look,
             const std::int32_t& ix, const std::int32_t& iz) -> std::expected<shell::Bytes, MapPictureError> {
        auto picture = map_picture_get_for_route(map_picture_store_of(root, s), route_id, version, look, ix, iz);
        if (!picture) return std::unexpected(std::move(picture.error()));
        const std::string bytes = std::move(*picture).value_or(std::string());
        return shell::Bytes(bytes.begin(), bytes.end());
      },
      session, shell::Arg<std::string>{"route_id"}, shell::Arg<std::uint32_t>{"capture_version"},
      shell::Arg<std::string>{"look"}, shell::Arg<std::int32_t>{"ix"}, shell::Arg<std::int32_t>{"iz"});
  commands.add(
      "map_pictures_missing", shell::Lane::Quick,
      [root](Session& s, const std::string& route_id, const std::uint32_t& version, const std::string& look,
             const std::vector<Tile>& tiles) {
        return map_pictures_missing_for_route(map_picture_store_of(root, s), route_id, version, look, tiles);
      },
      session, shell::Arg<std::string>{"route_id"}, shell::Arg<std::uint32_t>{"capture_version"},
      shell::Arg<std::string>{"look"}, shell::Arg<std::vector<Tile>>{"tiles"});
}

}  // namespace quillmost::catalogue
