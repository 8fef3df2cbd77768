// The sign-in, session and identity commands.

#include "identity/commands.hpp"

#include "identity/testing/issuer_stand_in.hpp"
#include "platform/testing/memory_entry.hpp"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace quillmost::identity {
namespace {

using namespace std::chrono_literals;

// A status as the page receives it, or "error: <sentence>".
std::string wire(const std::expected<SignInStatus, IdentityError>& status) {
  if (!status) return "error: " + status.error().message();
  std::string out;
  // Uses the same writer as the page's answers, so the expected strings below also check the order
  // of the keys and that `kept` is missing when signed out.
  json::append_compact(out, *status);
  return out;
}

// gtest builds a new fixture for each test, so `raised` starts at zero every time and counts the
// window calls of all sign-ins within one test.
struct CommandsFixture : ::testing::Test {
  CommandsFixture() : issuer(ISSUER_PATH) {}

  std::unique_ptr<IdentityState> make_state(std::unique_ptr<SessionStore> store = nullptr) {
    return testing::identity_state_for(issuer, std::move(store));
  }

  SignInHost host(testing::BrowserStandIn& browser) {
    // Both lambdas keep references, to the browser and to this fixture, so the browser must
    // outlive each sign-in that uses the host.
    return SignInHost{[&browser](std::string_view a) { return browser.open(a); }, [this] { ++raised; },
                      {10ms, 300ms}};
  }

