/*
 * Drives pairing, reconnecting, demands, unpairing, scanning and notification routing against a
 * fake trainer on a test runtime whose clock moves only as the tests drive it, so waits can be
 * checked to exact durations. Most flows start from a fixture that pairs first and releases at the
 * end; they then inject a fault, advance time and compare link status, log entries and the bytes
 * written to the control point. The remaining tests call the free functions directly with
 * hand-made facts or packets.
 */
#include "hardware/held_trainer.hpp"

#include "common/testing/typescript.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "common/log.hpp"
#include "hardware/testing/fake_trainer.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
using ble::FakeOp;
using testing::FakeTrainer;
using testing::FakeTrainerOptions;

// Log target under which the held trainer's connect and end messages are counted.
const char* const target = "quillmost_hardware::ftms_trainer";

// Members are destroyed in reverse order, so the runtime and its clock outlive the held trainer,
// which pair_trainer requires. Keep the runtime first.
struct Paired {
  async::TestRuntime rt;
  FakeTrainer trainer;
  std::shared_ptr<HeldTrainer> held;

  explicit Paired(FakeTrainerOptions options = {}) : trainer(options) {
    auto r = rt.block_on(pair_trainer(trainer.central, rt.clock(), testing::fake_trainer_text));
    EXPECT_TRUE(r) << (r ? "" : r.error());
    if (r) held = *r;
    // Lets the freshly started tasks run until they wait, so a test begins after the control setup
    // has been written.
    rt.run_until_idle();
  }
  ~Paired() {
    // After the test that releases by itself this is a second release, which must cope with no
    // tasks and no link.
    if (held) rt.block_on(held->release());
    held.reset();
    // Gives whatever the release left scheduled a chance to finish while the fake trainer still
    // exists.
    rt.run_until_idle();
  }
};

TEST(PairTrainer, ConnectsReadsAndDrives) {
  // Created before the pairing so that the first "trainer connected" entry is caught.
  log::Capture capture;
  Paired p;
  ASSERT_TRUE(p.held);
  EXPECT_EQ(p.held->link_status(), LinkStatus::connected);
  EXPECT_EQ(capture.find(target, "trainer connected").size(), 1U);
  EXPECT_EQ(p.held->advertised_name(), "Acme Trainer");

  auto readings = p.held->subscribe_trainer_readings();
  // Values are little-endian: C8 00 is 200 W, and 5A 00 is 90 in half revolutions per minute,
  // hence the 45 expected below.
  p.trainer.peripheral->notify(uuids::indoor_bike_data, Bytes{0x44, 0x00, 0xE8, 0x03, 0x5A, 0x00, 0xC8, 0x00});
  p.trainer.peripheral->notify(uuids::indoor_bike_data, Bytes{0x44, 0x00});  // too short: dropped
  p.rt.run_until_idle();
  auto reading = readings.try_recv();
  ASSERT_TRUE(reading);
  EXPECT_EQ(reading->power_w, 200);
  EXPECT_EQ(reading->cadence_rpm, 45);
  EXPECT_FALSE(readings.try_recv());

  ASSERT_TRUE(p.rt.block_on(p.held->set_demand(TrainerDemand::grade(5.0F))));
  p.rt.run_until_idle();
  // 00 and 07 are written on connecting, before any demand. In the third write f401 is 0x01F4, or
  // 500 hundredths of a percent, which is the 5.0 grade.
  EXPECT_EQ(p.trainer.control_writes(), (std::vector<std::string>{"00", "07", "110000f4013233"}));
  const auto caps = p.held->capabilities();
  EXPECT_EQ(caps.controllability, Controllability::controllable());
  EXPECT_EQ(caps.hold_power, HoldPower::Yes);
  EXPECT_EQ(caps.identity, (TrainerIdentity{"Acme", "Roller", "1.2"}));

  const auto report = p.held->device_report();
  ASSERT_EQ(report.connections.size(), 1U);
  std::vector<std::string> writes;
  int acks = 0;
  // The report must hold the same writes the fake trainer saw, in the same order, plus one control
  // point indication for each of the three.
  for (const auto& e : report.connections[0].events) {
    if (e.kind == ReportEvent::Kind::Write) writes.push_back(bytes::to_hex(e.bytes));
    if (e.kind == ReportEvent::Kind::Notification && e.uuid == uuids::fitness_machine_control_point) ++acks;
  }
  EXPECT_EQ(writes, (std::vector<std::string>{"00", "07", "110000f4013233"}));
  EXPECT_EQ(acks, 3);
  EXPECT_EQ(report.identity.manufacturer, "Acme");
}

