#pragma once
// Riding a draft road and loading its world: development tools this build
// does not carry. The commands read every argument (so a page that sends a
// broken call still learns which key is wrong) and then refuse; nothing else
// happens, no ride lock is taken and no device is touched.
//
// The editor's state and its edit-layer document belong to modules later in
// the build, so they are parameters:
//
//   ride::register_draft_commands<app::EditorState, world_editor::EditLayer>(registry);

#include <cstdint>
#include <expected>
#include <string>

#include "protocol/json_codec.hpp"
#include "ride/errors.hpp"
#include "ride/ride_start.hpp"
#include "shell/binder.hpp"

namespace quillmost::ride {

inline constexpr const char* ride_it_unavailable =
    "Ride it is a development tool, and this build is not a development build.";
inline constexpr const char* editor_unavailable = "The editor is a development tool, and this build does not have it.";

template <class EditorState, class Layer>
void register_draft_commands(shell::Registry& registry) {
  auto commands = registry.module("ride");
  commands.add(
      "ride_draft", shell::Lane::Runtime,
      [](RideSessionState&, EditorState&, const std::string&, const Layer&, const double&, const float&,
         const std::optional<GearsSetting>&, const std::string&, const std::string&, const double&, const double&,
         const double&, const std::uint16_t&, const bool&,
         const protocol::KitChoiceWire&) -> std::expected<void, RideCommandError> {
        return std::unexpected(RideCommandError(ride_it_unavailable));
      },
      shell::State<RideSessionState>{"state"}, shell::State<EditorState>{"editor"},
      shell::Arg<std::string>{"route_id"}, shell::Arg<Layer>{"layer"}, shell::Arg<double>{"start_distance_m"},
      shell::Arg<float>{"difficulty"}, shell::OptionalArg<GearsSetting>{"gears"}, shell::Arg<std::string>{"trainer_id"},
      shell::Arg<std::string>{"rider_name"}, shell::Arg<double>{"rider_mass_kg"}, shell::Arg<double>{"bike_mass_kg"},
      shell::Arg<double>{"cda"}, shell::Arg<std::uint16_t>{"ftp_w"}, shell::Arg<bool>{"ftp_set_by_rider"},
      shell::Arg<protocol::KitChoiceWire>{"kit"});
  commands.add(
      "load_draft_world", shell::Lane::Runtime,
      [](EditorState&, const std::string&) -> std::expected<void, RideCommandError> {
        return std::unexpected(RideCommandError(editor_unavailable));
      },
      shell::State<EditorState>{"editor"}, shell::Arg<std::string>{"route_id"});
}

}  // namespace quillmost::ride
