// Decoding one second of readings of all three devices a rider pairs: the
// trainer's Indoor Bike Data and Cycling Power notifications (four of each),
// one Heart Rate Measurement, and the shifter's button reports of one press
// (pressed, released) — what the device tasks decode every second of a ride.
#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "hardware/click_shifter.hpp"
#include "hardware/heart_rate.hpp"
#include "hardware/readings.hpp"
#include "platform/ble/virtual_devices.hpp"

namespace {

using quillmost::bytes::Bytes;
namespace hw = quillmost::hardware;
namespace vble = quillmost::platform::ble;

// Holds raw notification bytes made before timing starts, so the loop measures decoding and not
// encoding.
struct Second {
  std::vector<Bytes> indoor_bike;
  std::vector<Bytes> cycling_power;
  Bytes heart_rate;
  std::vector<Bytes> shifter;
};

Second one_second() {
  Second s;
  for (int i = 0; i < 4; ++i) {
    s.indoor_bike.push_back(vble::encode_indoor_bike_data(8.5 + 0.1 * i, 88, 210 + i));
    const auto revs = static_cast<std::uint16_t>(100 + i);
    const auto time = static_cast<std::uint16_t>(1024 * (i + 1));
    // Fields are little-endian: flags 0x0020 (crank data present), power 0x00FA (250 W), then the
    // crank revolution count and the event time in 1/1024 s. For i = 1 the count 101 becomes 65 00
    // and the time 2048 becomes 00 08.
    s.cycling_power.push_back(Bytes{0x20, 0x00, 0xFA, 0x00, static_cast<std::uint8_t>(revs & 0xFF),
                                    static_cast<std::uint8_t>(revs >> 8), static_cast<std::uint8_t>(time & 0xFF),
                                    static_cast<std::uint8_t>(time >> 8)});
  }
  // Flag 0x10 announces RR intervals after an 8-bit rate. They are 0x042D = 1069 and 0x03FF =
  // 1023, in 1/1024 s.
  s.heart_rate = Bytes{0x10, 0x3F, 0x2D, 0x04, 0xFF, 0x03};  // 63 bpm, two RR intervals
  // A cleared bit means pressed, so masking out bit 12 makes the press. The release must follow it
  // for the pair to form one press.
  s.shifter.push_back(vble::encode_click_buttons(hw::click_all_released & ~(1u << 12)));
  s.shifter.push_back(vble::encode_click_buttons(hw::click_all_released));
  return s;
}

void BM_DecodeOneSecondOfAllDevices(benchmark::State& state) {
  const Second second = one_second();
  // Cadence, clock and button state live outside the loop and carry over between iterations, as
  // they would during one long connection.
  hw::CadenceState cadence;
  quillmost::async::Instant now{};
  std::uint32_t buttons = hw::click_all_released;
  const auto& model = hw::right_click_model();
  for (auto _ : state) {
    for (int i = 0; i < 4; ++i) {
      // Four steps of 250 ms move the clock on by exactly one second per iteration.
      now += std::chrono::milliseconds(250);
      if (auto d = hw::decode_indoor_bike_data(second.indoor_bike[i])) {
        benchmark::DoNotOptimize(hw::apply_indoor_bike_data(cadence, *d));
      }
      if (auto m = hw::decode_cycling_power(second.cycling_power[i])) {
        benchmark::DoNotOptimize(hw::apply_cycling_power(cadence, *m, now));
      }
    }
    if (auto reading = hw::parse_heart_rate_measurement(second.heart_rate)) {
      benchmark::DoNotOptimize(hw::published_heart_rate(*reading));
    }
    for (const auto& report : second.shifter) {
      auto message = hw::decode_click_notification(report);
      // The value is used as a button mask only when the message is of the Buttons kind.
      if (message && message->kind == hw::ClickMessage::Kind::Buttons) {
        benchmark::DoNotOptimize(hw::update_click_buttons(buttons, message->value, model));
      }
    }
  }
  // Eleven notifications per iteration: 4 bike data, 4 power, 1 heart rate and 2 shifter. Change
  // this number if one_second changes.
  state.SetItemsProcessed(state.iterations() * 11);
}
BENCHMARK(BM_DecodeOneSecondOfAllDevices);

void BM_ParseHeartRateFrame(benchmark::State& state) {
  // Flags 0x18 add an energy field before the RR intervals, so the parser has to step over 10 00
  // to reach 1024 and 1023. The rate is 0x48, 72 bpm.
  const Bytes frame{0x18, 0x48, 0x10, 0x00, 0x00, 0x04, 0xFF, 0x03};
  for (auto _ : state) benchmark::DoNotOptimize(hw::parse_heart_rate_measurement(frame));
}
BENCHMARK(BM_ParseHeartRateFrame);

void BM_DecodeClickReport(benchmark::State& state) {
  // Only bit 12 is clear, the same button that one_second presses.
  const Bytes report = vble::encode_click_buttons(0xFFFFEFFF);
  for (auto _ : state) benchmark::DoNotOptimize(hw::decode_click_notification(report));
}
BENCHMARK(BM_DecodeClickReport);

}  // namespace

BENCHMARK_MAIN();
