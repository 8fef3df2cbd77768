#include "app/host_commands.hpp"

#include "app/host.hpp"

namespace quillmost::app {

void add_host_commands(shell::CommandTable& table) {
  table.replace(shell::Command{
      .name = "take_page_lost",
      .runs = shell::Runs::inline_on_caller,
      .inline_body = [](shell::AppHandle& app, const shell::Call&) -> shell::Outcome {
        auto page_lost = app.states().take<PageLost>("pageLost", "take_page_lost");
        if (!page_lost) return std::unexpected(page_lost.error());
        return nlohmann::json((*page_lost)->take());
      },
      .task_body = {}});
  // This desktop has no haptic engine: the kind is checked, nothing else.
  table.replace(shell::Command{
      .name = "haptic",
      .runs = shell::Runs::runtime,
      .inline_body = {},
      .task_body = [](shell::AppHandle&, shell::Call call) -> asio::awaitable<shell::Outcome> {
        auto kind = call.required<std::string>("kind");
        if (!kind) co_return std::unexpected(kind.error());
        if (auto known = haptic_kind(*kind); !known) co_return std::unexpected(shell::CommandError(known.error()));
        co_return nlohmann::json(nullptr);
      }});
}

}  // namespace quillmost::app
