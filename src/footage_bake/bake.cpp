/*
 * Takes one bake from the command line's paths to a final status. run_bake resolves the recipe and
 * its footage, takes the folder's lock, then either reruns the light stage over an earlier state
 * or writes a fresh state and hands it to FullBake, which goes through plan, heavy units and light
 * stage in that order. Both routes change one BakeState in memory and write it out beside the
 * recipe, so the lock has to be held before that file is read or written. Errors met before the
 * fresh state exists are returned; later ones become a failed stage.
 */
#include "footage_bake/bake.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>
#include <system_error>

#include "common/bytes.hpp"
#include "footage/bake/heavy_key.hpp"
#include "footage/bake/heavy_plan.hpp"
#include "footage/camera/names.hpp"
#include "footage_bake/config.hpp"
#include "footage_bake/executor.hpp"
#include "footage_bake/light_stage.hpp"
#include "footage_bake/unit_record.hpp"

namespace quillmost::footage_bake {

namespace fs = std::filesystem;
using footage::BakeStage;

std::expected<std::vector<fs::path>, FootageBakeError> footage_files(const FootageLocation& location,
                                                                     const footage::Recipe& recipe) {
  const auto& parts = recipe.footage.parts;
  // With a single part the given path is used as it stands, whatever its name, so a renamed camera
  // file still bakes.
  if (location.kind == FootageLocation::Kind::File && parts.size() == 1) return std::vector<fs::path>{location.path};
  // A bare file name has an empty parent, so "." takes its place: any.mp4 with parts GX01.MP4 and
  // GX02.MP4 gives ./GX01.MP4 and ./GX02.MP4.
  const fs::path folder = location.kind == FootageLocation::Kind::Folder ? location.path
                          : location.path.parent_path().empty()          ? fs::path(".")
                                                                         : location.path.parent_path();
  std::vector<fs::path> out;
  for (const auto& part : parts) {
    const std::string& name = location.kind == FootageLocation::Kind::Folder ? part.sha256 : part.file_name;
    auto path = footage::path_in_folder(folder, name);
    // The name comes from the recipe's text, so one like ../x.mp4 is refused instead of joined.
    // The first bad part ends the loop and no partial list is returned.
    if (!path) return bake_failure("the recipe names the footage part \"" + name + "\", which is not a file name");
    out.push_back(std::move(*path));
  }
  return out;
}

// A plain sum: ranges 2 to 5 and 10 to 14 give 3 + 4 = 7, overlapping ranges would count twice,
// and an empty list gives 0.
double kept_seconds(const footage::Recipe& recipe) {
  double sum = 0;
  for (const auto& range : recipe.keep) sum += range.to_s - range.from_s;
  return sum;
}

void write_bake_state_beside(const footage::BakeState& state, const fs::path& file, std::ostream& log) {
  if (auto written = write_json_atomically(file, footage::write_bake_state(state)); !written) {
    log << "bake runner: " << written.error().message() << '\n';
  }
}

footage::BakeStatus fail_stage(footage::BakeState& state, const fs::path& file, BakeStage stage, std::string reason,
                               double now_s, std::ostream& log) {
  // Changes the state in memory only. It has to come before the write and the status below, which
  // both read the failure from the state.
  footage::fail_stage(state, stage, std::move(reason), now_s);
  write_bake_state_beside(state, file, log);
  return footage::bake_state_status(state, true, now_s);
}

// The book's methods change only the state in memory; nothing reaches the file until write() is
// called, so the scheduler can make several changes and store them together.
void BakeStateBook::stage_running(BakeStage stage, double now_s) { footage::start_stage(state_, stage, now_s); }
void BakeStateBook::stage_done(BakeStage stage, double now_s, std::vector<std::string> executors) {
  footage::finish_stage_on(state_, stage, now_s, std::move(executors));
}
void BakeStateBook::set_stage_fraction(BakeStage stage, double fraction, double now_s) {
  footage::set_stage_fraction(state_, stage, fraction, now_s);
}
// The record is read through the unit store and joined with the executor and times the scheduler
// measured, so the unit's entry in the store is needed before this call.
void BakeStateBook::unit_done(const WorkUnit& unit, const std::string& executor, double start_s, double end_s) {
  footage::record_unit(state_, read_unit_record(store_, unit, executor, start_s, end_s));
}
// Moves both times together: the state's own and, when a runner is recorded, the runner's.
// FullBake::run_plan does the same by hand, as no book exists yet during the plan.
void BakeStateBook::heartbeat(double now_s) {
  state_.updated_at_s = now_s;
  if (state_.runner) state_.runner->at_s = now_s;
}
std::expected<void, FootageBakeError> BakeStateBook::write() {
  return write_json_atomically(file_, footage::write_bake_state(state_));
}

namespace {

// Takes a saved error number instead of reading errno, which a close or unlink in between may have
// changed.
std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

std::string held_text(const RecipePaths& paths, pid_t pid) {
  return "a bake of " + paths.stem + " is already running (process " + std::to_string(pid) + ")";
}

// Removes the lock at `file` when it is still the stale one this process
// looked at: under flock, so that of two bakes finding one stale lock only
// the first removes it, and the second finds the first one's fresh lock in
// its place (another file) and reads who holds it.
void remove_stale_lock(const fs::path& file, const RecipePaths& paths) {
  // O_NOFOLLOW makes the open fail on a symbolic link. A failed open changes nothing: the lock may
  // simply be gone already, and the caller's next turn finds out.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  // Compares the file that was locked with the one now bearing the name. Say two bakes open the
  // same stale file; the first unlinks it and links its own claim there. The second then gets its
  // flock on the old file, sees another inode under the name and leaves the fresh lock alone.
  struct stat held {}, named {};
  if (::flock(fd, LOCK_EX) == 0 && ::fstat(fd, &held) == 0 && ::lstat(file.c_str(), &named) == 0 &&
      held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
    // The holder is read again under the flock, because the caller's reading of it came before the
    // wait and may be out of date.
    if (auto holder = read_bake_lock(paths); !holder || *holder == ::getpid()) ::unlink(file.c_str());
  }
  ::close(fd);  // lets the flock go
}

// A new file holding `text`, or the errno why not (EEXIST: one is there).
std::expected<void, int> create_file_with(const fs::path& file, const std::string& pid) {
  // O_EXCL makes the creation fail when the name exists, so an existing file is neither opened nor
  // cut short.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(errno);
  const bool written = ::write(fd, pid.data(), pid.size()) == static_cast<ssize_t>(pid.size());
  // Kept before the close and unlink below, either of which may set errno anew.
  const int error = errno;
  ::close(fd);
  // A short write counts as a failure, and the file is taken away so that no half process id is
  // left to be read as a holder.
  if (!written) {
    ::unlink(file.c_str());
    return std::unexpected(error);
  }
  return {};
}

}  // namespace

// A lock appears whole or not at all: the process id is written to a file
// of this process's own and linked to the lock's name, which fails when a
// lock is there. A stale one (its process ended, or ours) is removed as
// above and the link tried again.
std::expected<BakeLock, FootageBakeError> BakeLock::take(const RecipePaths& paths) {
  const fs::path file = bake_lock_path(paths);
  const std::string pid = std::to_string(::getpid());
  // The claim is named like hill.bake.lock.4711.claim. It lies in the lock's own folder because a
  // hard link cannot cross file systems, and the process id keeps the claims of several bakes
  // apart.
  fs::path claim = file;
  claim += "." + pid + ".claim";
  std::error_code ignored;
  fs::remove(claim, ignored);  // one left by an earlier process of our id
  if (auto created = create_file_with(claim, pid); !created) {
    return bake_failure("writing " + claim.string() + ": " + errno_text(created.error()));
  }
  // The claim goes however this ends: it is only ever linked, never the lock.
  struct ClaimRemoved {
    const fs::path& claim;
    ~ClaimRemoved() {
      // The error_code form of remove keeps a failed removal from throwing out of the destructor.
      std::error_code ec;
      fs::remove(claim, ec);
    }
  } claim_removed{claim};
  // Each turn either takes the lock, finds it held, or removes a stale one;
  // only a lock that keeps reappearing stale uses up the turns.
  for (int turn = 0; turn < 8; ++turn) {
    // Lock and claim are now two names of one file, so removing the claim on the way out leaves
    // the lock and its content in place.
    if (::link(claim.c_str(), file.c_str()) == 0) return BakeLock(paths);
    if (errno == EPERM || errno == ENOTSUP || errno == EOPNOTSUPP) {
      // A file system without hard links (a FAT drive): create-or-fail on
      // the lock itself, its id written straight after.
      if (auto created = create_file_with(file, pid); created || created.error() != EEXIST) {
        // Created means the lock is ours, and an error other than EEXIST ends the attempt. EEXIST
        // skips this block and goes on to the holder check below, as a failed link does.
        if (created) return BakeLock(paths);
        return bake_failure("writing " + file.string() + ": " + errno_text(created.error()));
      }
    } else if (errno != EEXIST) {
      return bake_failure("writing " + file.string() + ": " + errno_text(errno));
    }
    // A holder with our own id cannot be another running bake, so it is treated as stale: an
    // earlier process had the same number.
    if (auto holder = read_bake_lock(paths); holder && *holder != ::getpid()) {
      return bake_failure(held_text(paths, *holder));
    }
    remove_stale_lock(file, paths);
  }
  // Reached after eight turns without a holder or a lock of ours, for example when a directory
  // bears the lock's name: link reports EEXIST each time and unlink cannot remove it.
  return bake_failure("writing " + file.string() + ": something that is not a bake lock is in the way");
}

// A moved-from lock has owned_ false and does nothing here, so moving a lock out of take does not
// remove the file. An empty holder compares unequal to our id, so a missing file is left alone
// too.
BakeLock::~BakeLock() {
  if (owned_ && read_bake_lock(paths_) == ::getpid()) {
    std::error_code ec;
    fs::remove(bake_lock_path(paths_), ec);
  }
}

namespace {

// The stages whose work comes as units from the plan. The scheduler gets this list and
// heavy_stages_done checks the same one; Plan and Light run through code of their own.
constexpr std::array<BakeStage, 5> heavy_stages = {BakeStage::Reconstruct, BakeStage::Fuse, BakeStage::Layers,
                                                   BakeStage::Privacy, BakeStage::Encode};
constexpr std::string_view no_tool = "the bake runner's configuration names no reelsmith command";

// A process that ended without an exit code, as one killed by a signal does, is described by the
// status's own text.
std::string exit_text(const process::ExitStatus& status) {
  if (auto code = status.code()) return exit_code_text(static_cast<std::uint32_t>(*code));
  return status.text();
}

// Everything of a full bake after the fresh state is written.
class FullBake {
 public:
  // Apart from the state file's path the members are references, so the caller's state,
  // configuration, footage, clock and log must outlive this object. run_bake uses it within a
  // single statement.
  FullBake(footage::BakeState& state, const RecipePaths& paths, const BakeConfig& config,
           const std::vector<fs::path>& footage, BakeClock& clock, std::ostream& log)
      : state_(state), paths_(paths), file_(bake_state_path(paths)), config_(config), footage_(footage),
        clock_(clock), log_(log) {}

