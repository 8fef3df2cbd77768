/*
 * Exercises the upload builder, the answer parser and the worker loop against a temporary store, a
 * scripted post and a virtual clock, so that waits of minutes cost milliseconds. The builder and
 * parser cases are plain calls. The worker cases go through Fixture, which inserts rides, plays
 * back the directory's answers and records what was sent and kept. Where a wait is involved the
 * loop runs on a second thread, and the test must see the worker enter that wait before it moves
 * the clock.
 */
#include "store/upload.hpp"

#include "common/log.hpp"
#include "store/ride_summary.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quillmost::store {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The size case relies on the empty name: it measures the text first and then fills the name to a
// computed length.
RideRow finished_row() {
  RideRow row;
  row.uid = "u1";
  row.name = "";
  row.finished = true;
  row.summary = RideTotals{.duration_s = 10};
  return row;
}

TEST(BuildRideUpload, RefusesLocallyAndLeavesOutWhatDoesNotFit) {
  std::vector<RideSample> samples = testing::synthetic_samples(10);
  EXPECT_EQ(build_ride_upload(finished_row(), {}, {}).error().message(), "no_samples");
  RideRow unsummarised = finished_row();
  unsummarised.summary.reset();
  EXPECT_EQ(build_ride_upload(unsummarised, {}, samples).error().message(), "no_summary");

  // 70000 is above the 65535 that 16 bits hold and -1 is below zero, so both are left out, while 5
  // fits and stays. A plan that is not JSON is dropped without refusing the ride.
  RideRow row = finished_row();
  row.workout_ftp_w = 70000;
  row.ftp_w = -1;
  row.ftp_test_effort_s = 5;
  row.workout_plan = "{not json";
  // Block 0 is dropped whole for its intensity of 70000. Block 1 keeps its own index, so position
  // 0 of the result holds block_index 1.
  std::vector<RideBlockRow> blocks = {{.block_index = 0, .intensity_pct = 70000}, {.block_index = 1, .extent_s = 60}};
  auto upload = build_ride_upload(row, blocks, samples);
  ASSERT_TRUE(upload) << upload.error().message();
  EXPECT_EQ(upload->summary.workout_ftp_w, std::nullopt);
  EXPECT_EQ(upload->ftp_w, std::nullopt);
  EXPECT_EQ(upload->summary.ftp_test_effort_s, 5u);
  EXPECT_EQ(upload->summary.workout_plan, std::nullopt);
  ASSERT_EQ(upload->blocks.size(), 1u);
  EXPECT_EQ(upload->blocks[0].block_index, 1u);
  auto columns = protocol::read_ride_samples(upload->samples_gz);
  ASSERT_TRUE(columns);
  EXPECT_EQ(columns->t_s.size(), 10u);

  // The size limit, to the byte: pad the name until the text is exactly it.
  const std::size_t base = encode_ride_upload(*upload).size();
  // The name was empty when base was measured and 'n' needs no JSON escape, so each letter adds
  // one byte. The text reaches 1008 * 1024 = 1032192 bytes and is accepted; one more letter makes
  // 1032193 and is refused.
  row.name = std::string(most_upload_bytes - base, 'n');
  auto at_limit = build_ride_upload(row, blocks, samples);
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(encode_ride_upload(*at_limit).size(), most_upload_bytes);
  row.name += 'n';
  EXPECT_EQ(build_ride_upload(row, blocks, samples).error().message(), "too_large");
}

TEST(UploadAnswerKept, TakesProgressFtpUpdateAndAnalysis) {
  // An answer that is not an object gives the empty result instead of an error, and a null
  // progress counts as absent.
  EXPECT_EQ(parse_upload_answer(json::array()), UploadAnswer{});
  EXPECT_EQ(parse_upload_answer(json{{"progress", nullptr}, {"other", 1}}), UploadAnswer{});
  UploadAnswer full = parse_upload_answer(json{{"progress", {{"xp", 5}}}, {"ftp_update", 250}, {"analysis", "a"}});
  EXPECT_EQ(full.progress, (json{{"xp", 5}}));
  EXPECT_EQ(full.ftp_update, json(250));
  EXPECT_EQ(full.analysis, json("a"));
}

