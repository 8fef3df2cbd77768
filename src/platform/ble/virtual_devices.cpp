/*
 * Simulates one rider and the three devices that report on that rider, with the bytes each device
 * sends. Control point writes reach the trainer through a hook, pass its checks and change the
 * rider's target or simulation. The trainer's step then moves the rider's physics on and notifies
 * the result, while the strap only reads the rider's heart rate, so that rate stands still unless
 * the trainer is stepped. Rider, trainer and shifter each guard their own state with a mutex; the
 * trainer may call the rider while holding its own, and the rider never calls back. The trainer
 * and the shifter are built through create, which ties their peripheral's hooks to them.
 */
#include "platform/ble/virtual_devices.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "common/bytes.hpp"
#include "platform/ble/assigned_numbers.hpp"

namespace quillmost::platform::ble {

namespace {

// Clamps before the cast, because converting a double outside the target type's range is undefined
// in C++. 70000 gives 65535 and -1 gives 0.
std::uint16_t to_u16(double v) { return static_cast<std::uint16_t>(std::clamp(std::round(v), 0.0, 65535.0)); }
std::int16_t to_i16(double v) {
  return static_cast<std::int16_t>(std::clamp(std::round(v), -32768.0, 32767.0));
}

// Writes seven bits at a time, lowest first, with the top bit set on each byte but the last. 300
// becomes 0xAC 0x02. Zero still gives one byte, and a 32-bit value takes five at most.
void put_varint(Bytes& out, std::uint32_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<std::uint8_t>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<std::uint8_t>(v));
}

Bytes text_bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

constexpr double gravity = 9.81;
// Used both as the weight that gravity and rolling resistance act on and as the inertia that slows
// every change of speed.
constexpr double system_mass_kg = 85.0;  // rider and bike
// The rider's power follows a new demand with this time constant.
constexpr double power_lag_s = 1.0;
// The heart rate follows the power with this one.
constexpr double heart_rate_lag_s = 20.0;
// The virtual devices run for whole rides: their write logs keep only the
// latest writes.
constexpr std::size_t writes_kept = 64;

}  // namespace

// ------------------------------------------------------------ byte formats

Bytes encode_indoor_bike_data(double speed_ms, double cadence_rpm, double power_w) {
  // The flags announce which fields follow, so the writes below must keep this order and change
  // together with the flags.
  bytes::LeWriter w;
  w.u16(0x0044);  // speed present (bit 0 clear), cadence (bit 2), power (bit 6)
  // From m/s to steps of 0.01 km/h: 5 m/s is 18 km/h and goes out as 1800.
  w.u16(to_u16(speed_ms * 3.6 * 100.0));
  w.u16(to_u16(cadence_rpm * 2.0));
  w.i16(to_i16(power_w));
  return std::move(w).take();
}

Bytes encode_heart_rate_measurement(std::uint8_t bpm) {
  bytes::LeWriter w;
  w.u8(0x16);  // 8-bit rate, contact detected (bit 1), contact supported (bit 2), RR present (bit 4)
  w.u8(bpm);
  // The beat interval goes out in 1/1024 s: 120 bpm is 0.5 s, or 512. A rate of zero has no
  // interval and would divide by zero.
  if (bpm > 0) w.u16(to_u16(60.0 / bpm * 1024.0));
  return std::move(w).take();
}

// A set bit is a released button and a clear bit a pressed one, so the idle state is all ones and
// takes the longest varint, five bytes after the two fixed ones.
Bytes encode_click_buttons(std::uint32_t bitmap) {
  Bytes out{0x23, 0x08};
  put_varint(out, bitmap);
  return out;
}

Bytes encode_click_battery(std::uint8_t percent) {
  Bytes out{0x19, 0x10};
  put_varint(out, percent);
  return out;
}

// ------------------------------------------------------------ the rider

