/*
 * Lets the page ask about, start and finish an update through the shell's command registry. Each
 * handler looks the updater up in the app's states when it is called, so registration needs no
 * updater to exist yet. The two state commands answer without waiting for a check, which goes on
 * as a detached task, while an install is awaited before its answer.
 */
#include "updater/commands.hpp"

#include "updater/client.hpp"
#include "shell/binder.hpp"

namespace quillmost::updater {

namespace {

// Null when the states give no updater under this key, so callers must test the pointer before
// use.
std::shared_ptr<UpdaterHandle> handle(shell::AppHandle& app, std::string_view command) {
  auto taken = app.states().take<UpdaterHandle>("updater", command);
  return taken ? *taken : nullptr;
}

nlohmann::json answer(const UpdateState& state) { return nlohmann::json(update_state_json(state)); }

}  // namespace

void register_update_commands(shell::Registry& registry) {
  auto commands = registry.module("updater");
  // Sent at every change of the update state (`update_state_json`).
  commands.event<UpdateStateView>("update_state");
  // Each answers the update state (`update_state_json`).
  const shell::Signature answers_state{.args = {},
                                       .answer = json::typescript_type<UpdateStateView>(),
                                       .raw_body = false,
                                       .declarations = &json::typescript_declarations<UpdateStateView>};
  commands.add_task(
      "update_state",
      [](shell::AppHandle& app, shell::Call) -> asio::awaitable<shell::Outcome> {
        auto updater = handle(app, "update_state");
        co_return answer(updater ? updater->state() : UpdateState(UpdateUnavailable{}));
      },
      answers_state);
  commands.add_task(
      "check_for_update",
      [](shell::AppHandle& app, shell::Call) -> asio::awaitable<shell::Outcome> {
        auto updater = handle(app, "check_for_update");
        if (!updater) co_return answer(UpdateUnavailable{});
        // Read before the spawn, so the answer is the state the check started from even if the
        // task gets going at once.
        const auto before = updater->state();
        // The check runs on its own; its outcome reaches the page as events.
        async::spawn(app.executor(), [](std::shared_ptr<UpdaterHandle> u) -> asio::awaitable<void> {
          // The updater comes in as a parameter because the coroutine frame keeps its parameters,
          // while a capture would die with the temporary lambda.
          co_await u->check();
        }(updater)).detach();
        co_return answer(before);
      },
      answers_state);
  commands.add_task(
      "restart_to_update",
      [](shell::AppHandle& app, shell::Call) -> asio::awaitable<shell::Outcome> {
        auto updater = handle(app, "restart_to_update");
        if (!updater) co_return std::unexpected(shell::CommandError(std::string(no_update_ready)));
        auto installed = co_await updater->install_pending();
        if (!installed) co_return std::unexpected(shell::CommandError(installed.error().message()));
        co_return nlohmann::json(nullptr);
      },
      shell::Signature{});
}

}  // namespace quillmost::updater
