#pragma once
// Test support for the bake runner: a wall clock that moves only when the
// scheduler sleeps, executors whose units end at scripted virtual times with
// scripted outcomes, and a bake state that keeps what it was told.

#include <signal.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "footage/recipe/recipe.hpp"
#include "footage_bake/bake.hpp"
#include "footage_bake/config.hpp"
#include "footage_bake/errors.hpp"
#include "footage_bake/scheduler.hpp"

namespace quillmost::footage_bake::testing {

class VirtualBakeClock final : public BakeClock {
 public:
  static constexpr double epoch_s = 1'800'000'000.0;
  double now_s() override;
  void sleep(std::chrono::milliseconds duration) override {
    ++sleeps_;
    clock_.advance(duration);
  }
  async::VirtualClock& clock() { return clock_; }
  std::size_t sleeps() const { return sleeps_; }

 private:
  async::VirtualClock clock_;
  async::Instant start_ = clock_.now();
  std::size_t sleeps_ = 0;
};

// One scripted run of a unit: how long it runs and how it ends.
struct ScriptedRun {
  double seconds = 1;
  UnitOutcome::Kind kind = UnitOutcome::Kind::Done;
  std::string text;
};

// What every scripted executor saw, in order.
struct ScriptLog {
  std::vector<std::string> starts;  // "{executor} {key}"
  std::vector<std::string> stops;
};

class ScriptedExecutor final : public Executor {
 public:
  // Runs of a key not in `runs` take one second and end done. A key in
  // `refuse_start` cannot be started.
  ScriptedExecutor(std::string name, std::vector<BakeStage> takes, VirtualBakeClock& clock, ScriptLog& log,
                   std::map<std::string, std::vector<ScriptedRun>>* runs = nullptr)
      : name_(std::move(name)), takes_(std::move(takes)), clock_(clock), log_(log), runs_(runs) {}

  const std::string& name() const override { return name_; }
  bool takes(BakeStage stage) const override;
  std::expected<std::unique_ptr<RunningUnit>, FootageBakeError> start(const WorkUnit& unit) override;
  std::vector<std::string> refuse_start;

 private:
  std::string name_;
  std::vector<BakeStage> takes_;
  VirtualBakeClock& clock_;
  ScriptLog& log_;
  std::map<std::string, std::vector<ScriptedRun>>* runs_;
};

class RecordingBook final : public StageBook {
 public:
  void stage_running(BakeStage stage, double now_s) override;
  void stage_done(BakeStage stage, double now_s, std::vector<std::string> executors) override;
  void set_stage_fraction(BakeStage stage, double fraction, double now_s) override;
  void unit_done(const WorkUnit& unit, const std::string& executor, double start_s, double end_s) override;
  void heartbeat(double now_s) override { heartbeats.push_back(now_s); }
  std::expected<void, FootageBakeError> write() override {
    ++writes;
    if (fail_writes) return bake_failure("writing x.bake.json: disk full");
    return {};
  }

  std::vector<std::string> events;  // "running reconstruct", "done fuse [a, b]", "unit k on a"
  std::map<BakeStage, std::vector<double>> fractions;
  std::vector<double> heartbeats;
  std::size_t writes = 0;
  bool fail_writes = false;
};

// The wall clock, with polls of a few milliseconds in place of 500: for
// bakes with real child processes that should not take seconds.
class QuickBakeClock final : public BakeClock {
 public:
  double now_s() override { return unix_now_s(); }
  void sleep(std::chrono::milliseconds) override;
};

// A recipe of two camera files whose digests are "aa…a" and "bb…b", keeping
// 15 of its seconds, that a bake accepts.
footage::Recipe two_part_recipe(const std::string& first, const std::string& second);

// A recipe folder, camera files, a store and a configuration whose heavy
// tool is the stand-in (`switches` before its sub-command), with two local
// executors: "first" takes every stage but plan, "second" the heavy ones.
struct BakeFolder {
  explicit BakeFolder(const std::filesystem::path& root, std::vector<std::string> switches = {},
                      std::uint32_t retries = 1);
  // Rewrites the configuration with other switches.
  void configure(std::vector<std::string> switches, std::uint32_t retries = 1) const;
  // Rewrites it with these executors in place of the two local ones.
  void configure_executors(std::vector<ExecutorConfig> executors, std::vector<std::string> switches = {},
                           std::uint32_t retries = 1) const;
  BakeArgs args() const;
  // The path of the heavy stand-in program.
  static std::string heavy_stand_in();
  // "{kind} {key}" lines of every unit run the stand-in made.
  std::vector<std::string> runs() const;

  std::filesystem::path root;
  std::filesystem::path recipe;  // route/hill.recipe.json, two parts
  std::filesystem::path camera;  // camera/GX01.MP4 (the first part)
  std::filesystem::path store;
  std::filesystem::path config;
};

// SIGCHLD ignored while it lives, as a parent that ignores it leaves it to
// the bake: children are then reaped unseen and cannot be waited for.
class IgnoredChildSignals {
 public:
  IgnoredChildSignals();
  ~IgnoredChildSignals();
  IgnoredChildSignals(const IgnoredChildSignals&) = delete;
  IgnoredChildSignals& operator=(const IgnoredChildSignals&) = delete;

 private:
  struct sigaction old_ {};
};

}  // namespace quillmost::footage_bake::testing
