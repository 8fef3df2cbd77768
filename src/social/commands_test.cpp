// The social commands through the dispatcher, as the bridge calls them, for
// a rider with no stored sign-in: the boundary's refusals and the states and
// reasons answered without a directory.
#include "social/commands.hpp"

#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "identity/identity_state.hpp"
#include "identity/session_store.hpp"
#include "identity/sign_in.hpp"
#include "shell/testing/call_command.hpp"
#include "social/feed.hpp"

namespace quillmost::social {
namespace {

// GoogleTest makes a new fixture for each test, so the feed's generation and flags start from
// their defaults every time.
class SocialCommands : public ::testing::Test {
 protected:
  SocialCommands() {
    app.states().manage(std::make_shared<identity::IdentityState>(
        identity::sign_in_settings_for("https://127.0.0.1:9", "0123456789abcdef"),
        std::make_unique<identity::NullSessionStore>(), transport::HttpClient()));
    app.states().manage(feed);
    register_commands(registry);
    shell::CommandTable table;
    for (const auto& [_, declared] : registry.declarations()) table.add(declared.command);
    // The table has to be complete before it is moved in here, hence the optional: the dispatcher
    // can't be built in the initializer list.
    dispatcher.emplace(std::move(table), app);
  }

  shell::Outcome call(std::string name, const std::string& args = "{}") {
    return shell::testing::call_command(*dispatcher, std::move(name), args);
  }
  // For successful outcomes: it dereferences without a check, so a test that expects a failure
  // reads error() instead.
  static nlohmann::json json_of(const shell::Outcome& outcome) { return shell::json_of(*outcome); }

  // Order matters from here on: the handle takes the hub and this runtime's executor, and members
  // are destroyed in reverse, so the dispatcher and the handle go before the runtime.
  async::Runtime runtime{async::Runtime::Options{.worker_threads = 1, .blocking_threads = 2}};
  shell::EventHub hub;
  shell::AppHandle app{hub, runtime.executor()};
  shell::Registry registry;
  std::shared_ptr<SocialFeed> feed = std::make_shared<SocialFeed>();
  std::optional<shell::Dispatcher> dispatcher;
};

TEST_F(SocialCommands, DeclaresEveryCommandAndTheEvent) {
  EXPECT_TRUE(registry.twice().empty());
  for (const char* name : {"leaderboard", "social_start", "social_stop", "social_snapshot", "social_request",
                           "social_respond", "social_remove", "social_search", "social_set_handle", "social_invite",
                           "social_redeem", "save_rider_name"}) {
    const auto* declared = registry.find(name);
    ASSERT_NE(declared, nullptr) << name;
    EXPECT_EQ(declared->owner, "social");
  }
  ASSERT_EQ(registry.events().size(), 1U);
  EXPECT_EQ(registry.events()[0].name, "social-changed");
}

TEST_F(SocialCommands, SignedOutTheLeaderboardIsAStateAndABadQueryFails) {
  // Being signed out is a successful answer with a state, while the empty query below fails
  // because it matches no variant.
  EXPECT_EQ(json_of(call("leaderboard", R"({"query":{"segments":"r1"}})")), (nlohmann::json{{"state", "signed_out"}}));
  const auto bad = call("leaderboard", R"({"query":{}})");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("data did not match any variant of untagged enum LeaderboardQuery"),
            std::string::npos)
      << bad.error().message();
}

TEST_F(SocialCommands, FriendActionsFailWithAReasonObject) {
  // The feed has no ride place here, so a rider target ends in rider_unknown before the missing
  // sign-in can matter.
  const auto alone = call("social_request", R"({"target":{"rider":7}})");
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().value(), (nlohmann::json{{"reason", "rider_unknown"}}));
  // A bare string, two keys at once and a negative number for an unsigned id: each is turned away
  // while the argument is read.
  for (const char* args : {R"({"target":"handle"})", R"({"target":{"handle":"a","rider":7}})",
                           R"({"target":{"rider":-1}})"}) {
    const auto refused = call("social_request", args);
    ASSERT_FALSE(refused) << args;
    EXPECT_TRUE(refused.error().value().is_string()) << args;  // the boundary's text, not a reason
  }
  const auto respond = call("social_respond", R"({"public_id":"p","accept":true})");
  ASSERT_FALSE(respond);
  EXPECT_EQ(respond.error().value(), (nlohmann::json{{"reason", "not_signed_in"}}));
  const auto name = call("save_rider_name", R"({"given_name":"A","family_name":"B","country":"PT"})");
  ASSERT_FALSE(name);
  EXPECT_EQ(name.error().value(), (nlohmann::json{{"reason", "not_signed_in"}}));
  // This test doesn't call social_start, which raises wake too and would blur the check below.
  std::lock_guard lock(feed->mutex);
  EXPECT_FALSE(feed->wake);  // nothing the directory accepted
}

TEST_F(SocialCommands, TheSnapshotIsNullUntilAViewWasKeptAndStopIsHarmless) {
  EXPECT_TRUE(json_of(call("social_snapshot")).is_null());
  EXPECT_TRUE(json_of(call("social_stop")).is_null());
  // The count went from 0 to 1: a stop raises the generation even when no thread runs.
  EXPECT_EQ(feed->generation, 1U);
}

}  // namespace
}  // namespace quillmost::social
