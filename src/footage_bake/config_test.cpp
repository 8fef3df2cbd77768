/*
 * Pins down how a configuration is read, checked and written: the exact default text, a full round
 * trip, the refusal sentences, the edges that still pass, the errors of reading from a file, and
 * the stage time sums. Most cases hand a JSON text straight to validate_bake_config, so one call
 * covers both the parsing and the checks between executors. Only the file test touches the disk.
 * Messages are compared word for word because they are what a person sees, so rewording one in the
 * reader means changing it here too.
 */
#include "footage_bake/config.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmost::footage_bake {
namespace {

// The application's default file for an `out` of D:\rider-data\footage-bake.
constexpr std::string_view default_document = R"({
  "reelsmith": [
    "reelsmith"
  ],
  "out": "D:\\rider-data\\footage-bake",
  "heavy_args": [],
  "light_args": [],
  "executors": [
    {
      "type": "local",
      "name": "this machine",
      "takes": [
        "reconstruct",
        "fuse",
        "layers",
        "privacy",
        "encode",
        "light"
      ]
    }
  ],
  "retries": 1,
  "publish_video": [
    "quillmost-publish-video"
  ],
  "expected": {
    "plan": {
      "fixed_s": 30.0,
      "per_kept_s": 0.01
    },
    "reconstruct": {
      "fixed_s": 300.0,
      "per_kept_s": 4.0
    },
    "fuse": {
      "fixed_s": 30.0,
      "per_kept_s": 0.2
    },
    "layers": {
      "fixed_s": 60.0,
      "per_kept_s": 3.0
    },
    "privacy": {
      "fixed_s": 60.0,
      "per_kept_s": 10.0
    },
    "encode": {
      "fixed_s": 30.0,
      "per_kept_s": 1.0
    },
    "light": {
      "fixed_s": 180.0,
      "per_kept_s": 0.5
    }
  },
  "review": true
})";

// The comparison with default_document fixes member order, indentation and what is left out: an
// unset workdir or settings, and the local executor's cpu resource class and cpus, do not appear.
// The last part reads a text holding `out` alone and expects the same config, so the defaults used
// for absent members and those of default_bake_config must stay equal.
TEST(BakeConfig, DefaultIsWrittenExactlyAndOutAloneReadsAsIt) {
  const auto config = default_bake_config("D:\\rider-data\\footage-bake");
  auto text = bake_config_to_json(config);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, default_document);
  auto back = validate_bake_config(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, config);
  auto minimal = validate_bake_config(R"({"out": "D:\\rider-data\\footage-bake"})");
  ASSERT_TRUE(minimal) << minimal.error().message();
  EXPECT_EQ(*minimal, config);
}

// Gives the optional members values other than their defaults, so one lost in writing would come
// back as its default and fail the last comparison. The first executor puts `name` before `type`,
// which shows that reading does not depend on the tag coming first.
TEST(BakeConfig, EveryMemberSetReadsBackFromItsWrittenForm) {
  const std::string text = R"({"reelsmith": ["python3", "-m", "reelsmith"], "workdir": "/w", "out": "/store",
    "settings": "/s.json", "heavy_args": ["--fast"], "light_args": ["--x"], "retries": 3, "review": false,
    "publish_video": ["pv"], "expected": {"encode": {"fixed_s": 1, "per_kept_s": 2}},
    "executors": [
      {"name": "here", "type": "local", "takes": ["light"], "resource_class": "gpu", "cpus": 8},
      {"type": "ssh", "name": "far", "takes": ["reconstruct", "fuse"], "resource_class": "gpu", "host": "box",
       "ssh_options": ["-p", "2222"], "reelsmith": ["reelsmith"], "workdir": "/r", "work": "~/bake",
       "args": ["--y"], "silent_after_s": 0.001, "cpus": 4, "reconstruction_proxy": true}]})";
  auto config = validate_bake_config(text);
  ASSERT_TRUE(config) << config.error().message();
  // The text names only encode, with whole numbers that read as doubles. Plan is absent from
  // `expected` and so keeps its default of 30 and 0.01.
  EXPECT_EQ(config->expected.of(BakeStage::Encode), (ExpectedTime{1, 2}));
  EXPECT_EQ(config->expected.of(BakeStage::Plan), (ExpectedTime{30, 0.01}));
  const auto& local = std::get<LocalConfig>(config->executors[0]);
  EXPECT_EQ(local.cpus, 8u);
  EXPECT_EQ(local.resource_class, ResourceClass::Gpu);
  const auto& ssh = std::get<SshConfig>(config->executors[1]);
  EXPECT_EQ(ssh.silent_after_s, 0.001);
  EXPECT_TRUE(ssh.reconstruction_proxy);
  auto written = bake_config_to_json(*config);
  ASSERT_TRUE(written);
  // The round trip compares configs and not texts, since the input's spacing and member order
  // differ from the written form.
  auto again = validate_bake_config(*written);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(*again, *config);
}

