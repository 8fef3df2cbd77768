// The program signed in, over its real HTTP bridge as the page calls it,
// against the loopback stand-ins of the directory, the issuer and the
// session server: the training plan's answers while the directory comes and
// goes, the rider's own workouts, and a whole ride with its upload.

#include "app/testing/signed_in_program.hpp"
#include "common/testing/files.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <thread>

namespace quillmost::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Page;
using testing::SignedInProgram;
using nlohmann::json;

// A safety net only: conditions are waited on, never times.
constexpr auto patience = 60s;

std::unique_ptr<SignedInProgram> signed_in() {
  auto program = SignedInProgram::start();
  if (!program) ADD_FAILURE() << program.error();
  return program ? std::move(*program) : nullptr;
}

// Asks until `ready` holds of the answer (or the safety net runs out);
// answers the last answer.
json answer_when(Page& page, const std::string& command, const std::string& args,
                 const std::function<bool(const json&)>& ready) {
  std::optional<json> got;
  for (const auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;) {
    got = page.answer(command, args);
    if (got && ready(*got)) break;
    std::this_thread::sleep_for(100ms);  // polling a condition, the deadline above is the net
  }
  return got.value_or(json());
}

// The directory's calls on `path`, once `ready` holds of them.
std::vector<json> calls_when(SignedInProgram& program, const std::string& path,
                             const std::function<bool(const std::vector<json>&)>& ready) {
  std::vector<json> found;
  for (const auto deadline = std::chrono::steady_clock::now() + patience; std::chrono::steady_clock::now() < deadline;) {
    found.clear();
    for (auto& call : program.directory_calls()) {
      if (call["path"] == path) found.push_back(std::move(call));
    }
    if (ready(found)) break;
    std::this_thread::sleep_for(100ms);  // polling a condition, the deadline above is the net
  }
  return found;
}

// The snapshots the event stream carries while `during` runs, until `enough`
// holds of those read so far. The stream is open before `during` starts.
std::vector<json> snapshots_until(Page& page, const std::function<bool(const std::vector<json>&)>& enough,
                                  const std::function<void()>& during = [] {}) {
  std::promise<void> open;
  auto reading = std::async(std::launch::async, [&] {
    std::size_t seen = 0;
    std::vector<json> snapshots;
    page.events_until(
        [&](const std::string& text) {
          const auto all = testing::events_named(text, "snapshot");
          for (; seen < all.size(); ++seen) snapshots.push_back(all[seen]);
          return enough(snapshots);
        },
        patience, [&] { open.set_value(); });
    return snapshots;
  });
  if (open.get_future().wait_for(patience) == std::future_status::ready) during();
  return reading.get();
}

// The virtual adapter's trainer, paired as the rider pairs it (its scan
// takes a few seconds).
constexpr const char* virtual_trainer = "02:5A:4D:00:00:01";

void pair_trainer(Page& page, SignedInProgram& program) {
  const auto paired = page.answer("connect_trainer", json{{"id", virtual_trainer}}.dump());
  ASSERT_TRUE(paired) << program.logs();
  EXPECT_EQ((*paired)["name"], "Zembrane Virtual Trainer");
}

std::string start_args(const std::string& trainer_id, const std::optional<std::string>& workout_id) {
  json args = {{"route_id", "demo-loop"},
               {"difficulty", 0.5},
               {"gears", {{"on", true}, {"hint_shown", true}}},
               {"trainer_id", trainer_id},
               {"rider_name", "Ada Rider"},
               {"rider_mass_kg", 72},
               {"bike_mass_kg", 8},
               {"cda", 0.3},
               {"ftp_w", 250},
               {"ftp_set_by_rider", true},
               {"kit", {{"jersey", 0}, {"shorts", 0}, {"sock", 0}, {"shoe", 0}, {"helmet", 0}, {"glasses", 0},
                        {"skin", 0}, {"frame", 0}, {"bike", 0}}},
               {"pacer_id", nullptr},
               {"workout_id", workout_id ? json(*workout_id) : json(nullptr)},
               {"join_friend", nullptr}};
  return args.dump();
}

