// The rider-number commands, the pending threshold update and the session
// admission against the stand-in directory and the stand-in issuer, each in
// its own process.

#include "identity/numbers_commands.hpp"

#include "common/log.hpp"
#include "identity/commands.hpp"
#include "identity/ftp_pending.hpp"
#include "identity/notices.hpp"
#include "identity/testing/issuer_stand_in.hpp"
#include "online/testing/directory.hpp"
#include "common/async/runtime.hpp"
#include "online/request.hpp"
#include "platform/testing/memory_entry.hpp"
#include "shell/binder.hpp"
#include "shell/notices.hpp"
#include "shell/testing/call_command.hpp"
#include "transport/testing/test_authority.hpp"

#include <gtest/gtest.h>

#include "common/testing/files.hpp"

#include <fstream>
#include <sstream>

namespace quillmost::identity {
namespace {

using namespace std::chrono_literals;

// Nothing is expected to listen on port 1 of this machine, so a call to this address fails to
// connect.
constexpr std::string_view unreachable_base = "https://127.0.0.1:1/v1/session";

using quillmost::testing::read_text;

struct DirectoryFixture : ::testing::Test {
  explicit DirectoryFixture(std::vector<std::string> directory_args = {})
      : issuer(ISSUER_PATH), directory(std::move(directory_args)) {
    const auto settings = testing::stand_in_sign_in_settings(issuer);
    auto e = std::make_unique<platform::credentials::MemoryCredentialEntry>();
    // Taken before the entry moves into the store; the pointer owns nothing and is valid only
    // while the state keeps that store.
    entry = e.get();
    // One client for both stand-ins, as the program has one for both peers.
    state = std::make_unique<IdentityState>(settings, std::make_unique<CredentialSessionStore>(std::move(e)),
                                            issuer.http_also_trusting(directory.ca_pem()),
                                            [this] { return std::chrono::system_clock::now() + clock_ahead; });
    pending = PendingNumbers::load(data.path());
  }

  void sign_in() {
    testing::BrowserStandIn browser(issuer.http());
    const SignInHost host{[&](std::string_view a) { return browser.open(a); }, [] {}, {10ms, 300ms}};
    auto view = begin_sign_in(*state, host);
    ASSERT_TRUE(view) << view.error().message();
  }

  // The bodies of the recorded calls to exactly this path, in the order recorded; the tests rely
  // on that order to tell the first request from the second.
  std::vector<nlohmann::json> calls_to(std::string_view path) const {
    std::vector<nlohmann::json> out;
    for (const auto& call : directory.calls()) {
      if (call.value("path", "") == path) out.push_back(nlohmann::json::parse(call.value("body", "{}")));
    }
    return out;
  }

  std::string base() const { return directory.base_url(); }

