#include "app/host_commands.hpp"

#include "app/editor_state.hpp"
#include "app/host.hpp"
#include "app/machine.hpp"
#include "shell/binder.hpp"

#include <cmath>

namespace quillmost::app {

void register_host_commands(shell::Registry& registry) {
  using shell::Arg;
  using shell::Lane;
  auto commands = registry.module("app");
  commands.add(
      "take_page_lost", Lane::Inline, [](PageLost& page_lost) { return page_lost.take(); },
      shell::State<PageLost>{"pageLost"});
  // This desktop has no haptic engine: the kind is checked, nothing else.
  commands.add(
      "haptic", Lane::Runtime,
      [](const std::string& kind) -> std::expected<void, AppError> {
        if (auto known = haptic_kind(kind); !known) return std::unexpected(known.error());
        return {};
      },
      Arg<std::string>{"kind"});
  commands.add("machine_signals", Lane::Runtime, [] {
    auto signals = read_machine_signals();
    if (signals.memory_gb && !std::isfinite(*signals.memory_gb)) signals.memory_gb.reset();
    return signals;
  });
  // The world editor's switch, which nothing turns on in this build.
  commands.add(
      "editor_available", Lane::Runtime, [](EditorState& editor) { return editor.editor_switch.load(); },
      shell::State<EditorState>{"editor"});
  // The measurement mode is off: no plan, so nothing to show or append to.
  for (const char* name : {"measure_plan", "measure_display"}) {
    commands.add(name, Lane::Inline, [] { (void)measure_plan(); });
  }
  commands.add(
      "measure_append", Lane::Runtime,
      [](const std::string&, const std::string&) -> std::expected<void, AppError> {
        if (!measure_plan()) return std::unexpected(AppError(std::string(not_measured)));
        return {};
      },
      Arg<std::string>{"file"}, Arg<std::string>{"text"});
}

}  // namespace quillmost::app
