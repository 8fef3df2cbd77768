// quillmost-footage-bake: the footage-bake command on its own, the same as
// `quillmost footage-bake …`.

#include <string>
#include <vector>

#include "footage_bake/command.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return quillmost::footage_bake::run_footage_bake_command(args);
}