TEST(PairTrainer, FailuresAnswerTheSentence) {
  async::TestRuntime rt;
  FakeTrainer trainer;
  // The radio works here but no peripheral has this id; the second case has no adapter at all.
  // Both come back as finished sentences for the rider, with no held trainer.
  auto missing = rt.block_on(pair_trainer(trainer.central, rt.clock(), "00:11:22:33:44:55"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "trainer \"00:11:22:33:44:55\" could not be connected: bluetooth error: trainer \"00:11:22:33:44:55\" is "
            "no longer present \u2014 try scanning again");
  ble::FakeCentral no_radio;
  auto none = rt.block_on(pair_trainer(no_radio, rt.clock(), "00:11:22:33:44:55"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(),
            "trainer \"00:11:22:33:44:55\" could not be connected: bluetooth error: no Bluetooth adapter found");
}

TEST(PairTrainer, PowerMeterIsOnlyRead) {
  Paired p(FakeTrainerOptions{.cycling_power = true});
  ASSERT_TRUE(p.held);
  auto readings = p.held->subscribe_trainer_readings();
  p.trainer.peripheral->notify(uuids::cycling_power_measurement, Bytes{0x00, 0x00, 0xFA, 0x00});
  p.rt.run_until_idle();
  ASSERT_EQ(readings.try_recv()->power_w, 250);
  // The demand is accepted because set_demand looks only at the link status. Nothing is written
  // even after 10 s, not even the 00 and 07 a controllable trainer gets.
  ASSERT_TRUE(p.rt.block_on(p.held->set_demand(TrainerDemand::power(200))));
  p.rt.advance(10s);
  EXPECT_TRUE(p.trainer.peripheral->writes().empty());
  const auto caps = p.held->capabilities();
  EXPECT_EQ(caps.hold_power, HoldPower::No);
  // The two empty optionals differ in the JSON: inclination_range appears as null, while
  // served_weight_kg is left out.
  EXPECT_EQ(capabilities_json(caps),
            R"({"controllability":{"state":"not_controllable","because":"power_meter"},"hold_power":"no",)"
            R"("identity":{"manufacturer":"Acme","model":"Roller","firmware":"1.2"},"inclination_range":null,)"
            R"("held_by_another_app":false})");
}

// The capabilities' record is declared; the controllability's form is
// written by hand, so its interface type must name every member it writes,
// in order, and every name a member takes.
TEST(TrainerCapabilitiesType, NamesEveryControllabilityState) {
  using R = Controllability::Reason;
  const std::string type = json::typescript_type<Controllability>();
  // The list is kept by hand, so a new state or reason is checked only once it is added here.
  const std::vector<Controllability> states = {
      Controllability::controllable(),      Controllability::not_controllable(R::FirmwarePredatesFtms),
      Controllability::not_controllable(R::SpeaksOnlyFeC), Controllability::not_controllable(R::PowerMeter),
      Controllability::not_controllable(R::NoControlPoint), Controllability::not_controllable(R::SimulationNotSupported),
      Controllability::not_yet_known(true), Controllability::not_yet_known(std::nullopt)};
  for (const auto& state : states) {
    TrainerCapabilities caps;
    caps.controllability = state;
    // Parsed into an ordered object because the order of members counts, and a plain JSON object
    // would sort them by key.
    const auto written = nlohmann::ordered_json::parse(capabilities_json(caps))["controllability"];
    EXPECT_EQ(quillmost::testing::unnamed_member(written, type), std::nullopt) << written;
    for (const char* named : {"state", "because"}) {
      if (written.contains(named)) {
        const std::string value = written[named];
        // The quotes are part of the search: without them "controllable" would also be found
        // inside "not_controllable", and a missing name could pass.
        EXPECT_NE(type.find("\"" + value + "\""), std::string::npos) << value;
      }
    }
  }
  // Checked apart from the loop because the hint is a boolean or null, not one of the quoted
  // names.
  EXPECT_NE(type.find("hint: boolean | null"), std::string::npos) << type;
}

TEST(HeldTrainer, SilentTrainerIsReconnected) {
  log::Capture capture;
  Paired p;
  ASSERT_TRUE(p.held);
  auto readings = p.held->subscribe_trainer_readings();
  // The trainer stays present but its connection check never answers, so the loss can be noticed
  // only by a time-out, not by the notification stream ending.
  p.trainer.peripheral->hang(FakeOp::IsConnected);
  // Probes at 2 s; the silent one gives up after 1 s more.
  async::Duration waited{};
  // Steps of 100 ms make the moment of loss measurable, and the 10 s limit ends the loop if the
  // loss is never noticed. Expected is 2 s plus 1 s, so 3 s.
  while (p.held->link_status() == LinkStatus::connected && waited < 10s) {
    p.rt.advance(100ms);
    waited += 100ms;
  }
  EXPECT_EQ(waited, 3s);
  EXPECT_EQ(p.held->link_status(), LinkStatus::connecting);  // the first attempt starts at once
  EXPECT_EQ(p.held->current_link(), nullptr);
  EXPECT_EQ(capture.find(target, "trainer connection ended").size(), 1U);

  // The trainer answers again: the attempt (a 4 s scan) succeeds.
  p.trainer.peripheral->clear_faults();
  p.trainer.peripheral->release_hangs();
  // Forgets the writes of the first connection, so the list below shows only what the new one
  // sends.
  p.trainer.peripheral->clear_writes();
  p.rt.advance(4s);
  EXPECT_EQ(p.held->link_status(), LinkStatus::connected);
  EXPECT_EQ(capture.find(target, "trainer connected").size(), 2U);
  EXPECT_NE(p.held->current_link(), nullptr);
  // No demand was ever given, so reconnecting writes just the two setup commands.
  EXPECT_EQ(p.trainer.control_writes(), (std::vector<std::string>{"00", "07"}));
  EXPECT_EQ(p.held->device_report().connections.size(), 2U);
}

TEST(HeldTrainer, AbsentTrainerIsRetriedWithGrowingDelay) {
  log::Capture capture;
  Paired p;
  ASSERT_TRUE(p.held);
  auto readings = p.held->subscribe_trainer_readings();
  p.trainer.adapter->remove_peripheral(testing::fake_trainer_id);
  p.rt.run_until_idle();
  EXPECT_NE(p.held->link_status(), LinkStatus::connected);  // the stream ended: lost at once

  // Each attempt scans 4 s, then waits 0.5 s, 1 s, 2 s, ...
  std::vector<async::Instant> failures;
  // The five failures need 4 + 4.5 + 5 + 6 + 8 = 27.5 s of virtual time; 1000 steps of 50 ms allow
  // 50 s before the loop gives up.
  for (int i = 0; i < 1000 && failures.size() < 5; ++i) {
    const auto before = capture.find("quillmost_hardware::ble", "device connection attempt failed").size();
    p.rt.advance(50ms);
    // A grown count of log entries marks the step in which an attempt failed. The status must then
    // already read not connected, as it does during the wait before the next attempt.
    if (capture.find("quillmost_hardware::ble", "device connection attempt failed").size() > before) {
      failures.push_back(p.rt.clock().now());
      EXPECT_EQ(p.held->link_status(), LinkStatus::not_connected);
    }
  }
  ASSERT_EQ(failures.size(), 5U);
  std::vector<async::Duration> gaps;
  for (std::size_t i = 1; i < failures.size(); ++i) gaps.push_back(failures[i] - failures[i - 1]);
  // Each gap is the wait after one failure plus the next 4 s scan, so 0.5 s gives 4500 ms and 4 s
  // gives 8 s. Four gaps come from five failures.
  EXPECT_EQ(gaps, (std::vector<async::Duration>{4500ms, 5s, 6s, 8s}));
  // Each failed attempt announced a zero reading.
  int zeros = 0;
  while (auto r = readings.try_recv()) {
    if (*r == zero_reading()) ++zeros;
  }
  // One per failed attempt and no more: the loss of the link itself adds no zero reading.
  EXPECT_EQ(zeros, 5);
  // While it is away a demand is refused only at status 0.
  EXPECT_FALSE(p.rt.block_on(p.held->set_demand(TrainerDemand::power(100))));

  // Back in range: the next attempt connects and control is requested again.
  p.trainer.adapter->add_peripheral(p.trainer.peripheral);
  p.trainer.peripheral->clear_writes();
  // Long enough for the wait already running and the scan that follows it.
  p.rt.advance(30s);
  EXPECT_EQ(p.held->link_status(), LinkStatus::connected);
  // The demand refused above must not show up here, so only the setup commands are expected.
  EXPECT_EQ(p.trainer.control_writes(), (std::vector<std::string>{"00", "07"}));
}

TEST(HeldTrainer, SetDemandFollowsTheLinkStatus) {
  Paired p;
  ASSERT_TRUE(p.held);
  // Status 1 (reconnecting): accepted. The status cell is the held trainer's own.
  p.trainer.adapter->remove_peripheral(testing::fake_trainer_id);
  p.rt.run_until_idle();
  ASSERT_EQ(p.held->link_status(), LinkStatus::connecting);
  // Accepted without a link: the demand stays in the channel until a connection can write it.
  EXPECT_TRUE(p.rt.block_on(p.held->set_demand(TrainerDemand::power(150))));
  p.rt.advance(4s);  // the attempt fails: status 0
  ASSERT_EQ(p.held->link_status(), LinkStatus::not_connected);
  auto refused = p.rt.block_on(p.held->set_demand(TrainerDemand::power(300)));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "trainer is not connected");
  // The refused demand left the channel alone: after reconnecting 150 W is written.
  p.trainer.adapter->add_peripheral(p.trainer.peripheral);
  p.trainer.peripheral->clear_writes();
  p.rt.advance(30s);
  // 9600 is 0x0096 in little-endian order, or 150 W. A 300 here would mean the refused demand had
  // replaced the accepted one.
  EXPECT_EQ(p.trainer.control_writes(), (std::vector<std::string>{"00", "07", "059600"}));
}

TEST(HeldTrainer, ControlHeldByAnotherApp) {
  Paired p;
  ASSERT_TRUE(p.held);
  EXPECT_FALSE(p.held->capabilities().held_by_another_app);
  // Reconnect with a trainer that refuses control.
  (*p.trainer.results)[0x00] = 0x05;
  p.trainer.peripheral->drop_connection();
  p.rt.advance(5s);
  EXPECT_TRUE(p.held->capabilities().held_by_another_app);
  p.trainer.results->clear();
  // The link is not dropped again, so the flag has to clear through a later request for control
  // that now succeeds.
  p.rt.advance(6s);
  EXPECT_FALSE(p.held->capabilities().held_by_another_app);
}

TEST(HeldTrainer, ReleaseStopsTheTasksAndDisconnects) {
  Paired p;
  ASSERT_TRUE(p.held);
  p.rt.block_on(p.held->release());
  EXPECT_FALSE(p.trainer.peripheral->connected());
  EXPECT_EQ(p.held->link_status(), LinkStatus::not_connected);
  // A minute is far beyond the waits and scans seen in the retry test, so a task that survived the
  // release would have reconnected by now.
  p.rt.advance(60s);
  EXPECT_FALSE(p.trainer.peripheral->connected());  // nobody reconnects it
}

TEST(TrainerCapabilities, HoldPowerAndJson) {
  ConnectionFacts facts;
  facts.served.services = {uuids::fitness_machine_service};
  facts.served.characteristics = {uuids::fitness_machine_control_point};
  ControlStatus status;
  // The control point exists but neither a feature nor an answer says anything about power, so the
  // result is Unknown, not No.
  EXPECT_EQ(trainer_capabilities(facts, status).hold_power, HoldPower::Unknown);
  // Bit 3 of the second word is the power target bit; with no answer from the trainer yet, it
  // alone turns the result to Yes.
  facts.feature = FitnessMachineFeature{0, 1U << 3};
  EXPECT_EQ(trainer_capabilities(facts, status).hold_power, HoldPower::Yes);
  // The feature still promises power targets, so this shows that the trainer's own answer wins.
  status.power_target = PowerTargetSupport::Unsupported;
  EXPECT_EQ(trainer_capabilities(facts, status).hold_power, HoldPower::No);
  // False means the simulation command was not refused, which makes the trainer controllable
  // although it cannot hold power.
  status.simulation_answer = false;
  facts.inclination_range = InclinationRange{-20, 20, 1};
  facts.served_weight_kg = 50.0;
  // The quotes in the name check that strings are escaped in the JSON.
  facts.identity.model = "Roller \"X\"";
  EXPECT_EQ(capabilities_json(trainer_capabilities(facts, status)),
            R"({"controllability":{"state":"controllable"},"hold_power":"no",)"
            R"("identity":{"manufacturer":null,"model":"Roller \"X\"","firmware":null},)"
            R"("inclination_range":{"minimum_pct":-20.0,"maximum_pct":20.0,"increment_pct":1.0},)"
            R"("held_by_another_app":false,"served_weight_kg":50.0})");
  status = ControlStatus{};
  facts.feature.reset();
  // Only the first 60 characters are compared, which ends inside the hold_power key; the point is
  // the null hint once the feature is gone.
  EXPECT_EQ(capabilities_json(trainer_capabilities(facts, status)).substr(0, 60),
            R"({"controllability":{"state":"not_yet_known","hint":null},"ho)");
}