  footage::BakeStatus run() {
    // The plan is marked running and written before the tool starts, so the file shows the stage
    // during a long plan.
    footage::start_stage(state_, BakeStage::Plan, clock_.now_s());
    write();
    auto plan = run_plan();
    if (!plan) return fail(BakeStage::Plan, plan.error().message());
    // Units are known by their keys: a second unit under one key would be
    // skipped as done, and units needing the key released by the first.
    std::set<std::string_view> keys;
    for (const auto& unit : plan->units) {
      if (!keys.insert(unit.key).second) {
        return fail(BakeStage::Plan, "reelsmith plan: the unit key \"" + unit.key + "\" is used by more than one unit");
      }
    }
    // Compared before a unit runs: with differing keys, outputs would be stored under one key
    // while the state names another.
    if (plan->heavy_key != state_.heavy_key) {
      return fail(BakeStage::Plan, "the reelsmith keys these heavy outputs " + plan->heavy_key + ", and this build " +
                                       state_.heavy_key + ": they disagree about what the heavy key is");
    }
    // Kept in the state as well as passed on, because a later light-only bake takes the heavy root
    // from there and is refused without it.
    const std::string heavy_root = bytes::utf8_lossy((config_.out / fs::path(plan->heavy)).string());
    state_.heavy_root = heavy_root;
    footage::finish_stage(state_, BakeStage::Plan, clock_.now_s());
    write();

    const auto units = collect_heavy_units(plan->units);
    auto executors = build_executors({config_, config_.out, footage_, plan->footage_sha256s});
    // Borrowed pointers: `executors` owns the objects and has to stay alive until schedule_units
    // returns.
    std::vector<Executor*> pointers;
    for (auto& e : executors) pointers.push_back(e.get());
    const UnitStore store(config_.out);
    BakeStateBook book(state_, file_, store);
    if (auto scheduled = schedule_units(book, {heavy_stages, units, pointers, &store, config_.retries}, clock_, log_);
        !scheduled) {
      return fail(scheduled.error().stage, std::move(scheduled.error().message));
    }
    return run_light_stage(state_, paths_, config_, heavy_root, footage_, clock_, log_);
  }

