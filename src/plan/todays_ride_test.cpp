/*
 * Runs the today's-ride logic against a directory made of plain fields and a cache file in a
 * temporary folder. Most tests first make a plain ask to fill the cache, then change the fake
 * directory and ask again, so that the second view shows what came from the cache and what came
 * fresh. Restarts are played by loading a second cache from the same folder. One test leaves the
 * cache aside and checks how the ride record itself is read and written.
 */
#include "plan/todays_ride.hpp"

#include "common/log.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace quillmost::plan {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

TodaysRideWire ride_named(std::string name) {
  TodaysRideWire ride;
  ride.workout_name = std::move(name);
  ride.duration_s = 3600;
  return ride;
}

// A directory that answers as the test says and records what it was asked.
struct FakeDirectory {
  // While one of these is set, the call it belongs to fails with that error; the other call still
  // answers.
  std::optional<online::DirectoryError> today_fails;
  std::optional<online::DirectoryError> levels_fails;
  TodaysRideWire ride = ride_named("Sweet spot");
  FocusLevels levels{{"tempo", 4.0}};
  // Holds the adjustment of each "today" call, failed ones included; "levels" calls are not
  // recorded.
  std::vector<std::optional<std::string>> asked;

  TodayCalls calls() {
    // The functions point back to this object and read its fields when called, so a change made
    // after calls() still takes effect, and the object must outlive them.
    return TodayCalls{
        .today = [this](const std::optional<std::string>& adjust) -> std::expected<TodaysRideWire, online::DirectoryError> {
          // Recorded before the failure is looked at, so an ask that fails still counts as asked.
          asked.push_back(adjust);
          if (today_fails) return std::unexpected(*today_fails);
          return ride;
        },
        .levels = [this]() -> std::expected<FocusLevels, online::DirectoryError> {
          if (levels_fails) return std::unexpected(*levels_fails);
          return levels;
        }};
  }
};

class TodaysRideTest : public ::testing::Test {
 protected:
  fs::path file() const { return dir.path() / "todays-ride.json"; }
  // Declared before the cache, whose initializer already needs the folder; members are initialized
  // in the order of declaration.
  testing::TempDir dir;
  std::shared_ptr<TodaysRideCache> cache = TodaysRideCache::load(dir.path());
  FakeDirectory directory;
  const std::optional<std::string> rider = "sub-a";
};

TEST_F(TodaysRideTest, AFreshPlainSuggestionIsShownAndKeptAndServedWhileTheDirectoryIsOut) {
  auto view = todays_ride_answer(rider, *cache, std::nullopt, directory.calls());
  EXPECT_EQ(view["status"], "ready");
  EXPECT_EQ(view["cached"], false);
  EXPECT_EQ(view["ride"]["workout_name"], "Sweet spot");
  EXPECT_EQ(view["levels"]["tempo"], 4.0);

  directory.today_fails = online::DirectoryError::unreachable("down");
  log::Capture capture;
  view = todays_ride_answer(rider, *cache, std::nullopt, directory.calls());
  EXPECT_EQ(view["status"], "ready");
  EXPECT_EQ(view["cached"], true);
  EXPECT_EQ(view["ride"]["workout_name"], "Sweet spot");
  // Counted before the adjusted ask below, which fails as well and would log the same message a
  // second time.
  EXPECT_EQ(capture.find(todays_ride_target, "today's ride could not be asked").size(), 1u);
  // An adjusted ask has no kept fallback.
  EXPECT_EQ(todays_ride_answer(rider, *cache, "harder", directory.calls()), unavailable_view());

  // What was kept survives a restart.
  auto reloaded = TodaysRideCache::load(dir.path());
  EXPECT_EQ(cached_todays_ride(rider, *reloaded), cached_todays_ride(rider, *cache));
}

TEST_F(TodaysRideTest, SignedOutOrAnUnknownAdjustmentAnswersUnavailableWithoutAsking) {
  (void)todays_ride_answer(rider, *cache, std::nullopt, directory.calls());
  // The ask that filled the cache was recorded too. Once it is cleared, an empty list at the end
  // proves that the refusals came before any "today" call.
  directory.asked.clear();
  EXPECT_EQ(todays_ride_answer(std::nullopt, *cache, std::nullopt, directory.calls()), unavailable_view());
  EXPECT_EQ(cached_todays_ride(std::nullopt, *cache), unavailable_view());
  // Wrong case, a trailing space and an unknown word are refused, and so is the empty string: it
  // is an adjustment that was given, unlike nullopt, which asks for the plain suggestion.
  for (const char* word : {"Easier", "", "easier ", "longer"}) {
    EXPECT_EQ(todays_ride_answer(rider, *cache, std::string(word), directory.calls()), unavailable_view()) << word;
  }
  EXPECT_TRUE(directory.asked.empty());
  // Another account has nothing kept.
  EXPECT_EQ(cached_todays_ride("sub-b", *cache), unavailable_view());
}

TEST_F(TodaysRideTest, AnAdjustedSuggestionIsShownButNeverKept) {
  (void)todays_ride_answer(rider, *cache, std::nullopt, directory.calls());
  // The ride gets another name, so the view and the cache can be told apart: the view must show
  // this one while the kept one is still "Sweet spot".
  directory.ride = ride_named("Harder one");
  auto view = todays_ride_answer(rider, *cache, "harder", directory.calls());
  EXPECT_EQ(view["ride"]["workout_name"], "Harder one");
  EXPECT_EQ(directory.asked.back(), std::optional<std::string>("harder"));
  EXPECT_EQ(cached_todays_ride(rider, *cache)["ride"]["workout_name"], "Sweet spot");
}

