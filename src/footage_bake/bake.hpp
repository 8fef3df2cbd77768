#pragma once
// The bake of one route recipe: holds the recipe folder with its lock file,
// starts a fresh bake state, runs the heavy tool's plan step while keeping
// the state's heartbeat, checks that the heavy tool and this build agree on
// the heavy key, runs the plan's heavy units on the executors and finishes
// with the light stage. From the moment the state exists every failure is
// recorded in it as a failed stage: the bake state, not the exit code, is
// the record of a bake.
//
//   auto status = run_bake(args, clock, std::cerr);   // or an error before anything was recorded

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "footage/bake/bake_state.hpp"
#include "footage/recipe/recipe.hpp"
#include "footage_bake/errors.hpp"
#include "footage_bake/recipe_folder.hpp"
#include "footage_bake/scheduler.hpp"

namespace quillmost::footage_bake {

struct FootageLocation {
  enum class Kind { File, Folder };
  Kind kind = Kind::File;
  std::filesystem::path path;
  friend bool operator==(const FootageLocation&, const FootageLocation&) = default;
};

// The command line; paths exactly as given.
struct BakeArgs {
  FootageLocation footage;
  std::filesystem::path recipe;
  std::filesystem::path config;
  std::optional<std::filesystem::path> package_to;
  bool light_only = false;
  friend bool operator==(const BakeArgs&, const BakeArgs&) = default;
};

// The camera files of the recipe's parts, in part order: a footage folder
// holds them under their digests; a single-part recipe takes the given file
// itself; otherwise the parts' own names beside the given file. A name or
// digest that is not one plain path component is refused.
std::expected<std::vector<std::filesystem::path>, FootageBakeError> footage_files(const FootageLocation& location,
                                                                                  const footage::Recipe& recipe);

// The seconds of footage the recipe keeps.
double kept_seconds(const footage::Recipe& recipe);

// The state written beside the recipe; a failed write is printed as
// "bake runner: {error}" and the bake goes on.
void write_bake_state_beside(const footage::BakeState& state, const std::filesystem::path& file, std::ostream& log);

// The stage fails with `reason` (running stages stop), the state is written,
// and the status is what the state says with the runner alive.
footage::BakeStatus fail_stage(footage::BakeState& state, const std::filesystem::path& file, footage::BakeStage stage,
                               std::string reason, double now_s, std::ostream& log);

// The scheduler's changes go to the bake state and its file.
class BakeStateBook final : public StageBook {
 public:
  BakeStateBook(footage::BakeState& state, std::filesystem::path file, const UnitStore& store)
      : state_(state), file_(std::move(file)), store_(store) {}
  void stage_running(footage::BakeStage stage, double now_s) override;
  void stage_done(footage::BakeStage stage, double now_s, std::vector<std::string> executors) override;
  void set_stage_fraction(footage::BakeStage stage, double fraction, double now_s) override;
  void unit_done(const WorkUnit& unit, const std::string& executor, double start_s, double end_s) override;
  void heartbeat(double now_s) override;
  std::expected<void, FootageBakeError> write() override;

 private:
  footage::BakeState& state_;
  std::filesystem::path file_;
  const UnitStore& store_;
};

// The recipe folder's lock file, holding the bake's process id: taken when
// no running process other than ours holds it, removed when the lock ends,
// and then only while it still names us.
class BakeLock {
 public:
  static std::expected<BakeLock, FootageBakeError> take(const RecipePaths& paths);
  BakeLock(BakeLock&& other) noexcept : paths_(std::move(other.paths_)), owned_(std::exchange(other.owned_, false)) {}
  BakeLock(const BakeLock&) = delete;
  BakeLock& operator=(const BakeLock&) = delete;
  BakeLock& operator=(BakeLock&&) = delete;
  ~BakeLock();

 private:
  explicit BakeLock(RecipePaths paths) : paths_(std::move(paths)) {}
  RecipePaths paths_;
  bool owned_ = true;
};

// A failure means nothing was recorded (recipe, lock, or a light-only
// precondition); a status means the bake state holds the outcome.
std::expected<footage::BakeStatus, FootageBakeError> run_bake(const BakeArgs& args, BakeClock& clock,
                                                              std::ostream& log);

}  // namespace quillmost::footage_bake
