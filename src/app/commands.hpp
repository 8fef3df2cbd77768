#pragma once
// The table of every command the interface may call, each wired to the
// feature that owns it. A feature not in this build yet answers "not
// available in this build"; each feature replaces its entries as it lands.

#include "shell/dispatcher.hpp"

#include <span>
#include <string_view>

namespace quillmost::app {

struct CommandSpec {
  std::string_view name;
  shell::Runs runs;
  std::string_view owner;  // the feature that answers it
};

// Every command by name, in byte order.
std::span<const CommandSpec> command_specs();

// The dispatcher's table for this build.
shell::CommandTable command_table();

inline constexpr std::string_view not_available_text = "not available in this build";

}  // namespace quillmost::app
