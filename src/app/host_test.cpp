/*
 * Tests the host's folder rules, haptic names, memory reading and commands. The folder tests pass
 * in a lookup built from a map, so the process's own environment plays no part in their answers.
 * The command tests build a runtime, an event hub, an app handle and a dispatcher over the
 * program's command table, then call commands by name with JSON arguments. A state that a command
 * takes has to be managed on the app handle before the call.
 */
#include "app/host.hpp"

#include "app/machine.hpp"

#include "app/commands.hpp"
#include "app/testing/stand_in.hpp"
#include "common/async/runtime.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>

namespace quillmost::app {
namespace {

namespace fs = std::filesystem;

// The map moves into the returned function, so the lookup owns its values. An absent name gives
// none, which is distinct from a name set to an empty string.
Environment env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](const char* name) -> std::optional<std::string> {
    auto it = values.find(name);
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(HostFolders, DataAndCacheFollowXdgAndTheOwnSettingOverridesBoth) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<fs::path> data, cache;
  };
  // XDG bases get the identifier appended, but QUILLMOST_DATA_DIR is the data folder itself: "/q"
  // gives "/q" and "/q/cache". The last case has no HOME, so neither folder has a base.
  const std::vector<Case> cases = {
      {{{"HOME", "/h"}}, "/h/.local/share/com.zembrane.desktop", "/h/.cache/com.zembrane.desktop"},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}},
       "/d/com.zembrane.desktop",
       "/c/com.zembrane.desktop"},
      // Relative XDG values are ignored, as the XDG rules say.
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "rel"}}, "/h/.local/share/com.zembrane.desktop",
       "/h/.cache/com.zembrane.desktop"},
      {{{"HOME", "/h"}, {"XDG_DATA_HOME", "/d"}, {"QUILLMOST_DATA_DIR", "/q"}}, "/q", "/q/cache"},
      {{}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    auto env = env_of(c.env);
    EXPECT_EQ(data_directory(env, app_identifier), c.data);
    EXPECT_EQ(cache_directory(env, app_identifier), c.cache);
  }
}

