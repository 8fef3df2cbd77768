/*
 * Runs the whole start-up sequence over a temporary data folder and checks what it leaves behind:
 * files on disk, the states held by the app handle, and the error sentence when a step fails. The
 * fixture builds a full set of working fakes; a test may change its copy, gives it to a Setup
 * together with an AppHandle, runs the steps, then takes the states back by type. Two later tests
 * put a dispatcher over the same handle and call commands by name, which needs the steps to have
 * run first. The last test stands outside the fixture because it changes the real process
 * environment.
 */
#include "app/setup.hpp"
#include "plan/plan_state.hpp"
#include "plan/workouts.hpp"

#include "app/commands.hpp"
#include "app/editor_state.hpp"
#include "app/keep_awake.hpp"
#include "catalogue/map_pictures.hpp"
#include "common/json.hpp"
#include "common/testing/temp_dir.hpp"
#include "common/testing/files.hpp"
#include "identity/identity_state.hpp"
#include "identity/pending_numbers.hpp"
#include "platform/links/open_link.hpp"
#include "shell/events.hpp"
#include "store/pending_deletes.hpp"
#include "store/ride_rows.hpp"
#include "store/ride_summary.hpp"
#include "store/testing/temp_store.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>

namespace quillmost::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The update host as far as set-up meets it: it offers nothing.
struct QuietUpdateHost final : updater::UpdatePlatform {
  // Atomic because the updater is given a blocking pool to work on, while the test reads the count
  // from its own thread.
  std::atomic<int> manifest_calls{0};
  std::expected<std::optional<updater::OfferedUpdate>, updater::UpdaterError> check_manifest(std::chrono::milliseconds) override {
    ++manifest_calls;
    // An empty optional inside a successful result means the host answered and has nothing to
    // offer, which is a different outcome from the error branch of UpdaterError.
    return std::optional<updater::OfferedUpdate>();
  }
  std::expected<bytes::Bytes, updater::UpdaterError> download(const updater::OfferedUpdate&, const Progress&,
                                                 const std::atomic<bool>&) override {
    // This host never hands out an OfferedUpdate, so a download or an install is not expected;
    // both fail with their own text so that an unexpected one can be recognised.
    return std::unexpected(updater::UpdaterError("no download here"));
  }
  std::expected<void, updater::UpdaterError> verify(const updater::OfferedUpdate&, bytes::ByteView) override { return {}; }
  std::expected<void, updater::UpdaterError> install(const updater::OfferedUpdate&, bytes::ByteView) override {
    return std::unexpected(updater::UpdaterError("no install here"));
  }
};

// Set-up over a temporary data folder with fakes of the machine: no
// credential store, no screen saver on the bus, usage reports without an
// endpoint, no remembered devices.
class SetupTest : public ::testing::Test {
 public:
  // Each call builds a new set, so a test can replace one member without touching another test's.
  // The lambdas that capture this read the fixture when they are called, not when they are built,
  // so the fixture has to outlive every Setup made from them.
  SetupServices services() {
    SetupServices s;
    // Looks the name up in env_ at call time: clearing env_ after services() has returned still
    // takes effect, which the "no home" case relies on. A name that is not in the map counts as
    // unset, whatever the real environment of the test run holds.
    s.env = [this](const char* name) -> std::optional<std::string> {
      auto it = env_.find(name);
      if (it == env_.end()) return std::nullopt;
      return it->second;
    };
    s.identifier = "com.zembrane.desktop";
    s.version = "0.17.1";
    s.executor = runtime_.executor();
    s.clock = &runtime_.clock();
    s.pool = &runtime_.blocking_pool();
    // Nothing is created at this path. Start-up succeeds all the same, and the first test checks
    // the server path derived from its folder.
    s.executable_path = [this]() -> std::expected<fs::path, AppError> { return dir_.path() / "bin" / "quillmost"; };
    s.open_central = [] { return std::shared_ptr<platform::ble::Central>(); };
    s.restore_devices = [this](std::shared_ptr<devices::DeviceState>, fs::path, devices::DeviceEventSenders) {
      ++restores_;
    };
    // Every updater gets the same host object, so that a test can read its call count once the
    // steps are done.
    s.update_platform = [this](const updater::SemVer&) { return host_; };
    s.open_session_store = [](std::string_view) { return std::make_unique<identity::NullSessionStore>(); };
    s.start_footfall = [](const fs::path& sharing) {
      return FootfallSender::start(std::nullopt, sharing,
                                   [](const transport::HttpRequest&)
                                       -> std::expected<transport::HttpResponse, transport::HttpError> {
                                     return std::unexpected(transport::HttpError{.text = "no network here"});
                                   });
    };
    s.keep_awake = []() -> std::shared_ptr<KeepAwake> { return nullptr; };
    return s;
  }
  // The fixture does not create this folder; a test that needs something in it beforehand makes it
  // itself, and the others leave that to start-up.
  fs::path data() const { return dir_.path() / "data"; }

