/*
 * Runs the ride commands against a temporary store and a scripted directory, and compares what the
 * interface would receive. A Fixture holds the state the commands share: the store with its lock,
 * the pending deletes and the one answer given to every directory call, while paths and opened
 * addresses are recorded. The first test is a table of setup, run and expected text. The others
 * take several steps: an import before and after the file is chosen, local rides with their
 * exports, and a delete the directory could not be told of.
 */
#include "store/commands.hpp"

#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <functional>
#include <string>
#include <vector>

namespace quillmost::store::commands {
namespace {

using nlohmann::json;
using testing::synthetic_samples;
using testing::TempStore;

// A ride database in a temporary folder, its lock, the pending deletes kept
// beside it, and a directory that answers every call with `answer`.
struct Fixture {
  TempStore t;
  std::mutex lock;
  // Loaded from t's folder, so t must stay declared above it: members are built in declaration
  // order.
  PendingDeletes pending = PendingDeletes::load(t.folder());
  // Until a test sets another answer the directory is unreachable, which the pending delete and
  // the merged list below rely on.
  DirectoryResult<json> answer = std::unexpected(DirectoryFailure{.kind = DirectoryFailure::Kind::Unreachable});
  std::vector<std::string> paths;
  std::vector<std::string> opened;

  SharedStore shared() { return SharedStore{lock, t.store()}; }
  DirectoryCall call() {
    // The lambda keeps a pointer to the fixture and reads the answer at each call, so a test may
    // change it afterwards, but the fixture must stay in place while the call is used.
    return [this](std::string_view path, const json&, std::chrono::milliseconds) {
      paths.emplace_back(path);
      return answer;
    };
  }
  BrowserOpener opener() {
    return [this](std::string_view url) -> HistoryResult<void> {
      opened.emplace_back(url);
      return {};
    };
  }
  // Failures are noted with EXPECT because ASSERT needs a function returning void. The seconds set
  // the sample count: 5 gives the five samples counted below.
  RideId ride(std::string_view name, std::int64_t started, std::uint32_t seconds) {
    auto id = insert_ride(t.store(), name, started, std::nullopt);
    EXPECT_TRUE(id);
    auto samples = synthetic_samples(seconds);
    EXPECT_TRUE(insert_ride_samples(t.store(), *id, samples));
    return *id;
  }
};

// The text "no" must not turn up in a link's answer: the interface gets the reason, so a refusal
// for "not_linked" shows as "error: not_linked".
DirectoryFailure refused(std::string reason) {
  return DirectoryFailure{.kind = DirectoryFailure::Kind::Refused, .reason = std::move(reason), .text = "no"};
}

// The answer as the interface receives it: the JSON text in the declared
// order, or "error: " and the failure's text.
template <class T>
std::string shown(const HistoryResult<T>& answer) {
  if (!answer) return "error: " + answer.error().message();
  // A void result has no value to write, and if constexpr keeps the to_ordered_json branch from
  // being compiled for it.
  if constexpr (std::is_void_v<T>) {
    return "null";
  } else {
    return quillmost::json::to_ordered_json(*answer).dump();
  }
}
// For answers that cannot fail, such as LinkStatus. A HistoryResult also fits this signature, but
// the overload above is more specialised and wins.
template <class T>
std::string shown(const T& answer) {
  return quillmost::json::to_ordered_json(answer).dump();
}

TEST(StoreCommands, AnswerTheBodiesResultsAndFailureTexts) {
  struct Case {
    const char* what;
    std::function<void(Fixture&)> setup;
    std::function<std::string(Fixture&)> run;
    std::string expected;
  };
  // An unknown ride id gives an empty list from ride_samples, but a failure from ride_report and
  // save_tcx.
  const std::vector<Case> cases = {
      {"no rides", {}, [](Fixture& f) { return shown(list_rides(f.shared())); }, "[]"},
      {"samples of an unknown ride", {}, [](Fixture& f) { return shown(ride_samples(f.shared(), 7)); }, "[]"},
      {"samples without their table", [](Fixture& f) { testing::exec(f.t.store(), "DROP TABLE ride_samples"); },
       [](Fixture& f) { return shown(ride_samples(f.shared(), 1)); }, "error: database error: no such table: ride_samples"},
      {"report of an unknown id", {},
       [](Fixture& f) { return shown(ride_report(f.shared(), 99, std::nullopt, f.call(), {})); },
       "error: no ride with id 99"},
      {"tcx of an unknown id", {},
       [](Fixture& f) { return shown(save_tcx(f.shared(), 99, f.t.folder())); }, "error: no ride with id 99"},
      {"import of a text file", {},
       [](Fixture& f) { return shown(import_ride(f.t.folder() / "notes.txt", f.call())); }, "error: unsupported_format"},
      {"import of a missing file", {},
       [](Fixture& f) { return shown(import_ride(f.t.folder() / "gone.fit", f.call())); }, "error: unreadable_file"},
      {"import answered", [](Fixture& f) {
         // The stream is a temporary, closed at the end of this statement, so the file is complete
         // before the import reads it.
         std::ofstream(f.t.folder() / "ride.gpx") << "<gpx/>";
         f.answer = json{{"uid", "u-1"}, {"created", true}};
       },
       [](Fixture& f) { return shown(import_ride(f.t.folder() / "ride.gpx", f.call())); },
       R"({"uid":"u-1","created":true})"},
      {"your rides, account unreachable", {},
       [](Fixture& f) { return shown(list_your_rides(f.shared(), f.call(), f.pending, "sub")); },
       R"({"rides":[],"directory_loaded":false,"outdoor_uids":[]})"},
      {"delete of an unknown uid, account answers", [](Fixture& f) { f.answer = json{{"deleted", false}}; },
       [](Fixture& f) { return shown(delete_ride_everywhere(f.shared(), f.call(), f.pending, "sub", "u-9")); },
       R"({"directory_pending":false})"},
      {"strava signed out", [](Fixture& f) { f.answer = std::unexpected(DirectoryFailure{}); },
       [](Fixture& f) { return shown(strava_status(f.call())); },
       R"({"available":false,"connected":false,"athlete_name":null})"},
      {"garmin linked", [](Fixture& f) { f.answer = json{{"connected", true}}; },
       [](Fixture& f) { return shown(garmin_status(f.call())); }, R"({"available":true,"connected":true})"},
      {"strava connect to a plain http page", [](Fixture& f) { f.answer = json{{"authorize_url", "http://auth"}}; },
       [](Fixture& f) {
         auto answer = connect_strava(f.call(), f.opener());
         EXPECT_TRUE(f.opened.empty());
         return shown(answer);
       },
       "error: unreadable_answer"},
      {"garmin connect", [](Fixture& f) { f.answer = json{{"authorize_url", "https://auth"}}; },
       [](Fixture& f) {
         auto answer = connect_garmin(f.call(), f.opener());
         EXPECT_EQ(f.opened, std::vector<std::string>{"https://auth"});
         return shown(answer);
       },
       "null"},
      {"strava disconnect refused", [](Fixture& f) { f.answer = std::unexpected(refused("not_linked")); },
       [](Fixture& f) { return shown(disconnect_strava(f.call())); }, "error: not_linked"},
      {"garmin disconnect", [](Fixture& f) { f.answer = json::object(); },
       [](Fixture& f) { return shown(disconnect_garmin(f.call())); }, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new store for each case, so a dropped table or a set answer cannot reach the next one.
    Fixture f;
    if (c.setup) c.setup(f);
    EXPECT_EQ(c.run(f), c.expected);
  }
}

// The page names the file to import; one the rider never chose in the
// file dialog is neither read nor sent, however much it looks like a ride.
TEST(StoreCommands, AnImportReadsOnlyAFileTheRiderChose) {
  Fixture f;
  const std::filesystem::path ride = f.t.folder() / "ride.gpx";
  std::ofstream(ride) << "<gpx/>";
  // A success is ready from the start, so the "not_chosen" below can only come from the check of
  // the chosen files.
  f.answer = json{{"uid", "u-1"}, {"created", true}};
  shell::AssetScope assets;
  EXPECT_EQ(shown(import_chosen_ride(assets, ride, f.call())), "error: not_chosen");
  EXPECT_TRUE(f.paths.empty()) << "the file went to the directory";
  assets.note_chosen(ride);
  EXPECT_EQ(shown(import_chosen_ride(assets, ride, f.call())), R"({"uid":"u-1","created":true})");
  // One call for two imports: the first never got as far as the directory.
  EXPECT_EQ(f.paths.size(), 1u);
}

TEST(StoreCommands, LocalRidesNewestIdFirstWithTheirSamplesAndExports) {
  Fixture f;
  // Ids and start times run against each other: the ride added first has the lower id but the
  // later start, 2000 against 1000. Newest start first would list it first, so the order below
  // proves the sort is by id.
  RideId early = f.ride("Late start", 2000, 5);
  RideId later = f.ride("Early start", 1000, 3);

  auto rides = list_rides(f.shared());
  ASSERT_TRUE(rides) << rides.error().message();
  ASSERT_EQ(rides->size(), 2U);
  EXPECT_EQ((*rides)[0].id, later);
  EXPECT_EQ((*rides)[1].id, early);

  auto samples = ride_samples(f.shared(), early.value);
  ASSERT_TRUE(samples) << samples.error().message();
  EXPECT_EQ(samples->size(), 5U);

  auto report = ride_report(f.shared(), early.value, std::nullopt, f.call(), {});
  ASSERT_TRUE(report) << report.error().message();
  EXPECT_EQ(report->row.name, "Late start");
  EXPECT_EQ(report->samples.size(), 5U);
  EXPECT_TRUE(f.paths.empty());  // a local ride asks no directory

  auto saved = save_tcx(f.shared(), early.value, f.t.folder());
  ASSERT_TRUE(saved) << saved.error().message();
  std::filesystem::path path = *saved;
  EXPECT_EQ(path, f.t.folder() / "Late-start.tcx");
  EXPECT_GT(std::filesystem::file_size(path), 0U);
  // The lock is free again after every command.
  EXPECT_TRUE(f.lock.try_lock());
  // try_lock took the lock, and destroying a mutex that is still held is undefined.
  f.lock.unlock();
}

TEST(StoreCommands, ADeleteTheAccountMissesStaysPendingAndOutOfTheList) {
  Fixture f;
  RideId id = f.ride("Gone", 1000, 2);
  auto row = select_ride_by_id(f.t.store(), id);
  ASSERT_TRUE(row && *row);
  // Read before the delete, since the row is gone afterwards.
  std::string uid = (*row)->uid;

  auto deleted = delete_ride_everywhere(f.shared(), f.call(), f.pending, "sub", uid);
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(shown(deleted), R"({"directory_pending":true})");
  EXPECT_EQ(f.pending.uids("sub"), std::set<std::string>{uid});
  EXPECT_EQ(shown(list_rides(f.shared())), "[]");
}

}  // namespace
}  // namespace quillmost::store::commands
