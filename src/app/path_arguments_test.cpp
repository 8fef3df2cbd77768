// Every command that takes a path from the page refuses one the system call
// would read otherwise (a NUL byte that ends it early), one that is not
// UTF-8, and a relative one (which would name a file of the program's
// working folder), before the command reads or writes anything: over the
// bridge of the running program.

#include "app/commands.hpp"
#include "app/testing/signed_in_program.hpp"
#include "shell/binder.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

namespace quillmost::app {
namespace {

using nlohmann::json;
using testing::SignedInProgram;

// Keys that name a file or a folder: every argument so named is declared as
// a path.
bool names_a_path(std::string_view key) {
  static const std::regex path_like("(^|_)(path|paths|file|folder|dir|directory|chosen)($|_)");
  return std::regex_search(std::string(key), path_like);
}

// The development editor's commands absent from this build answer that
// alone and read no file; measure_append's file is a name in the
// measurement folder, and measurement is off in this build.
bool absent_editor_command(std::string_view name) {
  for (std::string_view absent :
       {"route_preview", "track_report", "start_bake", "restart_bake", "stop_bake", "bake_state", "bake_log",
        "update_route", "measure_append"}) {
    if (name == absent) return true;
  }
  return false;
}

TEST(PathArguments, EveryArgumentNamingAFileIsDeclaredAsAPath) {
  shell::Registry registry;
  register_program_commands(registry, program_command_host());
  std::size_t paths = 0;
  for (const auto& [name, declaration] : registry.declarations()) {
    for (const auto& arg : declaration.signature.args) {
      if (names_a_path(arg.key) && !absent_editor_command(name)) {
        EXPECT_TRUE(arg.path) << name << " takes `" << arg.key << "` as plain text";
      }
      if (arg.path) ++paths;
    }
  }
  EXPECT_GE(paths, 10u);
}

TEST(PathArguments, EveryPathTakingCommandRefusesNulNonUtf8AndRelativePaths) {
  auto started = SignedInProgram::start();
  ASSERT_TRUE(started) << started.error();
  SignedInProgram& program = **started;
  // A file outside the data folder that a NUL trick would reach.
  const std::filesystem::path target = program.folder() / "precious.txt";
  { std::ofstream(target) << "precious"; }

  shell::Registry registry;
  register_program_commands(registry, program_command_host());
  struct Bad {
    const char* what;
    std::string path;
    const char* reason;
  };
  const Bad bad[] = {
      {"a NUL", target.string() + std::string(1, '\0') + ".recipe.json", "the path holds a NUL byte"},
      {"a NUL before a ride's suffix", target.string() + std::string(1, '\0') + ".fit", "the path holds a NUL byte"},
      {"not UTF-8", program.folder().string() + "/\xff\xfe.recipe.json", "the path is not valid UTF-8"},
      {"relative", "saved.recipe.json", "the path is not absolute"},
  };
  std::size_t checked = 0;
  for (const auto& [name, declaration] : registry.declarations()) {
    const auto& args = declaration.signature.args;
    for (std::size_t i = 0; i < args.size(); ++i) {
      if (!args[i].path) continue;
      // Arguments are read in declared order: the earlier ones get values
      // that pass their reading, so the call reaches this one.
      bool reachable = true;
      json earlier = json::object();
      for (std::size_t j = 0; j < i; ++j) {
        if (args[j].path) {
          earlier[args[j].key] = (program.folder() / "nothing.recipe.json").string();
        } else if (args[j].optional) {
          continue;
        } else {
          reachable = false;
        }
      }
      if (!reachable) continue;
      for (const auto& b : bad) {
        json call = earlier;
        call[args[i].key] = b.path;
        // Bytes that are not UTF-8 cannot travel in JSON text as they are;
        // the page's JSON says them with the replacement it must use, so
        // the check is also reached by the raw text below.
        std::string text = call.dump(-1, ' ', false, json::error_handler_t::ignore);
        if (std::string_view(b.what) == "not UTF-8") {
          text = fmt::format(R"({{{}"{}": "{}"}})",
                             earlier.empty() ? "" : earlier.dump().substr(1, earlier.dump().size() - 2) + ", ",
                             args[i].key, b.path);
        }
        const auto error = program.page().failure(name, text);
        ASSERT_TRUE(error.has_value()) << name << " took " << b.what;
        const std::string message = error->is_string() ? error->get<std::string>() : error->dump();
        if (std::string_view(b.what) != "not UTF-8") {
          EXPECT_EQ(message, fmt::format("invalid args `{}` for command `{}`: {}", args[i].key, name, b.reason))
              << b.what;
        }
        ++checked;
      }
    }
  }
  EXPECT_GE(checked, 40u);
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "precious");
  EXPECT_FALSE(std::filesystem::exists(program.data() / "saved.recipe.json"));
}

}  // namespace
}  // namespace quillmost::app