VirtualRider::VirtualRider(double effort_w) {
  // Negative effort counts as zero, which step takes as a rider who is not pedalling.
  s_.effort_w = std::max(0.0, effort_w);
}

void VirtualRider::set_effort(double watts) {
  std::lock_guard lock(mutex_);
  s_.effort_w = std::max(0.0, watts);
}

// Leaves a running simulation stored: step then ignores its grade but still uses its wind, rolling
// resistance and drag. The target wins until set_simulation or release clears it.
void VirtualRider::set_target_power(double watts) {
  std::lock_guard lock(mutex_);
  s_.target_power_w = std::max(0.0, watts);
}

void VirtualRider::set_simulation(const SimulationParameters& parameters) {
  std::lock_guard lock(mutex_);
  s_.simulation = parameters;
  // Without this the old target would go on winning over the new simulation in step.
  s_.target_power_w.reset();
}

// Clears only what a controller asked for. Effort, speed, power and heart rate stay, so the rider
// drifts back to free riding through the usual lags instead of jumping.
void VirtualRider::release() {
  std::lock_guard lock(mutex_);
  s_.simulation.reset();
  s_.target_power_w.reset();
}

// Moves power first, then speed, cadence and heart rate, each of which builds on the new power.
// The lock is held throughout, so state never returns a half-made step. A negative dt counts as
// zero.
void VirtualRider::step(std::chrono::duration<double> dt_duration) {
  const double dt = std::max(0.0, dt_duration.count());
  std::lock_guard lock(mutex_);
  // With no effort the goal is 0 W even when a target power is set, and cadence drops to zero.
  const bool pedalling = s_.effort_w > 0;
  const SimulationParameters sim = s_.simulation.value_or(SimulationParameters{});
  // Under ERG the flywheel sees a flat road; free riding too.
  const double grade = s_.target_power_w || !s_.simulation ? 0.0 : sim.grade_pct;

  double wanted = 0;
  if (pedalling) {
    if (s_.target_power_w) {
      wanted = *s_.target_power_w;
    } else {
      // A rider keeps the effort, pushing a little harder uphill and easing
      // off downhill.
      wanted = s_.effort_w * std::clamp(1.0 + 0.04 * grade, 0.3, 1.6);
    }
  }
  // Closes the share dt / lag of the gap: at 160 W with a goal of 250 W, a step of 0.25 s gives
  // 182.5 W. The limit of 1 keeps a long step from shooting past the goal.
  s_.power_w += (wanted - s_.power_w) * std::min(1.0, dt / power_lag_s);
  // The lag alone only creeps towards the goal. The snap lets the power settle on it exactly, also
  // on zero.
  if (std::abs(s_.power_w - wanted) < 0.05) s_.power_w = wanted;

  // Speed: the rider's power against rolling resistance, gravity on the
  // slope and air drag (cw · relative air speed²), integrated over dt.
  const double theta = std::atan(grade / 100.0);
  // Integrate in small steps so a long dt stays stable.
  double speed = s_.speed_ms;
  // A dt of 0.25 s gives five steps of 0.05 s. At least one step is kept so that a dt of zero does
  // not divide by zero below.
  const int steps = std::max(1, static_cast<int>(std::ceil(dt / 0.05)));
  const double h = dt / steps;
  for (int i = 0; i < steps; ++i) {
    // Positive wind blows against the rider. Multiplying by the absolute value below keeps the
    // sign, so a tailwind faster than the rider pushes: at 5 m/s with wind -8 the air speed is -3
    // and the drag turns negative.
    const double a_air = speed + sim.wind_ms;
    const double f = system_mass_kg * gravity * (sim.crr * std::cos(theta) + std::sin(theta)) +
                     sim.cw_kg_per_m * a_air * std::abs(a_air);
    // Power over speed is the driving force. Taking at least 1 m/s there avoids a division by zero
    // at rest and holds the starting force of 160 W to 160 N. The outer limit keeps a rider who is
    // too weak for the slope standing, never rolling backwards.
    speed = std::max(0.0, speed + h * (s_.power_w / std::max(speed, 1.0) - f) / system_mass_kg);
  }
  s_.speed_ms = speed;

  // 90 rpm on the flat, 78 at 8 % and 60 from 20 % upwards; downhill it stops rising at 100. Under
  // a target power the grade is zero, so cadence stays at 90.
  s_.cadence_rpm = pedalling && s_.power_w > 1 ? std::clamp(90.0 - 1.5 * grade, 60.0, 100.0) : 0.0;

  // 160 W aims at 132 bpm, and 300 W just reaches the upper limit of 195. A trainer step of 0.25 s
  // closes 1/80 of the gap.
  const double hr_target = std::clamp(60.0 + 0.45 * s_.power_w, 55.0, 195.0);
  s_.heart_rate_bpm += (hr_target - s_.heart_rate_bpm) * std::min(1.0, dt / heart_rate_lag_s);
}

