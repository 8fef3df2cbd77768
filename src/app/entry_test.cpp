/*
 * Runs process_entry with stub programs and tells from the exit code and the recorded arguments
 * which of the two ran. The first two tests go through the enter helper; the last calls
 * process_entry itself, because it needs an empty bake command.
 */
#include "app/entry.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace quillmost::app {
namespace {

struct Outcome {
  int code;
  std::optional<std::vector<std::string>> bake_arguments;  // none: the application ran
};

// The stub application answers 7, a code no bake answer here uses, so the two cannot be confused.
Outcome enter(std::vector<std::string> arguments, int bake_answer = 0) {
  std::optional<std::vector<std::string>> seen;
  int code = process_entry(
      arguments,
      [&](std::vector<std::string> rest) {
        seen = std::move(rest);
        return bake_answer;
      },
      [] { return 7; });
  return {code, seen};
}

TEST(ProcessEntry, OnlyAnExactFirstFootageBakeRunsTheBakeWithTheRestInOrder) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(enter({"footage-bake"}).bake_arguments, Args{});
  EXPECT_EQ(enter({"footage-bake", "--recipe", "/x/r.json"}).bake_arguments, (Args{"--recipe", "/x/r.json"}));
  // No argument, other case, a longer word and a second position all have to start the
  // application.
  for (const Args& other : {Args{}, Args{"Footage-Bake"}, Args{"footage-bake2"}, Args{"--x", "footage-bake"}}) {
    auto o = enter(other);
    EXPECT_FALSE(o.bake_arguments.has_value());
    EXPECT_EQ(o.code, 7);
  }
}

TEST(ProcessEntry, TheBakeAnswerIsTheExitCode) {
  for (int answer : {0, 1, 2}) EXPECT_EQ(enter({"footage-bake"}, answer).code, answer);
}

TEST(ProcessEntry, WithoutABakeToolInTheBuildFootageBakeEndsWithCodeTwo) {
  bool application_ran = false;
  std::vector<std::string> arguments{"footage-bake", "--recipe", "r"};
  EXPECT_EQ(process_entry(arguments, BakeCommand{}, [&] {
              application_ran = true;
              return 0;
            }),
            not_in_this_build_exit_code);
  EXPECT_FALSE(application_ran);
}

}  // namespace
}  // namespace quillmost::app
