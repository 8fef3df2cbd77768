// quillmost-e2e-server: the application's bridge without a window, with the
// whole command table and four commands of its own for the end-to-end tests
// of the interface: echo a value or bytes, fail with a sentence or a ride
// error, and send an event. Prints the address to open and runs until it is
// stopped.

#include "app/application.hpp"
#include "common/errors.hpp"
#include "common/log.hpp"

namespace {

using quillmost::shell::AppHandle;
using quillmost::shell::Call;
using quillmost::shell::CommandError;
using quillmost::shell::Outcome;

asio::awaitable<Outcome> echo(AppHandle&, Call call) {
  if (call.has_raw_body()) co_return call.body();
  QUILLMOST_CO_TRY(value, call.required<nlohmann::json>("value"));
  co_return value;
}

asio::awaitable<Outcome> fail(AppHandle&, Call call) {
  QUILLMOST_CO_TRY(detail, call.optional<std::string>("detail"));
  if (detail) co_return std::unexpected(CommandError::from_value({{"sentence", "The road failed"}, {"detail", *detail}}));
  co_return std::unexpected(CommandError("The test command failed"));
}

asio::awaitable<Outcome> emit(AppHandle& app, Call call) {
  QUILLMOST_CO_TRY(event, call.required<std::string>("event"));
  QUILLMOST_CO_TRY(payload, call.optional<nlohmann::json>("payload"));
  QUILLMOST_CO_TRY(count, call.optional<int>("count"));
  for (int i = 0; i < count.value_or(1); ++i) {
    if (auto sent = app.emit(event, payload.value_or(nullptr)); !sent) {
      co_return std::unexpected(CommandError(sent.error().message()));
    }
  }
  co_return nullptr;
}

}  // namespace

int main() {
  quillmost::log::init();
  return quillmost::app::run_application({
      .open_window = false,
      .extend =
          [](quillmost::shell::CommandTable& table) {
            table.add_task("test_echo", echo);
            table.add_task("test_fail", fail);
            table.add_task("test_emit", emit);
          },
  });
}