// A directory that answers from a script, one answer per upload.
struct Fixture {
  testing::TempStore t;
  // Guards the store and goes to the worker with it; script_lock is separate and covers the script
  // and the sent uids.
  std::mutex lock;
  UploadWorker worker;
  async::VirtualClock clock;
  std::mutex script_lock;
  std::vector<DirectoryResult<json>> script;  // consumed front first; empty: answers {}
  // Filled on the thread that runs the worker; the tests read it only after the run has returned
  // or that thread is joined.
  std::vector<std::string> sent;              // uids
  std::vector<std::string> kept;

  // The lambdas capture this, so the Fixture must outlive any run that uses them.
  UploadCalls calls() {
    return UploadCalls{
        .post =
            [this](const json& upload) -> DirectoryResult<json> {
              std::lock_guard l(script_lock);
              // Recorded before the answer is chosen, so failed attempts count too: four failures
              // and a success leave five entries.
              sent.push_back(upload["uid"].get<std::string>());
              // Success is the default, so a test scripts just the failures that come before it.
              if (script.empty()) return json{{"analysis", 1}};
              auto next = script.front();
              script.erase(script.begin());
              return next;
            },
        .keep_answer = [this](std::string_view uid, const UploadAnswer&) { kept.emplace_back(uid); },
        .now_unix_s = [] { return std::int64_t{1700000000}; }};
  }
  // With seconds = 0 the ride is finished without any samples, which makes the one the worker
  // refuses as no_samples.
  RideId ride(std::int64_t started, bool finish = true, std::uint32_t seconds = 30) {
    RideId id = *insert_ride(t.store(), "r", started, std::nullopt);
    auto samples = testing::synthetic_samples(seconds);
    if (seconds > 0) {
      EXPECT_TRUE(insert_ride_samples(t.store(), id, samples));
    }
    if (finish) {
      EXPECT_TRUE(finish_ride_row(t.store(), id, round_ride_summary(samples)));
    }
    return id;
  }
  std::string uid(RideId id) { return (*select_ride_by_id(t.store(), id))->uid; }
  // Read from the store at each call, so it shows what the worker last wrote.
  RideRow row(RideId id) { return **select_ride_by_id(t.store(), id); }
  void run() { run_upload_worker({lock, t.store()}, worker, calls(), clock); }
};

DirectoryFailure failure(DirectoryFailure::Kind kind, std::string reason = {}) {
  return DirectoryFailure{.kind = kind, .reason = std::move(reason)};
}

TEST(UploadWorker, SendsFinishedRidesOldestFirstAndMarksThem) {
  Fixture f;
  // Start times go in out of order, 200 before the two at 100. The worker must send 100, 100, 200,
  // with the tie going to the lower id.
  RideId later = f.ride(200);
  RideId same_second_lower_id = f.ride(100);
  RideId unfinished = f.ride(50, false);
  RideId no_samples = f.ride(60, true, 0);
  RideId refused = f.ride(70);
  (void)set_ride_upload_refused(f.t.store(), refused, "earlier");
  RideId same_second_higher_id = f.ride(100);
  log::Capture capture;
  f.run();
  EXPECT_EQ(f.sent,
            (std::vector<std::string>{f.uid(same_second_lower_id), f.uid(same_second_higher_id), f.uid(later)}));
  EXPECT_EQ(f.kept, f.sent);
  EXPECT_EQ(f.row(later).uploaded_at_unix_s, 1700000000);
  EXPECT_FALSE(f.row(unfinished).uploaded_at_unix_s);
  EXPECT_EQ(f.row(no_samples).upload_refused, "no_samples");
  // Only the refusal made in this run is logged; the ride refused beforehand is passed over
  // silently and keeps its reason.
  auto logged = capture.find("quillmost_store::ride_upload", "a ride is refused and will not be sent again");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].field("uid"), f.uid(no_samples));
  EXPECT_EQ(f.row(refused).upload_refused, "earlier");
  EXPECT_EQ(f.clock.now(), async::VirtualClock().now());  // never waited
}

