// Choosing, pairing, holding, unpairing and restoring the three devices on
// the virtual adapter, with the events the interface receives.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "common/temp_dir.hpp"
#include "common/testing/files.hpp"
#include "devices/holding.hpp"
#include "devices/lending.hpp"
#include "devices/pairing.hpp"
#include "devices/restore.hpp"
#include "devices/simulated_drive.hpp"
#include "devices/testing/device_world.hpp"

namespace quillmost::devices {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::ordered_json;
using testing::DeviceWorld;

// A device world whose remembered devices live in a temporary folder, so a test can compare the
// answers, the events and the written file.
struct PairingTest : ::testing::Test {
  DeviceWorld w;
  TempDir dir;
  PairingTest() { w.devices->remembered.set(open_remembered_devices(dir.path())); }

  fs::path devices_file() const { return dir.path() / "devices.json"; }
  // Runs a command to its end on the world's runtime, whose clock the tests move by hand.
  template <class T>
  T run(asio::awaitable<T> work) {
    return w.rt.block_on(std::move(work));
  }
  ordered_json held() { return run(held_devices(*w.devices)); }
};

TEST_F(PairingTest, PairsAllThreeShowsThemAndLetsThemGo) {
  // With nothing held, the trainer and monitor are null while the shifter's key is missing
  // altogether.
  EXPECT_EQ(held().dump(), R"({"trainer":null,"heart_rate_monitor":null})");

  auto trainer = run(connect_trainer(*w.devices, w.trainer_id, w.senders()));
  ASSERT_TRUE(trainer) << trainer.error().message();
  EXPECT_EQ((*trainer)["id"], w.trainer_id);
  EXPECT_EQ((*trainer)["name"], "Zembrane Virtual Trainer");
  EXPECT_EQ((*trainer)["signal_bars"], 4);
  // The key is left out after a successful write, not sent as null.
  EXPECT_FALSE(trainer->contains("not_remembered"));

  auto strap = run(pair_heart_rate_monitor(*w.devices, w.strap_id, w.senders()));
  ASSERT_TRUE(strap) << strap.error().message();
  // Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(strap->dump(), ordered_json({{"id", w.strap_id}, {"name", "Zembrane Virtual HRM"}}).dump());
  auto click = run(pair_shifter(*w.devices, w.click_id, w.senders()));
  ASSERT_TRUE(click) << click.error().message();
  EXPECT_EQ(click->dump(), ordered_json({{"id", w.click_id}, {"name", "Click (right)"}}).dump());
  // Gives the three watches time to send their views and the strap time to send readings.
  w.rt.advance(3s);

  // Each watch sent its view; the strap's readings arrive as heart_rate.
  auto events = w.take_events();
  // Reads events by reference, so after the list is taken anew further down it searches the new
  // one. Without a match it gives null, so the checks for a value below also prove that the event
  // came.
  auto last_of = [&](const std::string& name) {
    ordered_json last;
    for (const auto& e : events) {
      if (e.name == name) last = e.payload;
    }
    return last;
  };
  EXPECT_EQ(last_of("held_trainer")["state"], "connected");
  EXPECT_EQ(last_of("held_heart_rate_monitor").dump(),
            ordered_json({{"id", w.strap_id}, {"name", "Zembrane Virtual HRM"}, {"state", "connected"}}).dump());
  EXPECT_EQ(last_of("held_shifter")["state"], "connected");
  EXPECT_TRUE(last_of("held_shifter")["battery_pct"].is_number());
  EXPECT_EQ(last_of("heart_rate")["connection"], "connected");
  EXPECT_TRUE(last_of("heart_rate")["heart_rate_bpm"].is_number());

  // held_devices answers all three; no live power in this answer.
  ordered_json all = held();
  EXPECT_EQ(all["trainer"]["state"], "connected");
  EXPECT_TRUE(all["trainer"]["power_w"].is_null());
  EXPECT_EQ(all["heart_rate_monitor"]["state"], "connected");
  EXPECT_EQ(all["shifter"]["name"], "Click (right)");

  // Read back from the file itself, to show that the pairings were written and not just kept in
  // memory.
  RememberedEntries remembered = read_devices_file(devices_file());
  EXPECT_EQ(remembered.trainer, (RememberedDevice{w.trainer_id, "Zembrane Virtual Trainer"}));
  EXPECT_EQ(remembered.heart_rate_monitor, (RememberedDevice{w.strap_id, "Zembrane Virtual HRM"}));
  EXPECT_EQ(remembered.shifter, (RememberedDevice{w.click_id, "Click (right)"}));

  // Asking again for the held trainer answers at once, unchanged.
  auto again = run(connect_trainer(*w.devices, w.trainer_id, w.senders()));
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["signal_bars"], 4);
  // No event may follow, because a repeated request neither releases nor holds anything.
  EXPECT_TRUE(w.take_events().empty());

