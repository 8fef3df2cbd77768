#pragma once
// The bake state: how far the bake of one recipe has come. It lies beside
// the recipe as "<stem>.bake.json" and records the seven stages with their
// times, the bake runner's heartbeat, the records of finished work units,
// the folder of the heavy outputs and the last light run.
//
// The bake runner is its one writer: it builds a fresh state, changes one
// stage at a time and after every change replaces the whole file
// (replace_bake_state_file). Readers (the runner at start, the route status,
// the catalogue, the listing of local routes) read the whole text with
// read_bake_state and decide themselves what an unreadable state means.
//
// The operations read no clock and touch no file: callers pass `now`, in
// seconds since 1970-01-01 00:00 UTC.
//
//   BakeState s = new_bake_state(digests, key, settings, expected, previous, getpid(), now);
//   start_stage(s, BakeStage::Plan, now);
//   finish_stage(s, BakeStage::Plan, now);
//   replace_bake_state_file(path, s);
//   BakeStatus st = bake_state_status(s, true, now);

#include "common/json_record.hpp"
#include "common/state_file.hpp"
#include "footage/bake/bake_settings.hpp"
#include "footage/errors.hpp"
#include "footage/bake/light_inputs.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmost::footage {

inline constexpr std::uint32_t bake_state_version = 11;
// The written text of a state stays within this many bytes (unit records
// are dropped oldest first to that end).
inline constexpr std::size_t bake_state_max_bytes = 196'608;
// A runner that has not touched its state for longer than this has stalled.
inline constexpr double heartbeat_timeout_s = 30;

// The seven stages, in the order of their ordinals and of every document.
enum class BakeStage : std::uint8_t { Plan, Reconstruct, Fuse, Layers, Privacy, Encode, Light };
inline constexpr std::size_t bake_stage_count = 7;
inline constexpr std::array<BakeStage, bake_stage_count> bake_stages = {
    BakeStage::Plan,    BakeStage::Reconstruct, BakeStage::Fuse, BakeStage::Layers,
    BakeStage::Privacy, BakeStage::Encode,      BakeStage::Light};

inline constexpr std::size_t ordinal(BakeStage stage) { return static_cast<std::size_t>(stage); }
// "plan", "reconstruct", ...: the name in documents.
std::string_view stage_json_name(BakeStage stage);
// "Plan", "Reconstruct", ...: the name in messages.
std::string_view stage_display_name(BakeStage stage);
// A stage by its document name; none for any other text (case matters).
std::optional<BakeStage> stage_from_json_name(std::string_view name);
constexpr auto json_enum(json::Tag<BakeStage>) {
  return json::enumeration<BakeStage>("BakeStage",
                                      {{"plan", BakeStage::Plan},
                                       {"reconstruct", BakeStage::Reconstruct},
                                       {"fuse", BakeStage::Fuse},
                                       {"layers", BakeStage::Layers},
                                       {"privacy", BakeStage::Privacy},
                                       {"encode", BakeStage::Encode},
                                       {"light", BakeStage::Light}},
                                      "a string");
}

struct StagePending {
  friend bool operator==(const StagePending&, const StagePending&) = default;
};
struct StageRunning {
  double since_s = 0;
  std::optional<double> fraction;  // share done, 0 to 1, once set
  friend bool operator==(const StageRunning&, const StageRunning&) = default;
};
struct StageDone {
  double finished_at_s = 0;
  double took_s = 0;
  std::vector<std::string> on;  // executors that ran the stage's units
  friend bool operator==(const StageDone&, const StageDone&) = default;
};
struct StageFailed {
  std::string reason;
  friend bool operator==(const StageFailed&, const StageFailed&) = default;
};
// Was running when another stage failed.
struct StageStopped {
  friend bool operator==(const StageStopped&, const StageStopped&) = default;
};
using StageProgress = std::variant<StagePending, StageRunning, StageDone, StageFailed, StageStopped>;

struct StageState {
  BakeStage stage = BakeStage::Plan;
  double expected_s = 0;
  StageProgress state;
  friend bool operator==(const StageState&, const StageState&) = default;
};

struct Heartbeat {
  std::uint32_t pid = 0;
  double at_s = 0;
  friend bool operator==(const Heartbeat&, const Heartbeat&) = default;
};

struct UnitStep {
  std::string step;
  double s = 0;
  friend bool operator==(const UnitStep&, const UnitStep&) = default;
};

