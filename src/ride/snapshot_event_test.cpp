/*
 * These tests pin the JSON text the page receives for one SessionView, and the ride clock behind
 * its "t" key. The first two compare whole strings, so key order, number forms and the choice
 * between a null and a missing key are all part of the check. Later ones parse the text back to
 * look at awkward numbers, escapes, a very large event, the coaching cues and the declared
 * TypeScript. The last drives a SnapshotPublisher on a virtual clock and collects what it emits in
 * Published.
 */
#include "ride/snapshot_event.hpp"

#include "common/testing/typescript.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <vector>

namespace quillmost::ride {
namespace {

using namespace std::chrono_literals;

// Two riders: ours (7) with everything learned, and 9 of whom nothing but
// the snapshot is known.
SessionView full_view() {
  SessionView v;
  v.tick = 1234;
  v.own_rider_id = 7;
  v.distance_ridden_m = 1500.5;
  v.average_power_w = 201;
  v.draft_cut = 30;
  v.draft_saved_w = 42;
  v.heart_rate = {.bpm = 141, .monitor_paired = true};
  v.rider_level_reached = 4;
  protocol::RiderStateWire own;
  own.id = 7;
  own.distance_m = 250.0;
  own.speed_ms = 9.5;
  // Widened to double, 0.1F would read 0.10000000149, so the expected "gradient":0.1 holds the
  // writer to the shortest form of the float itself.
  own.gradient = 0.1F;
  own.power_w = 210;
  own.cadence_rpm = 88;
  own.offset = -0.5F;
  protocol::RiderStateWire other;
  other.id = 9;
  other.distance_m = 12.0;
  other.speed_ms = 3.0;
  other.gradient = 2.0F;
  other.power_w = 100;
  other.cadence_rpm = 70;
  other.offset = 0.0F;
  v.riders = {own, other};
  // Rider 11 is not among the riders; the list is still expected exactly as given, [9,11].
  v.ride_ons_received = {9, 11};
  v.gears = GearsView{.gear = 24, .erg = false, .hint = true, .at_limit = AtLimit::NoHarder};
  v.trainer_limit = 10.0F;
  // One non-zero field is enough to bring in "ride_progress", and then its zeros and falses are
  // written too. The default view of the next test has no such key.
  v.progress = protocol::RideProgressWire{.ride_xp = 0, .ride_cols = 0, .boost_percent = 0, .boost_remaining_s = 0,
                                          .earning_paused = false, .earning_capped = false, .tow_remaining_s = 3};
  v.maps.names = {{7, "Ann \"A\""}, {9, "Bo"}};
  v.maps.ftps = {{7, 250}};
  v.maps.kits = {{7, protocol::KitChoiceWire{1, 2, 3, 4, 5, 6, 7, 8, 9}}};
  v.maps.levels = {{7, 5}};
  v.maps.countries = {{7, {'N', 'L'}}};
  // The pair is metres ridden and tenths of a watt per kilogram: 4200 comes out as is, and 32 as
  // "w_per_kg":3.2.
  v.maps.ridden_and_w_per_kg = {{7, {4200, 32}}};
  v.maps.set_marks = {{7, 3}};
  // Zone numbers come out as names: 3 is "threshold". Rider 9's 255 is expected to vanish from
  // "zones" entirely rather than appear as null.
  v.maps.zones = {{7, 3}, {9, 255}};
  // Fields left unset here are checked as well: the cadence cue, the commanded watts and both
  // distances must come out as null, and "easier_offered" and "complete" as false.
  workout::WorkoutView w;
  w.clock_ticks = 400;
  w.total_ticks = std::nullopt;
  w.block_index = 2;
  w.block_time_left_ticks = 100;
  w.target_w = 250;
  w.zone = 3;
  w.set_position = workout::SetPosition{.repeat = 2, .of = 5, .part = workout::SetPart::Off};
  w.next_target_w = 275;
  w.next_duration_ticks = 1200;
  w.time_in_target_permille = 875;
  w.band = workout::Band::In;
  w.erg = workout::ErgState::Unavailable;
  w.held = true;
  w.intensity_percent = 95;
  w.coaching = workout::coaching::Countdown{.seconds_left = 3, .next_watts = 275};
  // Written under the key "ftp_test", not under the field's own name.
  w.ramp = workout::RampFacts{.ramp_block = 4, .shown_ramp_blocks = 14, .shown_ticks = 24000, .can_skip = false,
                              .can_end = true, .ended = std::nullopt};
  v.workout = w;
  return v;
}

TEST(SnapshotEvent, EveryKeyInItsOrderWithItsForm) {
  // Unknown facts take two forms. Inside a rider object they are null, as for rider 9's country,
  // while the maps keyed by rider id simply have no entry, as "ftps" has none for 9.
  const std::string want =
      R"({"t":1.5,"tick":1234,"self_id":7,"distance_ridden_m":1500.5,"average_power_w":201,"draft_cut":30,)"
      R"("draft_saved_w":42,"riders":[)"
      R"({"id":7,"distance_m":250.0,"speed_ms":9.5,"gradient":0.1,"power_w":210,"cadence_rpm":88,"offset":-0.5,)"
      R"("country":"NL","w_per_kg":3.2,"distance_ridden_m":4200,"set_mark":"grand_tour"},)"
      R"({"id":9,"distance_m":12.0,"speed_ms":3.0,"gradient":2.0,"power_w":100,"cadence_rpm":70,"offset":0.0,)"
      R"("country":null,"w_per_kg":null,"distance_ridden_m":null,"set_mark":null}],)"
      R"("names":{"7":"Ann \"A\"","9":"Bo"},"ftps":{"7":250},)"
      R"("kits":{"7":{"jersey":1,"shorts":2,"sock":3,"shoe":4,"helmet":5,"glasses":6,"skin":7,"frame":8,"bike":9}},)"
      R"("zones":{"7":"threshold"},"heart_rate_bpm":141,"heart_rate_monitor_paired":true,)"
      R"("workout":{"clock_ticks":400,"total_ticks":null,"block_index":2,"block_time_left_ticks":100,)"
      R"("block_distance_left_m":null,"target_w":250,"zone":"threshold",)"
      R"("set_position":{"repeat":2,"of":5,"part":"off"},"cadence_cue":null,"next_target_w":275,)"
      R"("next_duration_ticks":1200,"next_distance_m":null,"time_in_target_permille":875,"band":"in",)"
      R"("erg":"unavailable","commanded_watts":null,"held":true,"intensity_percent":95,"easier_offered":false,)"
      R"("coaching":{"kind":"countdown","seconds_left":3,"next_watts":275},"complete":false,)"
      R"("ftp_test":{"ramp_block":4,"shown_ramp_blocks":14,"shown_ticks":24000,"can_skip":false,"can_end":true,)"
      R"("ended":null}},)"
      R"("trainer_limit_pct":10.0,"gears":{"gear":24,"erg":false,"hint":true,"at_limit":"no_harder"},)"
      R"("ride_progress":{"ride_xp":0,"ride_cols":0,"boost_percent":0,"boost_remaining_s":0,)"
      R"("earning_paused":false,"earning_capped":false,"tow_remaining_s":3},)"
      R"("ride_ons_received":[9,11],"levels":{"7":5},"rider_level_reached":4})";
  const std::string got = snapshot_json(full_view(), 1.5);
  EXPECT_EQ(got, want);
  // The comparison alone would pass if the expected literal were itself malformed, so the text is
  // also checked to be JSON.
  EXPECT_TRUE(nlohmann::json::accept(got));
}

