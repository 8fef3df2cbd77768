#include "app/api_types.hpp"

#include "app/commands.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace quillmost::app {
namespace {

bool has(const std::vector<std::string>& faults, std::string_view fault) {
  return std::find(faults.begin(), faults.end(), fault) != faults.end();
}

TEST(ApiTypes, TheCheckNamesEachFault) {
  quillmost::testing::TempDir dir;
  shell::Registry registry;
  register_commands(registry);
  registry.module("store").add("list_rides", shell::Lane::Quick, [] { return 1; });
  registry.module("ride").add("list_rides", shell::Lane::Quick, [] { return 2; });
  registry.module("ride").add("ride_faster", shell::Lane::Runtime, [] {});

  // Fresh files for this registry: only the faults of the names remain.
  for (const auto& [file, text] : api_type_files(registry)) std::ofstream(dir.path() / file) << text;
  auto faults = check_api_types(registry, dir.path(), R"(call("take_page_lost", {}); call("take_page", {});)");
  EXPECT_EQ(faults, (std::vector<std::string>{"a command has two owners: list_rides: store, ride",
                                              "ride_faster (of ride) is not in the native table",
                                              "the wrapper of take_page names no command of the native table"}));

  std::ofstream(dir.path() / "store.ts") << "// edited by hand\n";
  std::filesystem::remove(dir.path() / "index.ts");
  faults = check_api_types(registry, dir.path(), "");
  EXPECT_TRUE(has(faults, "store.ts is stale: run quillmost-api-types write"));
  EXPECT_TRUE(has(faults, "index.ts is stale: run quillmost-api-types write"));
}

TEST(ApiTypes, ACommandsFileHoldsItsArgumentsAndAnswer) {
  shell::Registry registry;
  registry.module("store").add(
      "ride_report", shell::Lane::Slow,
      [](const std::optional<std::int64_t>&, const std::string&) { return nlohmann::json(); },
      shell::OptionalArg<std::int64_t>{"ride_id"}, shell::Arg<std::string>{"uid"});
  auto files = api_type_files(registry);
  EXPECT_NE(files["store.ts"].find("  ride_report: { args: { ride_id?: number | null; uid: string; }; answer: JsonValue };"),
            std::string::npos)
      << files["store.ts"];
  // A listed name no module declares takes JSON and answers JSON.
  EXPECT_NE(files["not_built.ts"].find("  shift: { args: { [key: string]: JsonValue }; answer: JsonValue };"),
            std::string::npos);
  EXPECT_EQ(files["not_built.ts"].find("  ride_report:"), std::string::npos);
}

}  // namespace
}  // namespace quillmost::app