TEST(UploadWorker, SignInAndATooOldBuildEndTheRunLeavingTheRide) {
  for (const DirectoryFailure& end : {failure(DirectoryFailure::Kind::SignIn),
                                      failure(DirectoryFailure::Kind::Refused, "build_too_old")}) {
    Fixture f;
    RideId id = f.ride(1);
    f.script = {std::unexpected(end)};
    log::Capture capture;
    f.run();
    EXPECT_EQ(f.sent.size(), 1u);
    EXPECT_FALSE(f.row(id).uploaded_at_unix_s);
    EXPECT_FALSE(f.row(id).upload_refused);
    EXPECT_TRUE(capture.find("quillmost_store::ride_upload", "a ride is refused and will not be sent again").empty());
    f.run();  // the next start sends it
    EXPECT_TRUE(f.row(id).uploaded_at_unix_s);
  }
  // A refusal for another reason concerns the ride itself, so it is stored on the ride instead of
  // ending the run with the ride unmarked.
  Fixture f;
  RideId id = f.ride(1);
  f.script = {std::unexpected(failure(DirectoryFailure::Kind::Refused, "duplicate"))};
  f.run();
  EXPECT_EQ(f.row(id).upload_refused, "duplicate");
}

// Waits (in real time, briefly) until the worker thread is in its n-th
// retry wait, of the given length.
bool reaches_wait(UploadWorker& worker, std::uint64_t n, async::Duration length) {
  // The bound of 4000 tries makes a stuck worker fail the test instead of hanging it.
  for (int i = 0; i < 4000; ++i) {
    // Both must match: the length alone cannot tell the third wait from the fourth, as both last
    // 600 s.
    if (worker.waits_begun() == n && worker.waiting_for() == length) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Moves the virtual clock past the n-th wait and makes the worker see it.
void pass(Fixture& f, std::uint64_t n, async::Duration length) {
  f.clock.advance(length);
  // Poked repeatedly because a notification that arrives just before the worker blocks is lost.
  // The count is checked as well, since a following wait makes waiting_for non-zero again.
  while (f.worker.waits_begun() == n && f.worker.waiting_for() != async::Duration::zero()) {
    f.worker.poke();
    std::this_thread::sleep_for(1ms);
  }
}

TEST(UploadWorker, AnUnreachableDirectoryMeansWaitsOfThirtyThenOneTwentyThenSixHundredSeconds) {
  Fixture f;
  RideId id = f.ride(1);
  const auto unreachable = std::unexpected(failure(DirectoryFailure::Kind::Unreachable));
  // Four failures give the four waits; the fifth post finds the script empty and succeeds.
  f.script = {unreachable, unreachable, unreachable, unreachable};
  std::thread runner([&] { f.run(); });
  std::uint64_t n = 0;
  for (auto length : {30s, 120s, 600s, 600s}) {
    ++n;
    ASSERT_TRUE(reaches_wait(f.worker, n, length)) << length.count();
    // Short of the length, nothing happens.
    f.clock.advance(length - 1s);
    f.worker.poke();
    // Gives the woken worker time to look at the clock; without it the check below could pass
    // before a wait that ends too early shows.
    std::this_thread::sleep_for(2ms);
    EXPECT_EQ(f.worker.waits_begun(), n);
    // In the first round 29 s have passed, and this adds the last one to make 30 s.
    pass(f, n, 1s);
  }
  runner.join();
  EXPECT_EQ(f.sent.size(), 5u);
  EXPECT_TRUE(f.row(id).uploaded_at_unix_s);
}

TEST(UploadWorker, AStartDuringAWaitCutsItShortAndReturnsAtOnce) {
  Fixture f;
  RideId id = f.ride(1);
  f.script = {std::unexpected(failure(DirectoryFailure::Kind::Unreachable))};
  std::thread runner([&] { f.run(); });
  // The second start has to fall inside the wait. The clock is never advanced here, so the wait
  // can end only through that start.
  ASSERT_TRUE(reaches_wait(f.worker, 1, 30s));
  f.run();  // a second start: returns at once, wakes the first
  runner.join();
  EXPECT_TRUE(f.row(id).uploaded_at_unix_s);
  EXPECT_EQ(f.clock.now(), async::VirtualClock().now());  // no virtual time passed
}

}  // namespace
}  // namespace quillmost::store
