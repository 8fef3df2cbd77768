// The browser sign-in end to end over real loopback: the stand-in issuer in
// its own process, the loopback listener, and a browser stand-in doing the
// browser's GETs.

#include "identity/sign_in.hpp"

#include "identity/testing/issuer_stand_in.hpp"
#include "identity/refresh.hpp"
#include "platform/testing/memory_entry.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace quillmost::identity {
namespace {

using namespace std::chrono_literals;
using platform::credentials::MemoryCredentialEntry;

using BrowserStandInPtr = std::unique_ptr<testing::BrowserStandIn>;

struct SignInFixture : ::testing::Test {
  SignInFixture() : issuer(ISSUER_PATH) {
    settings = testing::stand_in_sign_in_settings(issuer);
    auto e = std::make_unique<MemoryCredentialEntry>();
    entry = e.get();
    store = std::make_unique<CredentialSessionStore>(std::move(e));
  }

  std::expected<Wire, SignInError> sign_in(BrowserStandInPtr& browser, SessionStore* other_store = nullptr) {
    SignInContext context{settings, other_store != nullptr ? *other_store : *store, cancel, issuer.http(),
                          [&](std::string_view a) { return browser->open(a); }, ListenerTimings{10ms, 300ms}};
    return run_sign_in(context, started_at);
  }

  BrowserStandInPtr browser(std::vector<std::string> strays = {}) {
    return std::make_unique<testing::BrowserStandIn>(issuer.http(), std::move(strays));
  }

