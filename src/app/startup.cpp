/*
 * Walks the list of steps it is given and, when one fails, lets that step's own setting decide
 * between a warning and the end of start-up.
 */
#include "app/startup.hpp"

#include "app/logging.hpp"

namespace quillmost::app {

std::expected<void, AppError> run_startup(const std::vector<StartupStep>& steps) {
  for (const auto& step : steps) {
    logger(LogTarget::Startup).info("start-up step", {{"step", step.name}});
    auto done = step.run();
    if (done) continue;
    if (step.on_failure == StartupStep::OnFailure::Log) {
      logger(LogTarget::Startup).warn("a start-up step failed; start-up goes on",
                                      {{"step", step.name}, {"error", done.error().message()}});
      continue;
    }
    logger(LogTarget::Startup).error("start-up stopped", {{"step", step.name}, {"error", done.error().message()}});
    return std::unexpected(done.error());
  }
  // Also reached with an empty list or after failures marked Log, so success does not mean that
  // each step worked.
  return {};
}

}  // namespace quillmost::app
