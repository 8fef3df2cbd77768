#include "footage_bake/testing/bake.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/errors.hpp"
#include "footage/recipe/recipe.hpp"
#include "footage_bake/config.hpp"

namespace quillmost::footage_bake::testing {

// Adds the virtual time passed since construction to the fixed epoch: after two sleeps of 250 ms
// it returns 1,800,000,000.5.
double VirtualBakeClock::now_s() {
  return epoch_s + std::chrono::duration<double>(clock_.now() - start_).count();
}

namespace {

class ScriptedUnit final : public RunningUnit {
 public:
  // The end is fixed when the unit is made: a run of 3 seconds started at t ends at t + 3.
  // ends_at_ reads run_, as the parameter has been moved from by then, so run_ must stay declared
  // before ends_at_.
  ScriptedUnit(VirtualBakeClock& clock, ScriptLog& log, std::string label, ScriptedRun run)
      : clock_(clock), log_(log), label_(std::move(label)), run_(std::move(run)), ends_at_(clock.now_s() + run_.seconds) {}
  UnitOutcome poll() override {
    // Before the end a default outcome is returned; from exactly ends_at_ on, each poll gives the
    // same scripted one.
    if (clock_.now_s() < ends_at_) return {};
    return {run_.kind, run_.text};
  }
  // Stopping is only noted. A stopped unit that is polled further still ends at its scripted time
  // with its scripted outcome.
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

std::expected<std::unique_ptr<RunningUnit>, FootageBakeError> ScriptedExecutor::start(const WorkUnit& unit) {
  // Refusal comes first, so a refused start neither appears in the log nor uses up a scripted run.
  if (std::find(refuse_start.begin(), refuse_start.end(), unit.key) != refuse_start.end()) {
    return bake_failure("could not start reelsmith: " + unit.key + " is broken");
  }
  const std::string label = name_ + " " + unit.key;
  log_.starts.push_back(label);
  ScriptedRun run;
  if (runs_ != nullptr) {
    // Each start takes the first run left for its key, so two entries script a first try and its
    // retry. When none is left, the default run applies: one second, then done. The caller's own
    // map is emptied, and executors given the same map draw from the same runs.
    if (auto found = runs_->find(unit.key); found != runs_->end() && !found->second.empty()) {
      run = found->second.front();
      found->second.erase(found->second.begin());
    }
  }
  return std::make_unique<ScriptedUnit>(clock_, log_, label, std::move(run));
}

void RecordingBook::stage_running(BakeStage stage, double) { events.push_back("running " + std::string(footage::stage_json_name(stage))); }

void RecordingBook::stage_done(BakeStage stage, double, std::vector<std::string> executors) {
  std::string names;
  for (const auto& e : executors) names += (names.empty() ? "" : ", ") + e;
  events.push_back("done " + std::string(footage::stage_json_name(stage)) + " [" + names + "]");
}

void RecordingBook::set_stage_fraction(BakeStage stage, double fraction, double) { fractions[stage].push_back(fraction); }

void RecordingBook::unit_done(const WorkUnit& unit, const std::string& executor, double, double) {
  events.push_back("unit " + unit.key + " on " + executor);
}

// The duration asked for is ignored; each call sleeps 5 ms.
void QuickBakeClock::sleep(std::chrono::milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }

namespace {

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

footage::Recipe two_part_recipe(const std::string& first, const std::string& second) {
  footage::Recipe r;
  r.footage.source = first;
  r.footage.parts = {{first, std::string(64, 'a')}, {second, std::string(64, 'b')}};
  // Seconds 0 to 10 and 20 to 25 are kept, 10 + 5 = 15 in all.
  r.keep = {{0, 10}, {20, 25}};
  r.road = {{0, 0, 2.5}};
  r.footage.licence = "CC-BY";
  r.footage.filmer = "Ana";
  r.lighting = {{0, 180, 30, 2.6, 0.5, 5500, 1.4}};
  r.draw_range = {{0, 60, 8}};
  return r;
}

// The other paths are built from the member root, which must therefore stay declared first.
BakeFolder::BakeFolder(const std::filesystem::path& root_folder, std::vector<std::string> switches,
                       std::uint32_t retries)
    : root(root_folder), recipe(root / "route" / "hill.recipe.json"), camera(root / "camera" / "GX01.MP4"),
      store(root / "store"), config(root / "bake.json") {
  write_text(recipe, footage::write_recipe(two_part_recipe("GX01.MP4", "GX02.MP4")));
  write_text(camera, "first part");
  // The second part lies beside the first under the name the recipe gives; args() names only the
  // first.
  write_text(root / "camera" / "GX02.MP4", "second part");
  configure(std::move(switches), retries);
}

void BakeFolder::configure(std::vector<std::string> switches, std::uint32_t retries) const {
  const std::vector<BakeStage> heavy = {BakeStage::Reconstruct, BakeStage::Fuse, BakeStage::Layers,
                                        BakeStage::Privacy, BakeStage::Encode};
  std::vector<BakeStage> all = heavy;
  // Light is added for "first" alone, so a light unit has just one executor that can take it.
  all.push_back(BakeStage::Light);
  configure_executors({LocalConfig{.name = "first", .takes = all}, LocalConfig{.name = "second", .takes = heavy}},
                      std::move(switches), retries);
}

void BakeFolder::configure_executors(std::vector<ExecutorConfig> executors, std::vector<std::string> switches,
                                     std::uint32_t retries) const {
  BakeConfig document;
  document.reelsmith = {heavy_stand_in()};
  document.reelsmith.insert(document.reelsmith.end(), switches.begin(), switches.end());
  document.out = store;
  document.executors = std::move(executors);
  document.retries = retries;
  auto text = bake_config_to_json(document);
  if (!text) invariant_failed("a test's bake configuration is written: " + text.error().message());
  write_text(config, *text);
}

std::string BakeFolder::heavy_stand_in() { return HEAVY_STAND_IN_PATH; }

BakeArgs BakeFolder::args() const {
  return BakeArgs{.footage = {FootageLocation::Kind::File, camera}, .recipe = recipe, .config = config};
}

std::vector<std::string> BakeFolder::runs() const {
  std::ifstream in(store / "stand-in" / "runs.log");
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The signal action belongs to the whole process, so all threads are affected while the object
// lives. Nested objects must end in reverse order, since each one restores the action it found.
IgnoredChildSignals::IgnoredChildSignals() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &old_);
}

IgnoredChildSignals::~IgnoredChildSignals() { ::sigaction(SIGCHLD, &old_, nullptr); }

}  // namespace quillmost::footage_bake::testing
