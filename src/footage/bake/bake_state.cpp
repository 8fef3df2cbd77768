/*
 * Keeps the record of one bake: reads and writes its document, moves its stages from pending to
 * done or failed, and works out progress and status from it. The operations change only the state
 * in memory, and the caller saves it with replace_bake_state_file. They count on an entry for each
 * stage, which new_bake_state creates and read_bake_state checks. No clock is read here: each
 * operation that needs the time takes `now` in seconds, and nearly all changes also refresh the
 * runner's heartbeat, by which bake_state_status later tells a live bake from a stalled one.
 */
#include "footage/bake/bake_state.hpp"

#include "common/errors.hpp"
#include "common/state_file.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <utility>

namespace quillmost::footage {

using json::RecordReader;
using json::UnknownMembers;

namespace {

// Indexed by the stage's ordinal, so the order must follow the enum.
constexpr std::array<std::string_view, bake_stage_count> stage_display_names = {
    "Plan", "Reconstruct", "Fuse", "Layers", "Privacy", "Encode", "Light"};
// A name's position is both the alternative's index in StageProgress, used for writing, and the
// case number in read_stage_progress. Reordering one without the others would write or read the
// wrong state.
constexpr std::array<std::string_view, 5> progress_names = {"pending", "running", "done", "failed", "stopped"};

}  // namespace

std::string_view stage_json_name(BakeStage stage) { return json::name_of(stage); }
std::string_view stage_display_name(BakeStage stage) { return stage_display_names[ordinal(stage)]; }

// Searches the same table that the JSON form of the enum uses, and gives none for an unknown name.
std::optional<BakeStage> stage_from_json_name(std::string_view name) {
  for (const auto& [n, stage] : json_enum(json::Tag<BakeStage>{}).names) {
    if (n == name) return stage;
  }
  return std::nullopt;
}

// ---------------------------------------------------------------------------
// Reading

namespace {

// Reads the fields that stand beside the `is` tag in the same object. Unknown members are refused
// here, whereas the states without a body skip them.
template <class Body>
std::expected<StageProgress, json::Error> read_body(const json::Node& node, std::string_view expecting) {
  RecordReader r(node, expecting, {.tag_key = "is"});
  Body body;
  json::read_fields(r, body);
  return r.finish(UnknownMembers::Refuse, StageProgress{std::move(body)});
}

}  // namespace

// Reads the tag first, as an index into progress_names, and then the same node again as the record
// which that tag calls for.
std::expected<StageProgress, json::Error> read_stage_progress(const json::Node& node) {
  QUILLMOST_TRY(tag, json::read_tag(node, "is", progress_names, "internally tagged enum StageProgress"));
  switch (tag) {
    case 0: {
      RecordReader r(node, "struct Pending", {.tag_key = "is"});
      return r.finish(UnknownMembers::Skip, StageProgress{StagePending{}});
    }
    case 1:
      return read_body<StageRunning>(node, "struct Running");
    case 2:
      return read_body<StageDone>(node, "struct Done");
    case 3:
      return read_body<StageFailed>(node, "struct Failed");
    // The remaining index, 4, which is "stopped".
    default: {
      RecordReader r(node, "struct Stopped", {.tag_key = "is"});
      return r.finish(UnknownMembers::Skip, StageProgress{StageStopped{}});
    }
  }
}

// The tag and the body's fields share one flat object, the form read_stage_progress expects.
void write_stage_progress(json::ValueWriter& w, const StageProgress& progress) {
  w.begin_object();
  w.member("is", progress_names[progress.index()]);
  std::visit(
      [&](const auto& body) {
        // A body that is not a declared record has no fields to write, and the object then holds
        // the tag alone.
        if constexpr (json::DeclaredRecord<std::decay_t<decltype(body)>>) json::write_fields(w, body);
      },
      progress);
  w.end_object();
}

namespace {

std::string stage_list(const std::vector<BakeStage>& stages) {
  std::string out = "[";
  for (std::size_t i = 0; i < stages.size(); ++i) {
    if (i > 0) out += ", ";
    out += stage_display_name(stages[i]);
  }
  out += ']';
  return out;
}

}  // namespace

// Accepts versions 9 to 11 and hands back a state with the current number, so the next write saves
// it as such. Version 10 needs nothing but the new number; version 9 is taken only when it has no
// unit records.
std::expected<BakeState, FootageError> read_bake_state(std::string_view text) {
  auto state = json::read_text<BakeState>(text);
  if (!state) return std::unexpected(FootageError::Unreadable{state.error().message()});
  switch (state->version) {
    case 11:
      break;
    case 10:
      state->version = bake_state_version;
      break;
    case 9:
      // Unit records of version 9 lack what version 11 carries in them.
      if (!state->unit_records.empty()) return std::unexpected(FootageError::Version{9, bake_state_version});
      state->version = bake_state_version;
      break;
    default:
      return std::unexpected(FootageError::Version{state->version, bake_state_version});
  }
  // The whole list is compared, so a missing, repeated or misplaced stage is refused alike.
  // stage_entry treats an absent stage as a broken invariant, and this check keeps a bad file from
  // getting that far.
  std::vector<BakeStage> found;
  found.reserve(state->stages.size());
  for (const StageState& s : state->stages) found.push_back(s.stage);
  const std::vector<BakeStage> wanted(bake_stages.begin(), bake_stages.end());
  if (found != wanted) {
    return std::unexpected(FootageError::Unreadable{
        fmt::format("the stages are {}, not {} in that order", stage_list(found), stage_list(wanted))});
  }
  return std::move(*state);
}

// ---------------------------------------------------------------------------
// Writing

std::string write_bake_state(const BakeState& state) { return json::write_pretty(state, json::FinalNewline::Yes); }

// ---------------------------------------------------------------------------
// The file

std::filesystem::path bake_state_writing_path(const std::filesystem::path& document) {
  // Appending to the name, and not joining with a separator, keeps the temporary file in the
  // document's own directory, so that renaming it over the document stays within one file system.
  std::filesystem::path writing = document;
  writing += ".writing";  // "x.bake.json" → "x.bake.json.writing"
  return writing;
}

std::expected<void, json::StateFileError> replace_bake_state_file(const std::filesystem::path& document,
                                                                  const BakeState& state) {
  // The state is rewritten after every change of a running bake: no flush,
  // as a lost last change only repeats a little work.
  return json::replace_file(document, write_bake_state(state), bake_state_writing_path(document), json::Sync::No);
}

// Gives none for a file that can't be read, does not parse, has another version or lists the wrong
// stages. A caller can't tell these apart and starts as if there had been no bake.
std::optional<BakeState> read_bake_state_file_or_none(const std::filesystem::path& document) {
  auto text = json::read_whole_file(document);
  if (!text) return std::nullopt;
  // A crash of the machine after an unflushed rename can leave the file empty
  // or cut short: such a text does not parse and means no previous bake.
  auto state = read_bake_state(*text);
  if (!state) return std::nullopt;
  return std::move(*state);
}

// ---------------------------------------------------------------------------
// Operations

namespace {

// A template so that one search serves both constant and changeable states: the reference returned
// is const when the state is.
template <class State>
auto& stage_entry(State& state, BakeStage stage) {
  auto it = std::find_if(state.stages.begin(), state.stages.end(),
                         [stage](const StageState& s) { return s.stage == stage; });
  QUILLMOST_INVARIANT(it != state.stages.end(), "a bake state has every stage");
  return *it;
}

// Every change made through this also counts as a sign of life, because the heartbeat moves along
// with the update time. A state without a runner stays without one.
void touch(BakeState& state, double now) {
  state.updated_at_s = now;
  if (state.runner) state.runner->at_s = now;
}

}  // namespace

// Starts with every stage pending, whatever the previous bake had finished; only its `light` is
// carried over. `previous` may be null.
BakeState new_bake_state(std::vector<std::string> footage_sha256s, std::string heavy_key, BakeSettings settings,
                         const StageDurations& expected, const BakeState* previous, std::uint32_t pid, double now) {
  BakeState s;
  s.footage_sha256s = std::move(footage_sha256s);
  s.heavy_key = std::move(heavy_key);
  s.settings = std::move(settings);
  s.updated_at_s = now;
  s.runner = Heartbeat{pid, now};
  s.stages.reserve(bake_stage_count);
  // Filled in the order of bake_stages, which read_bake_state demands when the document is read
  // back.
  for (BakeStage stage : bake_stages) s.stages.push_back(StageState{stage, expected[ordinal(stage)], StagePending{}});
  if (previous != nullptr) s.light = previous->light;
  return s;
}

const StageState& stage_state(const BakeState& state, BakeStage stage) {
  return stage_entry(state, stage);
}

// Replaces whatever the entry held, so starting a stage again resets its start time. The fraction
// stays empty until the first report, and until then the time left is reckoned from the clock.
void start_stage(BakeState& state, BakeStage stage, double now) {
  stage_entry(state, stage).state = StageRunning{now, std::nullopt};
  touch(state, now);
}

void set_stage_fraction(BakeState& state, BakeStage stage, double fraction, double now) {
  // A report for a stage that is not running changes no fraction, but still refreshes the
  // heartbeat below. The fraction is held to 0 to 1, so 1.2 is stored as 1.
  if (auto* running = std::get_if<StageRunning>(&stage_entry(state, stage).state)) {
    running->fraction = fraction < 0 ? 0.0 : (fraction > 1 ? 1.0 : fraction);
  }
  touch(state, now);
}

void finish_stage(BakeState& state, BakeStage stage, double now) { finish_stage_on(state, stage, now, {}); }

void finish_stage_on(BakeState& state, BakeStage stage, double now, std::vector<std::string> on) {
  StageState& entry = stage_entry(state, stage);
  double took = 0;
  // The start time must be read before the next line, which replaces the running state this
  // pointer looks into. Started at 100 and finished at 160 gives 60 s. A stage that was not
  // running, or a clock set back, gives 0.
  if (const auto* running = std::get_if<StageRunning>(&entry.state)) took = std::max(now - running->since_s, 0.0);
  entry.state = StageDone{now, took, std::move(on)};
  touch(state, now);
}

void fail_stage(BakeState& state, BakeStage stage, std::string reason, double now) {
  // Stages can run side by side, so one failure stops every running stage; pending and done ones
  // stay as they are. The failing stage may be marked stopped here too, and the line after the
  // loop then overwrites that.
  for (StageState& s : state.stages) {
    if (std::holds_alternative<StageRunning>(s.state)) s.state = StageStopped{};
  }
  stage_entry(state, stage).state = StageFailed{std::move(reason)};
  touch(state, now);
}

// Drops the oldest records until the whole written document fits the limit, writing it out anew
// each round to measure it. The new record is the last to go. With no records left the loop ends
// even if the rest is still too large, as there is nothing more to drop.
void record_unit(BakeState& state, UnitRecord record) {
  state.unit_records.push_back(std::move(record));
  while (write_bake_state(state).size() > bake_state_max_bytes) {
    state.unit_records.erase(state.unit_records.begin());
    if (state.unit_records.empty()) return;
  }
}

std::string unit_record_path(std::string_view key) { return fmt::format("records/{}.json", key); }

namespace {

// Which stages each stage waits on before it can run in full.
std::span<const BakeStage> waits_on(BakeStage stage) {
  // Static, because the function returns spans over these arrays, which would otherwise dangle
  // once it returns.
  static constexpr BakeStage plan[] = {BakeStage::Plan};
  static constexpr BakeStage reconstruct[] = {BakeStage::Reconstruct};
  static constexpr BakeStage fuse[] = {BakeStage::Fuse};
  static constexpr BakeStage layers_and_privacy[] = {BakeStage::Layers, BakeStage::Privacy};
  static constexpr BakeStage encode[] = {BakeStage::Encode};
  // Privacy waits only on the plan, so it runs beside the chain of Reconstruct, Fuse and Layers,
  // and Encode needs both sides. bake_progress spells out the same graph in its sum, so a change
  // here has to be made there too.
  switch (stage) {
    case BakeStage::Plan: return {};
    case BakeStage::Reconstruct: return plan;
    case BakeStage::Fuse: return reconstruct;
    case BakeStage::Layers: return fuse;
    case BakeStage::Privacy: return plan;
    case BakeStage::Encode: return layers_and_privacy;
    case BakeStage::Light: return encode;
  }
  return {};
}

// A reported fraction wins over the clock: of 100 s expected, a fraction of 0.25 leaves 75.
// Without one, 30 s of running leaves 70, and an overrun leaves 0. Pending, failed and stopped
// stages count in full.
double time_left(const StageState& s, double now) {
  if (std::holds_alternative<StageDone>(s.state)) return 0;
  if (const auto* running = std::get_if<StageRunning>(&s.state)) {
    if (running->fraction) return s.expected_s * (1 - *running->fraction);
    return std::max(s.expected_s - (now - running->since_s), 0.0);
  }
  return s.expected_s;
}

}  // namespace

// The fraction weighs each stage by its expected time. A running stage that has reported no
// fraction adds nothing to it, even though its time left already shrinks with the clock.
BakeProgress bake_progress(const BakeState& state, double now) {
  double weight = 0;
  double total = 0;
  for (const StageState& s : state.stages) {
    total += s.expected_s;
    if (std::holds_alternative<StageDone>(s.state)) {
      weight += s.expected_s;
    } else if (const auto* running = std::get_if<StageRunning>(&s.state); running && running->fraction) {
      weight += *running->fraction * s.expected_s;
    }
  }
  auto left = [&](BakeStage stage) { return time_left(stage_state(state, stage), now); };
  BakeProgress p;
  p.fraction = total > 0 ? weight / total : 0;
  const double chain = left(BakeStage::Reconstruct) + left(BakeStage::Fuse) + left(BakeStage::Layers);
  // Takes the longer of the two parallel branches, not their sum. With 10 s left for Plan, 120 for
  // Privacy, 200 for the chain, 30 for Encode and 10 for Light, the answer is 10 + 200 + 30 + 10 =
  // 250 s.
  p.time_left_s = left(BakeStage::Plan) + std::max(left(BakeStage::Privacy), chain) + left(BakeStage::Encode) +
                  left(BakeStage::Light);
  return p;
}

// The order of the tests is the order of precedence: a failed stage outranks everything, then a
// finished bake, and only an open bake is asked about its runner, its heartbeat and its running
// time.
BakeStatus bake_state_status(const BakeState& state, bool runner_at_work, double now) {
  for (BakeStage stage : bake_stages) {
    if (const auto* failed = std::get_if<StageFailed>(&stage_state(state, stage).state)) {
      return {BakeStatus::Failed{stage, failed->reason}};
    }
  }
  std::optional<BakeStage> first_open;
  // The first stage not yet done is the one named in every answer below, even when a later stage
  // is the one that overran.
  for (BakeStage stage : bake_stages) {
    if (!std::holds_alternative<StageDone>(stage_state(state, stage).state)) {
      first_open = stage;
      break;
    }
  }
  if (!first_open) return {BakeStatus::Done{}};
  const BakeStage s = *first_open;
  if (!runner_at_work || !state.runner) return {BakeStatus::Stalled{s, StallReason::RunnerGone}};
  // Reaching the timeout exactly still counts as alive; only going past it is a stall.
  if (now - state.runner->at_s > heartbeat_timeout_s) return {BakeStatus::Stalled{s, StallReason::NoHeartbeat}};
  for (BakeStage stage : bake_stages) {
    const StageState& r = stage_state(state, stage);
    const auto* running = std::get_if<StageRunning>(&r.state);
    if (running == nullptr) continue;
    // A stage may start before the ones it waits on are done, so its time is counted from its own
    // start or their last finish, whichever is later. Expected to take 100 s, started at 0, with
    // its last input finished at 500, it is overdue only after 800. While an input is still open
    // it is not judged at all.
    double start = running->since_s;
    bool judged = true;
    for (BakeStage before : waits_on(stage)) {
      const auto* done = std::get_if<StageDone>(&stage_state(state, before).state);
      if (done == nullptr) {
        judged = false;
        break;
      }
      start = std::max(start, done->finished_at_s);
    }
    if (judged && now - start > 3 * r.expected_s) return {BakeStatus::Stalled{s, StallReason::PastExpectedTime}};
  }
  const BakeProgress p = bake_progress(state, now);
  // Also the answer when no stage is running at the moment, as between two stages, provided the
  // runner is there and its heartbeat is fresh.
  return {BakeStatus::Running{s, p.fraction, p.time_left_s}};
}

}  // namespace quillmost::footage
