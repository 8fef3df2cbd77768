// The ride step of each snapshot.

#include "ride/step.hpp"

#include "ride/sample_keeper.hpp"

#include <algorithm>
#include <cmath>

#include "workout/player.hpp"

namespace quillmost::ride {
namespace {

using hardware::TrainerReading;

// Upper bound on the ticks one step hands to the workout player: a gap of 25 ticks between two
// snapshots counts as 10.
constexpr std::uint64_t most_ticks_per_step = 10;
// The bound is inclusive: a heart rate taken at tick 100 is shown up to tick 199 and gone at tick
// 200.
constexpr std::uint64_t heart_rate_fresh_ticks = 99;
constexpr std::uint64_t pedalling_fresh_ticks = 50;

// Drops the riders that are not in `ids` (sorted).
template <class Map>
void keep_only(Map& map, const std::vector<std::uint64_t>& ids) {
  // The binary search holds only for sorted ids. With an unsorted list, riders who are still in
  // the snapshot could lose their entries.
  std::erase_if(map, [&](const auto& entry) { return !std::binary_search(ids.begin(), ids.end(), entry.first); });
}

}  // namespace

// Both ends get a gear queue or neither does. The flag has to be true whenever the step has
// virtual gears, because the step then reads the queue without checking for it.
std::pair<ReadingFeedSenders, ReadingFeed> reading_feed(bool virtual_gears) {
  auto [latest_tx, latest_rx] = async::watch<std::optional<TrainerReading>>(std::nullopt);
  ReadingFeedSenders senders{std::move(latest_tx), std::nullopt};
  ReadingFeed feed{std::move(latest_rx), std::nullopt};
  if (virtual_gears) {
    auto [tx, rx] = async::unbounded_queue<TrainerReading>();
    senders.gear_queue.emplace(std::move(tx));
    feed.gear_queue.emplace(std::move(rx));
  }
  return {std::move(senders), std::move(feed)};
}

RideStep::RideStep(Session& session, ReadingFeed feed) : s_(session), feed_(std::move(feed)) {
  difficulty_ = s_.params.difficulty;
  // Stays 0 for an open or empty route, which turns off the lap detection in the step.
  if (s_.route.loops && !s_.route.points.empty()) lap_length_m_ = s_.route.points.back().distance_m;
  if (s_.params.gears.on) gears_ = new_virtual_gears(s_.params.gears, s_.params.rider.rider_kg, s_.params.rider.bike_kg);
  // Remembers whether Go was already given before the first step; the choice of the start tick
  // depends on it.
  go_at_start_ = s_.go.get();
}

void RideStep::level_reached(std::uint8_t level) {
  // Several levels may arrive between two views. The highest wins, so 5 followed by 4 shows 5, and
  // the step resets it after publishing.
  level_reached_ = level_reached_ ? std::max(*level_reached_, level) : level;
}

// Reads reading_ and distance_ridden_m_, so it must run after the step has updated both. The power
// sum grows together with samples_, because the average power is their quotient.
void RideStep::take_sample(const protocol::RiderStateWire& own, std::uint64_t ride_clock,
                       const std::optional<std::uint8_t>& heart_rate) {
  RideSample sample;
  sample.t_s = static_cast<std::uint32_t>(ride_clock / workout::ticks_per_second);
  sample.power_w = reading_.power_w;
  sample.cadence_rpm = reading_.cadence_rpm;
  sample.speed_ms = own.speed_ms;
  sample.distance_m = distance_ridden_m_;
  sample.route_distance_m = own.distance_m;
  sample.elevation_m = own.elevation_m;
  sample.heart_rate_bpm = heart_rate;
  power_sum_ += sample.power_w;
  samples_.push_back(sample);
  if (s_.keeper) s_.keeper->hand(sample, s_.player ? std::optional(block_records()) : std::nullopt);
}

// Copies the player's records and overwrites their start ticks with the ride clock values in
// block_starts_, paired by index. A record beyond the end of block_starts_ keeps the tick it came
// with.
std::vector<workout::BlockRecord> RideStep::block_records() const {
  std::vector<workout::BlockRecord> records = s_.player->records;
  for (std::size_t i = 0; i < records.size() && i < block_starts_.size(); ++i) records[i].started_tick = block_starts_[i];
  return records;
}

std::optional<StepWrites> RideStep::step(protocol::ServerMessage::Snapshot& snapshot, async::Instant now) {
  // The riders leave the snapshot before the search, so the caller must not rely on them
  // afterwards, even when nothing is returned.
  riders_ = std::move(snapshot.riders);
  // 1. own rider
  const auto own_it = std::find_if(riders_.begin(), riders_.end(), [&](const auto& r) { return r.id == s_.own_rider_id; });
  // Leaves before any channel is drained or the previous tick is updated, so the next full step
  // counts the ticks across the gap, up to the cap.
  if (own_it == riders_.end()) return std::nullopt;
  // A copy, because riders_ is moved into the view and back before the sample at the end reads it.
  const protocol::RiderStateWire own = *own_it;
  const std::uint64_t tick = snapshot.tick;
  StepWrites writes;

  // 2. go and start
  if (!go_requested_ && s_.go.get()) go_requested_ = true;
  const bool towing = snapshot.progress.tow_remaining_s != 0;
  if (towing) towed_seen_ = true;
  if (go_requested_) {
    // The start waits for the end of a tow. If Go was set at construction and no tow was seen, the
    // clock counts from tick 0, so a first snapshot at tick 40 reads 40. If a tow ends at tick
    // 300, the clock starts at 0 there.
    if (!towing && !started_) {
      started_ = true;
      start_tick_ = (go_at_start_ && !towed_seen_) ? 0 : tick;
    }
    // Asked for again on each step until go_written() is called, whether or not a tow is still
    // running.
    writes.go = !go_sent_;
  }

  // 3. elapsed ticks and ride clock
  std::optional<std::uint64_t> ride_clock;
  // The subtraction is unsigned, so a tick before the start gives 0 instead of wrapping to a huge
  // number.
  if (started_) ride_clock = tick >= *start_tick_ ? tick - *start_tick_ : 0;

  // 4. distance ridden
  double distance_ridden = 0.0;
  if (started_) {
    // The first step after the start only fixes the origin, so its distance ridden is 0.
    if (!first_distance_) {
      first_distance_ = own.distance_m;
      previous_distance_ = own.distance_m;
    } else {
      // A drop of more than half a lap means the line was crossed. On a 5000 m lap, going from
      // 4990 to 10 is -4980, below -2500, so the offset grows by 5000; with an origin of 4000 the
      // distance is 10 - 4000 + 5000 = 1010 m. Smaller drops just reduce the distance.
      if (s_.route.loops && lap_length_m_ > 0 && own.distance_m - previous_distance_ < -lap_length_m_ / 2) {
        lap_offset_ += lap_length_m_;
      }
      previous_distance_ = own.distance_m;
      distance_ridden = own.distance_m - *first_distance_ + lap_offset_;
    }
  }
  distance_ridden_m_ = distance_ridden;

  // 5. heart rate
  const bool monitor_paired = s_.heart_rate.paired.get() != no_heart_rate_monitor;
  for (;;) {
    auto got = s_.heart_rate.readings.try_recv();
    if (!got) {
      // A lag error only reports lost readings, so draining goes on. The last reading received
      // wins and is stamped with this snapshot's tick.
      if (got.error().lagged > 0) continue;
      break;
    }
    heart_rate_ = *got;
    heart_rate_tick_ = tick;
  }
  std::optional<std::uint8_t> heart_rate;
  // The comparison of the ticks comes before the subtraction, which would wrap if the tick had
  // gone back.
  if (monitor_paired && heart_rate_ && heart_rate_tick_ && tick >= *heart_rate_tick_ &&
      tick - *heart_rate_tick_ <= heart_rate_fresh_ticks) {
    heart_rate = heart_rate_;
  }

  // 6. per-rider maps
  rider_ids_.clear();
  for (const auto& r : riders_) rider_ids_.push_back(r.id);
  std::sort(rider_ids_.begin(), rider_ids_.end());
  keep_only(maps_.names, rider_ids_);
  keep_only(maps_.ftps, rider_ids_);
  keep_only(maps_.kits, rider_ids_);
  keep_only(maps_.levels, rider_ids_);
  keep_only(maps_.countries, rider_ids_);
  keep_only(maps_.ridden_and_w_per_kg, rider_ids_);
  keep_only(maps_.set_marks, rider_ids_);
  // A field that the snapshot leaves out keeps its earlier value in the maps. A rider who was
  // absent for a step has been dropped above and starts again without values.
  for (const auto& r : riders_) {
    if (r.name) maps_.names[r.id] = *r.name;
    if (r.ftp_w) maps_.ftps[r.id] = *r.ftp_w;
    if (r.kit) maps_.kits[r.id] = *r.kit;
    if (r.rider_level) maps_.levels[r.id] = *r.rider_level;
    if (r.country) maps_.countries[r.id] = *r.country;
    if (r.distance_ridden_m && r.w_per_kg_tenths) maps_.ridden_and_w_per_kg[r.id] = {*r.distance_ridden_m, *r.w_per_kg_tenths};
    // A mark outside 1 to 4 is ignored and leaves the previous one in place.
    if (r.set_mark && *r.set_mark >= 1 && *r.set_mark <= 4) maps_.set_marks[r.id] = *r.set_mark;
  }

  // 7. ticks since the previous step, the latest reading
  std::uint64_t ticks = 0;
  // Stays 0 on the first step and when the tick goes back, so the workout does not advance then.
  if (previous_step_tick_ && tick >= *previous_step_tick_) ticks = std::min(tick - *previous_step_tick_, most_ticks_per_step);
  previous_step_tick_ = tick;
  const bool new_reading = feed_.latest.has_changed();
  if (new_reading) {
    if (auto r = feed_.latest.get_and_update()) reading_ = *r;
    reading_received_ = true;
  }

  // 8. control channel
  std::vector<std::uint64_t> ride_ons;
  std::vector<bool> shifts;
  for (;;) {
    // Empties the channel. Workout controls and difficulty take effect at once, in order of
    // arrival, while ride-ons and shifts are collected for later sections; shifts need the trainer
    // status first.
    auto control = s_.control.try_recv();
    if (!control) break;
    if (const auto* w = std::get_if<RideControl::WorkoutControl>(&control->value)) {
      if (s_.player) {
        if (auto c = workout::workout_control_from_bytes(w->kind, w->steps)) workout::apply_workout_control(*s_.player, *c);
      }
    } else if (const auto* d = std::get_if<RideControl::Difficulty>(&control->value)) {
      difficulty_ = d->factor;
    } else if (const auto* o = std::get_if<RideControl::RideOn>(&control->value)) {
      ride_ons.push_back(o->rider_id);
    } else if (const auto* sh = std::get_if<RideControl::Shift>(&control->value)) {
      shifts.push_back(sh->harder);
    }
  }

  // 9. trainer status
  const hardware::TrainerCapabilities status = s_.trainer->status();
  const bool not_controllable = status.controllability.state == hardware::Controllability::State::NotControllable;

  // 10. virtual gears
  const bool gears_usable = gears_.has_value() && !not_controllable;
  // Shifts made while the trainer cannot be controlled are dropped, not saved up. The reading
  // queue is drained in either case, so it does not pile up and gear detection keeps following the
  // rider.
  if (gears_) {
    if (gears_usable) {
      for (const bool harder : shifts) shift_gear(*gears_, harder);
    }
    while (auto queued = feed_.gear_queue->try_recv()) detect_gear(*gears_, tick, *queued);
  }

  // 11. workout player
  workout::WorkoutDemand demand = workout::NoDemand{};
  std::optional<workout::WorkoutView> workout_view;
  if (s_.player) {
    if (started_ && reading_received_) {
      if (new_reading) {
        bool pedalled;
        // With a crank count, pedalling means that the count differs from the last one, and the
        // first count seen passes as pedalling. Without a count, any cadence above 0 will do.
        if (reading_.crank_revolutions) {
          pedalled = !last_crank_ || *last_crank_ != *reading_.crank_revolutions;
          last_crank_ = reading_.crank_revolutions;
        } else {
          pedalled = reading_.cadence_rpm > 0;
        }
        last_reading_tick_ = tick;
        last_reading_pedalled_ = pedalled;
        if (pedalled) last_pedalling_tick_ = tick;
      }
      workout::StopCause stop = workout::StopCause::Stopped;
      // With the last pedalling at tick 100, the rider counts as pedalling up to tick 150. From
      // 151 the cause is TrainerSilent if that pedalling reading was also the last one to arrive,
      // and Stopped if later readings came without pedalling.
      if (last_pedalling_tick_ && tick - *last_pedalling_tick_ <= pedalling_fresh_ticks) {
        stop = workout::StopCause::None;
      } else if (last_reading_pedalled_ && last_reading_tick_ && tick - *last_reading_tick_ > pedalling_fresh_ticks) {
        stop = workout::StopCause::TrainerSilent;
      }
      const workout::PowerHolding holding =
          not_controllable ? workout::PowerHolding::No
          : status.hold_power == hardware::HoldPower::Yes ? workout::PowerHolding::Yes
          : status.hold_power == hardware::HoldPower::No  ? workout::PowerHolding::No
                                                           : workout::PowerHolding::Unknown;
      std::optional<workout::PowerHolding> handed;
      // The player is told only of a change. holding_handed_ starts empty, so the first value is
      // handed over too.
      if (holding_handed_ != holding) {
        handed = holding;
        holding_handed_ = holding;
      }
      const std::size_t records_before = s_.player->records.size();
      workout::advance_workout_player(*s_.player, distance_ridden, static_cast<std::uint32_t>(ticks),
                                      workout::TickInput{reading_.power_w, reading_.cadence_rpm, stop}, handed);
      demand = workout::workout_demand(*s_.player);
      // Records added by this advance get the current ride clock as their start. ride_clock is set
      // here because started_ is.
      for (std::size_t i = records_before; i < s_.player->records.size(); ++i) block_starts_.push_back(*ride_clock);
    }
    workout_view = workout::workout_player_view(*s_.player);
    if (!reading_received_) workout_view->held = true;
  }

  // 12. trainer demand
  const double road_grade = own.gradient;
  const auto* erg = std::get_if<workout::Erg>(&demand);
  const auto* floor = std::get_if<workout::GradeFloor>(&demand);
  // The floor only lifts a grade: 150 hundredths turn a road of 0.8 % into 1.5 % and leave 3 %
  // alone.
  auto raised = [&](double grade) { return floor ? std::max(grade, floor->hundredths / 100.0) : grade; };
  std::optional<hardware::TrainerDemand> trainer_demand;
  std::optional<GearsView> gears_view;
  std::optional<AtLimit> at_limit;
  // Erg power goes before any grade. With usable gears the full road grade enters the gear
  // calculation. Difficulty applies only without them, before the floor: 6 % at 0.5 becomes 3 %.
  if (erg) {
    trainer_demand = hardware::TrainerDemand::power(erg->watts);
  } else if (gears_usable) {
    const GearGrade g = virtual_gear_grade(*gears_, raised(road_grade), own.speed_ms, snapshot.draft_cut, status);
    trainer_demand = hardware::TrainerDemand::grade(g.grade_pct);
    at_limit = g.at_limit;
  } else {
    trainer_demand = hardware::TrainerDemand::grade(static_cast<float>(raised(road_grade * difficulty_)));
  }
  std::optional<float> trainer_limit;
  if (trainer_demand->is_grade() && status.inclination_range) {
    const auto minimum = static_cast<float>(status.inclination_range->minimum_pct);
    const auto maximum = static_cast<float>(status.inclination_range->maximum_pct);
    // A range whose maximum lies below its minimum is ignored. Otherwise the grade is cut to it:
    // 18 % on a trainer that ends at 15 % becomes 15 % with NoHarder. The limit goes to the view
    // as trainer_limit only without usable gears; with them, the gears view carries it.
    if (maximum >= minimum) {
      const float grade = trainer_demand->grade_pct();
      std::optional<float> limit;
      if (grade > maximum) limit = maximum;
      if (grade < minimum) limit = minimum;
      if (limit) {
        trainer_demand = hardware::TrainerDemand::grade(*limit);
        at_limit = grade > maximum ? AtLimit::NoHarder : AtLimit::NoEasier;
        if (!not_controllable && !gears_usable) trainer_limit = limit;
      }
    }
  }
  if (gears_usable) {
    GearsView view;
    view.gear = gears_->gear;
    view.erg = erg != nullptr;
    // Before the start the short circuit keeps step_gear_hint from being called at all.
    view.hint = started_ && step_gear_hint(*gears_, tick, reading_.cadence_rpm, road_grade);
    if (!erg) view.at_limit = at_limit;
    gears_view = view;
  }

  // 13. zones
  maps_.zones.clear();
  // Power changes with each snapshot, so zones are rebuilt from nothing. The own zone comes from
  // the workout view when there is one, even if that has no zone; other riders need a known FTP.
  for (const auto& r : riders_) {
    std::optional<std::uint8_t> zone;
    if (r.id == s_.own_rider_id) {
      zone = workout_view ? workout_view->zone : workout::power_zone(r.power_w, s_.params.ftp_w);
    } else if (const auto ftp = maps_.ftps.find(r.id); ftp != maps_.ftps.end()) {
      zone = workout::power_zone(r.power_w, ftp->second);
    }
    if (zone) maps_.zones[r.id] = *zone;
  }

  // 14 and 15. average power and the view
  SessionView view;
  view.tick = tick;
  view.own_rider_id = s_.own_rider_id;
  view.distance_ridden_m = distance_ridden;
  // This step's own sample is taken further down, so it enters the average one step later.
  if (!samples_.empty()) {
    const double mean = std::round(static_cast<double>(power_sum_) / static_cast<double>(samples_.size()));
    view.average_power_w = static_cast<std::uint16_t>(std::clamp(mean, 0.0, 65535.0));
  }
  view.draft_cut = snapshot.draft_cut;
  view.draft_saved_w = snapshot.draft_saved_w;
  view.heart_rate = HeartRateView{heart_rate, monitor_paired};
  view.rider_level_reached = level_reached_;
  // The riders and the maps are lent to the view for the publisher's call
  // and taken back after it: a step copies none of them.
  view.riders = std::move(riders_);
  view.ride_ons_received = std::move(ride_ons_received_);
  view.gears = gears_view;
  view.trainer_limit = trainer_limit;
  view.workout = std::move(workout_view);
  view.progress = snapshot.progress;
  view.maps = std::move(maps_);
  if (s_.publish) s_.publish(view, s_.own_rider_id);
  riders_ = std::move(view.riders);
  maps_ = std::move(view.maps);
  // A moved-from vector has unspecified contents, so it is cleared explicitly. The ride-ons and
  // the level are thus shown in one view only.
  ride_ons_received_.clear();
  level_reached_.reset();

  // 16. trainer command
  if (!not_controllable && !(trainer_demand->is_power() && status.hold_power == hardware::HoldPower::No)) {
    // The throttle sees no demand that the trainer is known to refuse: none without control, and
    // no power when holding it is ruled out. An unknown ability is still tried.
    writes.trainer_demand = hardware::admit_demand(throttle_, *trainer_demand, now);
  }

  // 17. ride-ons
  writes.ride_ons = std::move(ride_ons);

  // 18. input frame
  ++input_counter_;
  // Goes out even without a new reading and then repeats the last one; the first frame carries
  // counter 1.
  writes.input = protocol::ClientMessage::Input{reading_.power_w, reading_.cadence_rpm, input_counter_};

  // 19. sample
  if (ride_clock) {
    // The first sample falls on a whole second. If a second had 20 ticks, a first clock of 47
    // would give 60, and a clock of 40 would be due at once.
    if (!next_sample_due_) {
      next_sample_due_ = (*ride_clock % workout::ticks_per_second == 0) ? *ride_clock
                                                             : (*ride_clock / workout::ticks_per_second + 1) * workout::ticks_per_second;
    }
    if (*ride_clock >= *next_sample_due_) {
      take_sample(own, *ride_clock, heart_rate);
      // Counts on from the current second, not from the due tick, so a long gap yields one sample
      // and no burst of late ones.
      next_sample_due_ = (*ride_clock / workout::ticks_per_second) * workout::ticks_per_second + workout::ticks_per_second;
    }
  }
  return writes;
}

// Moves the samples out, so it belongs at the end of the ride; a second call would not return them
// again.
SessionOutcome RideStep::outcome() {
  SessionOutcome out;
  out.samples = std::move(samples_);
  if (s_.player) {
    out.block_records = block_records();
    out.ramp = workout::evaluate_ramp_test(*s_.player);
  }
  return out;
}

}  // namespace quillmost::ride