TEST(SnapshotEvent, OptionalPartsAreLeftOutOrNull) {
  // Average power and heart rate are written as null when unknown. The workout, gears, trainer
  // limit, ride progress, ride-ons, levels and reached level leave no key at all.
  SessionView v;
  v.own_rider_id = 3;
  const std::string got = snapshot_json(v, 0.0);
  EXPECT_EQ(got,
            R"({"t":0.0,"tick":0,"self_id":3,"distance_ridden_m":0.0,"average_power_w":null,"draft_cut":0,)"
            R"("draft_saved_w":0,"riders":[],"names":{},"ftps":{},"kits":{},"zones":{},"heart_rate_bpm":null,)"
            R"("heart_rate_monitor_paired":false})");
}

TEST(SnapshotEvent, NumbersThatAreNotFiniteAreNullAndTextsAreEscaped) {
  SessionView v;
  // JSON has no form for NaN or infinity; either one written raw would make the parse below throw.
  v.trainer_limit = std::numeric_limits<float>::quiet_NaN();
  v.distance_ridden_m = std::numeric_limits<double>::infinity();
  // The space after \x01 ends the hex escape, which would otherwise swallow the "ba" of "bad" as
  // further digits. The last byte, 0xFF, can't occur in UTF-8, so it must come back as U+FFFD, the
  // three bytes EF BF BD below.
  v.maps.names = {{1, std::string("tab\there\x01 bad\xff")}};
  const auto parsed = nlohmann::json::parse(snapshot_json(v, 0.0));
  EXPECT_TRUE(parsed["trainer_limit_pct"].is_null());
  EXPECT_TRUE(parsed["distance_ridden_m"].is_null());
  EXPECT_EQ(parsed["names"]["1"], "tab\there\x01 bad\xEF\xBF\xBD");
}