// A ride started and ridden until its clock has run `seconds`, so that it
// holds samples to record.
void ride_for(Page& page, SignedInProgram& program, const std::string& trainer_id,
              const std::optional<std::string>& workout_id, double seconds) {
  const auto started = page.answer("start_ride", start_args(trainer_id, workout_id));
  ASSERT_TRUE(started) << page.failure("start_ride", start_args(trainer_id, workout_id)).value_or(json()).dump()
                       << program.logs();
  const auto riding = snapshots_until(
      page, [&](const std::vector<json>& s) { return !s.empty() && s.back().value("t", 0.0) >= seconds; },
      [&] { EXPECT_TRUE(page.call("ride_go", "{}")); });
  ASSERT_FALSE(riding.empty()) << program.logs();
  ASSERT_GE(riding.back().value("t", 0.0), seconds);
}

std::string sha256_hex(const std::string& text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  for (unsigned char byte : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return hex;
}

TEST(SignedIn, TodaysRideIsKeptAndServedFromTheCacheWhileTheDirectoryIsUnreachable) {
  auto program = signed_in();
  ASSERT_TRUE(program);
  Page& page = program->page();
  EXPECT_EQ(page.answer("todays_ride_cached", "{}"), json::parse(R"({"status":"unavailable"})"));

  const auto fresh = page.answer("todays_ride", "{}");
  ASSERT_TRUE(fresh) << program->logs();
  EXPECT_EQ((*fresh)["status"], "ready") << fresh->dump();
  EXPECT_EQ((*fresh)["cached"], false);
  EXPECT_EQ((*fresh)["ride"]["workout_name"], "Sweet Spot Starter");
  EXPECT_EQ((*fresh)["levels"]["threshold"], 3.0);
  // On the wire the form keeps its order: the status first, the flag last.
  const auto text = page.raw("todays_ride", "{}", {}, "application/json");
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with(
      R"({"status":"ready","ride":{"workout_id":"builtin:sweet-spot-intervals","workout_name":"Sweet Spot Starter",)"))
      << *text;
  EXPECT_TRUE(text->ends_with(R"(,"cached":false})")) << *text;
  auto cached = *fresh;
  cached["cached"] = true;
  EXPECT_EQ(page.answer("todays_ride_cached", "{}"), cached);

  // The directory goes away: the kept ride is served, marked as kept; an
  // adjusted ride is never taken from the cache.
  program->directory_fault("unavailable");
  EXPECT_EQ(page.answer("todays_ride", "{}"), cached);
  EXPECT_EQ(page.answer("todays_ride", R"({"adjust":"easier"})"), json::parse(R"({"status":"unavailable"})"));
  // It was kept on disk: a restart still has it while the directory is away.
  ASSERT_EQ(program->restart(), std::nullopt);
  EXPECT_EQ(program->page().answer("todays_ride", "{}"), cached);

  // Back again, the answer is fresh and adjustments reach the directory.
  program->directory_fault("");
  EXPECT_EQ(program->page().answer("todays_ride", "{}"), fresh);
  const auto easier = program->page().answer("todays_ride", R"({"adjust":"easier"})");
  ASSERT_TRUE(easier);
  EXPECT_EQ((*easier)["ride"]["workout_name"], "Sweet Spot Starter (easier)");
  // The adjusted ride was not kept in place of the plain one.
  EXPECT_EQ(program->page().answer("todays_ride_cached", "{}"), cached);
}