// Each case pairs a text with the start of the sentence it must be refused with. The first cases
// fail on single members or values; those from the duplicate name on are well-formed documents
// that break a rule about executors.
TEST(BakeConfig, RefusalsWithTheirMessages) {
  // The required ssh members apart from `name` and `takes`, without braces, so that a case can
  // splice them in after its own. Having them all present keeps a missing-field refusal from
  // hiding the rule under test.
  const std::string ssh = R"("type": "ssh", "host": "h", "work": "/w", "reelsmith": ["r"])";
  struct Case {
    std::string text;
    std::string message;
  };
  // Some cases fix finer points. Old keys given as `seconds_per_section`, `remotes`, `name` are
  // reported as `name`, `remotes`, `seconds_per_section`, whatever their order in the text. A
  // stage may be absent from `expected`, but one that is given needs both of its numbers. Type
  // tags are case-sensitive, so `Local` is unknown.
  const std::vector<Case> cases = {
      {"{}", "missing field `out`"},
      // A NUL would end the name where the system call reads it.
      {R"({"out": "/store\u0000/../../etc"})", "invalid value: string \"/store\\0/../../etc\", expected a path: the path holds a NUL byte"},
      {R"({"out": "o", "settings": "/s.json\u0000"})", "invalid value: string \"/s.json\\0\", expected a path: the path holds a NUL byte"},
      {R"({"out": "o", "workdir": ""})", "invalid value: string \"\", expected a path: the path is empty"},
      {R"({"out": "o", "remotes": []})",
       "`remotes` is no longer read: another machine is an executor of type ssh now, so remove it"},
      {R"({"seconds_per_section": 1, "remotes": [], "name": "x", "out": "o"})",
       "`name`, `remotes` and `seconds_per_section` are no longer read: another machine is an executor of type ssh "
       "now, so remove them"},
      {R"({"out": "o", "expected": {"encode": {"fixed_s": 1}}})", "missing field `per_kept_s`"},
      {R"({"out": "o", "expected": {"encode": {"fixed_s": 1, "per_kept_s": 1, "x": 1}}})",
       "unknown field `x`, expected `fixed_s` or `per_kept_s`"},
      {R"({"out": "o", "extra": 1})",
       "unknown field `extra`, expected one of `reelsmith`, `workdir`, `out`, `settings`, `heavy_args`, "
       "`light_args`, `executors`, `retries`, `publish_video`, `expected`, `review`"},
      {R"({"out": "o", "executors": [{"type": "Local", "name": "a", "takes": []}]})",
       "unknown variant `Local`, expected `local` or `ssh`"},
      {R"({"out": "o", "executors": [{"type": "local", "name": "a", "takes": ["bake"]}]})",
       "unknown variant `bake`, expected one of `plan`, `reconstruct`, `fuse`, `layers`, `privacy`, `encode`, "
       "`light`"},
      {R"({"out": "o", "executors": [{"type": "local", "name": "a", "takes": [], "cpus": 0}]})",
       "invalid value: integer `0`, expected a nonzero u32"},
      {R"({"out": "o", "executors": [{"type": "local", "name": "a", "takes": [], "host": "h"}]})",
       "unknown field `host`, expected one of `name`, `takes`, `resource_class`, `cpus`"},
      {R"({"out": "o", "executors": [{"type": "local", "name": "a", "takes": []}, {"name": "a", "takes": [], )" +
           ssh + "}]}",
       "two executors are named a: the log names each by its name"},
      {R"({"out": "o", "executors": [{"type": "local", "name": "a", "takes": ["plan"]}]})",
       "executor a takes plan, which is the runner's own and not a work unit"},
      {R"({"out": "o", "executors": [{"name": "s", "takes": ["light"], )" + ssh + "}]}",
       "executor s takes light, which runs where the routes folder is: only a local executor takes it"},
      {R"({"out": "o", "executors": [{"name": "s", "takes": ["fuse"], "reconstruction_proxy": true, )" + ssh + "}]}",
       "executor s reads the reconstruction proxy but takes no reconstruct unit"},
      {R"({"out": "o", "executors": [{"type": "ssh", "name": "s", "takes": [], "host": "h", "work": "/w",
         "reelsmith": []}]})",
       "executor s names no reelsmith command"},
      {R"({"out": "o", "executors": [{"name": "s", "takes": [], "silent_after_s": 0, )" + ssh + "}]}",
       "executor s's silent_after_s is 0: it must be a time, above zero"},
      {R"({"out": "o", "executors": [{"name": "s", "takes": [], "silent_after_s": -2.5, )" + ssh + "}]}",
       "executor s's silent_after_s is -2.5: it must be a time, above zero"},
  };
  for (const auto& c : cases) {
    auto config = validate_bake_config(c.text);
    // An accepted text ends the test here, because error() may not be called on a result that
    // holds a value.
    ASSERT_FALSE(config) << c.text;
    // Text positions follow the reader's own message.
    EXPECT_EQ(config.error().message().substr(0, c.message.size()), c.message) << c.text;
  }
}