  testing::IssuerStandIn issuer;
  online::testing::DirectoryProcess directory;
  transport::testing::TempDir data;
  platform::credentials::MemoryCredentialEntry* entry;
  std::unique_ptr<IdentityState> state;
  std::unique_ptr<PendingNumbers> pending;
  // How far this machine's clock runs ahead of the stand-ins' (to let a
  // cached token expire without waiting).
  std::chrono::seconds clock_ahead{0};
};

// Follows two offline edits through a restart and a new sign-in. The count of requests at the end
// shows that each edit went out once.
TEST_F(DirectoryFixture, OfflineEditsSurviveARestartAndAreSentOnceAfterTheNextSignIn) {
  sign_in();
  EXPECT_EQ(set_rider_numbers(*state, *pending, unreachable_base, {250, std::nullopt, "rider", 100}).error().message(),
            "unreachable");
  // This flush stops at the threshold left from the first call, yet the weight is kept as well,
  // because keeping comes before sending.
  EXPECT_EQ(set_rider_numbers(*state, *pending, unreachable_base, {std::nullopt, 71.5, "onboarding", 101}).error().message(),
            "unreachable");
  EXPECT_NE(read_text(pending->path()).find("\"value\": 250"), std::string::npos);

  // A restart: the numbers come back from the file; the rider signs out and in.
  pending = PendingNumbers::load(data.path());
  // Signing out leaves the pending numbers alone: they are kept by account and are still there
  // when the same rider returns.
  ASSERT_TRUE(end_sign_in(*state));
  EXPECT_EQ(reconcile_rider_numbers(*state, *pending, base(), MachineNumbers{}).error().message(), "not_signed_in");
  sign_in();

  // The machine's 300 carries no set-time and gives way to the unsent 250 set at 100.
  auto agreed = reconcile_rider_numbers(*state, *pending, base(), MachineNumbers{.ftp_w = 300});
  ASSERT_TRUE(agreed) << agreed.error().message();
  EXPECT_EQ(agreed->dump(), "{}");  // the sent groups are left out
  // The directory now holds both groups, so this answer comes from there, and the 300 is not sent
  // this time either.
  auto again = reconcile_rider_numbers(*state, *pending, base(), MachineNumbers{.ftp_w = 300});
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(again->dump(), R"({"ftp_w":250,"ftp_set_at":100,"ftp_source":"rider","rider_kg":71.5,"rider_kg_set_at":101})");

  const auto sent = calls_to("numbers/set");
  // Two requests for both reconciles together; the threshold and the weight keep the source and
  // set-time of their own edits.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["ftp_w"], 250);
  EXPECT_EQ(sent[0]["source"], "rider");
  EXPECT_EQ(sent[0]["set_at"], 100);
  EXPECT_EQ(sent[1]["rider_kg"], 71.5);
  EXPECT_EQ(sent[1]["source"], "onboarding");
  EXPECT_TRUE(pending->snapshot().empty());
  // The account's entry goes away with its last number instead of staying behind empty.
  EXPECT_EQ(read_text(pending->path()), "{\n  \"format_version\": 1,\n  \"accounts\": {}\n}");
}

// Covers the cases in which nothing is sent, then the order and the exact body of what is.
TEST_F(DirectoryFixture, SetSendsThresholdThenWeightAndForgetsWhatWasSent) {
  EXPECT_TRUE(set_rider_numbers(*state, *pending, base(), {250, 70.0, "rider", 5}).has_value());
  EXPECT_TRUE(pending->snapshot().empty());  // nobody signed in: neither kept nor sent
  EXPECT_TRUE(calls_to("numbers/set").empty());

  sign_in();
  // Sources are matched exactly, capital letters included, so "Rider" is as unknown as "manual".
  EXPECT_EQ(set_rider_numbers(*state, *pending, base(), {250, 70.0, "Rider", 5}).error().message(), "bad_source");
  EXPECT_EQ(set_rider_numbers(*state, *pending, base(), {250, 70.0, "manual", 5}).error().message(), "bad_source");
  // A change with neither number is accepted, but it leaves nothing to flush.
  EXPECT_TRUE(set_rider_numbers(*state, *pending, base(), {std::nullopt, std::nullopt, "rider", 5}).has_value());
  EXPECT_TRUE(calls_to("numbers/set").empty());

  // Zero and a negative weight go out as given: the command checks the source, not the range of
  // the numbers.
  EXPECT_TRUE(set_rider_numbers(*state, *pending, base(), {0, -3.0, "test", 6}).has_value());
  const auto sent = calls_to("numbers/set");
  ASSERT_EQ(sent.size(), 2u);
  // The request is a plain JSON object, whose keys are sorted by name, so the text is predictable
  // apart from the token, which is copied from the body itself. The token and the client version
  // are added on the way to the directory.
  EXPECT_EQ(sent[0].dump(), R"({"client_version":"0.17.1","ftp_w":0,"id_token":)" + sent[0]["id_token"].dump() +
                                R"(,"set_at":6,"source":"test"})");
  EXPECT_EQ(sent[1]["rider_kg"], -3.0);
  // The number that is not being set is left out, not sent as null.
  EXPECT_FALSE(sent[1].contains("ftp_w"));
  EXPECT_TRUE(pending->snapshot().empty());
}

// Imitates a running flush by setting its account and its flag by hand, so no second thread is
// needed.
TEST_F(DirectoryFixture, AChangeWhileAnotherAccountsFlushRunsIsKeptForLaterAndSaidSo) {
  sign_in();
  pending->set_flushing_account("another-rider");
  pending->sending() = true;
  log::Capture capture;
  // Succeeds although nothing was sent: the change is kept, and finding a flush running is not a
  // failure.
  EXPECT_TRUE(set_rider_numbers(*state, *pending, base(), {240, std::nullopt, "rider", 9}).has_value());
  EXPECT_EQ(capture.find(numbers_log_target, "a flush for another account is running; this change is kept for later")
                .size(),
            1u);
  EXPECT_TRUE(calls_to("numbers/set").empty());
  EXPECT_EQ(pending->unsent_for("stand-in-rider").ftp->value, 240);

  pending->sending() = false;
  // With the flag down, this one command sends the waiting 240 as well as its own 68.0, hence two
  // requests.
  EXPECT_TRUE(set_rider_numbers(*state, *pending, base(), {std::nullopt, 68.0, "rider", 10}).has_value());
  EXPECT_EQ(calls_to("numbers/set").size(), 2u);
  EXPECT_TRUE(pending->snapshot().empty());
}

// A directory that already holds a threshold with its set-time, a weight without one, and a
// threshold update waiting for the rider.
struct DirectoryWithNumbers : DirectoryFixture {
  DirectoryWithNumbers()
      : DirectoryFixture({"--numbers", R"({"ftp_w":200,"ftp_set_at":100,"ftp_source":"test","rider_kg":80.0})",
                          "--ftp-update", R"({"id":"u1","ftp_w":260,"from_ftp_w":250,"reason":{"kind":"lay_off"}})"}) {}
};

TEST_F(DirectoryWithNumbers, ReconcileAnswersTheDirectorysCountingGroupAndSendsWhatItLacks) {
  sign_in();
  // The machine's threshold is newer, 999 against 100, and still loses to the directory's.
  auto agreed = reconcile_rider_numbers(*state, *pending, base(), MachineNumbers{300, 999, 70.0, std::nullopt});
  ASSERT_TRUE(agreed) << agreed.error().message();
  // The threshold group counts (value and set-time): the directory's. The
  // weight has no set-time there, so the machine's goes out as "machine".
  EXPECT_EQ(agreed->dump(), R"({"ftp_w":200,"ftp_set_at":100,"ftp_source":"test"})");
  const auto sent = calls_to("numbers/set");
  // The weight is the only number sent. It is missing from the answer above because groups that
  // are sent are left out.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["rider_kg"], 70.0);
  EXPECT_EQ(sent[0]["source"], "machine");
}

TEST_F(DirectoryWithNumbers, ThePendingThresholdUpdatePassesThrough) {
  // Signed out, the answer comes without any request to the directory, as the next line confirms.
  EXPECT_EQ(ftp_pending(*state, base()).dump(), R"({"status":"unavailable"})");
  EXPECT_TRUE(directory.calls().empty());
  sign_in();
  // The update is handed on member for member, but with its keys sorted: "from_ftp_w" now comes
  // first, although the directory was given "id" first.
  EXPECT_EQ(ftp_pending(*state, base()).dump(),
            R"({"status":"ready","update":{"from_ftp_w":250,"ftp_w":260,"id":"u1","reason":{"kind":"lay_off"}}})");
  log::Capture capture;
  // The page gets the same text as when signed out, so the reason can be found only in the log.
  EXPECT_EQ(ftp_pending(*state, unreachable_base).dump(), R"({"status":"unavailable"})");
  const auto said = capture.find("quillmost_client::ftp_pending", "the pending FTP update could not be asked");
  ASSERT_EQ(said.size(), 1u);
  // A result of 0 from rfind with position 0 means that the text starts this way; the rest depends
  // on the connection error.
  EXPECT_EQ(said[0].field("denied")->rfind("Unreachable(", 0), 0u);
}

// Counts the sessions told opened.
struct Opened {
  // The members are constructed before this body runs, so notices can be used although it is
  // declared below. The listener captures this, so an Opened must stay where it was created.
  Opened() { notices.listen<SessionOpened>([this](const SessionOpened&) { ++count; }); }
  shell::Notices notices;
  int count = 0;
};

TEST_F(DirectoryFixture, OpenSessionAdmitsWithTheNamesOfTheTokenAndTellsItWasOpened) {
  Opened opened;
  int& started = opened.count;
  // Without a sign-in there is neither a request to the directory nor a notice.
  EXPECT_EQ(open_session(*state, base(), opened.notices).dump(), R"({"state":"sign_in"})");
  EXPECT_TRUE(directory.calls().empty());

  sign_in();
  auto view = open_session(*state, base(), opened.notices);
  EXPECT_EQ(view["state"], "admitted") << view.dump();
  // This directory was started without a profile; the names come from the ID token.
  EXPECT_EQ(view["name_hint"].dump(), R"({"given_name":"Ada","family_name":"Rider"})");
  EXPECT_EQ(started, 1);

  auto unreachable = open_session(*state, unreachable_base, opened.notices);
  EXPECT_EQ(unreachable["state"], "unreachable");
  // The count stays at 1: an opening that fails tells nobody, even after an earlier one was
  // admitted.
  EXPECT_EQ(started, 1);
  EXPECT_EQ(ftp_pending(*state, base())["status"], "ready");
  // A null update with status "ready" means that the directory was asked and has none, which is
  // different from "unavailable".
  EXPECT_EQ(ftp_pending(*state, base())["update"], nullptr);
}

// Counts the issuer's refreshes to show when a cached token is used again and when it is replaced.
TEST_F(DirectoryFixture, AnExpiredIdTokenIsRefreshedBeforeTheDirectoryCall) {
  sign_in();
  ASSERT_TRUE(reconcile_rider_numbers(*state, *pending, base(), MachineNumbers{}));
  ASSERT_TRUE(reconcile_rider_numbers(*state, *pending, base(), MachineNumbers{}));
  // One refresh for two reconciles: the first call fetched the token and the second reused it.
  EXPECT_EQ(issuer.counts().refresh_token, 1);  // cached for the second call
  const auto first_token = calls_to("numbers")[0]["id_token"];

  clock_ahead = std::chrono::hours(2);  // the one-hour token has expired
  ASSERT_TRUE(reconcile_rider_numbers(*state, *pending, base(), MachineNumbers{}));
  EXPECT_EQ(issuer.counts().refresh_token, 2);
  const auto numbers_calls = calls_to("numbers");
  ASSERT_EQ(numbers_calls.size(), 3u);
  EXPECT_EQ(numbers_calls[1]["id_token"], first_token);
  // The third call carries a new token, so the refresh took place before the request and not after
  // a rejection.
  EXPECT_NE(numbers_calls[2]["id_token"], first_token);

  // A revoked session is the directory's sign-in error: "not_signed_in".
  issuer.set_variant("invalid_grant");
  // Without this the cached token would still do, and the issuer's refusal would not be met.
  state->forget_id_token();
  EXPECT_EQ(reconcile_rider_numbers(*state, *pending, base(), MachineNumbers{}).error().message(), "not_signed_in");
  // Still three: the failed refresh stops the command before it reaches the directory.
  EXPECT_EQ(calls_to("numbers").size(), 3u);
}

// The fault is given without a path and so applies to admission and to the number calls alike.
struct DirectoryRefusingAll : DirectoryFixture {
  DirectoryRefusingAll() : DirectoryFixture({"--fault", "refused"}) {}
};

TEST_F(DirectoryRefusingAll, ARefusedAdmissionIsItsViewAndItsDownloadCanBeOpened) {
  sign_in();
  Opened told;
  auto view = open_session(*state, base(), told.notices);
  EXPECT_EQ(view.dump(),
            R"({"state":"refused","reason":"client_too_old","message":"This version of Zembrane is too old. )"
            R"(Download the new one.","client_download_url":"https://zembrane.example/download"})");
  // A refused admission is not an opened session, so the listener is not called.
  EXPECT_EQ(told.count, 0);
  std::vector<std::string> opened;
  // Records the address instead of starting a browser. The address is not passed in: open_download
  // finds it in the state, where the refusal left it.
  auto answer = open_download(*state, [&](std::string_view a) -> std::expected<void, platform::links::LinkError> {
    opened.emplace_back(a);
    return {};
  });
  ASSERT_TRUE(answer) << answer.error().message();
  EXPECT_EQ(opened, std::vector<std::string>{"https://zembrane.example/download"});
  // Reconcile answers the refusal's own reason.
  EXPECT_EQ(reconcile_rider_numbers(*state, *pending, base(), MachineNumbers{}).error().message(), "client_too_old");
}