TEST(SignedIn, AGoalSetWhileTheDirectoryIsUnreachableIsKeptAndDeliveredLater) {
  auto program = signed_in();
  ASSERT_TRUE(program);
  Page& page = program->page();
  const json goal = {{"kind", "event"}, {"name", "Spring <b>sportive</b>"}};
  const json availability = {{"days", {"tue", "sat"}}, {"minutes", 60}};
  const std::string set_args = json{{"goal", goal}, {"none", nullptr}, {"availability", availability}}.dump();

  program->directory_fault("unavailable", "goal/set");
  EXPECT_EQ(page.answer("set_goal", set_args), json::parse(R"({"status":"pending"})"));
  // While it cannot be delivered, the kept goal is what the rider sees.
  const auto kept = page.answer("goal_state", "{}");
  ASSERT_TRUE(kept);
  EXPECT_EQ((*kept)["status"], "state") << kept->dump();
  EXPECT_EQ((*kept)["goal"], goal);
  EXPECT_EQ((*kept)["availability"], availability);
  EXPECT_EQ((*kept)["pending"], true);
  // It outlives the program.
  ASSERT_EQ(program->restart(), std::nullopt);

  program->directory_fault("");
  const auto delivered = program->page().answer("goal_state", "{}");
  ASSERT_TRUE(delivered) << program->logs();
  EXPECT_EQ((*delivered)["status"], "state") << delivered->dump();
  EXPECT_EQ((*delivered)["answered"], true);
  EXPECT_EQ((*delivered)["goal"], goal);
  EXPECT_EQ((*delivered)["availability"], availability);
  EXPECT_EQ((*delivered)["pending"], false);
  const auto sets = calls_when(*program, "goal/set", [](const auto&) { return true; });
  ASSERT_GE(sets.size(), 2u);
  EXPECT_EQ(sets.back()["body"]["goal"], goal);
  EXPECT_EQ(sets.back()["body"]["availability"], availability);
  // Delivered once: asking again sends nothing more.
  (void)program->page().answer("goal_state", "{}");
  EXPECT_EQ(calls_when(*program, "goal/set", [](const auto&) { return true; }).size(), sets.size());
}

TEST(SignedIn, AFeltAnswerForARideNotYetUploadedReachesTheDirectoryAfterTheNextUpload) {
  auto program = signed_in();
  ASSERT_TRUE(program);
  Page& page = program->page();
  program->directory_fault("unavailable", "rides/upload");
  ASSERT_NO_FATAL_FAILURE(pair_trainer(page, *program));
  ASSERT_NO_FATAL_FAILURE(ride_for(page, *program, virtual_trainer, std::nullopt, 3.0));
  const auto finished = page.answer("finish_ride", "{}");
  ASSERT_TRUE(finished) << program->logs();
  const auto ride_id = (*finished)["ride_id"].get<std::int64_t>();
  // The upload was tried and did not go through.
  ASSERT_FALSE(calls_when(*program, "rides/upload", [](const auto& c) { return !c.empty(); }).empty());

  const std::string felt = json{{"ride_id", ride_id}, {"felt", "hard"}}.dump();
  EXPECT_EQ(page.answer("answer_felt_effort", felt), json::parse(R"({"status":"pending"})"));
  EXPECT_NE(quillmost::testing::read_text(program->data() / "felt-effort-pending.json").find("\"hard\""),
            std::string::npos);
  EXPECT_EQ(page.failure("answer_felt_effort", json{{"ride_id", ride_id}, {"felt", "meh"}}.dump()),
            "meh is not a felt effort");

  // The directory is back; the next session's upload takes the ride, and
  // the felt answer follows it.
  program->directory_fault("");
  ASSERT_TRUE(page.call("open_session", "{}")) << program->logs();
  const auto rides = answer_when(page, "list_rides", "{}", [](const json&) { return true; });
  ASSERT_EQ(rides.size(), 1u) << rides.dump();
  const std::string uid = rides[0]["uid"];
  const auto felts = calls_when(*program, "rides/felt", [](const auto& c) { return !c.empty(); });
  ASSERT_EQ(felts.size(), 1u) << program->logs();
  EXPECT_EQ(felts[0]["body"]["uid"], uid);
  EXPECT_EQ(felts[0]["body"]["felt"], "hard");
  const auto uploads = calls_when(*program, "rides/upload", [](const auto& c) { return c.size() >= 2; });
  ASSERT_GE(uploads.size(), 2u);
  EXPECT_EQ(uploads.back()["body"]["ride"]["uid"], uid);
  // Sent, it is no longer pending.
  for (const auto deadline = std::chrono::steady_clock::now() + patience;
       quillmost::testing::read_text(program->data() / "felt-effort-pending.json").find("\"hard\"") != std::string::npos &&
       std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);  // polling a condition, the deadline above is the net
  }
  EXPECT_EQ(quillmost::testing::read_text(program->data() / "felt-effort-pending.json").find("\"hard\""),
            std::string::npos);
}

