// quillmost-api-types: writes the interface's typed calls from the commands'
// declarations, or checks that the committed ones are fresh and that the
// wrappers name only commands of the native table.
//
//   quillmost-api-types write ui/src/lib/api
//   quillmost-api-types check ui/src/lib/api ui/src/lib/commands.ts
//
// Exit status 0 when written or when all holds, 1 on a fault (one line each),
// 2 on a usage error.

#include "app/api_types.hpp"
#include "app/commands.hpp"
#include "app/feedback.hpp"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string_view>

namespace {

quillmost::shell::Registry program_registry() {
  namespace app = quillmost::app;
  quillmost::shell::Registry registry;
  auto host = app::program_command_host();
  host.feedback = [](quillmost::shell::Registry& r) { app::register_feedback_commands(r, {}, {}); };
  app::register_program_commands(registry, host);
  return registry;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "";
  if (mode == "write" && argc == 3) {
    std::filesystem::path folder = argv[2];
    for (const auto& [file, text] : quillmost::app::api_type_files(program_registry())) {
      std::ofstream out(folder / file, std::ios::binary | std::ios::trunc);
      out << text;
      if (!out) {
        std::cerr << "cannot write " << (folder / file).string() << "\n";
        return 1;
      }
    }
    return 0;
  }
  if (mode == "check" && argc == 4) {
    std::ifstream in(argv[3], std::ios::binary);
    if (!in) {
      std::cerr << "cannot read " << argv[3] << "\n";
      return 1;
    }
    std::ostringstream wrappers;
    wrappers << in.rdbuf();
    auto faults = quillmost::app::check_api_types(program_registry(), argv[2], wrappers.str());
    for (const auto& fault : faults) std::cerr << fault << "\n";
    return faults.empty() ? 0 : 1;
  }
  std::cerr << "usage: quillmost-api-types write API_FOLDER | check API_FOLDER WRAPPERS_TS\n";
  return 2;
}