// An event far larger than the writer gathers at once, with a name longer
// than all of it and reals of every form, comes out whole: every rider, name
// and value where it belongs, and appended after what the string held.
TEST(SnapshotEvent, ALargeEventComesOutWhole) {
  SessionView v;
  constexpr std::uint64_t riders = 300;
  for (std::uint64_t id = 1; id <= riders; ++id) {
    protocol::RiderStateWire r;
    r.id = id;
    // Every third distance needs an exponent or many digits, such as 3e17 for rider 3. Others are
    // inexact products: rider 7 gets 0.7000000000000001, which must survive to its last digit.
    // Rider 12 pairs 1.2e18 with a speed of 1e-7.
    r.distance_m = id % 3 == 0 ? 1e17 * static_cast<double>(id) : 0.1 * static_cast<double>(id);
    r.speed_ms = id % 4 == 0 ? 1e-7 : 9.0;
    v.riders.push_back(r);
    // The quote after 9000 plain characters makes sure that escaping still works at the end of a
    // very long run.
    v.maps.names[id] = id == 150 ? std::string(9000, 'x') + "\"" : "Rider " + std::to_string(id);
    // The bike number equals the rider id, so a kit filed under the wrong rider shows up. Ids up
    // to 300 fit the 16 bits.
    v.maps.kits[id] = protocol::KitChoiceWire{1, 2, 3, 4, 5, 6, 7, 8, static_cast<std::uint16_t>(id)};
  }
  std::string out = "before:";
  append_snapshot_json(out, v, 1.5);
  // The prefix is seven characters long, which is why substr(7) below yields the JSON alone.
  ASSERT_TRUE(out.starts_with("before:{"));
  const auto parsed = nlohmann::json::parse(out.substr(7));
  ASSERT_EQ(parsed["riders"].size(), riders);
  for (std::uint64_t id = 1; id <= riders; ++id) {
    const auto& r = parsed["riders"][id - 1];
    EXPECT_EQ(r["id"], id);
    // Exact equality is meant: the decimal text has to read back as the very same double.
    EXPECT_EQ(r["distance_m"].get<double>(), v.riders[id - 1].distance_m) << id;
    EXPECT_EQ(r["speed_ms"].get<double>(), v.riders[id - 1].speed_ms) << id;
    EXPECT_EQ(parsed["names"][std::to_string(id)], v.maps.names[id]) << id;
    EXPECT_EQ(parsed["kits"][std::to_string(id)]["bike"], id) << id;
  }
  EXPECT_EQ(snapshot_json(v, 1.5), out.substr(7));
}

TEST(SnapshotEvent, TheInterfaceTypeNamesEveryKeyInTheWrittenOrder) {
  // Plain nlohmann::json sorts object keys; ordered_json keeps them as written, which the order
  // check depends on.
  const auto full = nlohmann::ordered_json::parse(snapshot_json(full_view(), 1.5));
  using quillmost::testing::unnamed_member;
  EXPECT_EQ(unnamed_member(full, SnapshotForms::typescript), std::nullopt);
  // Rider 7 is used because all of its optional fields hold values.
  EXPECT_EQ(unnamed_member(full["riders"][0], SnapshotForms::typescript), std::nullopt);
  EXPECT_EQ(unnamed_member(full["workout"], SnapshotWorkoutForms::typescript), std::nullopt);
  EXPECT_EQ(unnamed_member(full["workout"]["ftp_test"], SnapshotWorkoutForms::typescript), std::nullopt);
  // The sample view carries only the "countdown" cue, so the other kinds are looked up in the
  // declaration by name. The quotes in the search keep one kind from matching inside a longer
  // word.
  for (const char* kind : {"none", "spiral_release_easing", "spiral_release_ramping_back", "near_release",
                           "under_target_erg_off", "countdown", "cadence_cue_missed", "ramp_starts_in", "ramp_ended",
                           "block_cue", "max_effort", "free_ride", "complete"}) {
    EXPECT_NE(std::string_view(SnapshotWorkoutForms::typescript).find(fmt::format("\"{}\"", kind)), std::string::npos)
        << kind;
  }
}