  // The order of the members matters: env_ is initialised from dir_, and app_ from events_ and
  // runtime_, so each must be declared after what it uses. Destruction runs the other way, so app_
  // goes before the runtime and the event hub it refers to.
  quillmost::testing::TempDir dir_;
  std::map<std::string, std::string> env_ = {{"QUILLMOST_DATA_DIR", (dir_.path() / "data").string()}};
  // With a single blocking thread, one command that blocks on the quick lane holds up every other
  // one there, which makes wrong lane choices visible in the sign-in test.
  async::Runtime runtime_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  shell::EventHub events_;
  // The quick lane is the runtime's blocking pool, as in the program.
  shell::AppHandle app_{events_, runtime_.executor(), &runtime_.blocking_pool()};
  std::atomic<int> restores_{0};
  std::shared_ptr<QuietUpdateHost> host_ = std::make_shared<QuietUpdateHost>();
};

// The 28 steps leave 24 names, so steps and names do not match one to one: both numbers need a
// look when a step or a state is added.
TEST_F(SetupTest, AFirstStartMakesTheFolderAndTheDatabaseAndRegistersEveryStateOnceInOrder) {
  app::Setup setup(app_, services());
  auto steps = setup.steps();
  EXPECT_EQ(steps.size(), 28u);
  ASSERT_TRUE(run_startup(steps));

  EXPECT_TRUE(fs::is_regular_file(data() / "rides.sqlite"));
  EXPECT_EQ(restores_.load(), 1);
  // The comparison is exact, order included, so a new state must be entered here at the position
  // where its step registers it.
  EXPECT_EQ(setup.registered(), (std::vector<std::string>{
                                    "updater", "kept ride answers", "ride progress", "plan state", "ride session", "devices", "workouts folder", "identity",
                                    "purchases", "revealed items", "page storage", "unsent rider numbers", "pending ride deletes",
                                    "pending felt efforts", "unsent goal", "today's ride", "ride earnings",
                                    "social feed", "editor", "route folders", "route preview", "route editor folders",
                                    "map pictures", "usage reports"}));
  // The states the commands take, with what set-up put in them.
  auto session = app_.states().take<ride::RideSessionState>("state", "test");
  ASSERT_TRUE(session);
  // Derived from the fake executable: bin/quillmost gives its sibling bin/quillmost-server.
  EXPECT_EQ((*session)->local_server_path, dir_.path() / "bin" / "quillmost-server");
  EXPECT_FALSE((*session)->running_ride.with([](const auto& running) { return running.has_value(); }));
  auto uploads = app_.states().take<store::UploadContext>("state", "test");
  ASSERT_TRUE(uploads);
  auto rides = app_.states().take<store::RideDatabase>("rides", "test");
  ASSERT_TRUE(rides);
  // Compares the shared pointers, not their contents: uploads must work on the very database
  // object the commands use, not on a second one opened over the same file.
  EXPECT_EQ((*uploads)->rides, *rides);
  auto plans = app_.states().take<plan::PlanAnswers>("plan", "test");
  ASSERT_TRUE(plans);
  EXPECT_TRUE((*plans)->entries().empty());
  auto workouts = app_.states().take<workout::WorkoutsFolder>("folder", "test");
  ASSERT_TRUE(workouts);
  EXPECT_EQ((*workouts)->path, data() / "workouts");
  EXPECT_EQ((*app_.states().take<store::PendingDeletes>("pending", "test"))->file(),
            data() / "ride-deletes-pending.json");
  EXPECT_EQ((*app_.states().take<identity::PendingNumbers>("numbers", "test"))->path(),
            data() / "rider-numbers-pending.json");
  // The map pictures live in the data folder, where their commands look.
  EXPECT_EQ((*app_.states().take<catalogue::MapPictureStore>("cache", "test"))->root, data() / "map-pictures");
  auto editor = app_.states().take<EditorState>("editor", "test");
  ASSERT_TRUE(editor);
  EXPECT_FALSE((*editor)->route_maker);
  EXPECT_FALSE((*editor)->editor_switch);
  // Without an updater in the configuration nothing is ever asked.
  EXPECT_TRUE(std::holds_alternative<updater::UpdateUnavailable>(
      (*app_.states().take<updater::UpdaterHandle>("updater", "test"))->state()));
  EXPECT_EQ(host_->manifest_calls.load(), 0);
  // Without a credential store the rider can sign in but nothing is kept.
  auto identity = app_.states().take<identity::IdentityState>("identity", "test");
  ASSERT_TRUE(identity);
  auto kept = (*identity)->session_store().save(identity::Wire{});
  ASSERT_FALSE(kept);
  // Only the end of the message is compared, which leaves the words put before the store's own
  // reason free to change.
  EXPECT_TRUE(kept.error().message().ends_with(identity::no_credential_store)) << kept.error().message();
  // The keep-awake request was refused: logged, and nothing registered.
  EXPECT_FALSE(app_.states().take<KeepAwake>("awake", "test"));
}