  testing::IssuerStandIn issuer;
  SignInSettings settings;
  MemoryCredentialEntry* entry;
  std::unique_ptr<CredentialSessionStore> store;
  std::atomic<bool> cancel{false};
  // The 456 ms are there to be lost: the store keeps whole seconds, so a loaded session shows
  // 1700000123.
  const std::chrono::system_clock::time_point started_at =
      std::chrono::system_clock::time_point(1'700'000'123s) + 456ms;
};

TEST_F(SignInFixture, FullSignInThroughStrayRequestsStoresTheSession) {
  // None of these may end the wait: a request for another path, a callback whose state does not
  // match, and a request line that is never finished. The real callback must still get through and
  // be answered with 200.
  auto b = browser({"GET /favicon.ico HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
                    "GET /callback?code=forged&state=wrong HTTP/1.1\r\n\r\n",
                    "GET /callback?code=abc&sta"});  // a half line that goes silent
  auto wire = sign_in(b);
  ASSERT_TRUE(wire) << wire.error().message();
  EXPECT_EQ(wire->sub, "stand-in-rider");
  EXPECT_EQ(b->visit()->listener_status, 200);

  // The authorize address carries the listener's actual port in redirect_uri.
  EXPECT_NE(b->opened_address().find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A"), std::string::npos);
  // S256 means that the address carries a hash of the verifier, not the verifier itself.
  EXPECT_NE(b->opened_address().find("&code_challenge_method=S256&prompt=consent"), std::string::npos);

  auto kept = store->load();
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ((*kept)->sub, "stand-in-rider");
  EXPECT_EQ((*kept)->refresh_token, wire->refresh_token);
  // The stored time is started_at cut to the second, so it comes from the caller and not from the
  // moment the flow ended.
  EXPECT_EQ((*kept)->verified_at, std::chrono::system_clock::time_point(1'700'000'123s));
  // One authorize visit and one code exchange: the forged callback did not lead to a token request
  // of its own.
  const auto counts = issuer.counts();
  EXPECT_EQ(counts.authorize, 1);
  EXPECT_EQ(counts.authorization_code, 1);
}

TEST_F(SignInFixture, EachIssuerVariantEndsWithItsSentence) {
  // An earlier session is stored first, so the check at the end can show that none of the failures
  // replaced or removed it.
  ASSERT_TRUE(store->save(Wire{"earlier-rider", "earlier-token", started_at}));
  struct Case {
    std::string variant;
    std::string message;
  };
  const Case cases[] = {
      {"no_refresh_token", "the issuer granted no offline access, so this sign-in could not be kept"},
      {"no_id_token",
       "the issuer would not complete the sign-in: the issuer's reply was not the shape we expect: missing field "
       "`id_token` at line 1 column"},
      {"invalid_grant",
       R"(the issuer would not complete the sign-in: the issuer refused: 400 {"error":"invalid_grant"})"},
      {"access_denied",
       "no port was free to catch the browser: the callback was not usable: the issuer refused the sign-in: "
       "access_denied"},
  };
  for (const Case& c : cases) {
    // The variant is switched on the running issuer, so one process serves all the cases.
    issuer.set_variant(c.variant);
    auto b = browser();
    auto result = sign_in(b);
    ASSERT_FALSE(result) << c.variant;
    // Only the beginning is compared, because a message may go on with details such as the column
    // number in the issuer's reply.
    EXPECT_EQ(result.error().message().substr(0, c.message.size()), c.message) << result.error().message();
    b->visit();
  }
  // Nothing of a failed sign-in is kept: the earlier session stays.
  EXPECT_EQ(stored_subject(*store).value(), "earlier-rider");
}

TEST_F(SignInFixture, CancellingEndsTheWaitAndKeepsTheEarlierSession) {
  ASSERT_TRUE(store->save(Wire{"earlier-rider", "earlier-token", started_at}));
  SignInContext context{settings, *store, cancel, issuer.http(),
                        [&](std::string_view) -> std::expected<void, platform::links::LinkError> {
                          // The flag is set inside open_browser, which run_sign_in calls before it
                          // starts waiting. The wait therefore begins with the cancellation
                          // already requested and has to notice it without any callback arriving.
                          cancel = true;  // the rider cancels while the browser is open
                          return {};
                        },
                        ListenerTimings{10ms, 300ms}};
  auto result = run_sign_in(context, started_at);
  ASSERT_FALSE(result);
  // The kind matters as well as the sentence: a cancelled wait must not come back as a Loopback
  // error.
  EXPECT_TRUE(result.error().is<SignInError::Cancelled>());
  EXPECT_EQ(result.error().message(), "the sign-in was cancelled");
  EXPECT_EQ(stored_subject(*store).value(), "earlier-rider");
}

// A browser that cannot be opened (Chromium refusing root) no longer ends
// the sign-in in silence: the address is handed over at once, the rider
// opens it by hand, and the sign-in completes. A browser that opened but
// never came back gets the address after the quiet spell.
TEST_F(SignInFixture, TheAddressIsOfferedWhenTheBrowserFailsOrStaysSilent) {
  struct Case {
    bool opens;
    SignInHelpCause cause;
    std::string message;
  };
  // In the first case the message is the full error sentence around the link error's text; in the
  // second it is the fixed sentence of the quiet offer.
  const Case cases[] = {
      {false, SignInHelpCause::NotOpened, "the browser could not be opened: xdg-open found no browser"},
      {true, SignInHelpCause::NoAnswer, "the browser has not come back from the sign-in page"},
  };
  for (const Case& c : cases) {
    std::vector<SignInHelp> offered;
    auto by_hand = browser();
    std::string opened;
    SignInContext context{settings, *store, cancel, issuer.http(),
                          [&](std::string_view a) -> std::expected<void, platform::links::LinkError> {
                            // The address is recorded in both cases, to compare it with the one
                            // offered. When `opens` is true the call reports success but visits
                            // nothing, which is how a silent browser looks to the flow.
                            opened = a;
                            if (!c.opens) return std::unexpected(platform::links::LinkError("xdg-open found no browser"));
                            return {};
                          },
                          ListenerTimings{10ms, 300ms},
                          [&](const SignInHelp& help) {
                            // The offer is recorded before the visit.
                            offered.push_back(help);
                            (void)by_hand->open(help.address);  // the rider opens it by hand
                          },
                          50ms};
    auto wire = run_sign_in(context, started_at);
    ASSERT_TRUE(wire) << wire.error().message();
    EXPECT_EQ(wire->sub, "stand-in-rider");
    // Exactly one offer: after a failed opening run_sign_in leaves the quiet callback empty, so
    // the 50 ms of help_after cannot produce a second one.
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0].cause, c.cause);
    EXPECT_EQ(offered[0].address, opened);
    EXPECT_EQ(offered[0].message, c.message);
    // Position 0 means the JSON begins with the address, so `address` is the first key written.
    EXPECT_EQ(json::write_compact(offered[0]).find(R"({"address":"https://127.0.0.1:)"), 0u);
    by_hand->visit();
  }
}

// Each part stops the flow one way: no browser, a malformed authorize address, no free port, and
// at the end a refused save. The first three end before a browser has visited the issuer.
TEST_F(SignInFixture, FailuresBeforeTheBrowserReturnsAndAStoreThatKeepsNothing) {
  // on_help is left at its empty default, so the failed opening is returned as the error instead
  // of being offered to a helper.
  SignInContext no_browser{settings, *store, cancel, issuer.http(),
                           [](std::string_view) -> std::expected<void, platform::links::LinkError> {
                             return std::unexpected(platform::links::LinkError("xdg-open: No such file or directory"));
                           }};
  EXPECT_EQ(run_sign_in(no_browser, started_at).error().message(),
            "the browser could not be opened: xdg-open: No such file or directory");

  // A changed copy is used because the context holds its settings by reference and the fixture's
  // own settings are needed again below.
  SignInSettings bad = settings;
  bad.authorize_url = "::not a url";
  SignInContext bad_url{bad, *store, cancel, issuer.http(), [](std::string_view) -> std::expected<void, platform::links::LinkError> {
                          return {};
                        }};
  EXPECT_EQ(run_sign_in(bad_url, started_at).error().message().rfind("the authorize url could not be built: ", 0), 0u);

  // Port 0 lets the system choose a free port. `first` stays in scope and so keeps that port taken
  // while the sign-in, allowed no other, tries to bind it.
  auto first = bind_loopback(std::vector<std::uint16_t>{0});
  ASSERT_TRUE(first);
  SignInSettings taken = settings;
  taken.loopback_ports = {first->port()};
  SignInContext ports{taken, *store, cancel, issuer.http(), [](std::string_view) -> std::expected<void, platform::links::LinkError> {
                        return {};
                      }};
  EXPECT_EQ(run_sign_in(ports, started_at).error().message(),
            "no port was free to catch the browser: every registered port is in use: [" +
                std::to_string(first->port()) + "]");

  // The exchange itself succeeds here; only the save at the end is refused, and the store's
  // sentence appears inside the sign-in's own.
  NullSessionStore nothing;
  auto b = browser();
  EXPECT_EQ(sign_in(b, &nothing).error().message(),
            "the sign-in could not be saved: the credential store refused: this machine's credential store could not "
            "be opened, so a sign-in cannot be kept");
  // Only the last sign-in reached the authorize page, so the count for the whole test is 1.
  EXPECT_EQ(issuer.counts().authorize, 1);
}

TEST_F(SignInFixture, RefreshRenewsTheStoredSession) {
  auto b = browser();
  auto wire = sign_in(b);
  ASSERT_TRUE(wire) << wire.error().message();
  // One hour after 1700000123.456 is 1700003723.456, stored as 1700003723.
  const auto later = started_at + 3600s;

  // The refresh reads its token from the store and writes the result back there, so the session is
  // loaded again to see what changed.
  auto tokens = refresh_session(*store, issuer.http(), settings.token_url, settings.client_id, later);
  ASSERT_TRUE(tokens);
  auto renewed = store->load().value().value();
  EXPECT_EQ(renewed.sub, "stand-in-rider");
  EXPECT_EQ(renewed.refresh_token, *tokens->refresh_token);
  // The issuer hands out a new refresh token with each ordinary refresh, so the stored one must
  // have been replaced.
  EXPECT_NE(renewed.refresh_token, wire->refresh_token);
  EXPECT_EQ(renewed.verified_at, std::chrono::system_clock::time_point(1'700'003'723s));

  // Without a new refresh token the stored one is kept, with a new time.
  issuer.set_variant("no_refresh_token");
  ASSERT_TRUE(refresh_session(*store, issuer.http(), settings.token_url, settings.client_id, later + 10s));
  EXPECT_EQ(store->load().value()->refresh_token, renewed.refresh_token);
  // Ten seconds on from 1700003723: the time moves forward even though the token stays the same.
  EXPECT_EQ(store->load().value()->verified_at, std::chrono::system_clock::time_point(1'700'003'733s));

  // A refusal leaves the stored session untouched.
  issuer.set_variant("invalid_grant");
  auto refused = refresh_session(*store, issuer.http(), settings.token_url, settings.client_id, later + 20s);
  ASSERT_FALSE(refused);
  const auto& issuer_error = std::get<RefreshError::Issuer>(refused.error().kind).error;
  EXPECT_TRUE(issuer_error.is<IssuerError::Refused>());
  // Still the time of the refresh before; an accepted one at later + 20s would have stored
  // 1700003743.
  EXPECT_EQ(store->load().value()->verified_at, std::chrono::system_clock::time_point(1'700'003'733s));

  // A plain-HTTP token address is refused before anything is sent.
  const int refreshes = issuer.counts().refresh_token;
  // Replacing the first five characters turns "https" into "http" and leaves the rest of the
  // address alone.
  std::string plain = settings.token_url;
  plain.replace(0, 5, "http");
  auto unsent = refresh_session(*store, issuer.http(), plain, settings.client_id, later);
  ASSERT_FALSE(unsent);
  EXPECT_TRUE(std::get<RefreshError::Issuer>(unsent.error().kind).error.is<IssuerError::Unreachable>());
  // The issuer's own count of refresh requests has not moved, which shows that nothing reached it.
  EXPECT_EQ(issuer.counts().refresh_token, refreshes);

  // A store that loads nothing gives NoSession, a kind apart from the issuer's errors, as there is
  // no token to send.
  NullSessionStore nothing;
  EXPECT_TRUE(std::holds_alternative<RefreshError::NoSession>(
      refresh_session(nothing, issuer.http(), settings.token_url, settings.client_id, later).error().kind));
}

}  // namespace
}  // namespace quillmost::identity

namespace quillmost::identity {
namespace {

// make run's issuer keeps its accounts in a file: a rider signed in before
// its restart is still signed in after it (the refresh token is taken), and
// the token it then issues replaces the used one in the file.
TEST(IssuerAccounts, ARefreshTokenIssuedBeforeARestartIsStillTaken) {
  quillmost::testing::TempDir dir;
  // Both issuers get this same path; the file is all that the second one has from the first.
  const std::string accounts = (dir.path() / "accounts").string();
  const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000));
  // Declared outside the block below, so the session outlives the first issuer and can be
  // refreshed at the second.
  CredentialSessionStore store(std::make_unique<MemoryCredentialEntry>());
  std::atomic<bool> cancel{false};
  {
    testing::IssuerStandIn first(ISSUER_PATH, {"--accounts", accounts});
    const auto settings = testing::stand_in_sign_in_settings(first);
    testing::BrowserStandIn browser(first.http());
    SignInContext context{settings, store, cancel, first.http(),
                          [&](std::string_view a) { return browser.open(a); }, ListenerTimings{10ms, 300ms}};
    ASSERT_TRUE(run_sign_in(context, at));
    browser.visit();
  }
  testing::IssuerStandIn again(ISSUER_PATH, {"--accounts", accounts});
  // The settings are made anew because they are derived from the issuer that is running now.
  const auto settings = testing::stand_in_sign_in_settings(again);
  const auto renewed = refresh_session(store, again.http(), settings.token_url, settings.client_id, at + 60s);
  ASSERT_TRUE(renewed);
  const std::string kept = quillmost::testing::read_text(accounts);
  // The whole file is compared: it holds the new token and a line end, so the used token is no
  // longer in it.
  EXPECT_EQ(kept, *renewed->refresh_token + "\n");
  // Only the owner may read and write the file, mode 0600, since it holds a usable refresh token.
  EXPECT_EQ(std::filesystem::status(accounts).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace
}  // namespace quillmost::identity
