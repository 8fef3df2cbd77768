#pragma once
// The world editor's commands. This build does not have the editor: each of
// the ten layer commands reads and checks its arguments, loads the installed
// catalogue and then refuses with one sentence. `editor_available` says the
// editor is absent; `route_editor_available` asks the directory whether the
// rider may make filmed routes and keeps the answer for the route editor's
// gates.

#include <atomic>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "common/async/blocking.hpp"
#include "online/request.hpp"
#include "shell/call.hpp"
#include "world_editor/edit_layer.hpp"

namespace quillmost::shell {
class CommandTable;
}

namespace quillmost::world_editor {

inline constexpr std::string_view editor_absent_text =
    "The editor is a development tool, and this build does not have it.";
inline constexpr std::string_view no_catalogue_text = "no world catalogue is installed, so there is nothing to edit";

// The arguments of the commands, read in this order; the first key that
// fails is the answer ("invalid args `{key}` for command `{command}`: ...").
struct RouteArgs {
  std::string route_id;
};
struct LayerArgs {
  std::string route_id;
  EditLayer layer;
};
struct RerouteArgs {
  std::string route_id;
  Position from;
  Position via;
  Position to;
};
struct PublishArgs {
  std::string route_id;
  EditLayer layer;
  std::string manifest_sha256;
};
struct NoArgs {};

std::expected<RouteArgs, shell::CommandError> read_route_args(const shell::Call& call);
std::expected<LayerArgs, shell::CommandError> read_layer_args(const shell::Call& call);
std::expected<RerouteArgs, shell::CommandError> read_reroute_args(const shell::Call& call);
std::expected<PublishArgs, shell::CommandError> read_publish_args(const shell::Call& call);

// The answer of every layer command once its arguments are read: the
// catalogue's own failure, the missing catalogue, or the editor's absence.
std::string editor_world_refusal(std::span<const std::filesystem::path> catalogue_dirs);

// Asks the directory for the rider's account and stores its route-maker
// right (false when the call fails for any reason); answers what it stored.
bool route_editor_available(std::atomic<bool>& route_maker, online::DirectoryIdentity& identity);

// The ten layer commands (they take the ride session's catalogue folders).
void add_world_editor_commands(shell::CommandTable& table, async::BlockingPool& pool);

}  // namespace quillmost::world_editor