// Limits the refusal to "numbers/set", so the other paths answer normally.
struct DirectoryRefusingNumbers : DirectoryFixture {
  DirectoryRefusingNumbers() : DirectoryFixture({"--fault", "refused", "--fault-path", "numbers/set"}) {}
};

// A refusal is treated as settled: sending the same number again would not help, so the rider's
// command still succeeds.
TEST_F(DirectoryRefusingNumbers, ARefusedNumberIsDroppedWithAWarningAndTheCommandSucceeds) {
  sign_in();
  log::Capture capture;
  EXPECT_TRUE(set_rider_numbers(*state, *pending, base(), {250, 70.0, "rider", 5}).has_value());
  // One warning for each number: the refused threshold does not keep the weight from being sent.
  EXPECT_EQ(capture.find(numbers_log_target, "the directory refused a rider number; dropping it").size(), 2u);
  // Refused numbers must be forgotten as well, or the flush would find them unsent and send them
  // again without end.
  EXPECT_TRUE(pending->snapshot().empty());
  EXPECT_EQ(calls_to("numbers/set").size(), 2u);
}

// Answers "numbers/set" with the directory's sign-in error, which is a different kind from a
// refusal.
struct DirectorySigningOut : DirectoryFixture {
  DirectorySigningOut() : DirectoryFixture({"--fault", "not-signed-in", "--fault-path", "numbers/set"}) {}
};