TEST(ScanTrainers, OneEntryPerTrainer) {
  async::TestRuntime rt;
  ble::FakeCentral central;
  auto adapter = central.add_adapter();
  ble::PeripheralProperties trainer_ad;
  // This advertisement has no name, so the result must carry the placeholder "Unknown Trainer".
  // The strap offers only the heart rate service and must be left out.
  trainer_ad.services = {uuids::fitness_machine_service};
  trainer_ad.rssi = -71;
  ble::PeripheralProperties strap_ad;
  strap_ad.services = {uuids::heart_rate_service};
  strap_ad.local_name = "Strap";
  adapter->add_peripheral(ble::PeripheralId({1, 1, 1, 1, 1, 1}), trainer_ad, true);
  adapter->add_peripheral(ble::PeripheralId({2, 2, 2, 2, 2, 2}), strap_ad, true);
  const auto start = rt.clock().now();
  auto found = rt.block_on(scan_trainers(central, rt.clock()));
  ASSERT_TRUE(found);
  // The scan runs its full 5 s of virtual time even though the trainer is there from the start,
  // and it must be switched off afterwards.
  EXPECT_EQ(rt.clock().now() - start, 5s);
  EXPECT_EQ(*found, (std::vector<FoundTrainer>{{"01:01:01:01:01:01", "Unknown Trainer", 2}}));
  EXPECT_FALSE(adapter->scanning());

  ble::FakeCentral none;
  auto failed = rt.block_on(scan_trainers(none, rt.clock()));
  ASSERT_FALSE(failed);
  // The bare radio error, without the sentence about a particular trainer that pairing puts in
  // front.
  EXPECT_EQ(failed.error(), "no Bluetooth adapter found");
}

}  // namespace
}  // namespace quillmost::hardware