// Prepares the database file as an interrupted run would leave it, runs start-up over it, then
// checks the stored row.
TEST_F(SetupTest, ARideAKilledProgramLeftUnfinishedIsFinishedFromItsKeptSamples) {
  fs::create_directories(data());
  {
    // The inner scope destroys this store handle before set-up opens the same file.
    auto store = store::open_ride_store(data() / "rides.sqlite");
    ASSERT_TRUE(store);
    // The database is new, so this first ride gets id 1, the id looked up after start-up.
    auto id = store::insert_ride(*store, "Loop", 1000, std::nullopt);
    ASSERT_TRUE(id);
    ASSERT_TRUE(store::insert_ride_samples(*store, *id, store::testing::synthetic_samples(90)));
  }
  app::Setup setup(app_, services());
  ASSERT_TRUE(run_startup(setup.steps()));
  // Reads through a handle of its own, so the check covers what was written to the file and not
  // just what set-up holds in memory.
  auto store = store::open_ride_store(data() / "rides.sqlite");
  ASSERT_TRUE(store);
  auto row = store::select_ride_by_id(*store, store::RideId{1});
  ASSERT_TRUE(row && *row);
  EXPECT_TRUE((*row)->finished);
  // The expected summary comes from a second call of synthetic_samples(90), so this holds only
  // while that helper returns the same samples for the same count.
  EXPECT_EQ((*row)->summary, store::round_ride_summary(store::testing::synthetic_samples(90)));
}