// The counterpart of the refused number: here the change may succeed after a new sign-in, so it is
// kept.
TEST_F(DirectorySigningOut, TheDirectorysSignInRefusalKeepsTheNumbersAndDropsTheToken) {
  sign_in();
  EXPECT_EQ(set_rider_numbers(*state, *pending, base(), {250, std::nullopt, "rider", 5}).error().message(), "not_signed_in");
  // With the token dropped, a later call has to get a new one from the issuer.
  EXPECT_FALSE(state->has_cached_token());
  EXPECT_EQ(pending->unsent_for("stand-in-rider").ftp->value, 250);
  // The failed flush has released the flag; left set, it would stop every later flush.
  EXPECT_FALSE(pending->sending());
}

// The commands as the page receives them: the exact texts, through the
// dispatcher, with the directory's address in the environment as in the
// program.
template <class Base>
struct Wire : Base {
  // Members named through this belong to the template's base and are not found otherwise. The
  // fixture's constructor has already run, so the directory's address is known here.
  Wire() {
    ::setenv(online::directory_url_variable, this->base().c_str(), 1);
    // The fixture keeps the states; the dispatcher only borrows them.
    app.states().manage(std::shared_ptr<IdentityState>(this->state.get(), [](IdentityState*) {}));
    // The deleters do nothing, because the fixture's unique_ptrs own both states; a deleting one
    // would free them twice.
    app.states().manage(std::shared_ptr<PendingNumbers>(this->pending.get(), [](PendingNumbers*) {}));
    register_commands(registry, [this] {
      return SignInHost{[this](std::string_view a) {
                          opened.emplace_back(a);
                          if (!a.starts_with(this->issuer.base_url())) return std::expected<void, platform::links::LinkError>{};
                          return browser.open(a);
                        },
                        [] {}, {10ms, 300ms}};
    });
    shell::CommandTable table;
    // Takes the commands from the registry itself, so the tests call what register_commands
    // declared and not a list of their own.
    for (const auto& [_, declared] : registry.declarations()) table.add(declared.command);
    dispatcher.emplace(std::move(table), app);
  }
  // The variable belongs to the whole process; left set, it would point later tests at a directory
  // that has stopped.
  ~Wire() override { ::unsetenv(online::directory_url_variable); }