TEST(SignedIn, AnImportedWorkoutIsListedRiddenAndRemoved) {
  auto program = signed_in();
  ASSERT_TRUE(program);
  Page& page = program->page();
  const std::string zwo =
      "<workout_file><name>Short &amp; sharp</name><sportType>bike</sportType><workout>"
      "<SteadyState Duration=\"60\" Power=\"0.6\"/><SteadyState Duration=\"120\" Power=\"0.8\"/>"
      "</workout></workout_file>";
  // Named by the first 8 bytes of its text's SHA-256.
  const std::string hex = sha256_hex(zwo).substr(0, 16);
  const std::string id = "imported:" + hex;
  const auto imported = page.answer("import_workout", json{{"xml", zwo}}.dump());
  ASSERT_TRUE(imported) << page.failure("import_workout", json{{"xml", zwo}}.dump()).value_or(json()).dump();
  EXPECT_EQ((*imported)["summary"]["id"], id) << imported->dump();
  EXPECT_EQ((*imported)["summary"]["name"], "Short & sharp");
  EXPECT_TRUE(fs::is_regular_file(program->data() / "workouts" / (hex + ".zwo")));
  auto listed = [&] {
    int found = 0;
    for (const auto& entry : page.answer("list_workouts", "{}").value_or(json::array())) found += entry["id"] == id;
    return found;
  };
  EXPECT_EQ(listed(), 1);
  // On the wire, in the summary's order; a second import of the same text
  // answers the same.
  const auto text = page.raw("import_workout", json{{"xml", zwo}}.dump(), {}, "application/json");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"summary":{"id":")" + id +
                       R"(","name":"Short & sharp","category":null,"featured":false,"length":"up_to_30",)"
                       R"("duration_s":180,"intensity_factor_permille":734,"training_stress":3,"partial":false,)"
                       R"("rider_ftp_w":0,"blocks":[{"kind":"power","duration_s":60,"distance_m":null,)"
                       R"("from_permille":600,"to_permille":600,"zone":"endurance","set_position":null,)"
                       R"("cadence_cue":null},{"kind":"power","duration_s":120,"distance_m":null,"from_permille":800,)"
                       R"("to_permille":800,"zone":"tempo","set_position":null,"cadence_cue":null}],"ftp_test":null},)"
                       R"("warnings":[]})");
  // A document type is refused, and nothing is stored.
  EXPECT_TRUE(page.failure("import_workout",
                           json{{"xml", "<!DOCTYPE w [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><workout_file/>"}}.dump()));

  // Ridden on the demo road: the snapshots follow its first block.
  ASSERT_NO_FATAL_FAILURE(pair_trainer(page, *program));
  ASSERT_TRUE(page.answer("start_ride", start_args(virtual_trainer, id)))
      << page.failure("start_ride", start_args(virtual_trainer, id)).value_or(json()).dump();
  const auto riding = snapshots_until(
      page, [](const std::vector<json>& s) { return !s.empty() && s.back().contains("workout"); },
      [&] { EXPECT_TRUE(page.call("ride_go", "{}")); });
  ASSERT_FALSE(riding.empty());
  ASSERT_TRUE(riding.back().contains("workout")) << riding.back().dump();
  EXPECT_EQ(riding.back()["workout"]["block_index"], 0);
  EXPECT_EQ(riding.back()["workout"]["target_w"], 150);
  const auto finished = page.answer("finish_ride", "{}");
  ASSERT_TRUE(finished) << program->logs();
  const auto rides = page.answer("list_rides", "{}");
  ASSERT_TRUE(rides);
  ASSERT_EQ(rides->size(), 1u);
  EXPECT_EQ((*rides)[0]["workout_name"], "Short & sharp");

  EXPECT_EQ(page.answer("remove_workout", json{{"workout_id", id}}.dump()), json());
  EXPECT_EQ(listed(), 0);
  EXPECT_FALSE(fs::exists(program->data() / "workouts" / (hex + ".zwo")));
  const auto gone = page.failure("start_ride", start_args(virtual_trainer, id));
  ASSERT_TRUE(gone);
  EXPECT_TRUE((*gone)["detail"].get<std::string>().starts_with("unknown workout id \"" + id + "\"")) << gone->dump();
}