  // Unpairing: null views last, nothing remembered, devices disconnected.
  EXPECT_EQ(run(unpair_trainer(*w.devices)), ordered_json(nullptr));
  EXPECT_EQ(run(unpair_heart_rate_monitor(*w.devices)), ordered_json(nullptr));
  EXPECT_EQ(run(unpair_shifter(*w.devices)), ordered_json(nullptr));
  // A watch that outlived its release would send a view in these two seconds, after the null one.
  w.rt.advance(2s);
  events = w.take_events();
  // Three null views and the monitor's disconnected reading make four at the least; the shifter
  // was unpaired last, so its null must close the list.
  ASSERT_GE(events.size(), 4U);
  EXPECT_EQ(events.back().name, "held_shifter");
  EXPECT_TRUE(events.back().payload.is_null());
  for (const char* name : {"held_trainer", "held_heart_rate_monitor"}) EXPECT_TRUE(last_of(name).is_null()) << name;
  EXPECT_EQ(last_of("heart_rate").dump(), R"({"heart_rate_bpm":null,"connection":"disconnected"})");
  // Unpairing all three leaves a file with no entries; the file is not removed.
  EXPECT_EQ(quillmost::testing::read_text(devices_file()), serialize_devices_file({}));
  // Looks at the virtual devices' side: the links must really be down, not just dropped from the
  // slots.
  EXPECT_FALSE(w.central->trainer()->peripheral()->connected());
  EXPECT_FALSE(w.central->heart_rate()->peripheral()->connected());
  EXPECT_FALSE(w.central->click()->peripheral()->connected());
  EXPECT_EQ(held().dump(), R"({"trainer":null,"heart_rate_monitor":null})");
}

TEST_F(PairingTest, RefusalsLeaveTheHeldTrainerAsItWas) {
  auto simulated = run(connect_trainer(*w.devices, "simulated", w.senders()));
  ASSERT_FALSE(simulated);
  EXPECT_EQ(simulated.error().message(), "No trainer is paired — pair one in Devices to ride.");

  // Nothing is held yet, so no riding check can stop this request and it gets as far as the scan.
  auto absent = run(connect_trainer(*w.devices, "AA:BB:CC:DD:EE:FF", w.senders()));
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message(),
            "trainer \"AA:BB:CC:DD:EE:FF\" was not found in a fresh scan — is it powered on and in range?");

  ASSERT_TRUE(run(connect_trainer(*w.devices, w.trainer_id, w.senders())));
  auto loan = run(lend_held_trainer(*w.devices, w.trainer_id));
  ASSERT_TRUE(loan) << loan.error().message();
  const std::string ridden = "Zembrane Virtual Trainer is being ridden — finish the ride before you ";
  // The same absent id is now refused for the ride and not for being absent, which shows that the
  // riding check comes before the scan.
  auto other = run(connect_trainer(*w.devices, "AA:BB:CC:DD:EE:FF", w.senders()));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), ridden + "choose another trainer");
  auto unpaired = run(unpair_trainer(*w.devices));
  ASSERT_FALSE(unpaired);
  EXPECT_EQ(unpaired.error().message(), ridden + "unpair it");
  // The ridden trainer is still asked for as it is.
  EXPECT_TRUE(run(connect_trainer(*w.devices, w.trainer_id, w.senders())));
  EXPECT_EQ(held()["trainer"]["id"], w.trainer_id);

  release_lent_trainer(*loan);
  // Once the loan is given back, the request refused above goes through.
  EXPECT_EQ(run(unpair_trainer(*w.devices)), ordered_json(nullptr));
  EXPECT_TRUE(held()["trainer"].is_null());
}

