/*
 * Builds small command registries, turns them into TypeScript texts in memory and compares those
 * texts, or the fault lines of the check, with exact expected strings. Tests of the check first
 * write the generated files into a temporary folder, because the check generates its own set from
 * the same registry and compares it with what is on disk. Placement of records is read back by
 * scanning the generated texts for exported type names. The last test runs the same scan over the
 * program's real registry together with the hand-kept records file.
 */
#include "app/api_types.hpp"

#include "app/commands.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>

namespace quillmost::app {
namespace {

// Two records a store and a ride command share, and two different records
// under one name.
struct Sample {
  double t_s = 0;
};
constexpr auto json_record(json::Tag<Sample>) { return json::record<Sample>("Sample", {}, json::field("t_s", &Sample::t_s)); }
struct Lap {
  std::vector<Sample> samples;
};
constexpr auto json_record(json::Tag<Lap>) { return json::record<Lap>("Lap", {}, json::field("samples", &Lap::samples)); }
struct OtherSample {
  std::string id;
};
// Takes the name Sample although its field is id and not t_s, so the two records share a key in
// the map of homes while their texts differ.
constexpr auto json_record(json::Tag<OtherSample>) {
  return json::record<OtherSample>("Sample", {}, json::field("id", &OtherSample::id));
}

// Each file's declared type names (`export interface X` / `export type X =`).
std::map<std::string, std::vector<std::string>> declared_names(const std::map<std::string, std::string>& files) {
  // A word must follow the keyword, so the re-exports of index.ts (`export type * from`, `export
  // type { JsonValue }`) do not count as declarations. The regex is static, and must in any case
  // outlive the iterators that point to it.
  static const std::regex declared(R"((?:^|\n)export (?:interface|type) (\w+))");
  std::map<std::string, std::vector<std::string>> where;
  for (const auto& [file, text] : files) {
    // A file is added once per match, so a name declared twice in one file also gives a list of
    // two.
    for (std::sregex_iterator it(text.begin(), text.end(), declared), end; it != end; ++it) {
      where[(*it)[1].str()].push_back(file);
    }
  }
  return where;
}

// Matches a whole fault line, for checks where other faults are expected beside the one looked
// for.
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
  // Comparing the whole list also pins the order: double owners, then unlisted names, then
  // wrappers. take_page_lost is a listed name and gives no fault, which shows that the longer name
  // does not cover for take_page.
  auto faults = check_api_types(registry, dir.path(), R"(call("take_page_lost", {}); call("take_page", {});)");
  EXPECT_EQ(faults, (std::vector<std::string>{"a command has two owners: list_rides: store, ride",
                                              "ride_faster (of ride) is not in the native table",
                                              "the wrapper of take_page names no command of the native table"}));

  std::ofstream(dir.path() / "store.ts") << "// edited by hand\n";
  std::filesystem::remove(dir.path() / "index.ts");
  // The registry still has its name faults, so the list is searched and not compared whole. A
  // changed file and a missing one give the same text.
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
  // An optional argument gets both `?` and `| null`, so a caller may leave it out or pass null;
  // uid gets neither.
  EXPECT_NE(files["store.ts"].find("  ride_report: { args: { ride_id?: number | null; uid: string; }; answer: JsonValue };"),
            std::string::npos)
      << files["store.ts"];
  // A listed name no module declares takes JSON and answers JSON.
  EXPECT_NE(files["not_built.ts"].find("  shift: { args: { [key: string]: JsonValue }; answer: JsonValue };"),
            std::string::npos);
  // A name the registry can find is skipped when not_built.ts is written, so no command is typed
  // in both places.
  EXPECT_EQ(files["not_built.ts"].find("  ride_report:"), std::string::npos);
}

TEST(ApiTypes, ARecordIsWrittenOnceInItsFirstUsersFileAndImportedByTheOthers) {
  shell::Registry registry;
  // Registered out of order on purpose: the module order decides, not the
  // order of registration or of names.
  registry.module("ride").add("finish_ride", shell::Lane::Quick, [] { return Lap{}; });
  // Sample reaches ride twice, through Lap and as this event's payload, but is gathered once per
  // module.
  registry.module("ride").event<Sample>("sample");
  registry.module("store").add("ride_samples", shell::Lane::Quick, [] { return std::vector<Sample>{}; });
  registry.module("app").add("last_sample", shell::Lane::Quick, [] { return Sample{}; });
  auto files = api_type_files(registry);

  auto where = declared_names(files);
  EXPECT_EQ(where["Sample"], std::vector<std::string>{"store.ts"});
  EXPECT_EQ(where["Lap"], std::vector<std::string>{"ride.ts"});
  // ride.ts spells Sample inside its own Lap and in its events, and either use is enough to keep
  // the import.
  EXPECT_NE(files["ride.ts"].find("import type { Sample } from \"./store\";\n"), std::string::npos) << files["ride.ts"];
  EXPECT_NE(files["app.ts"].find("import type { Sample } from \"./store\";\n"), std::string::npos) << files["app.ts"];
  // app uses Sample only: it does not import Lap, which it never names.
  EXPECT_EQ(files["app.ts"].find("Lap"), std::string::npos) << files["app.ts"];
  // store.ts owns the one record it uses and has no JSON-typed answer, so it needs no import at
  // all.
  EXPECT_EQ(files["store.ts"].find("import type"), std::string::npos) << files["store.ts"];
  for (const char* file : {"app", "ride", "store"}) {
    EXPECT_NE(files["index.ts"].find(fmt::format("export type * from \"./{}\";\n", file)), std::string::npos) << file;
  }
}

TEST(ApiTypes, TwoDifferentRecordsUnderOneNameAreAFault) {
  quillmost::testing::TempDir dir;
  shell::Registry registry;
  register_commands(registry);
  registry.module("store").add("list_rides", shell::Lane::Quick, [] { return Sample{}; });
  registry.module("ride").add("group_board", shell::Lane::Quick, [] { return OtherSample{}; });
  for (const auto& [file, text] : api_type_files(registry)) std::ofstream(dir.path() / file) << text;
  // store comes first in module order and keeps the name; ride's differing text is then reported
  // against it. Nothing is stale, since the files on disk came from the same registry, and both
  // command names are listed ones.
  EXPECT_EQ(check_api_types(registry, dir.path(), ""),
            (std::vector<std::string>{"two different records are named Sample: in store and in ride"}));
}

// The program's own files: no type name is declared in two of them (nor
// beside a hand-kept one of records.ts), so index.ts re-exports them all.
TEST(ApiTypes, TheProgramsFilesDeclareEachNameInOneFileOnly) {
  shell::Registry registry;
  register_program_commands(registry, program_command_host());
  auto files = api_type_files(registry);
  // The tests run in src/app.
  files["records.ts"] = quillmost::testing::read_text("../../ui/src/lib/api/records.ts");
  // An empty text would declare no names, and the comparison with the hand-kept records would then
  // pass without testing anything.
  ASSERT_FALSE(files["records.ts"].empty());
  std::size_t names = 0;
  for (const auto& [name, in] : declared_names(files)) {
    ++names;
    EXPECT_EQ(in.size(), 1u) << name << " is declared in " << fmt::format("{}", fmt::join(in, ", "));
  }
  // Guards against a scan that finds little or nothing, where the loop above would pass with no
  // real check.
  EXPECT_GT(names, 50u);
}

}  // namespace
}  // namespace quillmost::app