// The whole ride as the page has it: a workout on a road of the demo world,
// admitted by the directory and ridden against the session server, watched
// on the event stream, steered, finished, listed, exported and uploaded.
TEST(SignedIn, AWorkoutOnADemoRoadIsWatchedSteeredFinishedExportedAndUploaded) {
  auto program = signed_in();
  ASSERT_TRUE(program);
  Page& page = program->page();
  ASSERT_NO_FATAL_FAILURE(pair_trainer(page, *program));
  // A built-in workout of blocks (not the ramp test).
  std::string workout_id;
  std::string workout_name;
  for (const auto& entry : page.answer("list_workouts", "{}").value_or(json::array())) {
    if (entry["id"].get<std::string>().starts_with("builtin:") && entry["ftp_test"].is_null() &&
        entry["blocks"].size() >= 3) {
      workout_id = entry["id"];
      workout_name = entry["name"];
      break;
    }
  }
  ASSERT_FALSE(workout_id.empty());
  const auto started = page.answer("start_ride", start_args(virtual_trainer, workout_id));
  ASSERT_TRUE(started) << page.failure("start_ride", start_args(virtual_trainer, workout_id)).value_or(json()).dump();
  EXPECT_FALSE(calls_when(*program, "session", [](const auto& c) { return !c.empty(); }).empty())
      << "the ride was not admitted by the directory";

  // Every snapshot is one tick of the session, 20 to a second of ride time:
  // over a stretch of the stream no tick is skipped or sent twice. The
  // wall-clock rate is printed, not asserted.
  constexpr std::size_t stretch = 60;
  std::vector<std::chrono::steady_clock::time_point> arrived;
  const auto snapshots = snapshots_until(
      page,
      [&](const std::vector<json>& s) {
        while (arrived.size() < s.size()) arrived.push_back(std::chrono::steady_clock::now());
        return s.size() >= stretch;
      },
      [&] { EXPECT_TRUE(page.call("ride_go", "{}")); });
  ASSERT_GE(snapshots.size(), stretch) << program->logs();
  for (std::size_t i = 1; i < snapshots.size(); ++i) {
    ASSERT_EQ(snapshots[i]["tick"].get<std::uint64_t>(), snapshots[i - 1]["tick"].get<std::uint64_t>() + 1)
        << "snapshot " << i;
    ASSERT_GE(snapshots[i]["t"].get<double>(), snapshots[i - 1]["t"].get<double>());
  }
  const auto& last = snapshots.back();
  ASSERT_TRUE(last.contains("workout")) << last.dump();
  ASSERT_TRUE(last.contains("gears")) << last.dump();
  // The first few arrive together with the stream's opening; the rate is
  // taken over the second half.
  const auto half = arrived.size() / 2;
  const double seconds = std::chrono::duration<double>(arrived.back() - arrived[half]).count();
  if (seconds > 0) {
    const double rate = static_cast<double>(arrived.size() - 1 - half) / seconds;
    std::printf("snapshot events through the bridge: %.1f a second over %zu events\n", rate, arrived.size() - 1 - half);
    ::testing::Test::RecordProperty("snapshots_per_second", std::to_string(rate));
  }

  // Shifting moves the gear; in ERG the trainer holds the target instead,
  // so ERG is turned off first. A block skipped moves the workout on.
  json steering = last;
  if (steering["gears"]["erg"].get<bool>()) {
    const auto off = snapshots_until(
        page, [](const std::vector<json>& s) { return !s.empty() && !s.back()["gears"]["erg"].get<bool>(); },
        [&] { EXPECT_EQ(page.answer("workout_control", R"({"control":{"kind":"toggle_erg"}})"), json()); });
    ASSERT_FALSE(off.empty());
    steering = off.back();
  }
  const auto gear = steering["gears"]["gear"].get<int>();
  const auto shifted = snapshots_until(
      page, [&](const std::vector<json>& s) { return !s.empty() && s.back()["gears"]["gear"] != gear; },
      [&] { EXPECT_EQ(page.answer("shift", R"({"direction":"harder"})"), json()); });
  ASSERT_FALSE(shifted.empty());
  EXPECT_EQ(shifted.back()["gears"]["gear"], gear + 1);
  EXPECT_EQ(page.answer("set_difficulty", R"({"fraction":0.25})"), 0.25);
  EXPECT_EQ(page.answer("set_difficulty", R"({"fraction":7})"), 1.0);
  const auto block = last["workout"]["block_index"].get<int>();
  const auto skipped = snapshots_until(
      page,
      [&](const std::vector<json>& s) { return !s.empty() && s.back()["workout"]["block_index"].get<int>() > block; },
      [&] { EXPECT_EQ(page.answer("workout_control", R"({"control":{"kind":"skip_block"}})"), json()); });
  ASSERT_FALSE(skipped.empty());
  EXPECT_EQ(skipped.back()["workout"]["block_index"], block + 1);

  const auto finished = page.answer("finish_ride", "{}");
  ASSERT_TRUE(finished) << program->logs();
  const auto ride_id = (*finished)["ride_id"].get<std::int64_t>();
  EXPECT_GE((*finished)["blocks"].size(), 2u) << finished->dump();
  EXPECT_FALSE((*finished)["samples"].empty());
  // Finished, there is no ride to steer.
  EXPECT_TRUE(page.failure("shift", R"({"direction":"harder"})"));

  const auto rides = page.answer("list_rides", "{}");
  ASSERT_TRUE(rides);
  ASSERT_EQ(rides->size(), 1u) << rides->dump();
  EXPECT_EQ((*rides)[0]["id"], ride_id);
  EXPECT_EQ((*rides)[0]["finished"], true);
  EXPECT_EQ((*rides)[0]["workout_name"], workout_name);
  const std::string uid = (*rides)[0]["uid"];

  const auto saved = page.answer("save_tcx", json{{"ride_id", ride_id}}.dump());
  ASSERT_TRUE(saved && saved->is_string()) << page.failure("save_tcx", json{{"ride_id", ride_id}}.dump())->dump();
  const fs::path tcx = saved->get<std::string>();
  EXPECT_EQ(tcx.parent_path(), program->folder() / "Downloads");
  const std::string document = quillmost::testing::read_text(tcx);
  EXPECT_NE(document.find("<TrainingCenterDatabase"), std::string::npos);
  EXPECT_NE(document.find("<Trackpoint>"), std::string::npos);

  // The finish hands the ride to the upload, which reaches the directory.
  const auto uploads = calls_when(*program, "rides/upload", [](const auto& c) { return !c.empty(); });
  ASSERT_EQ(uploads.size(), 1u) << program->logs();
  const json& sent = uploads[0]["body"]["ride"];
  EXPECT_EQ(sent["uid"], uid);
  EXPECT_EQ(sent["workout_name"], workout_name) << sent.dump().substr(0, 400);
}

}  // namespace
}  // namespace quillmost::app
