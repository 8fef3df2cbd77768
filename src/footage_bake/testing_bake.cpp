#include "footage_bake/testing_bake.hpp"

#include <algorithm>

namespace quillmost::footage_bake::testing {

double VirtualBakeClock::now_s() {
  return epoch_s + std::chrono::duration<double>(clock_.now() - start_).count();
}

namespace {

class ScriptedUnit final : public RunningUnit {
 public:
  // The end time reads the member `run_`, not the parameter, which has already been moved from;
  // this relies on `run_` being declared before `ends_at_`.
  ScriptedUnit(VirtualBakeClock& clock, ScriptLog& log, std::string label, ScriptedRun run)
      : clock_(clock), log_(log), label_(std::move(label)), run_(std::move(run)), ends_at_(clock.now_s() + run_.seconds) {}
  UnitOutcome poll() override {
    if (clock_.now_s() < ends_at_) return {};
    return {run_.kind, run_.text};
  }
  void stop() override { log_.stops.push_back(label_); }

 private:
  VirtualBakeClock& clock_;
  ScriptLog& log_;
  std::string label_;
  ScriptedRun run_;
  double ends_at_;
};

}  // namespace

bool ScriptedExecutor::takes(BakeStage stage) const {
  return std::find(takes_.begin(), takes_.end(), stage) != takes_.end();
}

std::expected<std::unique_ptr<RunningUnit>, std::string> ScriptedExecutor::start(const WorkUnit& unit) {
  // Checked before anything is logged, so a refused unit leaves no start entry and uses up no
  // scripted run.
  if (std::find(refuse_start.begin(), refuse_start.end(), unit.key) != refuse_start.end()) {
    return std::unexpected("could not start reelsmith: " + unit.key + " is broken");
  }
  const std::string label = name_ + " " + unit.key;
  log_.starts.push_back(label);
  ScriptedRun run;
  if (runs_ != nullptr) {
    if (auto found = runs_->find(unit.key); found != runs_->end() && !found->second.empty()) {
      // Runs are taken from the front and removed, so starting the same key again gets its next
      // run; once none is left, a default run is used.
      run = found->second.front();
      found->second.erase(found->second.begin());
    }
  }
  return std::make_unique<ScriptedUnit>(clock_, log_, label, std::move(run));
}

void RecordingBook::stage_running(BakeStage stage, double) { events.push_back("running " + std::string(stage_name(stage))); }

void RecordingBook::stage_done(BakeStage stage, double, std::vector<std::string> executors) {
  std::string names;
  for (const auto& e : executors) names += (names.empty() ? "" : ", ") + e;
  events.push_back("done " + std::string(stage_name(stage)) + " [" + names + "]");
}

void RecordingBook::set_stage_fraction(BakeStage stage, double fraction) { fractions[stage].push_back(fraction); }

void RecordingBook::unit_done(const WorkUnit& unit, const std::string& executor, double, double) {
  events.push_back("unit " + unit.key + " on " + executor);
}

}  // namespace quillmost::footage_bake::testing
