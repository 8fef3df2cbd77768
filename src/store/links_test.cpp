/*
 * Tests the link calls and the functions over them with a Recorder in the directory's place. It
 * notes each path and time-out and returns the answer set last, so one calls object serves several
 * answers in turn. The tests cover the paths, how a status body is read, and which addresses reach
 * the browser.
 */
#include "store/links.hpp"

#include <gtest/gtest.h>

namespace quillmost::store {
namespace {

using nlohmann::json;

struct Recorder {
  std::vector<std::pair<std::string, std::chrono::milliseconds>> calls;
  DirectoryResult<json> answer = json::object();
  DirectoryCall call() {
    return [this](std::string_view path, const json& request, std::chrono::milliseconds timeout) {
      EXPECT_EQ(request, json::object());
      // DirectoryLinkCalls passes a view of a local string, so the path must be copied to be kept.
      calls.emplace_back(std::string(path), timeout);
      return answer;
    };
  }
};

TEST(LinkCalls, EachServiceHasItsPathsAndTimeOuts) {
  Recorder r;
  DirectoryLinkCalls strava(LinkService::Strava, r.call());
  DirectoryLinkCalls garmin(LinkService::Garmin, r.call());
  (void)strava.status();
  (void)strava.link();
  (void)strava.unlink();
  (void)garmin.status();
  (void)garmin.unlink();
  using std::chrono::seconds;
  EXPECT_EQ(r.calls, (std::vector<std::pair<std::string, std::chrono::milliseconds>>{
                         {"strava", seconds(10)}, {"strava/link", seconds(10)}, {"strava/unlink", seconds(20)},
                         {"garmin", seconds(10)}, {"garmin/unlink", seconds(20)}}));
}

TEST(LinkStatus, ReadsConnectedAndTheAthleteOrIsUnavailable) {
  Recorder r;
  DirectoryLinkCalls strava(LinkService::Strava, r.call());
  r.answer = std::unexpected(DirectoryFailure{.kind = DirectoryFailure::Kind::SignIn});
  EXPECT_EQ(read_link_status(LinkService::Strava, strava), LinkStatus{});
  EXPECT_EQ(quillmost::json::to_ordered_json(LinkStatus{}).dump(),
            R"({"available":false,"connected":false,"athlete_name":null})");
  // An empty name counts as no name.
  r.answer = json{{"connected", true}, {"athlete_name", ""}};
  EXPECT_EQ(read_link_status(LinkService::Strava, strava), (LinkStatus{true, true, std::nullopt}));
  // The members are read apart: a connected that is not a boolean reads as false, yet the name is
  // still kept.
  r.answer = json{{"connected", "yes"}, {"athlete_name", "Ana"}};
  EXPECT_EQ(read_link_status(LinkService::Strava, strava), (LinkStatus{true, false, "Ana"}));
  // The service argument, not the calls object, decides whether the name is read.
  EXPECT_EQ(read_link_status(LinkService::Garmin, strava), (LinkStatus{true, false, std::nullopt}));
  EXPECT_EQ(quillmost::json::to_ordered_json(GarminLinkStatus{true, true}).dump(),
            R"({"available":true,"connected":true})");
}

TEST(LinkConnect, OpensOnlyHttpsAddressesAndWordsFailuresAsCodes) {
  Recorder r;
  DirectoryLinkCalls garmin(LinkService::Garmin, r.call());
  std::vector<std::string> opened;
  BrowserOpener open = [&](std::string_view url) -> HistoryResult<void> {
    opened.emplace_back(url);
    return {};
  };
  struct Case {
    DirectoryResult<json> answer;
    // The expected code, or nullopt when the connect should succeed.
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {json{{"authorize_url", "https://"}}, std::nullopt},
      {json{{"authorize_url", "http://example.invalid/x"}}, "unreadable_answer"},
      {json{{"authorize_url", 5}}, "unreadable_answer"},
      {json::array(), "unreadable_answer"},
      {std::unexpected(DirectoryFailure{.kind = DirectoryFailure::Kind::SignIn}), "sign_in"},
      {std::unexpected(DirectoryFailure{.kind = DirectoryFailure::Kind::Unreachable, .text = "x"}), "unreachable"},
      {std::unexpected(DirectoryFailure{.kind = DirectoryFailure::Kind::Refused, .reason = "Not_Linked"}),
       "Not_Linked"},
  };
  for (const Case& c : cases) {
    r.answer = c.answer;
    auto connected = connect_link(garmin, open);
    EXPECT_EQ(connected ? std::nullopt : std::optional<std::string>(connected.error().message()), c.error);
    if (!connected) {
      // The message alone cannot tell a code from a sentence; code() is empty for a sentence.
      EXPECT_EQ(connected.error().code(), c.error) << "a link's failure is a code";
    }
  }
  // Of the seven cases only the first reached the opener.
  EXPECT_EQ(opened, std::vector<std::string>{"https://"});
  // Disconnecting does not look at the body, so even a plain string counts as success.
  r.answer = json("not an object");
  EXPECT_TRUE(disconnect_link(garmin));
  r.answer = std::unexpected(DirectoryFailure{.kind = DirectoryFailure::Kind::SignIn});
  EXPECT_EQ(disconnect_link(garmin).error().message(), "sign_in");
}

}  // namespace
}  // namespace quillmost::store
