/*
 * Plays a rider and trainer without hardware, in a loop around the published views. Each view
 * gives the rider's gradient and tick; the road model turns them into power and cadence, sent out
 * as a trainer reading. Demands come back through target_power_w on the same SimulatedRider, under
 * its mutex. Time is taken from view ticks, 20 to the second.
 */
#include "ride/simulated.hpp"

#include <algorithm>
#include <cmath>

#include "sim/world.hpp"
#include "workout/library.hpp"

namespace quillmost::ride {

RiderOutput road_rider_step(RoadRiderModel& m, double g, double t) {
  const bool was_climbing = m.climbing;
  // Two thresholds keep the state from flickering: a climb starts at grade 4 and lasts until the
  // grade falls below 2, so grade 3 continues a climb but does not begin one.
  m.climbing = was_climbing ? g >= 2.0 : g >= 4.0;
  if (m.climbing && !was_climbing) m.next_surge_at = t + 120.0;
  if (!m.climbing) {
    m.next_surge_at = std::numeric_limits<double>::infinity();
    m.surging = false;
  }
  // Likewise downhill: starts at -4, ends above -2. Coasting drops a sprint in progress, without
  // the recovery a finished one gets.
  m.descending = m.descending ? g <= -2.0 : g <= -4.0;
  if (m.descending) {
    m.sprinting = false;
    return {0, 0};
  }
  // A sprint begun at 180 s ends at 190, is followed by base power until 210, and can come again
  // at 360. One that falls due on a climb waits for the climb to end.
  if (m.sprinting && t >= m.sprint_started_at + 10.0) {
    m.sprinting = false;
    m.recovery_until = m.sprint_started_at + 30.0;
  }
  if (!m.sprinting && !m.climbing && t >= m.next_sprint_at) {
    m.sprinting = true;
    m.sprint_started_at = t;
    m.next_sprint_at = t + 180.0;
  }
  // A climb begun at 0 s surges from 120 to 140 and again from 260.
  if (m.surging && t >= m.surge_started_at + 20.0) {
    m.surging = false;
    m.next_surge_at = m.surge_started_at + 140.0;
    if (t >= m.next_surge_at) {
      m.surging = true;
      m.surge_started_at = t;
    }
  }
  if (!m.surging && t >= m.next_surge_at) {
    m.surging = true;
    m.surge_started_at = t;
  }
  // With a base of 250 W, steady riding is 400, a sprint 650, a surge 600 and recovery 250.
  const std::uint32_t b = m.base_power_w;
  const std::uint32_t steady = b * 16 / 10;
  if (m.sprinting) return {static_cast<std::uint16_t>(b * 26 / 10), 105};
  if (m.surging) return {static_cast<std::uint16_t>(steady * 15 / 10), 65};
  const std::uint8_t cadence = m.climbing ? 88 : 85;
  if (t < m.recovery_until) return {static_cast<std::uint16_t>(b), cadence};
  return {static_cast<std::uint16_t>(steady), cadence};
}

std::shared_ptr<SimulatedRider> new_simulated_rider(std::uint16_t base_power_w) {
  auto rider = std::make_shared<SimulatedRider>();
  rider->model.base_power_w = base_power_w;
  return rider;
}

void step_simulated_rider(SimulatedRider& rider, const SessionView& view) {
  const auto own = std::find_if(view.riders.begin(), view.riders.end(),
                                [&](const auto& r) { return r.id == view.own_rider_id; });
  // A view skipped here or for its grade leaves last_tick alone, so the next step's crank turns
  // cover its ticks too.
  if (own == view.riders.end()) return;
  const auto grade = sim::clamp_grade(own->gradient);
  if (!grade) return;
  std::lock_guard lock(rider.mutex);
  double elapsed_s = 0.0;
  if (rider.start_tick) {
    // A tick before the start counts as zero; the unsigned subtraction would wrap to a huge time.
    elapsed_s = view.tick >= *rider.start_tick ? static_cast<double>(view.tick - *rider.start_tick) / 20.0 : 0.0;
  } else {
    rider.start_tick = view.tick;
  }
  std::optional<std::uint64_t> ticks;
  if (rider.last_tick) ticks = view.tick >= *rider.last_tick ? view.tick - *rider.last_tick : 0;
  rider.last_tick = view.tick;
  RiderOutput out = road_rider_step(rider.model, *grade, elapsed_s);
  // A demand replaces the model's power only while the rider pedals, so coasting stays at zero.
  if (rider.target_power_w && out.cadence_rpm != 0) out.power_w = *rider.target_power_w;
  if (ticks) rider.crank_revolutions += (static_cast<double>(*ticks) / 20.0) * out.cadence_rpm / 60.0;
  hardware::TrainerReading reading;
  reading.power_w = out.power_w;
  reading.cadence_rpm = out.cadence_rpm;
  const double total = rider.crank_revolutions;
  std::uint64_t whole = 0;
  // Capped first, since casting a double beyond the 64-bit range is undefined. The reading keeps
  // the low 16 bits: 65537 turns read as 1.
  if (total > 0) whole = total >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(total);
  reading.crank_revolutions = static_cast<std::uint16_t>(whole & 0xFFFF);
  reading.last_crank_event_time = 0;
  rider.readings.send(reading);
}

asio::awaitable<std::expected<void, hardware::TrainerError>> SimulatedTrainer::set_demand(hardware::TrainerDemand demand) {
  std::lock_guard lock(rider_->mutex);
  if (demand.is_power()) {
    rider_->target_power_w = demand.power_w();
  } else {
    // Any other demand hands the power back to the road model from the next step on.
    rider_->target_power_w.reset();
  }
  co_return std::expected<void, hardware::TrainerError>{};
}

hardware::TrainerCapabilities SimulatedTrainer::capabilities() const {
  hardware::TrainerCapabilities status;
  status.controllability = hardware::Controllability::controllable();
  status.hold_power = hardware::HoldPower::Yes;
  status.identity.manufacturer = "simulated";
  return status;
}

void advance_simulated_heart_rate(SimulatedHeartRateClock& clock, std::mutex& monitor_mutex,
                                  hardware::SimulatedHeartRateMonitor& monitor, std::uint64_t tick) {
  std::uint64_t second = 0;
  {
    std::lock_guard lock(clock.mutex);
    if (clock.first_tick) {
      // Whole seconds since the first tick seen: 45 ticks later is second 2.
      second = tick >= *clock.first_tick ? (tick - *clock.first_tick) / 20 : 0;
    } else {
      clock.first_tick = tick;
    }
  }
  std::lock_guard lock(monitor_mutex);
  hardware::simulated_heart_rate_tick(monitor, second);
}

SnapshotPublisher with_simulated_rider(std::shared_ptr<SimulatedRider> rider, SnapshotPublisher publish) {
  return [rider = std::move(rider), publish = std::move(publish)](const SessionView& view, std::uint64_t own) {
    // The rider steps first, so its reading is sent before the view goes on.
    step_simulated_rider(*rider, view);
    if (publish) publish(view, own);
  };
}

std::optional<SessionStart> simulated_workout_start(std::shared_ptr<RideSessionState> state, SnapshotPublisher publish) {
  std::optional<workout::LibraryEntry> chosen;
  for (auto& entry : workout::builtin_workouts()) {
    if (!entry.ramp_test) {
      chosen = std::move(entry);
      break;
    }
  }
  if (!chosen) return std::nullopt;
  // One rider is shared by the trainer, which sets its target power, and the publisher, which
  // steps it.
  auto simulated = new_simulated_rider(250);
  SessionStart start;
  start.target = SessionTarget{SessionTarget::Local{{RouteChoice::Default{}}, std::nullopt, {}}};
  start.rider = protocol::RiderWire{.name = "Rider", .rider_kg = 75.0, .bike_kg = 9.0, .cda = 0.3, .crr = 0.004,
                                    .drivetrain_eff = 0.975, .ftp_w = 250, .kit = {}};
  start.ftp_w = 250;
  start.trainer = std::make_shared<SimulatedTrainer>(simulated);
  start.workout = std::move(chosen->workout);
  start.workout_id = std::move(chosen->id);
  start.publish = with_simulated_rider(simulated, std::move(publish));
  start.state = std::move(state);
  return start;
}

}  // namespace quillmost::ride
