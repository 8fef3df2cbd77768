// quillmost: the Zembrane desktop client.
//
//   quillmost                 the application, in its window
//   quillmost footage-bake …  the bake of a filmed road, without the application

#include "app/application.hpp"
#include "app/entry.hpp"
#include "common/log.hpp"
#include "footage_bake/command.hpp"

#include <malloc.h>

#include <string>
#include <vector>

int main(int argc, char** argv) {
  // Two allocation pools for the whole process, set before any thread starts.
  // By default the C library gives each of our many worker threads a pool of
  // its own and keeps what they free; a ride and a few rooms then left 60 MiB
  // resident that no one used (45 MiB at the hub with two pools, against 58;
  // 54 MiB after a ride, against 89). No path of ours allocates hot enough
  // for the shared pools to contend.
  ::mallopt(M_ARENA_MAX, 2);
  quillmost::log::init();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return quillmost::app::process_entry(
      arguments,
      [](std::vector<std::string> bake_arguments) {
        return quillmost::footage_bake::run_footage_bake_command(bake_arguments);
      },
      [] { return quillmost::app::run_application({}); });
}