TEST_F(PairingTest, ARideThatBorrowsTheTrainerDuringTheScanKeepsIt) {
  ASSERT_TRUE(run(connect_trainer(*w.devices, w.trainer_id, w.senders())));
  // Shared with the replaced scanner, which fills it during the command, so the test can give the
  // trainer back afterwards.
  auto loan = std::make_shared<std::optional<RideLoan>>();
  auto scanner = w.devices->trainer_scanner;
  // The scanner runs between the two riding checks of connect_trainer, so borrowing here gets past
  // the first and must be caught by the second. It lists the other trainer because the command
  // would otherwise stop at "not found" and never reach that check.
  w.devices->trainer_scanner = [&, scanner, loan]()
      -> asio::awaitable<std::expected<std::vector<hardware::FoundTrainer>, DevicesError>> {
    // Lending takes the trainer slot's lock and not device_lock, which connect_trainer is holding
    // at this moment; if it needed both, this would wait forever.
    auto lent = co_await lend_held_trainer(*w.devices, w.trainer_id);
    if (lent) *loan = *lent;
    co_return std::vector<hardware::FoundTrainer>{{"AA:BB:CC:DD:EE:FF", "Other", 3}};
  };
  auto other = run(connect_trainer(*w.devices, "AA:BB:CC:DD:EE:FF", w.senders()));
  ASSERT_TRUE(*loan);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(),
            "Zembrane Virtual Trainer is being ridden — finish the ride before you choose another trainer");
  EXPECT_EQ(held()["trainer"]["state"], "connected");
  // The link must still be up: the refusal has to come before any part of the release.
  EXPECT_TRUE(w.central->trainer()->peripheral()->connected());
  release_lent_trainer(**loan);
}

TEST_F(PairingTest, AFailedPairingLeavesNothingHeldAndTheOldEntryRemembered) {
  auto strap = run(pair_heart_rate_monitor(*w.devices, w.strap_id, w.senders()));
  ASSERT_TRUE(strap);
  // The strap is let go before the unknown id is tried, so the failure leaves the slot empty.
  auto left = run(pair_heart_rate_monitor(*w.devices, "AA:BB:CC:DD:EE:FF", w.senders()));
  ASSERT_FALSE(left);
  // Only the start is compared, since the reason after it comes from the connector.
  EXPECT_TRUE(left.error().message().starts_with("could not pair heart rate monitor \"AA:BB:CC:DD:EE:FF\": ")) << left.error().message();
  EXPECT_TRUE(held()["heart_rate_monitor"].is_null());
  // The write comes after a successful connection, so the file still names the strap.
  EXPECT_EQ(read_devices_file(devices_file()).heart_rate_monitor,
            (RememberedDevice{w.strap_id, "Zembrane Virtual HRM"}));

  // The simulated monitor needs no radio and reads once a second.
  auto simulated = run(pair_heart_rate_monitor(*w.devices, "simulated", w.senders()));
  ASSERT_TRUE(simulated);
  EXPECT_EQ(simulated->dump(), R"({"id":"simulated","name":"Simulated Heart Rate Monitor"})");
  // Drops the events of the pairings so far, so that only the ticker's readings are counted below.
  w.take_events();
  w.rt.advance(3s);
  auto beats = w.take_events("heart_rate");
  EXPECT_GE(beats.size(), 3U);
  EXPECT_EQ(beats.back()["connection"], "connected");
}

