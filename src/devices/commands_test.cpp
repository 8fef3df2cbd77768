#include "devices/commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/async/runtime.hpp"
#include "devices/testing/device_world.hpp"
#include "shell/events.hpp"
#include "shell/testing/call_command.hpp"

namespace quillmost::devices {
namespace {

// The device commands behind the dispatcher as the bridge calls them, on the
// virtual devices; answers as the page receives their text.
class DeviceCommands {
 public:
  DeviceCommands() {
    shell::Registry registry;
    register_commands(registry, CommandHost{});
    shell::CommandTable table;
    for (const auto& [name, declared] : registry.declarations()) table.add(declared.command);
    app_.states().manage(world.devices);
    dispatcher_.emplace(std::move(table), app_);
  }
  std::string text(const std::string& name, const std::string& args = "{}") {
    auto outcome = shell::testing::call_command(*dispatcher_, name, args);
    if (!outcome) return "error: " + outcome.error().message();
    return shell::json_text(*outcome);
  }

  testing::DeviceWorld world;

 private:
  async::Runtime runtime_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 2}};
  shell::EventHub hub_;
  shell::AppHandle app_{hub_, runtime_.executor()};
  std::optional<shell::Dispatcher> dispatcher_;
};

// The page shows the held devices in the order of their answer (trainer
// first), and each view's keys as the view declares them; a sorted answer
// would put the monitor first.
TEST(DeviceCommands, HeldDevicesKeepTheirKeyOrder) {
  DeviceCommands commands;
  EXPECT_EQ(commands.text("held_devices"), R"({"trainer":null,"heart_rate_monitor":null})");
  commands.world.hold_trainer(commands.world.trainer_id);
  const std::string held = commands.text("held_devices");
  ASSERT_TRUE(held.starts_with(R"({"trainer":{"id":")" + commands.world.trainer_id + R"(","name":"Zembrane Virtual Trainer")"))
      << held;
  EXPECT_NE(held.find(R"(},"heart_rate_monitor":null})"), std::string::npos) << held;
}

}  // namespace
}  // namespace quillmost::devices
