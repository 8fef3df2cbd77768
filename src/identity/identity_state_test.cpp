// ID tokens for directory calls, against the stand-in issuer in its own
// process: cached until 60 s before expiry, refreshed with the stored session,
// and every failure in the directory's terms.

#include "identity/identity_state.hpp"

#include "identity/commands.hpp"
#include "identity/testing/issuer_stand_in.hpp"
#include "platform/testing/memory_entry.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quillmost::identity {
namespace {

using namespace std::chrono_literals;

using testing::identity_state_for;


// Signs the rider in through the browser stand-in.
void sign_in(IdentityState& state, const testing::IssuerStandIn& issuer) {
  // The browser is declared before the host, whose lambda holds a reference to it, and its
  // destructor waits for the visit, so nothing of the visit outlives this helper.
  testing::BrowserStandIn browser(issuer.http());
  const SignInHost host{[&](std::string_view a) { return browser.open(a); }, [] {}, {10ms, 300ms}};
  auto view = begin_sign_in(state, host);
  // A failed ASSERT leaves only this helper, not the test that called it, which is also why the
  // helper has to return void.
  ASSERT_TRUE(view) << view.error().message();
  ASSERT_TRUE(view->alias);
}

// Both an ordinary store that holds no session and a NullSessionStore must give the sign-in error.
// The zero refresh count shows that the answer was reached before the issuer was asked for a
// token.
TEST(IdTokens, NothingStoredIsSignInWithoutAnyRequest) {
  testing::IssuerStandIn issuer(ISSUER_PATH);
  auto state = identity_state_for(issuer);
  EXPECT_EQ(state->current_id_token().error(), online::DirectoryError::sign_in());
  auto null_state = identity_state_for(issuer, std::make_unique<NullSessionStore>());
  EXPECT_EQ(null_state->current_id_token().error(), online::DirectoryError::sign_in());
  EXPECT_EQ(issuer.counts().refresh_token, 0);
}

// With a lifetime of 90 s and a margin of 60 s the token can be reused for about 30 s, ample for
// this test. The count is 1 after two calls: the first call fetched the token and the second took
// it from the cache. Forgetting it forces the second refresh.
TEST(IdTokens, ATokenWithMoreThanAMinuteLeftIsReusedUntilForgotten) {
  testing::IssuerStandIn issuer(ISSUER_PATH, {"--id-token-lifetime", "90"});
  auto state = identity_state_for(issuer);
  sign_in(*state, issuer);
  auto first = state->current_id_token();
  ASSERT_TRUE(first);
  EXPECT_EQ(state->current_id_token().value(), *first);
  EXPECT_EQ(issuer.counts().refresh_token, 1);
  state->forget_id_token();
  ASSERT_TRUE(state->current_id_token());
  EXPECT_EQ(issuer.counts().refresh_token, 2);
}

// A lifetime of 59 s is already below the 60 s margin when the token arrives, so it never counts
// as reusable and two calls make two refreshes.
TEST(IdTokens, ATokenWithinItsLastMinuteIsRefreshedAndConcurrentCallsShareOneRefresh) {
  testing::IssuerStandIn issuer(ISSUER_PATH, {"--id-token-lifetime", "59"});
  auto state = identity_state_for(issuer);
  sign_in(*state, issuer);
  ASSERT_TRUE(state->current_id_token());
  ASSERT_TRUE(state->current_id_token());
  EXPECT_EQ(issuer.counts().refresh_token, 2);

  testing::IssuerStandIn long_lived(ISSUER_PATH);
  auto shared = identity_state_for(long_lived);
  sign_in(*shared, long_lived);
  std::vector<std::thread> callers;
  // Six callers start with an empty cache. Whichever takes the cache lock first refreshes, and the
  // others find its token once they get the lock, so the issuer counts one refresh.
  for (int i = 0; i < 6; ++i) callers.emplace_back([&] { EXPECT_TRUE(shared->current_id_token()); });
  for (auto& t : callers) t.join();
  EXPECT_EQ(long_lived.counts().refresh_token, 1);
}

TEST(IdTokens, IssuerFailuresBecomeDirectoryErrors) {
  testing::IssuerStandIn issuer(ISSUER_PATH);
  auto state = identity_state_for(issuer);
  sign_in(*state, issuer);
  // Kept as a copy, so that the store can be compared with it after the refused refresh.
  const auto stored = state->session_store().load().value().value();

  // A refusal asks the rider to sign in again, yet it leaves the stored refresh token as it was
  // and puts nothing in the cache.
  issuer.set_variant("invalid_grant");
  EXPECT_EQ(state->current_id_token().error(), online::DirectoryError::sign_in());
  EXPECT_EQ(state->session_store().load().value()->refresh_token, stored.refresh_token);
  EXPECT_FALSE(state->has_cached_token());

  // The issuer replies here, but without the field that is needed. That counts as Unreachable
  // rather than SignIn, and only the start of the text is compared, so whatever follows it may
  // vary.
  issuer.set_variant("no_id_token");
  auto strange = state->current_id_token();
  ASSERT_FALSE(strange);
  EXPECT_EQ(strange.error().kind(), online::DirectoryError::Kind::Unreachable);
  EXPECT_EQ(strange.error().text().rfind("the sign-in service answered strangely: the issuer's reply was not the "
                                         "shape we expect: missing field `id_token`",
                                         0),
            0u)
      << strange.error().text();

  // An issuer that is gone: the agent's own text after the prefix.
  auto settings = state->sign_in_settings();
  // The settings are a copy, so the state keeps the real address. refresh_id_token is called
  // directly because current_id_token would use the state's own settings.
  settings.token_url = "https://127.0.0.1:1/oauth/token";
  auto gone = refresh_id_token(state->session_store(), settings, issuer.http(), state->now());
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), online::DirectoryError::Kind::Unreachable);
  EXPECT_EQ(gone.error().text().rfind("the sign-in service could not be reached: ", 0), 0u) << gone.error().text();
  // The prefix must not be followed by a second sentence saying the same thing in the inner
  // error's words.
  EXPECT_EQ(gone.error().text().find("could not reach the issuer"), std::string::npos);
}

// The spaces around " Ann " are trimmed before the name is kept. A token that cannot be read
// clears the earlier names instead of leaving them in place.
TEST(IdTokens, RememberedNamesComeFromTheTokensClaims) {
  testing::IssuerStandIn issuer(ISSUER_PATH, {"--given-name", " Ann ", "--family-name", "Lee"});
  auto state = identity_state_for(issuer);
  sign_in(*state, issuer);
  auto token = state->current_id_token();
  ASSERT_TRUE(token);
  state->remember_names_from(*token);
  EXPECT_EQ(state->remembered_names(), (std::pair<std::string, std::string>{"Ann", "Lee"}));
  state->remember_names_from("not a token");
  EXPECT_EQ(state->remembered_names(), std::nullopt);
}

}  // namespace
}  // namespace quillmost::identity
