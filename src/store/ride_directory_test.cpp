/*
 * Runs the directory's ride operations over a fake call that records the path, request and
 * time-out and gives back a prepared answer. The tests check both directions: what is sent for
 * each operation, and how good, malformed and failed answers come out as values or failures.
 */
#include "store/ride_directory.hpp"

#include <gtest/gtest.h>

namespace quillmost::store {
namespace {

using nlohmann::json;

// Records every call and answers what the test set.
struct FakeCall {
  std::vector<std::pair<std::string, json>> calls;
  std::vector<std::chrono::milliseconds> timeouts;
  // Success with an empty object until a test sets something else; it may also hold a failure.
  DirectoryResult<json> answer = json::object();

  // The returned function points back at this object, so the fake must outlive the rides built on
  // it. It reads the answer at the time of the call, which lets a test change the answer between
  // calls on the same rides.
  DirectoryCall call() {
    return [this](std::string_view path, const json& request, std::chrono::milliseconds timeout) {
      calls.emplace_back(std::string(path), request);
      timeouts.push_back(timeout);
      return answer;
    };
  }
};

// A list entry that reads without error; tests remove or add keys to get the other shapes.
json entry(const char* uid) {
  return {{"uid", uid}, {"sample_count", 1}, {"uploaded_at_unix_s", 2}, {"analysis", nullptr},
          {"name", "r"}, {"started_at_unix_s", 3}, {"duration_s", 4}, {"distance_m", 5.0},
          {"elevation_gain_m", 6.0}};
}

TEST(DirectoryRidesList, SendsLimitAndBeforeOnlyWhenGivenAndReadsEveryRide) {
  FakeCall fake;
  DirectoryRides rides(fake.call());
  // The extra key next must not make the answer unreadable.
  fake.answer = json{{"rides", {entry("a"), entry("b")}}, {"next", "ignored"}};
  auto listed = rides.list(50, std::nullopt);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[1].uid, "b");
  EXPECT_EQ(fake.calls[0].first, "rides/list");
  // Equality on the whole object proves that before is absent, since a null value would make the
  // two differ.
  EXPECT_EQ(fake.calls[0].second, (json{{"limit", 50}}));
  EXPECT_EQ(fake.timeouts[0], std::chrono::seconds(10));
  ASSERT_TRUE(rides.list(10, 1700000000));
  EXPECT_EQ(fake.calls[1].second, (json{{"before", 1700000000}, {"limit", 10}}));
}

TEST(DirectoryRidesList, AnUnreadableAnswerFailsWholeAsUnreachable) {
  json second = entry("b");
  // The first ride stays valid, so the case shows that a later bad entry fails the whole list.
  second.erase("uid");
  struct Case {
    const char* name;
    json answer;
    std::string text;
  };
  const Case cases[] = {
      {"no rides key", json::object(), "the directory's rides was unreadable: missing field `rides`"},
      {"rides is an object", json{{"rides", json::object()}},
       "the directory's rides was unreadable: invalid type: map, expected a sequence"},
      {"second ride without uid", json{{"rides", {entry("a"), second}}},
       "the directory's rides was unreadable: missing field `uid`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCall fake;
    fake.answer = c.answer;
    DirectoryRides rides(fake.call());
    auto listed = rides.list(5, std::nullopt);
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().kind, DirectoryFailure::Kind::Unreachable);
    EXPECT_EQ(listed.error().text, c.text);
  }
}

TEST(DirectoryRidesGetDeleteImport, ReadTheirAnswersAndPassFailuresOn) {
  FakeCall fake;
  DirectoryRides rides(fake.call());
  // An array where an object is expected: the reader's own message has to come through behind the
  // directory's prefix.
  fake.answer = json::array();
  auto got = rides.get("u1");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "the directory's ride was unreadable: invalid type: sequence, expected struct StoredRide");
  EXPECT_EQ(fake.calls.back(), (std::pair<std::string, json>{"rides/get", {{"uid", "u1"}}}));
  EXPECT_EQ(fake.timeouts.back(), std::chrono::seconds(60));

  // A full ride is a list entry plus its blocks and samples, and get accepts it in that form.
  json stored = entry("u1");
  stored["blocks"] = json::array();
  stored["samples_gz"] = "H4sI";
  fake.answer = stored;
  ASSERT_TRUE(rides.get("u1"));

  struct Case {
    json answer;
    bool deleted;
  };
  // Each of these is an answer, so the result holds a value even when the shape is wrong; only the
  // boolean true gives true, not the text "true".
  for (const Case& c : {Case{json::object(), false}, Case{{{"deleted", "true"}}, false},
                        Case{{{"deleted", true}}, true}, Case{json::array(), false}}) {
    fake.answer = c.answer;
    auto d = rides.delete_ride("u1");
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, c.deleted) << c.answer.dump();
  }
  EXPECT_EQ(fake.calls.back().first, "rides/delete");

  // A failure of the call keeps its kind and reason instead of being turned into false.
  fake.answer = std::unexpected(DirectoryFailure{.kind = DirectoryFailure::Kind::Refused, .reason = "gone"});
  EXPECT_EQ(rides.delete_ride("u1").error().reason, "gone");
  fake.answer = json{{"uid", "x"}, {"created", true}};
  auto imported = rides.import_ride("a.fit", "AAAA");
  ASSERT_TRUE(imported);
  EXPECT_EQ(*imported, fake.answer.value());
  // JSON objects compare by key, so the order in which the two keys are written here does not
  // matter.
  EXPECT_EQ(fake.calls.back().second, (json{{"file_b64", "AAAA"}, {"file_name", "a.fit"}}));
  EXPECT_EQ(fake.timeouts.back(), std::chrono::seconds(60));
}

}  // namespace
}  // namespace quillmost::store
