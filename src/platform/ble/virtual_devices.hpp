#pragma once
// The virtual devices the virtual adapter serves when the machine has no
// Bluetooth: a Fitness Machine trainer, a heart-rate strap and a right-hand
// Click shifter, all ridden by one virtual rider.
//
// Each device is a FakePeripheral (fake_central.hpp) with a GATT table and
// handlers, plus a loop on the async runtime's clock that sends its
// notifications (Indoor Bike Data every 250 ms, Heart Rate Measurement every
// second, a scripted shifter press every so often). The loops run only in
// the VirtualCentral that owns the devices (virtual_central.hpp); tests can
// also drive a device by hand with step().
//
// The virtual rider pedals at a chosen effort (watts). Free riding, the
// rider's power is the effort; under a target power (ERG) the trainer makes
// the rider's power hold the target; under simulation parameters the rider
// keeps the effort (a little more uphill, a little less downhill) and the
// speed follows the gradient through the physics of rolling resistance,
// gravity and air drag. The heart rate follows the power with a slow lag.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/ble/fake_central.hpp"

namespace quillmost::platform::ble {

// ------------------------------------------------------------ byte formats
// Encoders of what the virtual devices send and decoders of what they are
// sent; all multi-byte fields little-endian.

// Indoor Bike Data with instantaneous speed, cadence and power present
// (flags 0x0044): speed in 0.01 km/h, cadence in 0.5 rpm, power in watts.
Bytes encode_indoor_bike_data(double speed_ms, double cadence_rpm, double power_w);

// Heart Rate Measurement: 8-bit rate, sensor contact supported and detected,
// one RR interval (1/1024 s) derived from the rate.
Bytes encode_heart_rate_measurement(std::uint8_t bpm);

// A Click button report: 0x23 0x08 then the bitmap as a base-128 varint.
Bytes encode_click_buttons(std::uint32_t bitmap);
// A Click battery report: 0x19 0x10 then the percent as a varint.
Bytes encode_click_battery(std::uint8_t percent);

// Fitness Machine Control Point op codes and result codes the trainer knows.
namespace ftms {
inline constexpr std::uint8_t op_request_control = 0x00;
inline constexpr std::uint8_t op_reset = 0x01;
inline constexpr std::uint8_t op_set_target_power = 0x05;
inline constexpr std::uint8_t op_start_or_resume = 0x07;
inline constexpr std::uint8_t op_stop_or_pause = 0x08;
inline constexpr std::uint8_t op_set_indoor_bike_simulation = 0x11;
inline constexpr std::uint8_t op_response_code = 0x80;

inline constexpr std::uint8_t result_success = 0x01;
inline constexpr std::uint8_t result_op_code_not_supported = 0x02;
inline constexpr std::uint8_t result_invalid_parameter = 0x03;
inline constexpr std::uint8_t result_operation_failed = 0x04;
inline constexpr std::uint8_t result_control_not_permitted = 0x05;

// Fitness Machine Status op codes.
inline constexpr std::uint8_t status_reset = 0x01;
inline constexpr std::uint8_t status_stopped_or_paused = 0x02;
inline constexpr std::uint8_t status_started_or_resumed = 0x04;
inline constexpr std::uint8_t status_target_power_changed = 0x08;
inline constexpr std::uint8_t status_simulation_changed = 0x12;
inline constexpr std::uint8_t status_control_permission_lost = 0xFF;
}  // namespace ftms

// What the virtual trainer is driven by.
struct SimulationParameters {
  double wind_ms = 0;       // 0.001 m/s on the wire
  double grade_pct = 0;     // 0.01 % on the wire
  double crr = 0.004;       // 0.0001 on the wire
  double cw_kg_per_m = 0.51;  // 0.01 kg/m on the wire
  friend bool operator==(const SimulationParameters&, const SimulationParameters&) = default;
};

// ------------------------------------------------------------ the rider

// The virtual rider and the trainer's resistance: plain computation, stepped
// by the trainer's loop. Thread-safe.
class VirtualRider {
 public:
  struct State {
    double power_w = 0;
    double speed_ms = 0;
    double cadence_rpm = 0;
    double heart_rate_bpm = 62;
    std::optional<double> target_power_w;        // ERG when set
    std::optional<SimulationParameters> simulation;  // else free riding
    double effort_w = 0;
  };

