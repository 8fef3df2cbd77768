#pragma once
// The `snapshot` event: one per ride step, everything the ride screen shows.
//
// The payload is written by hand into one string, keys in the order the
// interface reads them, because it goes out 20 times a second with every
// rider of the ride in it: no intermediate JSON tree, no sorted maps.
//
//   auto clock = renew_ride_clock(state.ride_clock);     // fresh per start
//   SnapshotPublisher publish = snapshot_publisher(state.clock, clock, emit);
//   // the engine calls publish(view, own_id) once per step

#include <fmt/format.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/json_record.hpp"
#include "protocol/json_codec.hpp"
#include "ride/session.hpp"

namespace quillmost::ride {

// The instant the ride's clock started: empty until the first step after
// the go with no tow time left; set once.
class RideClockCell {
 public:
  // Sets the cell unless it is set; answers the instant it holds.
  async::Instant set_once(async::Instant now);
  std::optional<async::Instant> get() const;

 private:
  mutable std::mutex mutex_;
  std::optional<async::Instant> started_;
};

// The go flag and the ride clock of one ride: every start makes a new pair,
// so a publisher of an earlier ride never sees the new ride's.
struct RideClock {
  std::shared_ptr<std::atomic<bool>> go_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<RideClockCell> started = std::make_shared<RideClockCell>();
};

// The interface types of the payload, as the writer writes it: members left
// out when they have nothing to say are `?`; the names a zone and a ramp's
// end take, once each.
inline constexpr std::string_view snapshot_zone_type =
    "\"recovery\" | \"endurance\" | \"tempo\" | \"threshold\" | \"vo2_max\" | \"anaerobic\"";
inline constexpr std::string_view snapshot_ramp_end_type = "\"done\" | \"cadence_collapse\" | \"stopped\" | \"ride_ended\"";
struct SnapshotWorkoutForms {
  static constexpr std::string_view name = "SnapshotWorkout";
  static inline const std::string typescript = fmt::format(
      "{{ clock_ticks: number; total_ticks: number | null; block_index: number; block_time_left_ticks: number; "
      "block_distance_left_m: number | null; target_w: number | null; "
      "zone: {zone} | null; "
      "set_position: {{ repeat: number; of: number; part: \"on\" | \"off\" }} | null; "
      "cadence_cue: {{ low_rpm: number; high_rpm: number }} | null; next_target_w: number | null; "
      "next_duration_ticks: number | null; next_distance_m: number | null; time_in_target_permille: number | null; "
      "band: \"under\" | \"in\" | \"over\"; erg: \"on\" | \"off\" | \"unavailable\"; commanded_watts: number | null; "
      "held: boolean; intensity_percent: number; easier_offered: boolean; coaching: "
      "{{ kind: \"none\" | \"spiral_release_ramping_back\" | \"max_effort\" | \"free_ride\" | \"complete\" }} | "
      "{{ kind: \"spiral_release_easing\"; eased_w: number; recovery_rpm: number }} | "
      "{{ kind: \"near_release\"; trigger_rpm: number; cadence_rpm: number }} | "
      "{{ kind: \"under_target_erg_off\"; target_w: number }} | "
      "{{ kind: \"countdown\"; seconds_left: number; next_watts: number }} | "
      "{{ kind: \"cadence_cue_missed\"; low_rpm: number; high_rpm: number; cadence_rpm: number }} | "
      "{{ kind: \"ramp_starts_in\"; seconds: number; first_w: number }} | "
      "{{ kind: \"ramp_ended\"; end: {ramp_end} }} | "
      "{{ kind: \"block_cue\"; message: string }}; complete: boolean; "
      "ftp_test: {{ ramp_block: number | null; shown_ramp_blocks: number; shown_ticks: number; can_skip: boolean; "
      "can_end: boolean; ended: {ramp_end} | null }} | null }}",
      fmt::arg("zone", snapshot_zone_type), fmt::arg("ramp_end", snapshot_ramp_end_type));
};
struct SnapshotForms {
  static constexpr std::string_view name = "Snapshot";
  static inline const std::string typescript = fmt::format(
      "{{ t: number; tick: number; self_id: number; distance_ridden_m: number; average_power_w: number | null; "
      "draft_cut: number; draft_saved_w: number; riders: {{ id: number; distance_m: number; speed_ms: number; "
      "gradient: number; power_w: number; cadence_rpm: number; offset: number; country: string | null; "
      "w_per_kg: number | null; distance_ridden_m: number | null; "
      "set_mark: \"stock\" | \"club\" | \"pro\" | \"grand_tour\" | \"legend\" | null }}[]; "
      "names: Record<string, string>; ftps: Record<string, number>; kits: Record<string, KitChoiceWire>; "
      "zones: Record<string, {zone}>; "
      "heart_rate_bpm: number | null; heart_rate_monitor_paired: boolean; workout?: SnapshotWorkout; "
      "trainer_limit_pct?: number; gears?: {{ gear: number; erg: boolean; hint: boolean; "
      "at_limit?: \"no_harder\" | \"no_easier\" }}; ride_progress?: {{ ride_xp: number; ride_cols: number; "
      "boost_percent: number; boost_remaining_s: number; earning_paused: boolean; earning_capped: boolean; "
      "tow_remaining_s: number }}; ride_ons_received?: number[]; levels?: Record<string, number>; "
      "rider_level_reached?: number }}",
      fmt::arg("zone", snapshot_zone_type));
  using refers = json::Refers<protocol::KitChoiceWire, json::Shaped<SnapshotWorkoutForms>>;
};
// The payload's type (the payload itself is written as text, below).
using SnapshotPayload = json::Shaped<SnapshotForms>;

// The payload of one step; `t` is the seconds since the ride clock started.
std::string snapshot_json(const SessionView& view, double t);
// Appends the same to `out` (the benchmark reuses one buffer).
void append_snapshot_json(std::string& out, const SessionView& view, double t);

// The workout part alone, as the payload carries it.
std::string workout_view_json(const workout::WorkoutView& view);

// Sends one event's JSON text to the pages; its failure is the caller's to
// drop.
using EmitText = std::function<void(std::string_view event, std::string_view payload_json)>;

// The publisher the engine calls once per step.
SnapshotPublisher snapshot_publisher(async::Clock& clock, RideClock ride_clock, EmitText emit);

}  // namespace quillmost::ride