struct UnitRecord {
  BakeStage kind = BakeStage::Plan;
  std::string what;
  std::string executor;
  double start_s = 0;
  double end_s = 0;
  double wall_s = 0;
  std::optional<double> cpu_s;
  std::vector<UnitStep> steps;
  friend bool operator==(const UnitRecord&, const UnitRecord&) = default;
};

struct LightRun {
  double finished_at_s = 0;
  std::optional<LightInputs> inputs;  // when the light stage succeeded
  std::optional<std::string> refused;  // why it refused, when it did
  friend bool operator==(const LightRun&, const LightRun&) = default;
};

// Held in memory: version 11 and the seven stages in stage order (the reader
// refuses anything else).
struct BakeState {
  std::uint32_t version = bake_state_version;
  std::vector<std::string> footage_sha256s;
  std::string heavy_key;
  BakeSettings settings;
  double updated_at_s = 0;
  std::optional<Heartbeat> runner;
  std::vector<StageState> stages;
  std::optional<std::string> heavy_root;
  std::optional<LightRun> light;
  std::vector<UnitRecord> unit_records;  // oldest first
  friend bool operator==(const BakeState&, const BakeState&) = default;
};

// The document's records: unknown members refused, absent optionals and empty
// lists of a stage or unit left out.
inline constexpr json::RecordRules state_rules{.omit_none = true};
constexpr json::FieldRule optional_list = json::defaulted | json::omit_empty;

// The bodies of a stage's progress, tagged by "is" (read and written by hand).
constexpr auto json_record(json::Tag<StageRunning>) {
  return json::record<StageRunning>("StageRunning", state_rules,  //
                                    json::field("since_s", &StageRunning::since_s),
                                    json::field("fraction", &StageRunning::fraction, json::defaulted));
}

constexpr auto json_record(json::Tag<StageDone>) {
  using S = StageDone;
  return json::record<S>("StageDone", state_rules,  //
                         json::field("finished_at_s", &S::finished_at_s),
                         json::field("took_s", &S::took_s),
                         json::field("on", &S::on, optional_list));
}

constexpr auto json_record(json::Tag<StageFailed>) {
  return json::record<StageFailed>("StageFailed", state_rules,  //
                                   json::field("reason", &StageFailed::reason));
}

std::expected<StageProgress, json::Error> read_stage_progress(const json::Node& node);
void write_stage_progress(json::ValueWriter& w, const StageProgress& progress);
inline constexpr std::string_view stage_progress_typescript =
    "{ is: \"pending\" } | { is: \"running\"; since_s: number; fraction?: number } | "
    "{ is: \"done\"; finished_at_s: number; took_s: number; on?: string[] } | { is: \"failed\"; reason: string } | "
    "{ is: \"stopped\" }";

constexpr auto json_record(json::Tag<StageState>) {
  using S = StageState;
  return json::record<S>("StageState", state_rules,  //
                         json::field("stage", &S::stage),
                         json::field("expected_s", &S::expected_s),
                         json::field("state", &S::state).reading(read_stage_progress).writing(write_stage_progress).typed(stage_progress_typescript));
}

constexpr auto json_record(json::Tag<Heartbeat>) {
  return json::record<Heartbeat>("Heartbeat", state_rules,  //
                                 json::field("pid", &Heartbeat::pid),
                                 json::field("at_s", &Heartbeat::at_s));
}

// Both members required, no other member; also read from a unit's record file.
constexpr auto json_record(json::Tag<UnitStep>) {
  return json::record<UnitStep>("UnitStep", state_rules,  //
                                json::field("step", &UnitStep::step),
                                json::field("s", &UnitStep::s));
}

constexpr auto json_record(json::Tag<UnitRecord>) {
  using U = UnitRecord;
  return json::record<U>("UnitRecord", state_rules,  //
                         json::field("kind", &U::kind),
                         json::field("what", &U::what),
                         json::field("executor", &U::executor),
                         json::field("start_s", &U::start_s),
                         json::field("end_s", &U::end_s),
                         json::field("wall_s", &U::wall_s),
                         json::field("cpu_s", &U::cpu_s, json::defaulted),
                         json::field("steps", &U::steps, optional_list));
}

constexpr auto json_record(json::Tag<LightRun>) {
  using L = LightRun;
  return json::record<L>("LightRun", state_rules,  //
                         json::field("finished_at_s", &L::finished_at_s),
                         json::field("inputs", &L::inputs, json::defaulted),
                         json::field("refused", &L::refused, json::defaulted));
}

