// quillmost: the Zembrane desktop client.
//
//   quillmost                 the application, in its window
//   quillmost footage-bake …  the bake of a filmed road (not in this build)

#include "app/application.hpp"
#include "common/log.hpp"

#include <iostream>
#include <string_view>

int main(int argc, char** argv) {
  quillmost::log::init();
  if (argc > 1 && std::string_view(argv[1]) == "footage-bake") {
    std::cerr << "footage-bake: not available in this build\n";
    return 2;
  }
  return quillmost::app::run_application({});
}