// Returns a copy, so a caller reads speed, cadence and power of the same moment without holding
// the lock.
VirtualRider::State VirtualRider::state() const {
  std::lock_guard lock(mutex_);
  return s_;
}

// ------------------------------------------------------------ trainer

std::shared_ptr<VirtualTrainer> VirtualTrainer::create(std::shared_ptr<VirtualRider> rider) {
  // The hooks need a weak pointer to the trainer, which exists only once a shared pointer owns it,
  // so they are installed here and not in the constructor. Holding a shared pointer in them would
  // form a cycle, since the trainer owns the peripheral that keeps the hooks.
  auto t = std::shared_ptr<VirtualTrainer>(new VirtualTrainer(std::move(rider)));
  std::weak_ptr<VirtualTrainer> weak = t;
  t->peripheral_->on_write(uuids::fitness_machine_control_point, [weak](ByteView value, WriteType) {
    auto self = weak.lock();
    if (!self) return std::optional<BluetoothError>(BluetoothError::not_connected());
    return self->on_control_point(value);
  });
  // A new connection starts without a controller, as a real trainer does;
  // a lost one leaves the rider free riding.
  t->peripheral_->on_connection([weak](bool connected) {
    if (auto self = weak.lock()) {
      {
        // The inner scope drops the trainer's lock before the rider is called. Control is cleared
        // on connecting and on losing the link alike, but only a lost link releases the rider.
        std::lock_guard lock(self->mutex_);
        self->controlled_ = false;
      }
      if (!connected) self->rider_->release();
    }
  });
  return t;
}

// Advertises the Fitness Machine service alone, which is what a filtered scan sees. Device
// information is served as well but not advertised. Each range value below is written as minimum,
// maximum and step.
VirtualTrainer::VirtualTrainer(std::shared_ptr<VirtualRider> rider)
    : rider_(std::move(rider)),
      peripheral_(std::make_shared<FakePeripheral>(
          virtual_trainer_id,
          PeripheralProperties{.local_name = "Zembrane Virtual Trainer",
                               .rssi = -52,
                               .services = {uuids::fitness_machine_service}})) {
  bytes::LeWriter feature;
  feature.u32((1u << 1) | (1u << 14));  // cadence, power measurement
  feature.u32((1u << 3) | (1u << 13));  // power target, indoor bike simulation
  bytes::LeWriter power_range;
  power_range.i16(min_power_w);
  power_range.i16(max_power_w);
  power_range.u16(1);
  bytes::LeWriter inclination;
  inclination.i16(-200);  // -20.0 %
  inclination.i16(200);
  inclination.u16(1);
  bytes::LeWriter resistance;
  resistance.i16(0);
  resistance.i16(1000);
  resistance.u16(10);

  // Characteristics that notify or indicate also get the client configuration descriptor. The
  // writers are emptied into their values here and must not be used afterwards.
  peripheral_->add_service(
      uuids::fitness_machine_service,
      {
          {uuids::fitness_machine_feature, CharPropFlags::Read, std::move(feature).take()},
          {uuids::indoor_bike_data, CharPropFlags::Notify, {}, {uuids::client_characteristic_configuration}},
          {uuids::supported_inclination_range, CharPropFlags::Read, std::move(inclination).take()},
          {uuids::supported_resistance_level_range, CharPropFlags::Read, std::move(resistance).take()},
          {uuids::supported_power_range, CharPropFlags::Read, std::move(power_range).take()},
          {uuids::fitness_machine_control_point, CharPropFlags::Write | CharPropFlags::Indicate, {},
           {uuids::client_characteristic_configuration}},
          {uuids::fitness_machine_status, CharPropFlags::Notify, {}, {uuids::client_characteristic_configuration}},
      });
  peripheral_->keep_writes(writes_kept);
  peripheral_->add_service(uuids::device_information_service,
                           {
                               {uuids::manufacturer_name_string, CharPropFlags::Read, text_bytes("Zembrane")},
                               {uuids::model_number_string, CharPropFlags::Read, text_bytes("Virtual Trainer")},
                               {uuids::firmware_revision_string, CharPropFlags::Read, text_bytes("1.0.0")},
                           });
}

