/*
 * Checks the ride commands by calling them directly on a ride session whose ride loop is played by
 * the test. A fake ride puts a running ride into the session and keeps the opposite end of each
 * channel, so a test can read the controls a command sent and raise the watches a real loop would
 * raise. A second fixture adds an application handle and a subscribed page, which lets the event
 * tests read what the watchers emit as text. The remaining tests need no running ride: they work
 * on a temporary store, a temporary log, world files or plain values. Nothing runs in the
 * background on its own; queued watcher work advances when a test runs the runtime until idle.
 */
#include "ride/commands.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <mutex>

#include "common/async/runtime.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "ride/testing/memory_recorder.hpp"
#include "store/testing/temp_store.hpp"
#include "shell/events.hpp"

namespace quillmost::ride {
namespace {

namespace fs = std::filesystem;
using quillmost::testing::read_text;
using quillmost::testing::TempDir;
using quillmost::testing::write_text;

// A ride in `running_ride` whose loop is played by the test: it reads the
// control channel and raises the watches itself.
struct FakeRide {
  // Declared first because the state below is built from its clock and executor; members are
  // destroyed in reverse order, so the runtime also goes last.
  async::TestRuntime runtime;
  std::shared_ptr<RideSessionState> state =
      std::make_shared<RideSessionState>(runtime.clock(), runtime.executor(), std::make_shared<testing::MemoryRecorder>());
  // These ends are empty until start() fills them. Resetting one drops that end, which is how a
  // test plays a loop that has gone away.
  std::optional<async::QueueReceiver<RideControl>> controls;
  std::optional<async::WatchReceiver<bool>> go;
  std::optional<async::WatchSender<bool>> ended;
  std::optional<async::WatchSender<bool>> reconnecting;