namespace quillmost::hardware {
namespace {

TEST(HandleTrainerNotification, RoutesByCharacteristic) {
  auto readings = async::broadcast<TrainerReading>(64);
  auto rx = readings.subscribe();
  auto [control_tx, control_rx] = async::unbounded_queue<TrainerControlEvent>();
  CadenceState cadence;
  // A starting value that no packet here contains: it shows that dropped packets leave the cadence
  // state alone, and later that a power packet without crank data reuses it.
  cadence.cadence_rpm = 33;
  const async::Instant now{};

  handle_trainer_notification({uuids::fitness_machine_control_point, {0x80, 0x05, 0x01}}, cadence, readings,
                              control_tx, now);
  handle_trainer_notification({uuids::fitness_machine_status, {0x02, 0xAA}}, cadence, readings, control_tx, now);
  // Neither this characteristic nor the power packet below, which ends before its power value, may
  // produce a reading or a control event.
  handle_trainer_notification({uuids::heart_rate_measurement, {0x00, 0x48}}, cadence, readings, control_tx, now);
  handle_trainer_notification({uuids::cycling_power_measurement, {0x00, 0x00}}, cadence, readings, control_tx, now);
  EXPECT_FALSE(rx.try_recv());
  EXPECT_EQ(cadence.cadence_rpm, 33);
  EXPECT_FALSE(cadence.crank_seen);

  auto first = control_rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->kind, TrainerControlEvent::Kind::ControlPointIndication);
  EXPECT_EQ(first->bytes, (Bytes{0x80, 0x05, 0x01}));
  auto second = control_rx.try_recv();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->kind, TrainerControlEvent::Kind::MachineStatusBytes);
  EXPECT_EQ(second->bytes, (Bytes{0x02, 0xAA}));
  // Exactly two events arrived, in the order sent and with their bytes unchanged.
  EXPECT_FALSE(control_rx.try_recv());

  handle_trainer_notification({uuids::cycling_power_measurement, {0x00, 0x00, 0xFA, 0x00}}, cadence, readings,
                              control_tx, now);
  auto reading = rx.try_recv();
  ASSERT_TRUE(reading);
  // FA 00 is 250 W; the packet has no crank data, so the 33 comes from the cadence state passed
  // in.
  EXPECT_EQ(reading->power_w, 250);
  EXPECT_EQ(reading->cadence_rpm, 33);

  // A control task that is gone makes control traffic disappear silently.
  control_rx.close();
  // Nothing is left to inspect after the close, so the test passes if this call simply returns.
  handle_trainer_notification({uuids::fitness_machine_control_point, {0x80, 0x00, 0x01}}, cadence, readings,
                              control_tx, now);
}

}  // namespace
}  // namespace quillmost::hardware