TEST_F(PairingTest, ARideDrivesTheSimulatedMonitorFromItsOwnClock) {
  ASSERT_TRUE(run(pair_heart_rate_monitor(*w.devices, "simulated", w.senders())));
  // Lets the ticker play before the relay is subscribed, so its earlier readings are not counted.
  w.rt.advance(1500ms);
  auto relay = w.devices->relays.heart_rates.subscribe();
  {
    // The driver takes the monitor over for as long as it lives; the end of this block hands it
    // back to the ticker.
    SimulatedMonitorDriver driver(*w.devices);
    w.rt.advance(3s);  // the monitor's own ticker stands still during the ride
    // The error must be "empty", meaning the relay is open and nothing was sent in three seconds.
    EXPECT_EQ(relay.try_recv().error(), async::BroadcastError::empty());
    // Twenty ticks make a second. Counted from 100, tick 110 is still in second 0, 120 starts
    // second 1, 139 is its last tick and 140 starts second 2. One reading per new second gives
    // three, at 100, 120 and 140.
    for (std::uint64_t tick : {100, 110, 120, 139, 140}) driver.step(tick);  // seconds 0, 0, 1, 1, 2
    w.rt.run_until_idle();
    int readings = 0;
    while (relay.try_recv()) ++readings;
    EXPECT_EQ(readings, 3);
  }
  w.rt.advance(2s);  // the ride is over: the ticker plays again
  EXPECT_TRUE(relay.try_recv());
}

// The monitor's watch skips readings it fell behind on without a word and
// tells every one it still has; when the readings' stream closes the watch
// ends, and nothing more comes from it, not even a view that changed.
TEST_F(PairingTest, TheMonitorWatchSkipsWhatItMissedAndEndsWithItsStream) {
  ASSERT_TRUE(run(pair_heart_rate_monitor(*w.devices, "simulated", w.senders())));
  // Lets the watch subscribe to the readings first; what is sent before a subscription does not
  // reach it.
  w.rt.run_until_idle();
  w.take_events();
  // The cell gives the test the sender that the watch listens to, so it can flood and later close
  // the stream itself.
  const auto cell = w.devices->simulated_monitor_slot->get();
  ASSERT_NE(cell, nullptr);
  constexpr std::size_t missed = 10;
  {
    std::lock_guard lock(cell->mutex);
    // Nothing runs between these sends: the watch falls behind by `missed`.
    for (std::size_t i = 0; i < hardware::heart_rate_channel_capacity + missed; ++i) {
      (void)cell->monitor.readings.send(i % 2 == 0 ? hardware::PublishedHeartRate(100 + i % 50) : std::nullopt);
    }
  }
  w.rt.run_until_idle();
  auto beats = w.take_events("heart_rate");
  // The channel keeps its newest readings up to its capacity, so exactly the first ten are lost
  // and the rest are told in order.
  ASSERT_EQ(beats.size(), hardware::heart_rate_channel_capacity);
  for (std::size_t i = 0; i < beats.size(); ++i) {
    // Entry 0 is the reading sent as number 10: even, so 100 + 10 % 50 = 110. Entry 1 is number
    // 11: odd, so its heart rate is null, though the monitor still counts as connected.
    const std::size_t sent = i + missed;
    const ordered_json want = {{"heart_rate_bpm", sent % 2 == 0 ? ordered_json(100 + sent % 50) : ordered_json()},
                               {"connection", "connected"}};
    EXPECT_EQ(beats[i], want) << i;
  }

  {
    std::lock_guard lock(cell->mutex);
    cell->monitor.readings = async::broadcast<hardware::PublishedHeartRate>();  // the old stream's last sender goes
  }
  w.rt.run_until_idle();
  {
    // The new name is a change that a live watch would announce. The block ends before the clock
    // moves so that the slot's lock is free again; otherwise a watch could be silent merely
    // because it was waiting.
    auto held = w.devices->monitor_slot.try_lock();
    ASSERT_TRUE(held && (**held).has_value());
    (***held)->name->set("Renamed strap");
  }  // a watch still running would tell this at its next tick
  w.rt.advance(3s);
  EXPECT_TRUE(w.take_events().empty());
}

