#include "app/world_commands.hpp"

#include "catalogue/route_list.hpp"
#include "ride/ride_start.hpp"
#include "shell/dispatcher.hpp"

#include <chrono>
#include <memory>

namespace quillmost::app {

namespace {

asio::awaitable<shell::Outcome> list_routes(async::BlockingPool& pool, shell::AppHandle& app) {
  auto state = app.states().take<ride::RideSessionState>("state", "list_routes");
  if (!state) co_return std::unexpected(state.error());
  auto job = [state = *state] {
    return catalogue::list_routes_body(state->road_cache, state->catalogue_dirs, std::chrono::system_clock::now());
  };
  auto views = co_await pool.run(std::move(job));
  if (!views) co_return std::unexpected(shell::CommandError(views.error()));
  co_return nlohmann::json(std::move(*views));
}

}  // namespace

void add_world_commands(shell::CommandTable& table, async::BlockingPool& pool) {
  table.replace(shell::Command{.name = "list_routes",
                               .runs = shell::Runs::Runtime,
                               .inline_body = {},
                               .task_body = [&pool](shell::AppHandle& app, shell::Call) { return list_routes(pool, app); }});
}

}  // namespace quillmost::app