TEST_F(SetupTest, AFailingStepStopsStartUpWithItsSentenceAndNothingAfterItRuns) {
  struct Case {
    std::string name;
    // Takes the fixture as well as the services, since some cases change the disk or the
    // environment and others a fake. The fixture's members are public for this: protected ones
    // could not be reached through a SetupTest reference from the class of a test.
    std::function<void(SetupTest&, SetupServices&)> arrange;
    std::string sentence;
  };
  // The sentences are compared as prefixes because the rest may be the system's own error text.
  // Only the last case can spell out the whole message, as its fake supplies the reason.
  const std::vector<Case> cases = {
      {"no home", [](SetupTest& t, SetupServices&) { t.env_.clear(); }, "resolving the app data directory: "},
      {"a file where the folder goes",
       [](SetupTest& t, SetupServices&) { quillmost::testing::write_text(t.data(), "x"); },
       "creating the app data directory: "},
      {"a folder where the database goes",
       [](SetupTest& t, SetupServices&) { fs::create_directories(t.data() / "rides.sqlite"); },
       "opening the ride database: "},
      {"no executable path",
       [](SetupTest&, SetupServices& s) {
         s.executable_path = []() -> std::expected<fs::path, AppError> {
           return std::unexpected(AppError("No such file or directory"));
         };
       },
       "resolving the current executable's path: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case empties the environment, so it is filled again for each case.
    env_ = {{"QUILLMOST_DATA_DIR", data().string()}};
    // Earlier cases leave a plain file at the data path or a folder in place of the database, and
    // either would make the next case fail for the wrong reason.
    fs::remove_all(data());
    auto s = services();
    c.arrange(*this, s);
    // A handle for each case keeps states managed before one failure from showing up in the next.
    shell::AppHandle app(events_, runtime_.executor());
    app::Setup setup(app, s);
    auto done = run_startup(setup.steps());
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().message().starts_with(c.sentence)) << done.error().message();
    // All four failures come before the first named registration, so the list is still empty even
    // in the last case.
    EXPECT_TRUE(setup.registered().empty());
    // The usage reports are the last name in the full list, so their absence shows that the steps
    // after the failing one did not run.
    EXPECT_FALSE(app.states().take<FootfallSender>("footfall", "test"));
  }
}

// The fakes from services() already lack a credential store and refuse to keep the display awake;
// this test adds a failing report sender on top, so all three conditions meet in one start-up.
TEST_F(SetupTest, TheCredentialStoreTheUsageReportsAndKeepingAwakeOnlyLog) {
  auto s = services();
  s.start_footfall = [](const fs::path&) -> std::expected<std::shared_ptr<FootfallSender>, AppError> {
    return std::unexpected(AppError("starting the footfall sender thread"));
  };
  app::Setup setup(app_, s);
  ASSERT_TRUE(run_startup(setup.steps()));
  // In a full start-up "usage reports" follows "map pictures"; here the failed sender leaves no
  // name, and the list ends one entry earlier.
  EXPECT_EQ(setup.registered().back(), "map pictures");
  EXPECT_TRUE(app_.states().take<identity::IdentityState>("identity", "test"));
  EXPECT_FALSE(app_.states().take<FootfallSender>("footfall", "test"));
}

TEST_F(SetupTest, ADeviceRestoreThatNeverAnswersDoesNotHoldStartUp) {
  auto s = services();
  auto release = std::make_shared<std::promise<void>>();
  // std::function needs a callable that can be copied, and a std::future cannot be; share() turns
  // it into a shared_future that can.
  s.restore_devices = [gate = release->get_future().share()](std::shared_ptr<devices::DeviceState>, fs::path,
                                                             devices::DeviceEventSenders) {
    gate.wait();
  };
  // The default limit is 15 seconds; 10 ms lets start-up give up on the blocked restore almost at
  // once.
  s.restore_limit = 10ms;
  app::Setup setup(app_, s);
  EXPECT_TRUE(run_startup(setup.steps()));
  EXPECT_TRUE(app_.states().take<ride::RideSessionState>("state", "test"));
  // Lets the blocked restore return before the locals and the fixture are torn down. The checks
  // above use EXPECT, so a failed one still reaches this line.
  release->set_value();
}