// An error refuses the write itself. Once the checks here pass, the write succeeds and a bad
// command is reported only by the result code in the indication.
std::optional<BluetoothError> VirtualTrainer::on_control_point(ByteView value) {
  // A control point answers through indications; without them turned on
  // the write is refused, as the Fitness Machine Service requires.
  if (!peripheral_->subscribed().contains(uuids::fitness_machine_control_point)) {
    return BluetoothError::runtime("Client Characteristic Configuration Descriptor Improperly Configured");
  }
  // Must come before apply, which reads the op code from the first byte.
  if (value.empty()) return BluetoothError::runtime("Invalid Attribute Value Length");
  std::optional<Bytes> status;
  const std::uint8_t result = apply(value, status);
  // Answer first, status second. Both go out after apply has given up the lock. A valid 250 W
  // target yields 0x80 0x05 0x01, then 0x08 0xFA 0x00.
  peripheral_->notify(uuids::fitness_machine_control_point, Bytes{ftms::op_response_code, value[0], result});
  if (status) peripheral_->notify(uuids::fitness_machine_status, std::move(*status));
  return std::nullopt;
}

// Checks in a fixed order: known op code, control, length, then range. Requesting control skips
// the control check, since nobody could get it otherwise. The status is set only on success, so a
// rejected command announces nothing.
std::uint8_t VirtualTrainer::apply(ByteView value, std::optional<Bytes>& status) {
  std::lock_guard lock(mutex_);
  const std::uint8_t op = value[0];
  bytes::LeCursor in(value.subspan(1));
  // The length includes the op code: 3 means one op code and two parameter bytes. Each case checks
  // it before reading, because the cursor's results are used without a test.
  const auto exactly = [&](std::size_t n) { return value.size() == n; };
  if (op == ftms::op_request_control) {
    if (!exactly(1)) return ftms::result_invalid_parameter;
    controlled_ = true;
    return ftms::result_success;
  }
  // Sorts out unknown op codes before control is looked at, so they get the same answer with or
  // without it. A new command has to be added to both switches.
  switch (op) {
    case ftms::op_reset:
    case ftms::op_set_target_power:
    case ftms::op_start_or_resume:
    case ftms::op_stop_or_pause:
    case ftms::op_set_indoor_bike_simulation:
      break;
    default:
      return ftms::result_op_code_not_supported;
  }
  if (!controlled_) return ftms::result_control_not_permitted;
  switch (op) {
    case ftms::op_reset:
      if (!exactly(1)) return ftms::result_invalid_parameter;
      // A reset also gives up control, so the client must request it again before its next
      // command.
      controlled_ = false;
      rider_->release();
      status = Bytes{ftms::status_reset};
      return ftms::result_success;
    case ftms::op_start_or_resume:
      if (!exactly(1)) return ftms::result_invalid_parameter;
      // Starting and stopping are acknowledged and announced, but the rider's state is left alone.
      status = Bytes{ftms::status_started_or_resumed};
      return ftms::result_success;
    case ftms::op_stop_or_pause: {
      if (!exactly(2) || (value[1] != 0x01 && value[1] != 0x02)) return ftms::result_invalid_parameter;
      status = Bytes{ftms::status_stopped_or_paused, value[1]};
      return ftms::result_success;
    }
    case ftms::op_set_target_power: {
      if (!exactly(3)) return ftms::result_invalid_parameter;
      const std::int16_t watts = *in.i16();
      // A target outside the range is rejected, not clamped, and the earlier target stays: 2001 W
      // gets the invalid parameter result.
      if (watts < min_power_w || watts > max_power_w) return ftms::result_invalid_parameter;
      rider_->set_target_power(watts);
      status = Bytes{ftms::status_target_power_changed, value[1], value[2]};
      return ftms::result_success;
    }
    case ftms::op_set_indoor_bike_simulation: {
      if (!exactly(7)) return ftms::result_invalid_parameter;
      SimulationParameters p;
      // The cursor moves on with each read, so these four lines must keep the order of the fields.
      // A grade of 0x0320 is 800, or 8 %; a crr byte of 0x28 is 0.004.
      p.wind_ms = *in.i16() * 0.001;
      p.grade_pct = *in.i16() * 0.01;
      p.crr = *in.u8() * 0.0001;
      p.cw_kg_per_m = *in.u8() * 0.01;
      rider_->set_simulation(p);
      status = Bytes{ftms::status_simulation_changed};
      // Repeats the six parameter bytes as they were received, behind the status code.
      status->insert(status->end(), value.begin() + 1, value.end());
      return ftms::result_success;
    }
    default:
      return ftms::result_op_code_not_supported;
  }
}