 private:
  void write() { write_bake_state_beside(state_, file_, log_); }

  footage::BakeStatus fail(BakeStage stage, std::string reason) {
    return fail_stage(state_, file_, stage, std::move(reason), clock_.now_s(), log_);
  }

  // Runs the tool's plan command to its end, keeping the heartbeat going, and parses its standard
  // output as the plan. It fails when the tool cannot start, exits unsuccessfully or prints
  // something unreadable.
  std::expected<footage::HeavyPlan, FootageBakeError> run_plan() {
    std::vector<std::string> args = {"--recipe", bytes::utf8_lossy(paths_.file.string()), "--out",
                                     bytes::utf8_lossy(config_.out.string())};
    if (config_.settings) {
      args.push_back("--settings");
      args.push_back(bytes::utf8_lossy(config_.settings->string()));
    }
    for (const auto& f : footage_) {
      args.push_back("--footage");
      args.push_back(bytes::utf8_lossy(f.string()));
    }
    args.insert(args.end(), config_.heavy_args.begin(), config_.heavy_args.end());
    auto command = heavy_tool_command({config_.reelsmith, config_.workdir}, "plan", std::move(args));
    command.stdin_from = process::Input::Null;
    command.stdout_to = process::Output::pipe();
    command.stderr_to = process::Output::pipe();
    auto child = process::Child::spawn(command);
    if (!child) return bake_failure("could not start reelsmith plan: " + child.error().reason());
    // Both readers start before the wait loop. A tool that fills a pipe nobody empties would block
    // on its write, and try_wait would go on reporting it as running.
    auto out = start_output_reader(child->stdout_fd());
    auto err = start_output_reader(child->stderr_fd());
    std::optional<process::ExitStatus> status;
    while (!(status = child->try_wait())) {
      clock_.sleep(poll_interval);
      const double now = clock_.now_s();
      state_.updated_at_s = now;
      if (state_.runner) state_.runner->at_s = now;
      write();
    }
    const std::string out_text = out.get();
    const std::string err_text = err.get();
    if (!status->success()) {
      // The reason is the last line the tool printed, from standard output first and standard
      // error only when that is blank. With both blank the text ends after the colon.
      auto line = last_non_blank_line(out_text);
      if (!line) line = last_non_blank_line(err_text);
      return bake_failure("reelsmith plan failed (" + exit_text(*status) + "): " + std::string(line.value_or("")));
    }
    auto plan = footage::read_heavy_plan(bytes::trim_unicode_whitespace(out_text));
    if (!plan) return bake_failure("reelsmith plan: " + plan.error().message());
    return std::move(*plan);
  }