TEST_F(SetupTest, TheUpdaterStepAsksTheHostAboutAKeptUpdateAndKeepsItWhenNothingIsOffered) {
  // The version in the name, 0.18.0, is above the running 0.17.1 that services() sets.
  const auto kept = data() / "cache" / "update" / "zembrane-update-0.18.0.bin";
  fs::create_directories(kept.parent_path());
  quillmost::testing::write_text(kept, "package");
  auto s = services();
  s.updater_enabled = true;
  app::Setup setup(app_, s);
  ASSERT_TRUE(run_startup(setup.steps()));
  // Read straight after the steps with no waiting, so the host must have been asked before
  // start-up ended. The check allows more than one question, as the exact number is not part of
  // the rule.
  EXPECT_GE(host_->manifest_calls.load(), 1);
  EXPECT_TRUE(fs::exists(kept));
  auto updater = app_.states().take<updater::UpdaterHandle>("updater", "test");
  ASSERT_TRUE(updater);
  EXPECT_FALSE(std::holds_alternative<quillmost::updater::UpdateUnavailable>((*updater)->state()));
}

// Puts a state into the handle before set-up runs, so the editor step finds its type already
// taken.
TEST_F(SetupTest, ASecondRegistrationOfATypeKeepsTheFirst) {
  auto first = std::make_shared<EditorState>();
  app_.states().manage(first);
  app::Setup setup(app_, services());
  ASSERT_TRUE(run_startup(setup.steps()));
  // Compares pointers: the object managed first must still be the one served, not an equal copy.
  EXPECT_EQ(*app_.states().take<EditorState>("editor", "test"), first);
  // A dropped registration leaves no name either, so registered() lists what set-up really added.
  EXPECT_EQ(std::count(setup.registered().begin(), setup.registered().end(), "editor"), 0);
}

// The commands that take set-up's states reach them through the table.
TEST_F(SetupTest, TheRideHistorySignInAndEditorCommandsAnswerFromTheRegisteredStates) {
  app::Setup setup(app_, services());
  ASSERT_TRUE(run_startup(setup.steps()));
  shell::Registry registry;
  register_program_commands(registry, program_command_host());
  shell::Dispatcher dispatcher(command_table(registry), app_);
  // Sends one command and blocks until its answer arrives, which is why the promise can live on
  // the stack. Empty args leave the node unset, so the call carries no JSON at all, unlike "{}",
  // which carries an empty object.
  auto call = [&](std::string name, std::string args) {
    std::optional<json::Node> node;
    if (!args.empty()) node = *json::from_value(*json::parse_value(args));
    std::promise<shell::Outcome> answer;
    auto future = answer.get_future();
    dispatcher.invoke(shell::Call::with_json(name, std::move(node)),
                      [&answer](shell::Outcome o) { answer.set_value(std::move(o)); });
    return future.get();
  };
  auto rides = call("list_rides", "");
  ASSERT_TRUE(rides) << rides.error().message();
  EXPECT_EQ(shell::json_of(*rides), nlohmann::json::array());
  // No ride 7 exists in the new database; the command answers an empty list rather than an error.
  auto samples = call("ride_samples", R"({"ride_id": 7})");
  ASSERT_TRUE(samples) << samples.error().message();
  EXPECT_EQ(shell::json_of(*samples), nlohmann::json::array());
  EXPECT_EQ(call("save_tcx", "").error().message(),
            "invalid args `ride_id` for command `save_tcx`: command save_tcx missing required key ride_id");
  auto status = call("identity_status", "");
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(shell::json_of(*status), (nlohmann::json{{"state", "signed_out"}}));
  // The two other keys are present, so the message can name only source as missing.
  EXPECT_EQ(call("set_rider_numbers", R"({"ftp_w": 250, "set_at": 5})").error().message(),
            "invalid args `source` for command `set_rider_numbers`: command set_rider_numbers missing required key "
            "source");
  auto editor = call("editor_available", "");
  ASSERT_TRUE(editor) << editor.error().message();
  EXPECT_EQ(shell::json_of(*editor), false);
}

