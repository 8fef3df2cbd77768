// quillmost: the Zembrane desktop client.
//
//   quillmost                 the application, in its window
//   quillmost footage-bake …  the bake of a filmed road (when in this build)

#include "app/application.hpp"
#include "app/entry.hpp"
#include "common/log.hpp"

#include <string>
#include <vector>

int main(int argc, char** argv) {
  quillmost::log::init();
  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  return quillmost::app::process_entry(arguments, quillmost::app::BakeCommand{},
                                       [] { return quillmost::app::run_application({}); });
}