  testing::IssuerStandIn issuer;
  int raised = 0;
};

// Follows one state from signed out to signed in and back, comparing the command's own answer with
// a separate status read after it.
TEST_F(CommandsFixture, SignInStatusFollowsTheStoredSession) {
  auto state = make_state();
  EXPECT_EQ(wire(identity_status(*state)), R"({"state":"signed_out"})");

  testing::BrowserStandIn browser(issuer.http());
  auto signed_in = begin_sign_in(*state, host(browser));
  ASSERT_TRUE(signed_in) << signed_in.error().message();
  EXPECT_EQ(wire(signed_in), R"({"alias":"rider-stand-in-rider","state":"signed_in","kept":true})");
  EXPECT_EQ(wire(identity_status(*state)), R"({"alias":"rider-stand-in-rider","state":"signed_in","kept":true})");
  EXPECT_EQ(raised, 1);

  // Fills the cache first. Without it, the check after end_sign_in would pass even if nothing were
  // dropped.
  ASSERT_TRUE(state->current_id_token());
  EXPECT_TRUE(state->has_cached_token());
  EXPECT_EQ(wire(end_sign_in(*state)), R"({"state":"signed_out"})");
  EXPECT_FALSE(state->has_cached_token());
  // Signing out with nothing stored is no error and answers the same status again.
  EXPECT_EQ(wire(end_sign_in(*state)), R"({"state":"signed_out"})");
}

// Two sign-ins on one state, with a token cached in between: the second must not leave the first
// rider's token to be used for directory calls.
TEST_F(CommandsFixture, ASuccessfulSignInDropsTheEarlierRidersToken) {
  auto state = make_state();
  testing::BrowserStandIn first(issuer.http());
  ASSERT_TRUE(begin_sign_in(*state, host(first)));
  ASSERT_TRUE(state->current_id_token());
  ASSERT_TRUE(state->has_cached_token());
  testing::BrowserStandIn second(issuer.http());
  ASSERT_TRUE(begin_sign_in(*state, host(second)));
  // Looks at the cache only; asking for current_id_token here would refresh and fill it again.
  EXPECT_FALSE(state->has_cached_token());
}

TEST_F(CommandsFixture, CancellingAnswersTheStatusWithoutRaisingTheWindow) {
  auto state = make_state();
  // A cancel with no sign-in running changes nothing for the next sign-in.
  cancel_sign_in(*state);
  testing::BrowserStandIn browser(issuer.http());
  // Succeeds because begin_sign_in clears the cancel flag at its start, so the early cancel above
  // does not reach it.
  ASSERT_TRUE(begin_sign_in(*state, host(browser)));
  EXPECT_EQ(raised, 1);

  // Reports the browser as opened but never visits the address, so nothing on the browser's side
  // completes this sign-in.
  const SignInHost waiting{[&](std::string_view) -> std::expected<void, platform::links::LinkError> { return {}; },
                           [this] { ++raised; }, {10ms, 300ms}};
  // Runs on its own thread while this one repeats the cancel. A single cancel could come before
  // begin_sign_in clears the flag and be lost.
  auto running = std::async(std::launch::async, [&] { return begin_sign_in(*state, waiting); });
  while (running.wait_for(20ms) != std::future_status::ready) cancel_sign_in(*state);
  auto answer = running.get();
  ASSERT_TRUE(answer) << answer.error().message();
  // The session of the first sign-in is still stored, so the cancelled attempt answers signed in,
  // not signed out.
  EXPECT_EQ(wire(answer), R"({"alias":"rider-stand-in-rider","state":"signed_in","kept":true})");
  // Still the one call from the completed sign-in; the cancelled one added none.
  EXPECT_EQ(raised, 1);
}

// Proves the lock by counting opened browsers: the second sign-in may not reach its opener while
// the first one runs.
TEST_F(CommandsFixture, ASecondSignInWaitsForTheFirstToEnd) {
  auto state = make_state();
  // Atomic because the sign-in threads raise it while the test thread reads it.
  std::atomic<int> browsers_opened{0};
  const SignInHost idle{[&](std::string_view) -> std::expected<void, platform::links::LinkError> {
                          ++browsers_opened;
                          return {};
                        },
                        [] {}, {10ms, 300ms}};
  auto first = std::async(std::launch::async, [&] { return begin_sign_in(*state, idle); });
  while (browsers_opened == 0) std::this_thread::sleep_for(5ms);
  // Started only once the first has opened its browser, and so surely holds the lock. Otherwise
  // either could be the one that waits.
  auto second = std::async(std::launch::async, [&] { return begin_sign_in(*state, idle); });
  EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(browsers_opened, 1);  // no second listener, no second browser
  while (first.wait_for(10ms) != std::future_status::ready) cancel_sign_in(*state);
  while (browsers_opened < 2) std::this_thread::sleep_for(5ms);
  while (second.wait_for(10ms) != std::future_status::ready) cancel_sign_in(*state);
  // Neither sign-in stored a session, so both cancels answer signed out and not an error. The
  // second also shows that the first released the lock and left it usable.
  EXPECT_EQ(wire(first.get()), R"({"state":"signed_out"})");
  EXPECT_EQ(wire(second.get()), R"({"state":"signed_out"})");
}

TEST_F(CommandsFixture, FailuresAnswerTheirSentences) {
  // With this store the browser's part can go through, but saving the session fails, so the error
  // comes from the end of the sign-in.
  auto nothing_kept = make_state(std::make_unique<NullSessionStore>());
  testing::BrowserStandIn browser(issuer.http());
  EXPECT_EQ(begin_sign_in(*nothing_kept, host(browser)).error().message(),
            "the sign-in could not be saved: the credential store refused: this machine's credential store could not "
            "be opened, so a sign-in cannot be kept");
  EXPECT_EQ(wire(end_sign_in(*nothing_kept)), R"({"state":"signed_out"})");

  auto entry = std::make_unique<platform::credentials::MemoryCredentialEntry>();
  // The state takes ownership of the entry through its store. The raw pointer stays usable while
  // `refusing` lives and lets the test change the entry's behaviour afterwards.
  auto* raw = entry.get();
  auto refusing = make_state(std::make_unique<CredentialSessionStore>(std::move(entry)));
  raw->refuse_with("the keyring is locked");
  EXPECT_EQ(identity_status(*refusing).error().message(), "the credential store refused: the keyring is locked");
  // The removal itself fails here, so end_sign_in answers before it reads any status.
  EXPECT_EQ(end_sign_in(*refusing).error().message(), "the credential store refused: the keyring is locked");

  auto poisoned = make_state();
  // Sets the flag by hand, as an exception in an earlier sign-in would leave it. begin_sign_in
  // then answers before it uses the host.
  poisoned->sign_in_lock().poisoned = true;
  EXPECT_EQ(begin_sign_in(*poisoned, host(browser)).error().message(), "a previous sign-in left this in a bad state");
}

TEST(AdmissionView, EachOutcomeHasItsView) {
  online::Granted granted;
  // Each road has four values, but the expected view shows only the id and the name.
  granted.roads = {online::Road{"r1", "Coast", "127.0.0.1", 1}, online::Road{"r2", "Hills", "127.0.0.1", 2}};
  // Compares the whole text, which fixes the key order and shows that an unset profile and
  // name_hint are written as null, not left out.
  EXPECT_EQ(admission_view_from_outcome(granted).dump(),
            R"({"state":"admitted","roads":[{"id":"r1","name":"Coast"},{"id":"r2","name":"Hills"}],)"
            R"("profile":null,"name_hint":null})");
  granted.profile = online::RiderName{"Ann", "Lee", "GB"};
  EXPECT_EQ(admission_view_from_outcome(granted)["profile"].dump(),
            R"({"given_name":"Ann","family_name":"Lee","country":"GB"})");
  using Outcome = std::expected<online::Granted, online::DirectoryError>;
  // This form has no fields of its own, so its view is the tag alone.
  EXPECT_EQ(admission_view_from_outcome(Outcome(std::unexpect, online::DirectoryError::sign_in())).dump(),
            R"({"state":"sign_in"})");
  EXPECT_EQ(admission_view_from_outcome(
                Outcome(std::unexpect, online::DirectoryError::unreachable("the directory could not be reached: x")))
                .dump(),
            R"({"state":"unreachable","message":"the directory could not be reached: x"})");
  EXPECT_EQ(admission_view_from_outcome(
                Outcome(std::unexpect, online::DirectoryError::refused("build_too_old", "Update", "https://d/")))
                .dump(),
            R"({"state":"refused","reason":"build_too_old","message":"Update","client_download_url":"https://d/"})");
}

// Walks the remembered address through its changes: none yet, set by a refusal, cleared by another
// outcome, refused for its scheme, failed in the browser, and cleared by an admission.
TEST_F(CommandsFixture, OpenDownloadOpensOnlyTheLastRefusalsHttpsAddress) {
  auto state = make_state();
  std::vector<std::string> opened;
  const OpenBrowser browser = [&](std::string_view a) -> std::expected<void, platform::links::LinkError> {
    opened.emplace_back(a);
    return {};
  };
  using Outcome = std::expected<online::Granted, online::DirectoryError>;
  const auto refused = [](std::string url) {
    return Outcome(std::unexpect, online::DirectoryError::refused("build_too_old", "Update", std::move(url)));
  };
  EXPECT_EQ(open_download(*state, browser).error().message(), "There is no download to open.");
  remember_admission(*state, refused("https://zembrane.example/download"));
  EXPECT_TRUE(open_download(*state, browser));
  EXPECT_EQ(opened, std::vector<std::string>{"https://zembrane.example/download"});

  // An outcome that is not a refusal must clear the address, even though the last refusal's link
  // was good and had been opened.
  remember_admission(*state, Outcome(std::unexpect, online::DirectoryError::unreachable("x")));
  EXPECT_EQ(open_download(*state, browser).error().message(), "There is no download to open.");

  for (std::string url : {"", "http://zembrane.example/", "HTTPS://zembrane.example/"}) {
    remember_admission(*state, refused(url));
    EXPECT_EQ(open_download(*state, browser).error().message(), url + " is not an https address, so it is not opened.");
  }
  remember_admission(*state, refused("https://zembrane.example/"));
  // Fails without recording the address, so the opener's text must come through unchanged and
  // `opened` must not grow.
  const OpenBrowser failing = [](std::string_view) -> std::expected<void, platform::links::LinkError> {
    return std::unexpected(platform::links::LinkError("xdg-open: No such file or directory"));
  };
  EXPECT_EQ(open_download(*state, failing).error().message(), "xdg-open: No such file or directory");
  // Only the first https address ever reached the recording browser; those turned away for their
  // scheme did not.
  EXPECT_EQ(opened.size(), 1u);

  // An admitted view fills name_hint from the remembered names and empties
  // the download address.
  state->remember_names_from("h.eyJzdWIiOiJzIiwiZ2l2ZW5fbmFtZSI6IkFubiIsImZhbWlseV9uYW1lIjoiTGVlIn0.");
  // A grant without roads or profile is still an admission, so the hint is filled in.
  EXPECT_EQ(remember_admission(*state, online::Granted{})["name_hint"].dump(),
            R"({"given_name":"Ann","family_name":"Lee"})");
  // The refusal before the failing browser had set an address, so this shows the admission
  // clearing it.
  EXPECT_EQ(state->download_link(), std::nullopt);
}

}  // namespace
}  // namespace quillmost::identity