// Sign-ins waiting for the browser take the slow lane: with five of them
// waiting, the local ride list and the sign-in's status and cancel still
// answer at once (the quick pool has one thread here).
TEST_F(SetupTest, FiveSignInsWaitingLeaveTheLocalRideListAnswering) {
  app::Setup setup(app_, services());
  ASSERT_TRUE(run_startup(setup.steps()));
  std::atomic<int> browsers{0};
  auto host = program_command_host();
  // Starts from the program's own command host and replaces just the sign-in part, so the
  // remaining commands behave as in the program.
  host.sign_in = [&browsers] {
    return identity::SignInHost{[&browsers](std::string_view) -> std::expected<void, platform::links::LinkError> {
                                  // Reports the browser as opened without opening one, so no
                                  // sign-in completes by itself; each stays waiting until it is
                                  // cancelled. The count tells how many got this far.
                                  ++browsers;
                                  return {};
                                },
                                [] {},
                                {10ms, 300ms}};
  };
  shell::Registry registry;
  register_program_commands(registry, host);
  shell::Dispatcher dispatcher(command_table(registry), app_);
  auto invoke = [&](std::string name, std::string_view args) {
    // Shared with the callback because this helper returns the future at once, before the answer
    // comes; a promise on the stack would be gone by then.
    auto answer = std::make_shared<std::promise<shell::Outcome>>();
    auto future = answer->get_future();
    dispatcher.invoke(shell::Call::with_json(std::move(name), *json::from_value(*json::parse_value(args))),
                      [answer](shell::Outcome o) { answer->set_value(std::move(o)); });
    return future;
  };
  std::vector<std::future<shell::Outcome>> sign_ins;
  // All five are sent before the first check. The loop below waits for one browser and not five,
  // because the sign-ins take turns and the others stay queued until a cancel.
  for (int i = 0; i < 5; ++i) sign_ins.push_back(invoke("begin_sign_in", "{}"));
  while (browsers == 0) std::this_thread::sleep_for(5ms);

  // Generous limits: only answers queued behind the sign-ins miss them.
  for (auto [name, args] : {std::pair{"list_rides", "{}"}, {"ride_samples", R"({"ride_id": 1})"},
                            {"identity_status", "{}"}, {"list_rides", "{}"}}) {
    auto answer = invoke(name, args);
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready) << name;
    auto outcome = answer.get();
    EXPECT_TRUE(outcome) << name << ": " << outcome.error().message();
  }
  // A zero wait only asks for the present state. Had a sign-in already ended, the quick answers
  // above would not prove that they came while all five were waiting.
  for (auto& sign_in : sign_ins) EXPECT_EQ(sign_in.wait_for(0ms), std::future_status::timeout);

  // Each cancel ends the sign-in in the browser; the next one then starts.
  for (auto& sign_in : sign_ins) {
    // One cancel may arrive between the end of one sign-in and the start of the next and so hit
    // nothing, hence the repeats until this future is ready. If a different sign-in is the one
    // that ends, its own turn in the outer loop finds it finished.
    while (sign_in.wait_for(10ms) != std::future_status::ready) {
      auto cancelled = invoke("cancel_sign_in", "{}");
      ASSERT_EQ(cancelled.wait_for(10s), std::future_status::ready);
    }
    auto outcome = sign_in.get();
    ASSERT_TRUE(outcome) << outcome.error().message();
    // A cancelled sign-in is a successful answer with the signed-out state, not an error.
    EXPECT_EQ(shell::json_of(*outcome), (nlohmann::json{{"state", "signed_out"}}));
  }
  // Exactly five: each sign-in reached the browser once, so none was cancelled while still queued
  // and none was started twice.
  EXPECT_EQ(browsers, 5);
}

// Alone on its thread: the environment is changed before any other starts.
TEST(EditorState, TheWorldEditorStaysOffWhateverTheEnvironmentSays) {
  setenv("QUILLMOST_EDITOR", "1", 1);
  auto editor = new_editor_state();
  // Removed before the checks, so the variable does not stay set for tests that run later in the
  // same process.
  unsetenv("QUILLMOST_EDITOR");
  EXPECT_FALSE(editor->editor_switch);
  EXPECT_FALSE(editor->route_maker);
}

}  // namespace
}  // namespace quillmost::app