TEST(HostFolders, FrameLogLivesBesideTheBakeCache) {
  EXPECT_EQ(frames_log_path(env_of({{"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}})), "/c/quillmost/frames.log");
  EXPECT_EQ(frames_log_path(env_of({{"HOME", "/h"}})), "/h/.cache/quillmost/frames.log");
  // With neither variable set the path is relative, so it falls under the current working folder.
  EXPECT_EQ(frames_log_path(env_of({})), ".quillmost-cache/quillmost/frames.log");
  EXPECT_EQ(bake_cache_dir(env_of({})), ".quillmost-cache/quillmost/bake");
}

TEST(HostFolders, DownloadsIsTheFirstExistingCandidateElseTheRidersOwnFolder) {
  // Separate homes show the order: first only the profile has a Downloads folder and is chosen,
  // then both have one and HOME wins.
  quillmost::testing::TempDir home, profile, data;
  fs::create_directories(profile.path() / "Downloads");
  EXPECT_EQ(downloads_folder(env_of({{"HOME", home.path().string()}, {"USERPROFILE", profile.path().string()}})),
            profile.path() / "Downloads");
  fs::create_directories(home.path() / "Downloads");
  EXPECT_EQ(downloads_folder(env_of({{"HOME", home.path().string()}, {"USERPROFILE", profile.path().string()}})),
            home.path() / "Downloads");
  // Without a Downloads folder: the rider's own, never the shared temporary
  // folder; without even a data folder, the temporary folder.
  EXPECT_EQ(downloads_folder(env_of({{"HOME", "/no/such/folder"}, {"QUILLMOST_DATA_DIR", data.path().string()}})),
            data.path() / "exports");
  // An exact comparison: any group or other permission bit would fail it.
  EXPECT_EQ(fs::status(data.path() / "exports").permissions(), fs::perms::owner_all);
  // HOME still names a data folder here, but under a path that does not exist, so this is the case
  // where `exports` cannot be made.
  EXPECT_EQ(downloads_folder(env_of({{"HOME", "/no/such/folder"}})), fs::temp_directory_path());
}

TEST(HapticKinds, OnlyExactNamesAreKnown) {
  EXPECT_EQ(haptic_kind("impact-light"), HapticKind::ImpactLight);
  EXPECT_EQ(haptic_kind("error"), HapticKind::Error);
  // `shown` is the name as the message quotes it: quotes and backslashes gain a backslash, and a
  // newline becomes \x0a. The trailing space case shows that names are not trimmed.
  const struct {
    std::string_view name;
    std::string_view shown;
  } wrong[] = {
      {"Impact-Light", R"("Impact-Light")"},
      {"impact_light", R"("impact_light")"},
      {"", R"("")"},
      {"selection ", R"("selection ")"},
      {"say \"hi\"\\\n", R"("say \"hi\"\\\x0a")"},
  };
  for (const auto& w : wrong) {
    auto k = haptic_kind(w.name);
    // Stops the test here on a known name, since reading error() from a result that holds a value
    // is undefined.
    ASSERT_FALSE(k) << w.name;
    EXPECT_EQ(k.error().message(), "no haptic is called " + std::string(w.shown));
  }
}

using testing::call_command;

TEST(HostCommands, PageLostIsReadOnceAndHapticChecksItsKind) {
  // Declared first and so destroyed last: the app handle is given the hub and the runtime's
  // executor, and goes before both.
  async::Runtime runtime(async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  shell::EventHub hub;
  shell::AppHandle app(hub, runtime.executor());
  // The test keeps its own share of the state, so it can raise the flag on the very object the
  // command reads.
  auto page_lost = std::make_shared<PageLost>();
  app.states().manage(page_lost);
  shell::Dispatcher dispatcher(command_table(), app);

  EXPECT_EQ(shell::json_of(*call_command(dispatcher, "take_page_lost")), false);
  page_lost->lost = true;
  EXPECT_EQ(shell::json_of(*call_command(dispatcher, "take_page_lost")), true);
  EXPECT_EQ(shell::json_of(*call_command(dispatcher, "take_page_lost")), false);

  EXPECT_TRUE(call_command(dispatcher, "haptic", R"({"kind":"success"})"));
  auto refused = call_command(dispatcher, "haptic", R"({"kind":"Success"})");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), R"(no haptic is called "Success")");
}

TEST(MachineSignals, MemoryIsMemTotalInGibibytes) {
  struct Case {
    std::string_view text;
    std::optional<double> gb;
  };
  // 16777216 kB / 1048576 = 16.0. The second case has the key on a later line with no newline
  // after it. The others give none: a zero, a letter after the digits, another unit, no number,
  // and no text at all.
  const Case cases[] = {
      {"MemTotal:       16777216 kB\nMemFree:  1 kB\n", 16.0},
      {"MemFree: 1 kB\nMemTotal: 4194304 kB", 4.0},
      {"MemTotal: 0 kB\n", std::nullopt},
      {"MemTotal: 12x kB\n", std::nullopt},
      {"MemTotal: 1024 MB\n", std::nullopt},
      {"MemTotal:\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(memory_gb_of_meminfo(c.text), c.gb) << c.text;
  // A file that cannot be opened leaves the memory empty and raises no error.
  EXPECT_FALSE(read_machine_signals("/no/such/meminfo").memory_gb);
}

TEST(HostCommands, MachineSignalsAndTheMeasurementHooksWithTheModeOff) {
  async::Runtime runtime(async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  shell::EventHub hub;
  shell::AppHandle app(hub, runtime.executor());
  shell::Dispatcher dispatcher(command_table(), app);

  // The order is checked on the raw text because nlohmann::json sorts an object's keys when it
  // parses, which would hide a wrong order.
  auto signals_text = shell::json_text(*call_command(dispatcher, "machine_signals"));
  // Both keys, in this order, whatever the machine has.
  EXPECT_TRUE(signals_text.starts_with(R"({"gpu":null,"memory_gb":)")) << signals_text;
  auto signals = nlohmann::json::parse(signals_text);
  EXPECT_EQ(signals["gpu"], nullptr);
  EXPECT_TRUE(signals["memory_gb"].is_number() || signals["memory_gb"].is_null());

  ::setenv("QUILLMOST_MEASURE", "/tmp/plan.json", 1);
  // Null even with the variable set: the plan is empty whatever it says, and both commands return
  // nothing.
  EXPECT_EQ(shell::json_of(*call_command(dispatcher, "measure_plan")), nullptr);
  EXPECT_EQ(shell::json_of(*call_command(dispatcher, "measure_display")), nullptr);
  ::unsetenv("QUILLMOST_MEASURE");
  for (int i = 0; i < 2; ++i) {
    auto appended = call_command(dispatcher, "measure_append", R"({"file":"a.csv","text":"x"})");
    ASSERT_FALSE(appended);
    EXPECT_EQ(appended.error().message(), not_measured);
  }
  // The missing "text" is refused while the arguments are read, before the command's body runs, so
  // the message must differ from the mode's own refusal.
  auto unread = call_command(dispatcher, "measure_append", R"({"file":"a.csv"})");
  ASSERT_FALSE(unread);
  EXPECT_NE(unread.error().message(), not_measured);
}

}  // namespace
}  // namespace quillmost::app