// The shifter's watch forwards every press it still has after falling
// behind, and when its link's stream closes (a new link replaced the old one)
// it lets go of that stream and follows the new link's presses.
TEST_F(PairingTest, TheShifterWatchSkipsWhatItMissedAndFollowsTheNextLink) {
  ASSERT_TRUE(run(pair_shifter(*w.devices, w.click_id, w.senders())));
  w.rt.run_until_idle();
  // Subscribed before the flood, so each press the watch forwards can be counted.
  auto presses = w.devices->relays.shifts.subscribe();
  // Builds a shifter handle around a sender the test controls. The handle gets its own copy, so
  // the stream closes only when both that copy and the test's sender are gone. The task it needs
  // is one that ends at once.
  const auto hand_made_link = [&](hardware::ShifterSender events) {
    auto idle = []() -> asio::awaitable<void> { co_return; };
    return std::make_shared<hardware::ShifterHandle>(
        "Click (right)", std::make_shared<hardware::LinkStatus>(hardware::LinkStatus::connected), std::move(events),
        std::make_shared<hardware::BatteryRecord>(), std::make_shared<hardware::ShifterSlot>(),
        async::spawn(w.devices->executor, idle()));
  };
  // Swaps the link inside the held record, leaving the record and its watch in place. The
  // assertion leaves only this lambda, which therefore has to return nothing.
  const auto put_link = [&](ShifterLinkPtr link) {
    auto held = w.devices->shifter_slot.try_lock();
    ASSERT_TRUE(held && (**held).has_value());
    (**held)->link->set(std::move(link));
  };
  // Empties the relay, so each call gives just the presses forwarded since the one before.
  const auto forwarded = [&] {
    std::vector<std::uint8_t> values;
    while (auto press = presses.try_recv()) values.push_back(press->value);
    return values;
  };

  // The watch is moved onto a link of our own: the old link's stream closes
  // with the old handle, and the next pass subscribes to ours.
  auto first = async::broadcast<hardware::ShifterEvent>(hardware::shifter_channel_capacity);
  put_link(hand_made_link(first));
  // Time for the watch to notice the closed stream and subscribe to the new link; a press sent
  // sooner could be missed.
  w.rt.advance(1s);
  (void)forwarded();

  constexpr std::size_t missed = 10;
  for (std::size_t i = 0; i < hardware::shifter_channel_capacity + missed; ++i) {
    first.send(hardware::ShifterEvent{hardware::ShifterEventKind::Press, static_cast<std::uint8_t>(i % 2)});
  }
  // The battery event takes a place in the channel too, so it pushes out one more press: eleven
  // are lost, not ten.
  first.send(hardware::ShifterEvent{hardware::ShifterEventKind::Battery, 80});  // told, never forwarded
  w.rt.run_until_idle();
  auto values = forwarded();
  // The channel's capacity of events survives, and the last of them is the battery, which leaves
  // one press fewer than the capacity.
  ASSERT_EQ(values.size(), hardware::shifter_channel_capacity - 1) << "the oldest were skipped, the battery kept back";
  // The first press kept is number 11, so its value is 11 % 2 = 1, and the values alternate from
  // there.
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], (i + missed + 1) % 2) << i;

  auto second = async::broadcast<hardware::ShifterEvent>(hardware::shifter_channel_capacity);
  // Replacing the link drops the old handle with its copy of the first sender; the stream stays
  // open until the test's own copy goes on the next line.
  put_link(hand_made_link(second));
  first = async::broadcast<hardware::ShifterEvent>(1);  // the first link's last sender goes: its stream closes
  w.rt.advance(1s);
  second.send(hardware::ShifterEvent{hardware::ShifterEventKind::Press, 1});
  w.rt.run_until_idle();
  // Exactly one press: nothing from the first link is repeated, and the new link is followed once.
  EXPECT_EQ(forwarded(), std::vector<std::uint8_t>{1});
}