// The one place in these devices that moves the rider on, so the rider runs at the pace of these
// calls. A second trainer on the same rider would make time pass twice.
void VirtualTrainer::step(std::chrono::duration<double> dt) {
  rider_->step(dt);
  const auto s = rider_->state();
  peripheral_->notify(uuids::indoor_bike_data, encode_indoor_bike_data(s.speed_ms, s.cadence_rpm, s.power_w));
}

// Does nothing without a controller, so the loss is announced once. Unlike a reset it does not
// release the rider: a target or simulation stays in force.
void VirtualTrainer::revoke_control() {
  {
    std::lock_guard lock(mutex_);
    if (!controlled_) return;
    controlled_ = false;
  }
  peripheral_->notify(uuids::fitness_machine_status, Bytes{ftms::status_control_permission_lost});
}

bool VirtualTrainer::has_controller() const {
  std::lock_guard lock(mutex_);
  return controlled_;
}

// ------------------------------------------------------------ heart rate

VirtualHeartRateStrap::VirtualHeartRateStrap(std::shared_ptr<VirtualRider> rider)
    : rider_(std::move(rider)),
      peripheral_(std::make_shared<FakePeripheral>(
          virtual_heart_rate_id,
          PeripheralProperties{.local_name = "Zembrane Virtual HRM",
                               .rssi = -60,
                               .services = {uuids::heart_rate_service}})) {
  peripheral_->keep_writes(writes_kept);
  peripheral_->add_service(uuids::heart_rate_service,
                           {
                               {uuids::heart_rate_measurement, CharPropFlags::Notify, {},
                                {uuids::client_characteristic_configuration}},
                               {uuids::body_sensor_location, CharPropFlags::Read, Bytes{0x01}},  // chest
                           });
  peripheral_->add_service(uuids::battery_service, {{uuids::battery_level, CharPropFlags::Read, Bytes{90}}});
  peripheral_->add_service(uuids::device_information_service,
                           {{uuids::manufacturer_name_string, CharPropFlags::Read, text_bytes("Zembrane")}});
}