// Inputs close to the refused ones that must pass: a stage listed twice, a reconstruction proxy on
// an executor that does take reconstruct, an empty executor list, and null standing for an absent
// optional path.
TEST(BakeConfig, AcceptedEdges) {
  for (std::string_view text : {
           R"({"out": "o", "executors": [{"type": "local", "name": "a", "takes": ["light", "light"]}]})",
           R"({"out": "o", "executors": [{"type": "ssh", "name": "s", "takes": ["reconstruct"], "host": "h",
              "work": "/w", "reelsmith": ["r"], "reconstruction_proxy": true}]})",
           R"({"out": "o", "executors": []})",
           R"({"out": "o", "workdir": null, "settings": null})",
       }) {
    auto config = validate_bake_config(text);
    // The streamed message is evaluated only when the expectation fails, so error() is not reached
    // for a config that was read.
    EXPECT_TRUE(config) << text << ": " << config.error().message();
  }
}

TEST(BakeConfig, ReadingAFileNamesItInEveryError) {
  auto missing = read_bake_config("/nonexistent/bake.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "the bake runner's configuration /nonexistent/bake.json: No such file or directory");
  // The process id in the name keeps test runs going on at the same time from sharing the file.
  const auto path = std::filesystem::temp_directory_path() / ("bake-config-" + std::to_string(::getpid()) + ".json");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is read.
  std::ofstream(path) << R"({"out": "o", "out": "p"})";
  auto twice = read_bake_config(path);
  // Removed ahead of the assertions, since a failing ASSERT returns at once and would leave the
  // file behind.
  std::filesystem::remove(path);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message().starts_with("the bake runner's configuration " + path.string() +
                                                  ": duplicate field `out`"))
      << twice.error().message();
}

TEST(BakeConfig, ExpectedStageTimesAndUnwritablePaths) {
  // A stage's time is fixed_s + per_kept_s * kept_s. For 600 seconds kept, privacy gives 60 + 10 *
  // 600 = 6060 and plan gives 30 + 0.01 * 600 = 36.
  auto times = expected_stage_times(StageTimes::defaults(), 600);
  EXPECT_EQ(times[static_cast<std::size_t>(BakeStage::Privacy)], 6060);
  EXPECT_EQ(times[static_cast<std::size_t>(BakeStage::Plan)], 36);
  // The bytes 0xff and 0xfe never occur in valid UTF-8, so this path cannot be put into JSON and
  // writing has to return an error.
  auto config = default_bake_config(std::filesystem::path("\xff\xfe"));
  auto text = bake_config_to_json(config);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace quillmost::footage_bake