// A held trainer without a link is dialled in the background: never while a
// running search cannot hear it, after each failure 1, 2, 4, 8, 16 and then
// every 30 s, and at once when a search that did not list it starts to.
TEST(TrainerLinkTask, WaitsForTheSearchAndBacksOffFromOneToThirtySeconds) {
  using std::chrono::milliseconds;
  using Found = std::optional<std::vector<std::string>>;
  // The time is counted from the start of the case, not from the step before.
  struct Step {
    milliseconds at;
    Found found;
  };
  struct Case {
    // For the found ids, no value means that no search is running, while an empty list means a
    // search that has not heard the trainer. The first leaves attempts free; the second holds them
    // back.
    const char* what;
    Found found_at_start;
    std::vector<Step> steps;
    milliseconds until;
    std::vector<milliseconds> attempts;
  };
  const std::string id = "AA:BB:CC:DD:EE:01";
  const Found none = std::vector<std::string>{};
  const Found listed = std::vector<std::string>{id};
  // The gaps between attempts are the delays: 1, 2, 4, 8 and 16 s lead to 31 s, then 30 s each to
  // 61, 91 and 121 s. In the fourth row the wait begun at 3 s would last until 7 s, but the
  // listing at 3.4 s ends it at 3.5 s; the next delay is still the doubled 8 s, hence 11.5 s. In
  // the last row the attempt due at 3 s is held until the trainer is listed again at 8.9 s.
  const std::vector<Case> cases{
      {"no search: the backoff alone", std::nullopt, {}, 125s,
       {0ms, 1s, 3s, 7s, 15s, 31s, 61s, 91s, 121s}},
      {"listed all along: the backoff is not cut short", listed, {}, 20s, {0ms, 1s, 3s, 7s, 15s}},
      {"a search that does not hear it holds every attempt back", none, {{4900ms, listed}}, 5500ms, {5s}},
      {"listed after a failure: the wait ends at the next look", std::nullopt, {{3400ms, listed}}, 12s,
       {0ms, 1s, 3s, 3500ms, 11500ms}},
      {"unlisted again: the gate holds the next attempt", listed, {{1500ms, none}, {8900ms, listed}}, 10s,
       {0ms, 1s, 9s}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceWorld w;
    const async::Instant start = w.rt.clock().now();
    auto attempts = std::make_shared<std::vector<milliseconds>>();
    // Fails each time and notes when it was called, so no connection ends the series. The times
    // come from the test clock and can be compared exactly.
    w.devices->trainer_connector = [&w, start, attempts](std::string) -> asio::awaitable<
                                       std::expected<SharedTrainerLink, DevicesError>> {
      attempts->push_back(std::chrono::duration_cast<milliseconds>(w.rt.clock().now() - start));
      co_return std::unexpected(DevicesError("not there"));
    };
    // Set before the trainer is held, so the task's first look already sees it. Holding without a
    // first connection try leaves each attempt to the task.
    w.devices->found_ids->set(c.found_at_start);
    (void)w.rt.block_on(hold_trainer(*w.devices, id, "Trainer", false, std::nullopt, w.senders()));
    milliseconds now = 0ms;
    for (const auto& step : c.steps) {
      // Advancing takes a duration, so the time already passed is subtracted: from 1.5 s to 8.9 s
      // is 7.4 s.
      w.rt.advance(step.at - now);
      now = step.at;
      w.devices->found_ids->set(step.found);
    }
    w.rt.advance(c.until - now);
    EXPECT_EQ(*attempts, c.attempts);
    (void)w.rt.block_on(release_trainer(*w.devices));
  }
}

TEST_F(PairingTest, ANotWritableDataFolderIsToldButThePairingStands) {
  // A folder with something in it stands at the file's own path, so the write fails without
  // relying on file permissions.
  fs::create_directories(devices_file() / "in-the-way");
  auto click = run(pair_shifter(*w.devices, w.click_id, w.senders()));
  ASSERT_TRUE(click) << click.error().message();
  ASSERT_TRUE(click->contains("not_remembered"));
  // The text in the brackets is the reason for the failed write, which is not compared.
  EXPECT_TRUE((*click)["not_remembered"].get<std::string>().starts_with(
      "Not remembered after a restart: could not write " + devices_file().string() + " ("));
  // The failed write must not undo the pairing.
  EXPECT_EQ(held()["shifter"]["state"], "connected");
}

// Holds just the folder. Each test makes its world as a local, so the world ends before the folder
// is removed.
struct RestoreTest : ::testing::Test {
  TempDir dir;
  // Must run before start_up_devices, which reads the file.
  void remember(const RememberedEntries& entries) {
    quillmost::testing::write_text(dir.path() / "devices.json", serialize_devices_file(entries));
  }
};

TEST_F(RestoreTest, HoldsWhatWasRememberedWithoutWaitingForIt) {
  DeviceWorld w;
  // The remembered names differ from the devices' own, so the checks below can tell which one is
  // shown.
  remember({.trainer = RememberedDevice{w.trainer_id, "My trainer"},
            .heart_rate_monitor = RememberedDevice{"simulated", "whatever"},
            .shifter = RememberedDevice{w.click_id, "My click"}});
  // Returns before a real device is reached, which is why the trainer is still looking right
  // afterwards.
  w.rt.block_on(start_up_devices(*w.devices, dir.path(), w.senders()));
  // Held at once: the real ones looking under their remembered names.
  ordered_json held = w.rt.block_on(held_devices(*w.devices));
  EXPECT_EQ(held["trainer"]["state"], "looking");
  EXPECT_EQ(held["trainer"]["name"], "My trainer");
  // The simulated monitor needs no search: it is connected at once and takes its built-in name,
  // not the remembered one.
  EXPECT_EQ(held["heart_rate_monitor"].dump(),
            R"({"id":"simulated","name":"Simulated Heart Rate Monitor","state":"connected"})");
  // The shifter is reached while the test clock runs on; its first view was the looking one.
  auto shifter_views = w.take_events("held_shifter");
  // Only the first view is fixed; later ones depend on how far the reconnect task has come. The
  // battery is null before there is a link to report it.
  ASSERT_FALSE(shifter_views.empty());
  EXPECT_EQ(shifter_views[0].dump(),
            R"j({"id":"02:5A:4D:00:00:03","name":"My click","state":"looking","battery_pct":null})j");

  // Their reconnect tasks reach them; the devices' own names are taken and remembered.
  w.rt.advance(30s);
  held = w.rt.block_on(held_devices(*w.devices));
  EXPECT_EQ(held["trainer"]["state"], "connected");
  EXPECT_EQ(held["trainer"]["name"], "Zembrane Virtual Trainer");
  EXPECT_EQ(held["shifter"]["state"], "connected");
  EXPECT_EQ(held["shifter"]["name"], "Click (right)");
  // The reconnect tasks write the devices' own names back to the file, so the next start looks
  // under those.
  RememberedEntries now = read_devices_file(dir.path() / "devices.json");
  EXPECT_EQ(now.trainer->name, "Zembrane Virtual Trainer");
  EXPECT_EQ(now.shifter->name, "Click (right)");
  // The simulated monitor's entry is not rewritten, though another name is shown for it.
  EXPECT_EQ(now.heart_rate_monitor->name, "whatever");
}

TEST_F(RestoreTest, TheSimulatedTrainerIsHeldAndAnnouncedOnce) {
  DeviceWorld w;
  remember({.trainer = RememberedDevice{"simulated", "Simulated Trainer"}, .heart_rate_monitor = {}, .shifter = {}});
  w.rt.block_on(start_up_devices(*w.devices, dir.path(), w.senders()));
  w.rt.advance(2s);
  auto views = w.take_events("held_trainer");
  // Exactly one view in two seconds, as the simulated trainer has no watch to send more.
  ASSERT_EQ(views.size(), 1U);
  EXPECT_EQ(views[0]["id"], "simulated");
  EXPECT_EQ(views[0]["state"], "connected");
  EXPECT_EQ(views[0]["capabilities"]["hold_power"], "yes");
  // Accepted because the simulated trainer is already held; with none held the same request is
  // refused.
  auto answer = w.rt.block_on(connect_trainer(*w.devices, "simulated", w.senders()));
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["name"], "Simulated Trainer");
}

TEST_F(RestoreTest, NothingRememberedHoldsNothing) {
  DeviceWorld w;
  w.rt.block_on(start_up_devices(*w.devices, dir.path(), w.senders()));
  w.rt.advance(2s);
  EXPECT_TRUE(w.take_events().empty());
  EXPECT_EQ(w.rt.block_on(held_devices(*w.devices)).dump(), R"({"trainer":null,"heart_rate_monitor":null})");
  // Starting up without remembered devices must not create the file.
  EXPECT_FALSE(fs::exists(dir.path() / "devices.json"));
}

}  // namespace
}  // namespace quillmost::devices