constexpr auto json_record(json::Tag<BakeState>) {
  using B = BakeState;
  return json::record<B>("BakeState", state_rules,  //
                         json::field("version", &B::version),
                         json::field("footage_sha256s", &B::footage_sha256s),
                         json::field("heavy_key", &B::heavy_key),
                         json::field("settings", &B::settings),
                         json::field("updated_at_s", &B::updated_at_s),
                         json::field("runner", &B::runner, json::defaulted),
                         json::field("stages", &B::stages),
                         json::field("heavy_root", &B::heavy_root, json::defaulted),
                         json::field("light", &B::light, json::defaulted),
                         json::field("unit_records", &B::unit_records, json::defaulted));
}

// ---------------------------------------------------------------------------
// The document

// Two-space indented JSON, members in declaration order, absent optionals
// left out, ending in a line feed.
std::string write_bake_state(const BakeState& state);

// Reads a whole document: version 10, and 9 without unit records, become 11;
// the stages must be the seven in order. Unreadable or Version.
std::expected<BakeState, FootageError> read_bake_state(std::string_view text);

// "<stem>.bake.json" → "<stem>.bake.json.writing": the sibling the runner
// writes before renaming it over the document.
std::filesystem::path bake_state_writing_path(const std::filesystem::path& document);

// Writes the sibling and renames it over the document, with no flush in
// between: a reader sees the old text or the new one, and a crash of the
// machine may leave a short or empty file, which readers take as no state.
// Answers the file system's error.
std::expected<void, json::StateFileError> replace_bake_state_file(const std::filesystem::path& document,
                                                                  const BakeState& state);

// The state beside a recipe for callers to whom a missing, empty, short or
// otherwise unreadable file all mean "no previous bake".
std::optional<BakeState> read_bake_state_file_or_none(const std::filesystem::path& document);

// ---------------------------------------------------------------------------
// Operations

// Expected seconds per stage, in stage order.
using StageDurations = std::array<double, bake_stage_count>;

// A fresh state: seven pending stages, the runner's heartbeat at `now`, and
// only the previous state's light run carried over.
BakeState new_bake_state(std::vector<std::string> footage_sha256s, std::string heavy_key, BakeSettings settings,
                         const StageDurations& expected, const BakeState* previous, std::uint32_t pid, double now);

const StageState& stage_state(const BakeState& state, BakeStage stage);

void start_stage(BakeState& state, BakeStage stage, double now);
// Held to [0, 1]; only a running stage takes it, every stage touches the state.
void set_stage_fraction(BakeState& state, BakeStage stage, double fraction, double now);
void finish_stage(BakeState& state, BakeStage stage, double now);
void finish_stage_on(BakeState& state, BakeStage stage, double now, std::vector<std::string> on);
// The named stage fails; every other running stage is stopped.
void fail_stage(BakeState& state, BakeStage stage, std::string reason, double now);
// Appends, then drops the oldest records while the text is too long.
void record_unit(BakeState& state, UnitRecord record);

// "records/<key>.json", with a forward slash everywhere.
std::string unit_record_path(std::string_view key);

struct BakeProgress {
  double fraction = 0;
  double time_left_s = 0;
};
BakeProgress bake_progress(const BakeState& state, double now);

enum class StallReason : std::uint8_t { RunnerGone, NoHeartbeat, PastExpectedTime };

struct BakeStatus {
  struct Running {
    BakeStage stage = BakeStage::Plan;
    double fraction = 0;
    double time_left_s = 0;
    friend bool operator==(const Running&, const Running&) = default;
  };
  struct Stalled {
    BakeStage stage = BakeStage::Plan;
    StallReason why = StallReason::RunnerGone;
    friend bool operator==(const Stalled&, const Stalled&) = default;
  };
  struct Failed {
    BakeStage stage = BakeStage::Plan;
    std::string reason;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Done {
    friend bool operator==(const Done&, const Done&) = default;
  };
  std::variant<Running, Stalled, Failed, Done> value;
  friend bool operator==(const BakeStatus&, const BakeStatus&) = default;
};

// `runner_at_work`: whether a runner process works on this state (the runner
// itself says true; a listing of folders says false).
BakeStatus bake_state_status(const BakeState& state, bool runner_at_work, double now);

}  // namespace quillmost::footage