  explicit VirtualRider(double effort_w = 160);

  // The power the rider chooses to pedal at (0: stops pedalling).
  void set_effort(double watts);
  // ERG: the trainer makes the rider's power hold this target.
  void set_target_power(double watts);
  // Simulation: ERG ends, the speed follows these parameters.
  void set_simulation(const SimulationParameters& parameters);
  // Back to free riding (a reset of the trainer).
  void release();

  // Moves the model on by `dt`.
  void step(std::chrono::duration<double> dt);
  State state() const;

 private:
  mutable std::mutex mutex_;
  State s_;
};

// ------------------------------------------------------------ the devices

// Stable ids of the three virtual devices.
inline constexpr PeripheralId virtual_trainer_id({0x02, 0x5A, 0x4D, 0x00, 0x00, 0x01});
inline constexpr PeripheralId virtual_heart_rate_id({0x02, 0x5A, 0x4D, 0x00, 0x00, 0x02});
inline constexpr PeripheralId virtual_click_id({0x02, 0x5A, 0x4D, 0x00, 0x00, 0x03});

// The Fitness Machine trainer. Its control point answers every write with an
// indication (0x80, op code, result) when indications are on, and reports
// changes on Fitness Machine Status. Control must be requested before any
// other command; Reset gives control back and ends ERG and simulation.
class VirtualTrainer {
 public:
  static constexpr std::chrono::milliseconds period{250};
  static constexpr std::int16_t min_power_w = 0;
  static constexpr std::int16_t max_power_w = 2000;

  static std::shared_ptr<VirtualTrainer> create(std::shared_ptr<VirtualRider> rider);

  const std::shared_ptr<FakePeripheral>& peripheral() const { return peripheral_; }
  const std::shared_ptr<VirtualRider>& rider() const { return rider_; }

  // One period of the trainer: steps the rider and sends Indoor Bike Data.
  void step(std::chrono::duration<double> dt = period);
  // The trainer takes control away (Fitness Machine Status 0xFF).
  void revoke_control();
  bool has_controller() const;

 private:
  explicit VirtualTrainer(std::shared_ptr<VirtualRider> rider);
  std::optional<BluetoothError> on_control_point(ByteView value);
  // The result code of one command, and the status notification it causes.
  std::uint8_t apply(ByteView value, std::optional<Bytes>& status);

  std::shared_ptr<VirtualRider> rider_;
  std::shared_ptr<FakePeripheral> peripheral_;
  mutable std::mutex mutex_;
  bool controlled_ = false;
};

// The heart-rate strap: a Heart Rate Measurement every second.
class VirtualHeartRateStrap {
 public:
  static constexpr std::chrono::seconds period{1};

  explicit VirtualHeartRateStrap(std::shared_ptr<VirtualRider> rider);
  const std::shared_ptr<FakePeripheral>& peripheral() const { return peripheral_; }
  // Sends one measurement of the rider's current heart rate.
  void step();

 private:
  std::shared_ptr<VirtualRider> rider_;
  std::shared_ptr<FakePeripheral> peripheral_;
};

// The right-hand Click: button reports on 00000002-..., its greeting written
// to 00000003-..., Battery Level 85 %.
class VirtualClickShifter {
 public:
  // Bits of the button bitmap (0 while pressed).
  static constexpr int plus_bit = 12;   // press code 1
  static constexpr int minus_bit = 5;   // press code 0
  static constexpr std::uint8_t battery_percent = 85;

  static std::shared_ptr<VirtualClickShifter> create();
  const std::shared_ptr<FakePeripheral>& peripheral() const { return peripheral_; }

  // One press of a button: a report with its bit cleared, then one with
  // every button released. False when nothing could be sent (not connected
  // or not subscribed).
  bool press(int bit);
  bool press_plus() { return press(plus_bit); }
  bool press_minus() { return press(minus_bit); }
  // Whether the greeting has been written in this connection.
  bool greeted() const;

 private:
  VirtualClickShifter();

  std::shared_ptr<FakePeripheral> peripheral_;
  mutable std::mutex mutex_;
  bool greeted_ = false;
};

}  // namespace quillmost::platform::ble
