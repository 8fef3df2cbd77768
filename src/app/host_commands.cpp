#include "app/host_commands.hpp"

#include "app/editor_state.hpp"
#include "app/host.hpp"
#include "app/machine.hpp"

#include <cmath>

namespace quillmost::app {

void add_host_commands(shell::CommandTable& table) {
  table.replace(shell::Command{
      .name = "take_page_lost",
      .runs = shell::Runs::InlineOnCaller,
      .inline_body = [](shell::AppHandle& app, const shell::Call&) -> shell::Outcome {
        auto page_lost = app.states().take<PageLost>("pageLost", "take_page_lost");
        if (!page_lost) return std::unexpected(page_lost.error());
        return nlohmann::json((*page_lost)->take());
      },
      .task_body = {}});
  // This desktop has no haptic engine: the kind is checked, nothing else.
  table.replace(shell::Command{
      .name = "haptic",
      .runs = shell::Runs::Runtime,
      .inline_body = {},
      .task_body = [](shell::AppHandle&, shell::Call call) -> asio::awaitable<shell::Outcome> {
        auto kind = call.required<std::string>("kind");
        if (!kind) co_return std::unexpected(kind.error());
        if (auto known = haptic_kind(*kind); !known) {
          co_return std::unexpected(shell::CommandError(known.error().message()));
        }
        co_return nlohmann::json(nullptr);
      }});
  table.replace(shell::Command{
      .name = "machine_signals",
      .runs = shell::Runs::Runtime,
      .inline_body = {},
      .task_body = [](shell::AppHandle&, shell::Call) -> asio::awaitable<shell::Outcome> {
        auto signals = read_machine_signals();
        nlohmann::json answer = {{"gpu", nullptr}, {"memory_gb", nullptr}};
        if (signals.gpu) answer["gpu"] = *signals.gpu;
        if (signals.memory_gb && std::isfinite(*signals.memory_gb)) answer["memory_gb"] = *signals.memory_gb;
        co_return answer;
      }});
  // The world editor's switch, which nothing turns on in this build.
  table.replace(shell::Command{
      .name = "editor_available",
      .runs = shell::Runs::Runtime,
      .inline_body = {},
      .task_body = [](shell::AppHandle& app, shell::Call) -> asio::awaitable<shell::Outcome> {
        auto editor = app.states().take<EditorState>("editor", "editor_available");
        if (!editor) co_return std::unexpected(editor.error());
        co_return nlohmann::json((*editor)->editor_switch.load());
      }});
  // The measurement mode is off: no plan, so nothing to show or append to.
  for (const char* name : {"measure_plan", "measure_display"}) {
    table.replace(shell::Command{.name = name,
                                 .runs = shell::Runs::InlineOnCaller,
                                 .inline_body = [](shell::AppHandle&, const shell::Call&) -> shell::Outcome {
                                   (void)measure_plan();
                                   return nlohmann::json(nullptr);
                                 },
                                 .task_body = {}});
  }
  table.replace(shell::Command{
      .name = "measure_append",
      .runs = shell::Runs::Runtime,
      .inline_body = {},
      .task_body = [](shell::AppHandle&, shell::Call call) -> asio::awaitable<shell::Outcome> {
        auto file = call.required<std::string>("file");
        if (!file) co_return std::unexpected(file.error());
        auto text = call.required<std::string>("text");
        if (!text) co_return std::unexpected(text.error());
        if (!measure_plan()) co_return std::unexpected(shell::CommandError(std::string(not_measured)));
        co_return nlohmann::json(nullptr);
      }});
}

}  // namespace quillmost::app
