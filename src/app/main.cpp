// quillmost: the Zembrane desktop client.
//
//   quillmost                 the application, in its window
//   quillmost footage-bake …  the bake of a filmed road, without the application

#include "app/application.hpp"
#include "app/entry.hpp"
#include "common/log.hpp"
#include "footage_bake/command.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  quillmost::log::init();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return quillmost::app::process_entry(
      arguments,
      [](std::vector<std::string> bake_arguments) {
        return quillmost::footage_bake::run_footage_bake_command(bake_arguments);
      },
      [] { return quillmost::app::run_application({}); });
}
