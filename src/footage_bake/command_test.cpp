/*
 * Fixes the command's parsing, exit codes, printed lines, signal handling and debug texts. No bake
 * is run: the parser and the debug functions are called directly, and the command gets a driver
 * that returns a ready outcome. That leaves the argument rules and the mapping from outcome to
 * exit code as the things under test.
 */
#include "footage_bake/command.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>
#include <vector>

#include "footage_bake/testing/bake.hpp"

namespace quillmost::footage_bake {
namespace {

std::vector<std::string> words(std::initializer_list<const char*> list) { return {list.begin(), list.end()}; }

// The checks run in the order footage, recipe, config, and the first that fails gives the message.
// A row that breaks several rules therefore shows which one wins: the empty command line lacks all
// three but is refused for its footage.
TEST(FootageBakeArgs, RefusalsInTheirOrder) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{}, "one of --footage and --footage-dir is required"},
      {words({"--footage", "a", "--footage-dir", "b"}), "one of --footage and --footage-dir is required"},
      // Footage is checked before the recipe is looked at.
      {words({"--recipe", "r", "--config", "c"}), "one of --footage and --footage-dir is required"},
      // An option as the last word has no value.
      {words({"--footage", "a", "--config", "c", "--recipe"}), "--recipe is required"},
      {words({"--footage", "a", "--recipe", "r"}), "--config is required"},
      {words({"--footage-dir", "d", "--recipe", "r", "--config"}), "--config is required"},
      // Case matters.
      {words({"--Footage", "a", "--recipe", "r", "--config", "c"}), "one of --footage and --footage-dir is required"},
  };
  for (const auto& c : cases) {
    auto parsed = parse_footage_bake_args(c.args);
    ASSERT_FALSE(parsed) << c.message;
    EXPECT_EQ(parsed.error().message(), c.message);
  }
}

TEST(FootageBakeArgs, ValuesComeFromTheFirstOccurrenceAndAreNeverCheckedForLookingLikeOptions) {
  // Several words do double duty here. "--recipe" is the value of "--footage" and also the first
  // occurrence of its own option, so the recipe is the word after it and the second one is
  // ignored. "--light-only" is the config path and sets the flag as well.
  auto a = parse_footage_bake_args(words({"--unknown", "--footage", "--recipe", "first.recipe.json", "--config",
                                          "--light-only", "--recipe", "second.recipe.json", "--footage-dir"}));
  ASSERT_TRUE(a) << a.error().message();
  // "--unknown" is ignored with the word after it; "--footage-dir" last has no value.
  EXPECT_EQ(a->footage, (FootageLocation{FootageLocation::Kind::File, "--recipe"}));
  EXPECT_EQ(a->recipe, "first.recipe.json");
  EXPECT_EQ(a->config, "--light-only");
  EXPECT_TRUE(a->light_only);
  EXPECT_FALSE(a->package_to);

  // The first "--config" is the recipe's value and is also where the search for the config stops,
  // so the config is the second "--config" and "c.json" is not used.
  auto b = parse_footage_bake_args(
      words({"--recipe", "--config", "--config", "c.json", "--footage", "v.mp4", "--package-to", "out"}));
  ASSERT_TRUE(b) << b.error().message();
  EXPECT_EQ(b->recipe, "--config");
  EXPECT_EQ(b->config, "--config");
  EXPECT_EQ(b->footage, (FootageLocation{FootageLocation::Kind::File, "v.mp4"}));
  EXPECT_EQ(b->package_to, std::filesystem::path("out"));
  EXPECT_FALSE(b->light_only);
}

TEST(FootageBakeCommand, ExitCodesAndPrintedLines) {
  const auto good = words({"--footage", "v.mp4", "--recipe", "r.recipe.json", "--config", "c.json"});
  struct Case {
    std::vector<std::string> args;
    std::expected<CliOutcome, FootageBakeError> outcome;
    int code;
    std::string printed;
  };
  // The first row pairs a refused command line with a successful outcome, so calling the driver
  // would show up as exit code 0. The last row carries a status text although it is done, to show
  // that the text is not printed then.
  const std::vector<Case> cases = {
      {{}, CliOutcome{true, ""}, 2, "quillmost-footage-bake: one of --footage and --footage-dir is required\n"},
      {good, bake_failure("the bake state names no heavy outputs to package"), 1,
       "quillmost-footage-bake: the bake state names no heavy outputs to package\n"},
      {good, CliOutcome{false, "Failed { stage: Plan, reason: \"x\" }"}, 1,
       "quillmost-footage-bake: Failed { stage: Plan, reason: \"x\" }\n"},
      {good, CliOutcome{true, "Done"}, 0, ""},
  };
  for (const auto& c : cases) {
    std::ostringstream err;
    bool driven = false;
    int code = run_footage_bake_command(
        c.args,
        [&](const BakeArgs&) {
          driven = true;
          return c.outcome;
        },
        err);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(err.str(), c.printed);
    // Exit code 2 belongs to refused command lines alone, so it tells whether the driver should
    // have been called.
    EXPECT_EQ(driven, c.code != 2) << "a refused command line touches nothing";
  }
}

// Started by a parent that ignores SIGCHLD, the bake still waits for its
// children: the command puts the default back before anything runs.
TEST(FootageBakeCommand, ChildSignalsAreTheDefaultWhileTheBakeRuns) {
  testing::IgnoredChildSignals ignored;
  // Filled inside the driver, since the setting matters while the bake runs. A null new action
  // makes sigaction report the current one without changing it.
  struct sigaction during {};
  std::ostringstream err;
  run_footage_bake_command(
      words({"--footage", "v.mp4", "--recipe", "r.recipe.json", "--config", "c.json"}),
      [&](const BakeArgs&) -> std::expected<CliOutcome, FootageBakeError> {
        ::sigaction(SIGCHLD, nullptr, &during);
        return CliOutcome{true, ""};
      },
      err);
  EXPECT_EQ(during.sa_handler, SIG_DFL);
}

TEST(FootageBakeCommand, DebugForms) {
  // The values sit on both sides of the limits: 1e16 takes the exponent form while
  // 9999999999999998.0, the closest double below it, does not, and 1e-4 is still written out while
  // 2.5e-5 is not.
  const std::vector<std::pair<double, std::string>> reals = {
      {0, "0.0"},     {1, "1.0"},         {0.5, "0.5"},       {1e16, "1e16"},        {2.5e-5, "2.5e-5"},
      {1e-4, "0.0001"}, {-3.25, "-3.25"}, {123456789.0, "123456789.0"}, {9999999999999998.0, "9999999999999998.0"}};
  for (const auto& [value, text] : reals) EXPECT_EQ(debug_real(value), text) << value;
  // The control byte 0x01 is written with a single hex digit, without a leading zero.
  EXPECT_EQ(debug_quoted("a \"b\" \\ c\nd\te\x01"), "\"a \\\"b\\\" \\\\ c\\nd\\te\\u{1}\"");
}

}  // namespace
}  // namespace quillmost::footage_bake
