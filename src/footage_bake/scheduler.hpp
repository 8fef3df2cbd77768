#pragma once
// The unit scheduler: runs the work units of some stages of a bake on the
// configured executors, one unit per executor at a time.
//
// Units whose outputs are all in the store count as made. A waiting unit
// starts on the first free executor that takes its stage once every unit it
// waits on is done; running units are polled twice a second; a failed unit
// runs again (at most `retries` + 1 runs), preferring an executor other than
// the one it last failed on; a refusal, one failure too many, a start that
// fails, a stage no executor takes, or units that can never start end the
// call with the stage concerned and a sentence. Every change and every pass's
// heartbeat goes to the bake state through StageBook.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "footage/bake/heavy_plan.hpp"
#include "footage_bake/config.hpp"
#include "footage_bake/errors.hpp"
#include "footage_bake/recipe_folder.hpp"

namespace quillmost::footage_bake {

// A work unit of a heavy plan or of the light stage is the footage library's.
using footage::UnitProgress;
using footage::WorkUnit;

struct UnitOutcome {
  enum class Kind { Running, Done, Failed, Refused };
  Kind kind = Kind::Running;
  std::string text;
};

class RunningUnit {
 public:
  virtual ~RunningUnit() = default;
  // Without waiting: Running while the unit runs.
  virtual UnitOutcome poll() = 0;
  // Returns only once the unit has ended.
  virtual void stop() = 0;
};

class Executor {
 public:
  virtual ~Executor() = default;
  virtual const std::string& name() const = 0;
  virtual bool takes(BakeStage stage) const = 0;
  virtual std::expected<std::unique_ptr<RunningUnit>, FootageBakeError> start(const WorkUnit& unit) = 0;
};

// What the scheduler changes in the bake state, and its write.
class StageBook {
 public:
  virtual ~StageBook() = default;
  virtual void stage_running(BakeStage stage, double now_s) = 0;
  virtual void stage_done(BakeStage stage, double now_s, std::vector<std::string> executors) = 0;
  // Only a running stage takes it, clamped to 0..1.
  virtual void set_stage_fraction(BakeStage stage, double fraction, double now_s) = 0;
  // A unit is done: its record, from the record file it left in the store.
  virtual void unit_done(const WorkUnit& unit, const std::string& executor, double start_s, double end_s) = 0;
  // updated_at_s, and the runner heartbeat when there is one.
  virtual void heartbeat(double now_s) = 0;
  virtual std::expected<void, FootageBakeError> write() = 0;
};

// Wall-clock seconds and the poll's sleep; tests drive a virtual one.
class BakeClock {
 public:
  virtual ~BakeClock() = default;
  virtual double now_s() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};
class SystemBakeClock final : public BakeClock {
 public:
  double now_s() override { return unix_now_s(); }
  void sleep(std::chrono::milliseconds duration) override;
};

struct ScheduleRequest {
  std::span<const BakeStage> stages;  // the call's stages, in stage order
  std::span<const WorkUnit> units;    // in plan order
  std::span<Executor* const> executors;
  const UnitStore* store = nullptr;
  std::uint32_t retries = 1;
};

struct SchedulerError {
  BakeStage stage = BakeStage::Plan;
  std::string message;
  friend bool operator==(const SchedulerError&, const SchedulerError&) = default;
};

inline constexpr std::chrono::milliseconds poll_interval{500};

// Blocks until every unit of the call is done, or the first failure. Log
// lines go to `log` as "bake runner: {text}".
std::expected<void, SchedulerError> schedule_units(StageBook& book, const ScheduleRequest& request, BakeClock& clock,
                                                   std::ostream& log);

// The frame count of a progress file: the last line "frame=N" (N unsigned,
// one leading "+" allowed, white space trimmed) that holds one.
std::optional<std::uint64_t> last_frame_count(std::string_view text);

}  // namespace quillmost::footage_bake