  footage::BakeState& state_;
  const RecipePaths& paths_;
  fs::path file_;
  const BakeConfig& config_;
  const std::vector<fs::path>& footage_;
  BakeClock& clock_;
  std::ostream& log_;
};

// True only when all five heavy stages are done and the heavy root is known, which is what the
// light stage needs to run alone. The Plan stage is not looked at.
bool heavy_stages_done(const footage::BakeState& state) {
  for (BakeStage stage : heavy_stages) {
    if (!std::holds_alternative<footage::StageDone>(footage::stage_state(state, stage).state)) return false;
  }
  return state.heavy_root.has_value();
}

}  // namespace

std::expected<footage::BakeStatus, FootageBakeError> run_bake(const BakeArgs& args, BakeClock& clock,
                                                              std::ostream& log) {
  QUILLMOST_TRY(paths, recipe_paths(args.recipe));
  auto text = read_file_text(args.recipe);
  if (!text) return bake_failure("reading " + args.recipe.string() + ": " + text.error().message());
  auto recipe = footage::read_recipe_file(*text);
  if (!recipe) return bake_failure(recipe.error().message());
  // Resolved before the lock is taken, so a bad part name ends the bake with the folder untouched.
  QUILLMOST_TRY(footage, footage_files(args.footage, *recipe));

  // Held until this function returns, and so through the light stage or the full bake started in
  // the return statements.
  QUILLMOST_TRY(lock, BakeLock::take(paths));

  const fs::path state_file = bake_state_path(paths);
  // A configuration error is not returned here: a light-only bake reports it as an error, while a
  // full bake records it as a failed Plan, for which default times are enough to build the state.
  auto config = read_bake_config(args.config);
  const StageTimes& times = config ? config->expected : StageTimes::defaults();
  const auto expected = expected_stage_times(times, kept_seconds(*recipe));
  auto previous = footage::read_bake_state_file_or_none(state_file);

  // The checks in this branch write nothing, so a refused light-only bake leaves the earlier state
  // file as it was.
  if (args.light_only) {
    if (!config) return std::unexpected(config.error());
    if (!previous || !heavy_stages_done(*previous)) {
      return bake_failure(paths.stem + " has not been processed yet, so there is nothing to update: process it first");
    }
    if (config->reelsmith.empty()) return bake_failure(std::string(no_tool));
    // Replaces the runner of the earlier bake with this process, whose heartbeat starts now.
    previous->runner = footage::Heartbeat{static_cast<std::uint32_t>(::getpid()), clock.now_s()};
    const std::string heavy_root = *previous->heavy_root;
    return run_light_stage(*previous, paths, *config, heavy_root, footage, clock, log);
  }

  // Holds the reason back until the fresh state is written, since a failure can only be recorded
  // in a state that exists. The quality preset fills in for settings that could not be loaded.
  std::optional<std::string> failure;
  footage::BakeSettings settings = footage::quality_preset();
  if (!config) {
    failure = config.error().message();
  } else if (auto loaded = load_bake_settings(*config)) {
    settings = std::move(*loaded);
  } else {
    failure = loaded.error().message();
  }
  std::vector<std::string> digests;
  for (const auto& part : recipe->footage.parts) digests.push_back(part.sha256);
  // Computed in a statement of its own because the call below moves the settings away, and the
  // order in which arguments are evaluated is not fixed.
  std::string key = footage::heavy_key(*recipe, settings);
  footage::BakeState state = footage::new_bake_state(std::move(digests), std::move(key), std::move(settings), expected,
                                                     previous ? &*previous : nullptr,
                                                     static_cast<std::uint32_t>(::getpid()), clock.now_s());
  write_bake_state_beside(state, state_file, log);
  // Checked in this order: an unreadable configuration, then a missing tool command, then settings
  // that did not load. `failure` is set whenever `config` has no value, so reading it here is
  // valid.
  if (!config) return fail_stage(state, state_file, BakeStage::Plan, *failure, clock.now_s(), log);
  if (config->reelsmith.empty()) return fail_stage(state, state_file, BakeStage::Plan, std::string(no_tool), clock.now_s(), log);
  if (failure) return fail_stage(state, state_file, BakeStage::Plan, *failure, clock.now_s(), log);
  return FullBake(state, paths, *config, footage, clock, log).run();
}

}  // namespace quillmost::footage_bake
