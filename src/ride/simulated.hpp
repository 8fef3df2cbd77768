#pragma once
// The simulated rider: with the trainer "simulated" no real power comes in,
// so a rider model pedals instead. It rides the road the server reports,
// coasting downhill, surging on long climbs and sprinting every three
// minutes, all scaled from one base power, and sends one trainer reading per
// published view. A target power commanded to the simulated trainer replaces
// its power while it pedals.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>

#include "hardware/held_trainer.hpp"
#include "hardware/simulated.hpp"
#include "ride/ride_start.hpp"
#include "ride/session.hpp"

namespace quillmost::ride {

struct RoadRiderModel {
  std::uint16_t base_power_w = 0;
  bool climbing = false;
  bool descending = false;
  bool sprinting = false;
  double sprint_started_at = 0.0;
  double next_sprint_at = 180.0;
  double recovery_until = -std::numeric_limits<double>::infinity();
  bool surging = false;
  double surge_started_at = 0.0;
  double next_surge_at = std::numeric_limits<double>::infinity();
};

struct RiderOutput {
  std::uint16_t power_w = 0;
  std::uint8_t cadence_rpm = 0;
  friend bool operator==(const RiderOutput&, const RiderOutput&) = default;
};

// One answer of the model for gradient `grade_pct` at `t_s` seconds.
RiderOutput road_rider_step(RoadRiderModel& model, double grade_pct, double t_s);

struct SimulatedRider {
  std::mutex mutex;
  RoadRiderModel model;
  std::optional<std::uint64_t> start_tick;
  std::optional<std::uint64_t> last_tick;
  double crank_revolutions = 0.0;
  std::optional<std::uint16_t> target_power_w;
  hardware::ReadingsSender readings = async::broadcast<hardware::TrainerReading>(64);
};

std::shared_ptr<SimulatedRider> new_simulated_rider(std::uint16_t base_power_w);

// Steps the rider for one published view; sends at most one reading.
void step_simulated_rider(SimulatedRider& rider, const SessionView& view);

// The simulated trainer as a ride's trainer: its readings come from the
// simulated rider; a power demand sets the rider's target, a grade clears it.
class SimulatedTrainer final : public hardware::TrainerHandle {
 public:
  explicit SimulatedTrainer(std::shared_ptr<SimulatedRider> rider) : rider_(std::move(rider)) {}
  hardware::ReadingsReceiver subscribe_trainer_readings() override { return rider_->readings.subscribe(); }
  asio::awaitable<std::expected<void, hardware::TrainerError>> set_demand(hardware::TrainerDemand demand) override;
  std::uint8_t link_status() const override { return hardware::LinkStatus::not_connected; }
  hardware::TrainerCapabilities capabilities() const override;

 private:
  std::shared_ptr<SimulatedRider> rider_;
};

// The simulated heart-rate monitor follows the ride's clock: the first view's
// tick is its second 0.
struct SimulatedHeartRateClock {
  std::mutex mutex;
  std::optional<std::uint64_t> first_tick;
};
void advance_simulated_heart_rate(SimulatedHeartRateClock& clock, std::mutex& monitor_mutex,
                                  hardware::SimulatedHeartRateMonitor& monitor, std::uint64_t tick);

// A publisher that first steps the simulated rider, then publishes.
SnapshotPublisher with_simulated_rider(std::shared_ptr<SimulatedRider> rider, SnapshotPublisher publish);

// A local ride on the default road with the simulated rider (250 W FTP) as
// its trainer and the first built-in workout that is not a ramp test, as the
// ride demo and the crash tests ride it; nothing when the library has none.
std::optional<SessionStart> simulated_workout_start(std::shared_ptr<RideSessionState> state, SnapshotPublisher publish);

}  // namespace quillmost::ride
