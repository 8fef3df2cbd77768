/*
 * Checks the list of commands against what the modules declare, and how a dispatcher answers
 * through the resulting table. The first two tests compare data only: names, where each command
 * runs, owners and sizes. The last two send calls through a Dispatcher on a real runtime and wait
 * on a future for the answer its callback delivers. Adding a command means changing the counts
 * here, and a new module or inline command also has to join the sets spelled out below.
 */
#include "app/commands.hpp"

#include "app/feedback.hpp"

#include "common/async/blocking.hpp"
#include "common/async/runtime.hpp"
#include "common/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <set>

namespace quillmost::app {
namespace {

TEST(CommandTable, HoldsEveryCommandOnceWithSevenInline) {
  auto specs = command_specs();
  EXPECT_EQ(specs.size(), 145u);
  std::set<std::string_view> names;
  std::set<std::string_view> inline_names;
  for (const auto& s : specs) {
    EXPECT_TRUE(names.insert(s.name).second) << s.name;
    EXPECT_GE(s.name.size(), 5u) << s.name;
    EXPECT_LE(s.name.size(), 25u) << s.name;
    EXPECT_NE(s.name.size(), 21u) << s.name;
    if (s.runs == shell::Runs::InlineOnCaller) inline_names.insert(s.name);
  }
  // Comparing whole sets catches an inline command that was added as well as one that was lost.
  EXPECT_EQ(inline_names, (std::set<std::string_view>{"begin_footfall", "footfall_sharing", "measure_display",
                                                      "measure_plan", "report_footfall", "set_footfall_sharing",
                                                      "take_page_lost"}));
  // is_sorted lets equal neighbours pass, so a duplicate name is caught by the set insertion above
  // and not here.
  EXPECT_TRUE(std::is_sorted(specs.begin(), specs.end(), [](auto& a, auto& b) { return a.name < b.name; }));
  EXPECT_EQ(command_table().size(), 145u);
}

// Every module's declarations against the one list: each name listed, once,
// by one module, running inline exactly where the list says.
TEST(CommandTable, EveryDeclaredCommandIsListedOnceAndRunsWhereTheListSays) {
  shell::Registry registry;
  auto host = program_command_host();
  // Feedback is registered by hand so that send_feedback is declared whatever the program's host
  // would do. The post function is empty, which is fine because this test reads declarations and
  // calls no handler.
  host.feedback = [](shell::Registry& r) { register_feedback_commands(r, FeedbackSettings{}, {}); };
  register_program_commands(registry, host);
  EXPECT_EQ(registry.twice(), std::vector<std::string>{});
  std::map<std::string_view, shell::Runs> listed;
  for (const auto& s : command_specs()) listed.emplace(s.name, s.runs);
  for (const auto& [name, declared] : registry.declarations()) {
    auto it = listed.find(name);
    // The assertion has to stop the test here, since the next line reads through the iterator.
    ASSERT_NE(it, listed.end()) << name << " is declared by " << declared.owner << " but not listed";
    EXPECT_EQ(declared.command.runs, it->second) << name;
  }
  std::set<std::string> owners;
  for (const auto& [_, declared] : registry.declarations()) owners.insert(declared.owner);
  // The loop above cannot notice a module that declares nothing; this comparison does.
  EXPECT_EQ(owners, (std::set<std::string>{"app", "catalogue", "devices", "identity", "page_storage", "plan", "progression", "publishing",
                                            "ride", "route_editor", "social", "store", "updater", "world_editor"}));
  EXPECT_EQ(command_table(registry).size(), 145u);
}

TEST(CommandTable, FeaturesNotBuiltAnswerThatTheyAreNotAvailable) {
  async::Runtime runtime(async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  shell::EventHub hub;
  shell::AppHandle app(hub, runtime.executor());
  // This table has the app's own commands only. The first three names below are listed without a
  // handler, while "Shift" is not listed at all and gets a different sentence.
  shell::Dispatcher dispatcher(command_table(), app);
  for (std::string name : {"list_routes", "send_feedback", "leaderboard", "Shift"}) {
    std::promise<shell::Outcome> answer;
    auto future = answer.get_future();
    dispatcher.invoke(shell::Call::with_json(name, std::nullopt),
                      [&answer](shell::Outcome o) { answer.set_value(std::move(o)); });
    // Waiting here also keeps the promise, which the callback holds by reference, alive until the
    // answer is set.
    auto o = future.get();
    ASSERT_FALSE(o) << name;
    EXPECT_EQ(o.error().message(), name == "Shift" ? "Command Shift not found" : std::string(not_available_text));
  }
}

TEST(CommandTable, TheTrainingPlanAnswersItsOwnCommands) {
  async::Runtime runtime(async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  async::BlockingPool quick(1);
  shell::EventHub hub;
  shell::AppHandle app(hub, runtime.executor(), &quick);
  shell::Registry registry;
  register_program_commands(registry, program_command_host());
  shell::Dispatcher dispatcher(command_table(registry), app);
  auto call = [&](std::string name) {
    std::promise<shell::Outcome> answer;
    auto future = answer.get_future();
    // Both commands are called with an empty argument object, not with the absent arguments of the
    // test above.
    dispatcher.invoke(shell::Call::with_json(std::move(name), *json::from_value(*json::parse_value("{}"))),
                      [&answer](shell::Outcome o) { answer.set_value(std::move(o)); });
    return future.get();
  };
  auto roads = call("list_road_workouts");
  ASSERT_TRUE(roads);
  EXPECT_TRUE(shell::json_of(*roads).is_array());
  // Wired to the feature: without its states it says which one is missing.
  auto today = call("todays_ride");
  ASSERT_FALSE(today);
  EXPECT_NE(today.error().message(), std::string(not_available_text));
}

}  // namespace
}  // namespace quillmost::app