TEST(SnapshotEvent, CoachingCuesCarryTheirOwnFields) {
  namespace c = workout::coaching;
  const std::vector<std::pair<workout::Coaching, std::string>> cases{
      {c::None{}, R"({"kind":"none"})"},
      {c::SpiralReleaseEasing{180, 95}, R"({"kind":"spiral_release_easing","eased_w":180,"recovery_rpm":95})"},
      {c::NearRelease{60, 58}, R"({"kind":"near_release","trigger_rpm":60,"cadence_rpm":58})"},
      {c::UnderTargetErgOff{230}, R"({"kind":"under_target_erg_off","target_w":230})"},
      {c::CadenceCueMissed{85, 95, 70}, R"({"kind":"cadence_cue_missed","low_rpm":85,"high_rpm":95,"cadence_rpm":70})"},
      {c::RampStartsIn{10, 120}, R"({"kind":"ramp_starts_in","seconds":10,"first_w":120})"},
      {c::RampEnded{workout::RampEnd::CadenceCollapse}, R"({"kind":"ramp_ended","end":"cadence_collapse"})"},
      {c::BlockCue{"Go \"hard\""}, R"({"kind":"block_cue","message":"Go \"hard\""})"},
      {c::MaxEffort{}, R"({"kind":"max_effort"})"},
  };
  for (const auto& [cue, want] : cases) {
    workout::WorkoutView w;
    w.coaching = cue;
    const auto parsed = nlohmann::json::parse(workout_view_json(w));
    // Both sides pass through nlohmann::json, which sorts keys, so this compares fields and values
    // but not their order.
    EXPECT_EQ(parsed["coaching"].dump(), nlohmann::json::parse(want).dump()) << want;
  }
}

// Collects each emitted payload as parsed JSON. The callback from emit() holds a pointer to this
// object, so the object must stay in place and outlive the publisher.
struct Published {
  std::vector<nlohmann::json> events;
  EmitText emit() {
    return [this](std::string_view name, std::string_view payload) {
      EXPECT_EQ(name, "snapshot");
      events.push_back(nlohmann::json::parse(payload));
    };
  }
};

TEST(SnapshotEvent, TheRideClockStartsAtTheFirstStepAfterGoWithoutTow) {
  async::VirtualClock clock;
  RideClock ride_clock;
  Published out;
  SnapshotPublisher publish = snapshot_publisher(clock, ride_clock, out.emit());
  SessionView towed;
  towed.progress.tow_remaining_s = 2;
  SessionView free;

  publish(free, 0);  // before the go
  clock.advance(5s);
  // Set only after the publisher was built, so the publisher has to read the flag at each step
  // instead of once at the start.
  ride_clock.go_flag->store(true);
  publish(towed, 0);  // gone, but towed
  clock.advance(1s);
  publish(free, 0);  // the clock starts here
  // Only these 1.5 seconds count. Measured from the go the last event would read 2.5, and from the
  // first publish 7.5.
  clock.advance(1500ms);
  publish(towed, 0);  // tow time again: the clock runs on
  // An ASSERT, since the lines below index four events.
  ASSERT_EQ(out.events.size(), 4U);
  EXPECT_EQ(out.events[0]["t"], 0.0);
  EXPECT_EQ(out.events[1]["t"], 0.0);
  EXPECT_EQ(out.events[2]["t"], 0.0);
  EXPECT_DOUBLE_EQ(out.events[3]["t"].get<double>(), 1.5);
  // That each start renews the pair is StartRideCommand's to show, over the
  // command itself.
}

}  // namespace
}  // namespace quillmost::ride