TEST_F(TodaysRideTest, FailedLevelsFallBackToTheKeptLevelsAndAreKeptWithTheFreshRide) {
  (void)todays_ride_answer(rider, *cache, std::nullopt, directory.calls());
  directory.levels_fails = online::DirectoryError::unreachable("down");
  directory.ride = ride_named("Tempo");
  auto view = todays_ride_answer(rider, *cache, std::nullopt, directory.calls());
  // The ride itself is fresh, so the view is not marked as cached although its levels come from
  // the kept answer.
  EXPECT_EQ(view["cached"], false);
  EXPECT_EQ(view["ride"]["workout_name"], "Tempo");
  EXPECT_EQ(view["levels"]["tempo"], 4.0);
  const auto kept = cache->find(*rider);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->ride.workout_name, "Tempo");
  // The old levels were written back with the new ride, so a further failure would find them
  // again.
  EXPECT_EQ(kept->levels, directory.levels);

  // With nothing kept, the levels are null.
  auto other = todays_ride_answer("sub-b", *cache, std::nullopt, directory.calls());
  // The fallback looks only under the asking account, so the levels kept for the first rider are
  // not lent to this one.
  EXPECT_TRUE(other["levels"].is_null());
}

TEST(TodaysRideWireTest, AbsentMembersTakeTheirDefaultsAndOptionalOnesAreWrittenOnlyWhenThere) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // The second case shows what is left out when writing: a false rest, a null tomorrow and the
  // unknown "extra" vanish, while the null place stays and difficulty 3 comes back as 3.0. In the
  // third case rest and tomorrow are present, and they follow after place.
  const Case cases[] = {
      {"{}",
       R"({"workout_id":null,"workout_name":"","focus":null,"difficulty":null,"duration_s":0,"reason":null,"place":null})"},
      {R"({"rest": false, "place": null, "tomorrow": null, "extra": 1, "difficulty": 3})",
       R"({"workout_id":null,"workout_name":"","focus":null,"difficulty":3.0,"duration_s":0,"reason":null,"place":null})"},
      {R"({"rest": true, "tomorrow": {"day": 20000}, "reason": {"kind": "<b>plan</b>"}})",
       R"({"workout_id":null,"workout_name":"","focus":null,"difficulty":null,"duration_s":0,"reason":{"kind":"<b>plan</b>"},"place":null,"rest":true,"tomorrow":{"day":20000}})"},
  };
  for (const auto& c : cases) {
    auto ride = json::read_text<TodaysRideWire>(c.in);
    ASSERT_TRUE(ride) << c.in << ": " << ride.error().message();
    EXPECT_EQ(json::write_compact(*ride), c.out) << c.in;
  }
  // A negative duration, members of the wrong type, a member given twice and an array in place of
  // the object are errors; none of them falls back to a default.
  for (std::string_view bad : {R"({"duration_s": -1})", R"({"workout_name": 3})", R"({"rest": "yes"})",
                               R"({"focus": "a", "focus": "b"})", "[]"}) {
    EXPECT_FALSE(json::read_text<TodaysRideWire>(bad)) << bad;
  }
}

TEST_F(TodaysRideTest, UnusableCacheFilesStartEmptyAndTheNextKeepWritesVersionOne) {
  const std::string corrupt = "today's ride cache corrupt or in another format; none is kept";
  // Another format version, JSON that breaks off, and an entry holding only levels. All three log
  // the same text, and in the last one a single bad entry makes the whole file unusable.
  for (std::string text : {std::string(R"({"format_version": 2, "answers": {}})"), std::string("{"),
                           std::string(R"({"format_version": 1, "answers": {"a": {"levels": null}}})")}) {
    write_text(file(), text);
    log::Capture capture;
    auto loaded = TodaysRideCache::load(dir.path());
    EXPECT_EQ(capture.find(todays_ride_target, corrupt).size(), 1u) << text;
    EXPECT_EQ(cached_todays_ride(rider, *loaded), unavailable_view());
    (void)todays_ride_answer(rider, *loaded, std::nullopt, directory.calls());
    // The 24 characters run up to and including the comma after the 1, so a version such as 10
    // would not pass.
    EXPECT_EQ(read_text(file()).substr(0, 24), "{\n  \"format_version\": 1,");
  }
}

TEST_F(TodaysRideTest, TwoAccountsKeepOneAnswerEachInKeyOrder) {
  (void)todays_ride_answer("zed", *cache, std::nullopt, directory.calls());
  directory.ride = ride_named("Other");
  (void)todays_ride_answer("amy", *cache, std::nullopt, directory.calls());
  const std::string text = read_text(file());
  // "zed" was kept first, yet "amy" stands first in the file: the order comes from the sorted map
  // and not from the time of keeping.
  EXPECT_LT(text.find("\"amy\""), text.find("\"zed\""));
  auto reloaded = TodaysRideCache::load(dir.path());
  EXPECT_EQ(cached_todays_ride("zed", *reloaded)["ride"]["workout_name"], "Sweet spot");
  EXPECT_EQ(cached_todays_ride("amy", *reloaded)["ride"]["workout_name"], "Other");
}

}  // namespace
}  // namespace quillmost::plan
