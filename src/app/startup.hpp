#pragma once
// The program's set-up: ordered steps run once on the starting thread before
// the first command is served. A step that fails stops start-up with its
// sentence, except the steps marked to only log (the credential store, the
// keep-awake request, the usage-sharing file), after which start-up goes on.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "app/errors.hpp"

namespace quillmost::app {

struct StartupStep {
  enum class OnFailure { Stop, Log };
  std::string name;
  std::function<std::expected<void, AppError>()> run;
  OnFailure on_failure = OnFailure::Stop;
};

// Runs the steps in order, logging each; answers the sentence of the first
// stopping failure (nothing after it runs).
std::expected<void, AppError> run_startup(const std::vector<StartupStep>& steps);

}  // namespace quillmost::app
