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

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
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