  // Splits each channel between the two sides: the test keeps the receivers of the controls and of
  // go and the senders of ended and reconnecting, while the running ride gets the opposite ends.
  // The parts a real ride would own, such as the server and the runner, stay empty.
  void start(bool has_workout) {
    auto [control, control_receiver] = async::unbounded_queue<RideControl>();
    auto [go_sender, go_receiver] = async::watch<bool>(false);
    auto [ended_sender, ended_receiver] = async::watch<bool>(false);
    auto [reconnecting_sender, reconnecting_receiver] = async::watch<bool>(false);
    controls.emplace(std::move(control_receiver));
    go.emplace(std::move(go_receiver));
    ended.emplace(std::move(ended_sender));
    reconnecting.emplace(std::move(reconnecting_sender));
    state->running_ride.set(RunningRide{.local_server = std::nullopt,
                                        .control = control,
                                        .go = go_sender,
                                        .runner = std::nullopt,
                                        .stop = std::nullopt,
                                        .shifter_relay = std::nullopt,
                                        .has_workout = has_workout,
                                        .keeper = nullptr,
                                        .ride_ended = ended_receiver,
                                        .reconnecting = reconnecting_receiver});
  }
  // Takes what is queued now, oldest first, without waiting. It needs start() to have run and the
  // control receiver to be still in place, since it dereferences the optional unchecked.
  std::vector<RideControl> drain() {
    std::vector<RideControl> out;
    while (auto c = controls->try_recv()) out.push_back(std::move(*c));
    return out;
  }
  // The body runs before any member is destroyed, so the ride's channel ends are released while
  // the runtime still exists.
  ~FakeRide() { state->running_ride.set(std::nullopt); }
};

// The finished ride reaches the page with its fields in declared order
// (a sorted answer would start with "blocks").
TEST(FinishedRideAnswer, KeepsItsFieldOrder) {
  FinishedRide finished;
  finished.ride_id = 5;
  const std::string text = shell::json_text(finished_ride_reply(finished));
  ASSERT_TRUE(text.starts_with(R"({"ride_id":5,"summary":{"duration_s":)")) << text;
  // Each search starts where the previous key was found, so a key that is present but comes too
  // early is missed and fails the test.
  std::size_t at = 0;
  for (const char* key : {"\"samples\":", "\"blocks\":", "\"ftp_test\":", "\"power_bests\":", "\"segment_times\":"}) {
    const std::size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " after " << at << " in " << text;
    at = found;
  }
}

// The ramp test's verdict as the summary screen reads it: tagged by kind,
// keys in their order, the end and reason written as their names; a ride
// whose player gave no verdict answers null.
TEST(FinishedRideAnswer, TheRampVerdictInEachForm) {
  using workout::RampEnd;
  using workout::RampInvalid;
  using workout::RampInvalidReason;
  using workout::RampValid;
  // An empty outcome stands for a player that gave no verdict, and its wanted text is null.
  struct Case {
    workout::RampOutcome ramp;
    std::string want;
  };
  const std::vector<Case> cases{
      {RampValid{.mean_w = 301, .over_s = 60, .ftp_w = 226, .ramp_blocks = 14, .highest_target_w = 320,
                 .end = RampEnd::RideEnded},
       R"({"kind":"valid","protocol":"ramp","ftp_w":226,"effort":{"mean_w":301,"over_s":60},)"
       R"("detail":{"kind":"ramp","ramp_blocks":14,"highest_target_w":320,"end":"ride_ended"}})"},
      {RampInvalid{RampInvalidReason::TooShort}, R"({"kind":"invalid","protocol":"ramp","reason":"too_short"})"},
      {RampInvalid{RampInvalidReason::OutOfRange}, R"({"kind":"invalid","protocol":"ramp","reason":"out_of_range"})"},
      {RampInvalid{RampInvalidReason::PowerSpike}, R"({"kind":"invalid","protocol":"ramp","reason":"power_spike"})"},
      {std::nullopt, "null"},
  };
  for (const auto& c : cases) {
    RecordedRide recorded;
    recorded.id = 3;
    recorded.ramp = c.ramp;
    // An ordered parse keeps the keys as they were written, so the dump compares their order too;
    // the plain json type would sort them and hide a wrong order.
    const auto reply = nlohmann::ordered_json::parse(shell::json_text(finished_ride_reply(finished_ride(recorded, {}))));
    EXPECT_EQ(reply.at("ftp_test").dump(), c.want);
  }
  // A record whose outcome was never assigned must answer null as well, not leave the key out:
  // at() throws on a missing key.
  RecordedRide without_workout;
  const auto reply = nlohmann::json::parse(shell::json_text(finished_ride_reply(finished_ride(without_workout, {}))));
  EXPECT_TRUE(reply.at("ftp_test").is_null());
}

// An offer is kept only with a ride whose test gave a threshold; the refusal
// names the ride by its plain number, and a second answer replaces the first.
TEST(FtpOffer, OnlyARideWithAValidTestKeepsTheAnswer) {
  store::testing::TempStore t;
  std::mutex lock;
  // The store is shared together with its lock, so both must outlive this value. The direct calls
  // on the store below skip the lock, which works here because the test has a single thread.
  const store::SharedStore shared{lock, t.store()};
  const auto invalid = store::testing::finished_ride(t.store(), "invalid", 1);
  const auto valid = store::testing::finished_ride(t.store(), "valid", 2);
  // The two rows are mirror images: the invalid one has a reason and no numbers, the valid one has
  // the numbers 226, 301 and 60 and no reason.
  ASSERT_TRUE(store::set_ride_ftp_test(t.store(), invalid.id, {"ramp", std::nullopt, std::nullopt, std::nullopt,
                                                                "too_short"}));
  ASSERT_TRUE(store::set_ride_ftp_test(t.store(), valid.id, {"ramp", 226, 301, 60, std::nullopt}));
  // A ride with a failed test and an id that no ride has are refused with the same sentence, so
  // the caller can't tell them apart by the message.
  for (const std::int64_t id : {invalid.id.value, std::int64_t{9999}}) {
    auto refused = record_ftp_offer(shared, id, FtpOfferWire::Used);
    ASSERT_FALSE(refused) << id;
    EXPECT_EQ(refused.error().message(),
              fmt::format("ride {} has no valid FTP test result to record an offer for", id));
  }
  ASSERT_TRUE(record_ftp_offer(shared, valid.id.value, FtpOfferWire::Used));
  ASSERT_TRUE(record_ftp_offer(shared, valid.id.value, FtpOfferWire::Kept));
  auto row = store::select_ride_by_id(t.store(), valid.id);
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((*row)->ftp_offer, "kept");
}

// Nothing calls start() here, so the session has no running ride. Difficulty belongs to the
// session as well as to the ride, so it still answers with the clamped value.
TEST(RideControls, WithoutARideOnlyTheDifficultyAnswers) {
  FakeRide ride;
  EXPECT_EQ(ride_go(*ride.state).error().message(), "no ride is running");
  EXPECT_EQ(shift(*ride.state, Shift::Harder).error().message(), "no ride is running");
  EXPECT_EQ(ride_on(*ride.state, 4).error().message(), "no ride is running");
  EXPECT_EQ(workout_control(*ride.state, {}).error().message(), "no ride is running");
  EXPECT_EQ(set_difficulty(*ride.state, 1.5).value(), 1.0);
  EXPECT_EQ(set_difficulty(*ride.state, -0.2).value(), 0.0);
  // The exact comparison matters: 0.3 kept as a 32-bit float and simply widened would come back as
  // about 0.300000012 and fail.
  EXPECT_EQ(set_difficulty(*ride.state, 0.3).value(), 0.3);
  // 1e39 is finite as a double but beyond the largest 32-bit float, about 3.4e38, so it is refused
  // instead of being clamped to 1.
  EXPECT_EQ(set_difficulty(*ride.state, 1e39).error().message(), "difficulty must be a finite number");
}

// All kinds of control share one queue, so their order holds across kinds. Difficulty arrives
// already clamped (2.0 is sent as 1.0), and the step control arrives as its number, 1, with its
// signed step count.
TEST(RideControls, EachControlReachesTheChannelInCallOrder) {
  FakeRide ride;
  ride.start(true);
  ASSERT_TRUE(ride_on(*ride.state, 11));
  ASSERT_TRUE(ride_on(*ride.state, 12));
  ASSERT_TRUE(shift(*ride.state, Shift::Easier));
  ASSERT_TRUE(set_difficulty(*ride.state, 2.0));
  ASSERT_TRUE(workout_control(*ride.state, {WorkoutControlKind::StepIntensity, -2}));
  const auto sent = ride.drain();
  ASSERT_EQ(sent.size(), 5U);
  EXPECT_EQ(std::get<RideControl::RideOn>(sent[0].value).rider_id, 11U);
  EXPECT_EQ(std::get<RideControl::RideOn>(sent[1].value).rider_id, 12U);
  EXPECT_FALSE(std::get<RideControl::Shift>(sent[2].value).harder);
  EXPECT_EQ(std::get<RideControl::Difficulty>(sent[3].value).factor, 1.0F);
  EXPECT_EQ(std::get<RideControl::WorkoutControl>(sent[4].value).kind, 1);
  EXPECT_EQ(std::get<RideControl::WorkoutControl>(sent[4].value).steps, -2);
}

// Go travels by its own watch and by the clock's flag, not by the control queue, which is why the
// queue stays empty. The clock is copied before the call, yet the copy sees the change because the
// flag is reached through a pointer. Repeating go is accepted and changes nothing.
TEST(RideControls, GoRaisesTheWatchAndTheFlagOnce) {
  FakeRide ride;
  ride.start(false);
  const RideClock clock = ride.state->ride_clock.get();
  ASSERT_TRUE(ride_go(*ride.state));
  ASSERT_TRUE(ride_go(*ride.state));
  EXPECT_TRUE(ride.go->get());
  EXPECT_TRUE(clock.go_flag->load());
  EXPECT_TRUE(ride.drain().empty());
}

// The missing workout is checked before the channel, so that answer stays the same after the loop
// has ended. Difficulty, which answers with no ride at all, is refused while a ride with a dead
// loop is still in place. Go still succeeds, since it does not use the control queue.
TEST(RideControls, RefusalsOfARideWithoutWorkoutOrWithItsLoopEnded) {
  FakeRide ride;
  ride.start(false);
  EXPECT_EQ(workout_control(*ride.state, {}).error().message(), "this ride has no workout");
  ride.controls.reset();  // the loop ended; finish_ride has not run
  EXPECT_EQ(shift(*ride.state, Shift::Harder).error().message(), "the ride has already ended");
  EXPECT_EQ(set_difficulty(*ride.state, 0.5).error().message(), "the ride has already ended");
  EXPECT_EQ(workout_control(*ride.state, {}).error().message(), "this ride has no workout");
  EXPECT_TRUE(ride_go(*ride.state));
}

// An empty expectation means the text must be refused. Unknown keys are ignored, but names are
// case-sensitive and a bare string is not enough. Steps must be a whole number that fits a signed
// 8-bit value: -128 is the lowest accepted, while 200 is past 127.
TEST(RideControls, WorkoutControlArgumentsAreReadStrictly) {
  const std::vector<std::pair<std::string, std::optional<WorkoutControlWire>>> cases{
      {R"({"kind":"toggle_erg"})", WorkoutControlWire{WorkoutControlKind::ToggleErg, 0}},
      {R"({"kind":"skip_block","other":1})", WorkoutControlWire{WorkoutControlKind::SkipBlock, 0}},
      {R"({"kind":"end_effort"})", WorkoutControlWire{WorkoutControlKind::EndEffort, 0}},
      {R"({"kind":"step_intensity","steps":-128})", WorkoutControlWire{WorkoutControlKind::StepIntensity, -128}},
      {R"({"kind":"step_intensity","steps":200})", std::nullopt},
      {R"({"kind":"step_intensity","steps":1.5})", std::nullopt},
      {R"({"kind":"step_intensity"})", std::nullopt},
      {R"({"kind":"Toggle_erg"})", std::nullopt},
      {R"({"steps":1})", std::nullopt},
      {R"("toggle_erg")", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    auto got = json::read_text<WorkoutControlWire>(text);
    if (want) {
      ASSERT_TRUE(got) << text << ": " << got.error().message();
      EXPECT_EQ(*got, *want) << text;
    } else {
      EXPECT_FALSE(got) << text;
    }
  }
  EXPECT_EQ(json::read_text<Shift>(R"("harder")").value(), Shift::Harder);
  // A direction is also accepted as an object with the name as its key and null as its value.
  EXPECT_EQ(json::read_text<Shift>(R"({"easier":null})").value(), Shift::Easier);
  EXPECT_FALSE(json::read_text<Shift>(R"("up")"));
}

// The page's events while the watchers of `ride`'s running ride run.
struct WatchedRide {
  // The order of these members matters: the page subscribes before any watcher can emit, and the
  // application handle uses both the hub and the ride's executor, so it must be built after them
  // and destroyed before them.
  FakeRide ride;
  shell::EventHub hub;
  std::shared_ptr<shell::EventSubscription> page = hub.subscribe();
  shell::AppHandle app{hub, ride.runtime.executor()};
  WatchedRide() {
    // The end watcher is given just the handle and its watch, so it can find the running ride only
    // through the state registered here.
    app.states().manage(ride.state);
    ride.start(false);
  }
  // Lets the watchers run until they have nothing left to do, then takes what reached the page
  // without waiting. No event gives an empty string, and events already taken do not come back in
  // the next call.
  std::string events() {
    ride.runtime.run_until_idle();
    return page->take(std::chrono::milliseconds(0)).value_or("");
  }
  // Both holders of the channels must let go: the running ride first, then the test's own senders.
  // The last run lets the watchers see the closed channels and finish while the hub and the handle
  // still exist.
  ~WatchedRide() {
    // The watchers end with their channels, before the runtime goes.
    ride.state->running_ride.set(std::nullopt);
    ride.ended.reset();
    ride.reconnecting.reset();
    ride.runtime.run_until_idle();
  }
};

// A watch keeps its latest value, so the first send is overwritten and lost. The final false
// equals the starting value but is still told, because a send counts as a change even when the
// value is the same.
TEST(RideEvents, AnEndBeforeTheWatcherRanIsToldAndOnlyTheLatestReconnectingState) {
  WatchedRide w;
  w.ride.reconnecting->send(true);
  w.ride.reconnecting->send(false);
  w.ride.ended->send(true);
  start_ride_watchers(w.app, *w.ride.state);
  EXPECT_EQ(w.events(), "event: ride_reconnecting\ndata: false\n\nevent: ride_ended\ndata: null\n\n");
}

// The starting value is not announced. Reading the events between the two sends matters: it lets
// the watcher see true before false replaces it.
TEST(RideEvents, AStallAndARecoveryAreToldInTurn) {
  WatchedRide w;
  start_ride_watchers(w.app, *w.ride.state);
  EXPECT_EQ(w.events(), "");
  w.ride.reconnecting->send(true);
  EXPECT_EQ(w.events(), "event: ride_reconnecting\ndata: true\n\n");
  w.ride.reconnecting->send(false);
  EXPECT_EQ(w.events(), "event: ride_reconnecting\ndata: false\n\n");
}

TEST(RideEvents, ARideTheRiderFinishedIsNotAnnounced) {
  WatchedRide w;
  start_ride_watchers(w.app, *w.ride.state);
  // With the session emptied first, the end watcher wakes, finds no running ride and emits
  // nothing.
  w.ride.state->running_ride.set(std::nullopt);  // finish_ride takes it out first
  w.ride.ended->send(true);
  EXPECT_EQ(w.events(), "");
}

// The log's folders do not exist yet, so the first append has to create them. An empty line still
// adds its line feed, and a line feed inside the text is kept as it is, so one call may write two
// lines.
TEST(FrameStats, EachLineIsAppendedWithItsLineFeed) {
  TempDir tmp;
  const fs::path log = tmp.path() / "cache" / "quillmost" / "frames.log";
  ASSERT_TRUE(append_frame_stats(log, "fps=60 p95=17.1"));
  ASSERT_TRUE(append_frame_stats(log, ""));
  ASSERT_TRUE(append_frame_stats(log, "a\nb"));
  EXPECT_EQ(read_text(log), "fps=60 p95=17.1\n\na\nb\n");

  // One byte over the limit, 65537 in all, is refused before anything is written: the log reads
  // the same afterwards.
  const std::string too_long(frame_stats_line_limit + 1, 'x');
  EXPECT_FALSE(append_frame_stats(log, too_long));
  EXPECT_EQ(read_text(log), "fps=60 p95=17.1\n\na\nb\n");

  ASSERT_EQ(::chmod(log.c_str(), 0444), 0);
  // Root can open a read-only file for writing, so the refusal can be checked only under another
  // user.
  if (::geteuid() != 0) {
    auto refused = append_frame_stats(log, "more");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message().starts_with("could not open " + log.string() + ": "))
        << refused.error().message();
  }
}

// A catalogue copied from the shipped one, so a test may damage it.
fs::path copy_of_shipped_worlds(const fs::path& into) {
  fs::copy(QUILLMOST_WORLDS_DIR, into, fs::copy_options::recursive);
  return into;
}

// An id with or without the "gpx:" prefix finds the same road, but the prefix is case-sensitive.
// Ids are looked up in the catalogue and are not file names, so a path finds nothing. A missing
// catalogue folder also gives an empty answer, not an error.
TEST(WorldLoading, TheCheckedBytesOrNothing) {
  TempDir tmp;
  const fs::path worlds = copy_of_shipped_worlds(tmp.path() / "worlds");
  const std::vector<fs::path> dirs{worlds};
  const std::string stored = read_text(worlds / "demo.qmw");

  EXPECT_EQ(load_world(dirs, "demo-loop").value(), stored);
  EXPECT_EQ(load_world(dirs, "gpx:demo-loop").value(), stored);
  EXPECT_EQ(load_world(dirs, "gpx:").value(), "");
  EXPECT_EQ(load_world(dirs, "GPX:demo-loop").value(), "");
  EXPECT_EQ(load_world(dirs, "../demo.qmw").value(), "");
  EXPECT_EQ(load_world(std::vector<fs::path>{tmp.path() / "none"}, "demo-loop").value(), "");

  std::string damaged = stored;
  // Flipping one bit in the middle keeps the length the same, so the checksum has to notice it. A
  // damaged file is an error, unlike an unknown road, and the cause goes into the detail beside
  // the rider's sentence.
  damaged[damaged.size() / 2] ^= 1;
  write_text(worlds / "demo.qmw", damaged);
  auto refused = load_world(dirs, "demo-loop");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().sentence, ride_sentence(9));
  EXPECT_NE(refused.error().detail.find("does not match the checksum"), std::string::npos);
}

TEST(GroupBoard, TodaysPacersSlowestFirstAndMovingOn) {
  FakeRide ride;
  TempDir tmp;
  ride.state->catalogue_dirs = {tmp.path() / "none"};
  EXPECT_TRUE(group_board(*ride.state, std::chrono::system_clock::now()).value().empty());

  ride.state->catalogue_dirs = {QUILLMOST_WORLDS_DIR};
  // A fixed moment makes the board the same on each run, whatever the day.
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  auto rows = group_board(*ride.state, at);
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_FALSE(rows->empty());
  for (std::size_t i = 1; i < rows->size(); ++i) {
    const auto& a = (*rows)[i - 1];
    const auto& b = (*rows)[i];
    // Rows are ordered by watts per kilogram, and equal ones by route id.
    EXPECT_TRUE(a.w_per_kg < b.w_per_kg || (a.w_per_kg == b.w_per_kg && a.route_id <= b.route_id));
  }
  auto later = group_board(*ride.state, at + std::chrono::seconds(5));
  ASSERT_TRUE(later);
  ASSERT_EQ(later->size(), rows->size());
  const GroupBoardRow& first = rows->front();
  const GroupBoardRow& moved = later->front();
  EXPECT_EQ(moved.pacer_id, first.pacer_id);
  // A lap must take longer than the five seconds between the two boards, or a whole lap could pass
  // unseen in the wrapped distance below.
  EXPECT_GT(first.lap_duration_s, 5.0);
  // Adding a lap before taking the remainder handles a pacer that crosses the line in between. On
  // a 1000 m lap, going from 990 to 30 gives -960 + 1000 = 40 m, and going from 100 to 140 gives
  // 1040, which also wraps to 40 m.
  const double advanced = std::fmod(moved.distance_now_m - first.distance_now_m + first.route_total_m,
                                    first.route_total_m);
  EXPECT_GT(advanced, 0.0);
  EXPECT_LT(advanced, 5.0 * 25.0);  // no pacer rides 25 m/s
}

}  // namespace
}  // namespace quillmost::ride
