#pragma once
// The process entry: one executable, two programs. A first argument of
// exactly "footage-bake" makes it the bake tool; anything else starts the
// application, which ignores its arguments.

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quillmost::app {

// The bake tool: the arguments after "footage-bake", answering the exit code
// (0 done, 1 an error or an unfinished bake, 2 an argument error).
using BakeCommand = std::function<int(std::vector<std::string> arguments)>;

inline constexpr int not_in_this_build_exit_code = 2;

// `arguments` without the program name. `bake` may be empty when this build
// has no bake tool: then "footage-bake" answers that on the error output and
// exit code 2.
int process_entry(std::span<const std::string> arguments, const BakeCommand& bake,
                  const std::function<int()>& application);

}  // namespace quillmost::app
