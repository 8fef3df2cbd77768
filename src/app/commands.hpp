#pragma once
// The table of every command the interface may call. Each module declares
// its commands once and registers them (`<module>::register_commands`, see
// shell/binder.hpp); the table takes each listed name from the registry, and
// a name no module of this build registers answers "not available in this
// build".

#include "devices/commands.hpp"
#include "identity/commands.hpp"
#include "ride/commands.hpp"
#include "shell/binder.hpp"
#include "store/commands.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

namespace quillmost::app {

struct CommandSpec {
  std::string_view name;
  shell::Runs runs;
  std::string_view owner;  // the feature that answers it
};

// Every command by name, in byte order: the one list of names.
std::span<const CommandSpec> command_specs();

// The app's own commands: the host's (page lost, haptics, machine signals,
// the measurement hooks, the editor's switch), usage reports, the updater.
void register_commands(shell::Registry& registry);

// The dispatcher's table: each listed name as its module declared it, else
// not available. A declared name that is not listed is a fault of the build.
shell::CommandTable command_table(const shell::Registry& registry);
// The table with the app's own commands only.
shell::CommandTable command_table();

// Every built module's commands, as the program registers them.
struct ProgramCommandHost {
  store::CommandHost store;
  std::function<identity::SignInHost()> sign_in;
  // Feedback goes out only with a configured service.
  std::function<void(shell::Registry&)> feedback;
  // Where a trainer's device report is saved.
  devices::CommandHost devices;
  ride::RideCommandHost ride;
};
ProgramCommandHost program_command_host();
void register_program_commands(shell::Registry& registry, const ProgramCommandHost& host);

inline constexpr std::string_view not_available_text = "not available in this build";

}  // namespace quillmost::app
