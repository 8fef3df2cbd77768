#include "app/startup.hpp"

#include "common/log.hpp"

namespace quillmost::app {

namespace {

const log::Logger& logger() {
  static const log::Logger l("quillmost_app::startup");
  return l;
}

}  // namespace

std::expected<void, std::string> run_startup(const std::vector<StartupStep>& steps) {
  for (const auto& step : steps) {
    logger().info("start-up step", {{"step", step.name}});
    auto done = step.run();
    if (done) continue;
    if (step.on_failure == StartupStep::OnFailure::log) {
      logger().warn("a start-up step failed; start-up goes on", {{"step", step.name}, {"error", done.error()}});
      continue;
    }
    logger().error("start-up stopped", {{"step", step.name}, {"error", done.error()}});
    return std::unexpected(done.error());
  }
  return {};
}

}  // namespace quillmost::app
