#pragma once
// The ride step: what the session loop does with each snapshot that carries
// the rider, short of writing. It reads the session's signals and channels
// (go, heart rate, ride controls, the trainer's latest reading and the gear
// detector's queue), works out the distance ridden, the per-rider maps and
// zones, advances virtual gears and the workout player, derives the trainer
// demand, publishes the view and keeps one sample per second of the ride
// clock. What it asks to be written comes back as StepWrites; the loop writes
// it, in the order of its fields, and tells the step when Go went out.
//
// It runs in one thread without a connection, so one step can be measured on
// its own (bench/bench_ride_session.cpp).

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/queue.hpp"
#include "common/async/watch.hpp"
#include "hardware/demand.hpp"
#include "protocol/messages.hpp"
#include "ride/gears.hpp"
#include "ride/session.hpp"

namespace quillmost::ride {

// The channels through which the trainer's readings reach the step: the
// latest reading, and with virtual gears every reading for gear detection.
struct ReadingFeed {
  async::WatchReceiver<std::optional<hardware::TrainerReading>> latest;
  std::optional<async::QueueReceiver<hardware::TrainerReading>> gear_queue;
};
struct ReadingFeedSenders {
  async::WatchSender<std::optional<hardware::TrainerReading>> latest;
  std::optional<async::QueueSender<hardware::TrainerReading>> gear_queue;
};
std::pair<ReadingFeedSenders, ReadingFeed> reading_feed(bool virtual_gears);

// What one step asks the loop to write, in this order. A failed Input frame
// is a failed connection; the other writes are best effort.
struct StepWrites {
  bool go = false;  // Go, until a write of it succeeded (go_written)
  std::optional<hardware::TrainerDemand> trainer_demand;  // admitted by the throttle
  std::vector<std::uint64_t> ride_ons;
  protocol::ClientMessage::Input input;
};

class RideStep {
 public:
  RideStep(Session& session, ReadingFeed feed);

  // One step on `snapshot`, whose riders it takes; nothing when the snapshot
  // does not carry the rider (then nothing else happens either).
  std::optional<StepWrites> step(protocol::ServerMessage::Snapshot& snapshot, async::Instant now);
  void go_written() { go_sent_ = true; }

  // Messages between snapshots that the next view shows.
  void ride_on_received(std::uint64_t from) { ride_ons_received_.push_back(from); }
  void level_reached(std::uint8_t level);

  // What was ridden: the samples and the workout's blocks; takes them out.
  SessionOutcome outcome();

 private:
  // The workout's block records with the ticks at which each block began.
  std::vector<workout::BlockRecord> block_records() const;
  void take_sample(const protocol::RiderStateWire& own, std::uint64_t ride_clock,
                   const std::optional<std::uint8_t>& heart_rate);

  Session& s_;
  ReadingFeed feed_;
  double lap_length_m_ = 0.0;
  std::vector<protocol::RiderStateWire> riders_;

  bool go_at_start_ = false;
  bool go_requested_ = false;
  bool started_ = false;
  bool towed_seen_ = false;
  bool go_sent_ = false;
  std::optional<std::uint64_t> start_tick_;
  std::uint64_t input_counter_ = 0;
  std::optional<double> first_distance_;
  double previous_distance_ = 0.0;
  double lap_offset_ = 0.0;

  RiderMaps maps_;
  std::vector<std::uint64_t> rider_ids_;  // this step's riders, sorted
  std::vector<std::uint64_t> ride_ons_received_;
  std::optional<std::uint8_t> level_reached_;
  std::vector<RideSample> samples_;
  std::optional<std::uint64_t> next_sample_due_;
  std::uint64_t power_sum_ = 0;
  double distance_ridden_m_ = 0.0;

  std::optional<VirtualGears> gears_;
  hardware::TrainerReading reading_ = hardware::zero_reading();
  bool reading_received_ = false;
  std::optional<std::uint64_t> heart_rate_tick_;
  std::optional<std::uint8_t> heart_rate_;
  hardware::DemandThrottle throttle_;
  std::optional<std::uint64_t> previous_step_tick_;
  float difficulty_ = 1.0F;

  std::optional<std::uint16_t> last_crank_;
  std::optional<std::uint64_t> last_reading_tick_;
  std::optional<std::uint64_t> last_pedalling_tick_;
  bool last_reading_pedalled_ = false;
  std::optional<workout::PowerHolding> holding_handed_;
  std::vector<std::uint64_t> block_starts_;
};

}  // namespace quillmost::ride