void VirtualHeartRateStrap::step() {
  // A floor of 1 keeps the beat interval in each message, and even then its 61440 fits 16 bits.
  // The ceiling is what the one-byte rate can hold.
  const double bpm = std::clamp(std::round(rider_->state().heart_rate_bpm), 1.0, 255.0);
  peripheral_->notify(uuids::heart_rate_measurement, encode_heart_rate_measurement(static_cast<std::uint8_t>(bpm)));
}

// ------------------------------------------------------------ shifter

std::shared_ptr<VirtualClickShifter> VirtualClickShifter::create() {
  // Built like the trainer: owned first, then hooked up through a weak pointer, so the peripheral
  // does not keep its own shifter alive.
  auto c = std::shared_ptr<VirtualClickShifter>(new VirtualClickShifter());
  std::weak_ptr<VirtualClickShifter> weak = c;
  c->peripheral_->on_write(uuids::click_control, [weak](ByteView value, WriteType) {
    static constexpr std::string_view greeting = "RideOn";
    auto self = weak.lock();
    // The lengths are compared first because std::equal walks the greeting for as many bytes as
    // were written. Other writes leave the flag as it was and are accepted without an error too.
    if (self && value.size() == greeting.size() && std::equal(value.begin(), value.end(), greeting.begin())) {
      std::lock_guard lock(self->mutex_);
      self->greeted_ = true;
    }
    return std::optional<BluetoothError>{};
  });
  c->peripheral_->on_connection([weak](bool) {
    if (auto self = weak.lock()) {
      std::lock_guard lock(self->mutex_);
      // Cleared on connecting and on disconnecting, so every connection has to greet anew.
      self->greeted_ = false;
    }
  });
  return c;
}

// Advertises no service, only manufacturer data, so a client recognises the shifter by that data
// and not by a service filter.
VirtualClickShifter::VirtualClickShifter()
    : peripheral_(std::make_shared<FakePeripheral>(
          virtual_click_id,
          PeripheralProperties{.local_name = "Click",
                               .rssi = -58,
                               .manufacturer_data = {{uuids::click_company_id, Bytes{0x0A, 0x01}}}})) {
  peripheral_->keep_writes(writes_kept);
  peripheral_->add_service(
      uuids::click_service,
      {
          {uuids::click_measurement, CharPropFlags::Notify, {}, {uuids::client_characteristic_configuration}},
          {uuids::click_control, CharPropFlags::Write | CharPropFlags::WriteWithoutResponse},
          {uuids::click_response, CharPropFlags::Notify, {}, {uuids::client_characteristic_configuration}},
      });
  peripheral_->add_service(uuids::battery_service,
                           {{uuids::battery_level, CharPropFlags::Read, Bytes{battery_percent}}});
}

bool VirtualClickShifter::press(int bit) {
  // Shifting a 32-bit value by a negative count or by 32 and more is undefined, so such bits are
  // turned away before anything is sent.
  if (bit < 0 || bit > 31) return false;
  const std::uint32_t released = 0xFFFFFFFFu;
  const std::uint32_t pressed = released & ~(1u << bit);
  const bool down = peripheral_->notify(uuids::click_measurement, encode_click_buttons(pressed));
  // Sent even when the press did not get through, so a button is not left looking held. The result
  // is true only if both went out, and the scripted loop moves on to the other button only then.
  const bool up = peripheral_->notify(uuids::click_measurement, encode_click_buttons(released));
  return down && up;
}

bool VirtualClickShifter::greeted() const {
  std::lock_guard lock(mutex_);
  return greeted_;
}

}  // namespace quillmost::platform::ble
