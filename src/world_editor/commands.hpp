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

#include "identity/identity_state.hpp"
#include "online/request.hpp"
#include "ride/ride_start.hpp"
#include "route_editor/errors.hpp"
#include "shell/binder.hpp"
#include "shell/call.hpp"
#include "world_editor/edit_layer.hpp"

namespace quillmost::world_editor {

// One sentence for every command of the development editor this build lacks.
using route_editor::editor_absent_text;
inline constexpr std::string_view no_catalogue_text = "no world catalogue is installed, so there is nothing to edit";

// The answer of every layer command once its arguments are read: the
// catalogue's own failure, the missing catalogue, or the editor's absence.
std::string editor_world_refusal(std::span<const std::filesystem::path> catalogue_dirs);

// Asks the directory for the rider's account and stores its route-maker
// right (false when the call fails for any reason); answers what it stored.
bool route_editor_available(std::atomic<bool>& route_maker, online::DirectoryIdentity& identity);

// The ten layer commands (they take the ride session's catalogue folders)
// and `route_editor_available`, which keeps its answer in the editors' state
// (`Editors`, a state of the program with `route_maker`, above this module).
template <class Editors>
void register_commands(shell::Registry& registry);

}  // namespace quillmost::world_editor

namespace quillmost::world_editor {

namespace detail {

// The answer of every layer command once its arguments are read.
inline std::expected<void, shell::CommandError> refuse(const ride::RideSessionState& session) {
  return std::unexpected(shell::CommandError(editor_world_refusal(session.catalogue_dirs)));
}

}  // namespace detail

template <class Editors>
void register_commands(shell::Registry& registry) {
  auto commands = registry.module("world_editor");
  const shell::State<ride::RideSessionState> session{"state"};
  const shell::Arg<std::string> route_id{"route_id"};
  const shell::Arg<EditLayer> layer{"layer"};
  const shell::Arg<Position> from{"from"};
  const shell::Arg<Position> via{"via"};
  const shell::Arg<Position> to{"to"};
  const shell::Arg<std::string> manifest_sha256{"manifest_sha256"};
  auto by_route = [](ride::RideSessionState& s, const std::string&) { return detail::refuse(s); };
  auto by_layer = [](ride::RideSessionState& s, const std::string&, const EditLayer&) { return detail::refuse(s); };
  for (const char* name : {"read_layer", "ride_profile", "load_editor_world", "draft_matches_published"}) {
    commands.add(name, shell::Lane::Quick, by_route, session, route_id);
  }
  for (const char* name : {"open_layer", "apply_layer", "save_layer"}) {
    commands.add(name, shell::Lane::Quick, by_layer, session, route_id, layer);
  }
  commands.add(
      "reroute_path", shell::Lane::Quick,
      [](ride::RideSessionState& s, const std::string&, const Position&, const Position&, const Position&) {
        return detail::refuse(s);
      },
      session, route_id, from, via, to);
  commands.add("editor_manifest_sha256", shell::Lane::Quick, &detail::refuse, session);
  commands.add(
      "publish_route", shell::Lane::Quick,
      [](ride::RideSessionState& s, const std::string&, const EditLayer&, const std::string&) {
        return detail::refuse(s);
      },
      session, route_id, layer, manifest_sha256);
  commands.add(
      "route_editor_available", shell::Lane::Quick,
      [](Editors& editors, identity::IdentityState& identity) {
        return route_editor_available(editors.route_maker, identity);
      },
      shell::State<Editors>{"editor"}, shell::State<identity::IdentityState>{"identity"});
}

}  // namespace quillmost::world_editor