  // The answer's text, or "error: <sentence>".
  std::string text(std::string name, const std::string& args = "{}") {
    auto outcome = shell::testing::call_command(*dispatcher, std::move(name), args);
    if (!outcome) return "error: " + outcome.error().message();
    return shell::json_text(*outcome);
  }

  testing::BrowserStandIn browser{this->issuer.http()};
  std::vector<std::string> opened;
  async::Runtime runtime{async::Runtime::Options{.worker_threads = 1, .blocking_threads = 2}};
  shell::EventHub hub;
  // Built from hub and runtime, so it has to be declared after both of them.
  shell::AppHandle app{hub, runtime.executor()};
  shell::Registry registry;
  // Empty until the constructor has filled the command table. Being last, it is destroyed before
  // the app it was given.
  std::optional<shell::Dispatcher> dispatcher;
};

struct DirectoryWithProfile : DirectoryFixture {
  // These names differ on purpose from the token's "Ada Rider", so a test can tell which source an
  // answer used.
  DirectoryWithProfile() : DirectoryFixture({"--profile", "Ann,Lee,GB"}) {}
};

using WireTexts = Wire<DirectoryWithProfile>;
using RefusedWireTexts = Wire<DirectoryRefusingAll>;

// Runs one session from signed out, through sign-in and admission, and back; the steps depend on
// that order.
TEST_F(WireTexts, SignedOutAndSignedInEachCommandAnswersItsText) {
  int told = 0;
  app.notices().listen<SessionOpened>([&told](const SessionOpened&) { ++told; });
  const std::pair<const char*, const char*> signed_out[] = {
      {"identity_status", R"({"state":"signed_out"})"},
      {"open_session", R"({"state":"sign_in"})"},
      {"ftp_pending", R"({"status":"unavailable"})"},
      {"cancel_sign_in", "null"},
      {"open_download", "error: There is no download to open."},
      {"end_sign_in", R"({"state":"signed_out"})"},
  };
  // Ending a sign-in that does not exist is no error and answers the same text as a real one.
  for (const auto& [name, expected] : signed_out) EXPECT_EQ(text(name), expected) << name;
  // "null" is how success without a value reads, so the page cannot tell from it that the number
  // was not kept.
  EXPECT_EQ(text("set_rider_numbers", R"({"ftp_w":250,"source":"rider","set_at":5})"), "null");

  EXPECT_EQ(text("begin_sign_in"), R"({"alias":"rider-stand-in-rider","state":"signed_in","kept":true})");
  EXPECT_EQ(text("identity_status"), R"({"alias":"rider-stand-in-rider","state":"signed_in","kept":true})");
  // The profile comes from the directory and the name hint from the token, so both pairs of names
  // appear side by side.
  EXPECT_EQ(text("open_session"),
            R"({"state":"admitted","roads":[{"id":"stand-in-road","name":"Stand-in Road"}],)"
            R"("profile":{"given_name":"Ann","family_name":"Lee","country":"GB"},"name_hint":{"given_name":"Ada","family_name":"Rider"}})");
  EXPECT_EQ(told, 1);  // only the admission tells that a session was opened
  EXPECT_EQ(text("ftp_pending"), R"({"status":"ready","update":null})");
  EXPECT_EQ(text("set_rider_numbers", R"({"ftp_w":250,"source":"rider","set_at":5})"), "null");
  // The missing number is allowed; it is the source that makes this call fail.
  EXPECT_EQ(text("set_rider_numbers", R"({"source":"manual","set_at":5})"), "error: bad_source");
  EXPECT_EQ(text("end_sign_in"), R"({"state":"signed_out"})");
}

TEST_F(RefusedWireTexts, ARefusalAndItsDownloadAnswerTheirTexts) {
  EXPECT_EQ(text("begin_sign_in"), R"({"alias":"rider-stand-in-rider","state":"signed_in","kept":true})");
  EXPECT_EQ(text("open_session"),
            R"({"state":"refused","reason":"client_too_old","message":"This version of Zembrane is too old. )"
            R"(Download the new one.","client_download_url":"https://zembrane.example/download"})");
  EXPECT_EQ(text("open_download"), "null");
  // The sign-in address was recorded too, so the download is looked for at the end of the list.
  EXPECT_EQ(opened.back(), "https://zembrane.example/download");
  ::setenv(online::directory_url_variable, std::string(unreachable_base).c_str(), 1);
  // The variable was changed after the commands were registered and still takes effect, so the
  // address is read when a command runs. Only the start is compared, as the message depends on the
  // connection error.
  EXPECT_TRUE(text("open_session").starts_with(R"({"state":"unreachable","message":")")) << text("open_session");
}

}  // namespace
}  // namespace quillmost::identity
