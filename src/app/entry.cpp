/*
 * Picks the bake tool or the application by the first argument and returns the chosen program's
 * exit code.
 */
#include "app/entry.hpp"

#include <iostream>

namespace quillmost::app {

int process_entry(std::span<const std::string> arguments, const BakeCommand& bake,
                  const std::function<int()>& application) {
  // The empty check comes first because front() on an empty span is undefined.
  if (!arguments.empty() && arguments.front() == "footage-bake") {
    if (!bake) {
      std::cerr << "footage-bake: not available in this build\n";
      return not_in_this_build_exit_code;
    }
    return bake(std::vector<std::string>(arguments.begin() + 1, arguments.end()));
  }
  return application();
}

}  // namespace quillmost::app
