#pragma once
// The ride's commands: steering a running ride (go, workout controls,
// difficulty, shifting, ride-ons), finishing it, the FTP offer, the world
// files, the day's group board, the interface's frame statistics, and the
// events that tell the page a ride ended by itself or is reconnecting.
//
//   ride::register_commands(registry, ride::RideCommandHost{.frames_log_path = ...});
//
// The draft-ride commands (ride_draft, load_draft_world) need the editor's
// types, which come later in the build: see draft_commands.hpp.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.hpp"
#include "ride/errors.hpp"
#include "ride/ride_start.hpp"
#include "ride/start_errors.hpp"
#include "shell/binder.hpp"
#include "store/commands.hpp"
#include "store/ride_list.hpp"
#include "store/ride_report.hpp"

namespace quillmost::ride {

// What the program gives the ride's commands.
struct RideCommandHost {
  // Where the interface's frame statistics are appended.
  std::function<std::filesystem::path()> frames_log_path;
};

void register_commands(shell::Registry& registry, RideCommandHost host);

// ---------------------------------------------------------------------------
// Ride controls

// The workout controls the interface sends, numbered as the player takes
// them (0 to 5).
using WorkoutControlKind = workout::WorkoutControl::Kind;

struct WorkoutControlWire {
  WorkoutControlKind kind = WorkoutControlKind::ToggleErg;
  std::int8_t steps = 0;  // StepIntensity only
  friend bool operator==(const WorkoutControlWire&, const WorkoutControlWire&) = default;
};
// Tagged by `kind`; `steps` only (and exactly once) with "step_intensity".
std::expected<WorkoutControlWire, json::Error> json_read(json::Tag<WorkoutControlWire>, const json::Node& node);
constexpr std::string_view json_typescript(json::Tag<WorkoutControlWire>) {
  return R"({ kind: "toggle_erg" | "accept_easier" | "decline_easier" | "skip_block" | "end_effort" } | { kind: "step_intensity"; steps: number })";
}

enum class Shift : std::uint8_t { Easier, Harder };
constexpr auto json_enum(json::Tag<Shift>) {
  return json::enumeration<Shift>("Shift", {{"easier", Shift::Easier}, {"harder", Shift::Harder}});
}

// Puts one control on the running ride's channel; the caller holds the
// ride-session lock.
std::expected<void, RideCommandError> send_ride_control(RunningRide& ride, RideControl control);

std::expected<void, RideCommandError> ride_go(RideSessionState& state);
std::expected<void, RideCommandError> workout_control(RideSessionState& state, const WorkoutControlWire& control);
// Answers the applied fraction (clamped to 0..1), also with no ride running.
std::expected<double, RideCommandError> set_difficulty(RideSessionState& state, double fraction);
std::expected<void, RideCommandError> shift(RideSessionState& state, Shift direction);
std::expected<void, RideCommandError> ride_on(RideSessionState& state, std::uint64_t target);

// A 32-bit float as the number its shortest digits write (0.3F is 0.3).
double float_as_written(float value);

// ---------------------------------------------------------------------------
// Finishing

enum class FtpOfferWire : std::uint8_t { Used, Kept };
constexpr auto json_enum(json::Tag<FtpOfferWire>) {
  return json::enumeration<FtpOfferWire>("FtpOfferWire",
                                         {{"used", FtpOfferWire::Used}, {"kept", FtpOfferWire::Kept}});
}

struct SegmentTime {
  std::string segment;
  std::string name;
  std::uint64_t elapsed_ms = 0;
};
constexpr auto json_record(json::Tag<SegmentTime>) {
  return json::record<SegmentTime>("SegmentTime", {}, json::field("segment", &SegmentTime::segment),
                                   json::field("name", &SegmentTime::name),
                                   json::field("elapsed_ms", &SegmentTime::elapsed_ms));
}

// The ramp test's verdict as the ride summary shows it.
struct FtpTestOutcome {
  std::variant<workout::RampValid, workout::RampInvalid> verdict;
};
void json_write(json::ValueWriter& w, const FtpTestOutcome& outcome);
constexpr std::string_view json_typescript(json::Tag<FtpTestOutcome>) {
  return R"({ kind: "valid"; protocol: "ramp"; ftp_w: number; effort: { mean_w: number; over_s: number }; detail: { kind: "ramp"; ramp_blocks: number; highest_target_w: number; end: string } } | { kind: "invalid"; protocol: "ramp"; reason: string })";
}

struct FinishedRide {
  std::int64_t ride_id = 0;
  store::RideTotals summary;
  std::vector<store::RideSample> samples;
  std::vector<store::RideBlockRow> blocks;
  std::optional<FtpTestOutcome> ftp_test;
  std::vector<store::PowerBestEntry> power_bests;
  std::vector<SegmentTime> segment_times;
};
constexpr auto json_record(json::Tag<FinishedRide>) {
  using F = FinishedRide;
  return json::record<F>("FinishedRide", {},  //
                         json::field("ride_id", &F::ride_id),
                         json::field("summary", &F::summary),
                         json::field("samples", &F::samples),
                         json::field("blocks", &F::blocks),
                         json::field("ftp_test", &F::ftp_test),
                         json::field("power_bests", &F::power_bests),
                         json::field("segment_times", &F::segment_times));
}

// The finished ride's answer from its record and the power bests beside
// the earlier rides.
FinishedRide finished_ride(RecordedRide recorded, std::vector<store::PowerBestEntry> power_bests);
// The finished ride as the page receives it, its fields in declared order.
shell::Reply finished_ride_reply(const FinishedRide& finished);

// Keeps the rider's answer to the tested threshold with a ride that has one.
std::expected<void, RideCommandError> record_ftp_offer(store::SharedStore shared, std::int64_t ride_id,
                                                       FtpOfferWire offer);

// ---------------------------------------------------------------------------
// World files, group board, frame statistics

// The world file's checked bytes for the page; empty when there is nothing
// to load (no catalogue, an unknown road, a filmed road).
std::expected<std::string, RideError> load_world(std::span<const std::filesystem::path> catalogue_dirs,
                                                 std::string_view route_id);

struct GroupBoardRow {
  std::string pacer_id;
  std::string pacer_name;
  double w_per_kg = 0.0;
  std::string route_id;
  std::string route_name;
  double route_total_m = 0.0;
  double route_gain_m = 0.0;
  double lap_duration_s = 0.0;
  double distance_now_m = 0.0;
};
constexpr auto json_record(json::Tag<GroupBoardRow>) {
  using G = GroupBoardRow;
  return json::record<G>("GroupBoardRow", {},  //
                         json::field("pacer_id", &G::pacer_id),
                         json::field("pacer_name", &G::pacer_name),
                         json::field("w_per_kg", &G::w_per_kg),
                         json::field("route_id", &G::route_id),
                         json::field("route_name", &G::route_name),
                         json::field("route_total_m", &G::route_total_m),
                         json::field("route_gain_m", &G::route_gain_m),
                         json::field("lap_duration_s", &G::lap_duration_s),
                         json::field("distance_now_m", &G::distance_now_m));
}

// Today's pacer rides at `now`.
std::expected<std::vector<GroupBoardRow>, RideCommandError> group_board(RideSessionState& state,
                                                                        std::chrono::system_clock::time_point now);

// The longest frame statistics line taken: the interface's lines are a few
// hundred bytes; a longer one is a fault, and the log is attached to bug
// reports whole.
inline constexpr std::size_t frame_stats_line_limit = 64 * 1024;

// Appends the line and its line feed to the log in one write.
std::expected<void, RideCommandError> append_frame_stats(const std::filesystem::path& log, std::string_view line);

// ---------------------------------------------------------------------------
// Events

// Emits `ride_ended` once the end watch turns true while the ride is still
// in `running_ride` (a ride the rider finished is not announced).
asio::awaitable<void> watch_ride_end(shell::AppHandle& app, async::WatchReceiver<bool> ended);
// Emits `ride_reconnecting` with each change of the reconnecting watch.
asio::awaitable<void> watch_ride_reconnecting(shell::AppHandle& app, async::WatchReceiver<bool> reconnecting);

// Starts both watchers for the running ride, if there is one.
void start_ride_watchers(shell::AppHandle& app, RideSessionState& state);

}  // namespace quillmost::ride
