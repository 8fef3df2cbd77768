/*
 * Exercises the updater against a fake platform with preset answers, a real temporary keep folder
 * and a ride channel the test controls. The fixture's make() wires these into a ClientUpdater
 * whose emitter records the states, so tests can compare the sequence of events as well as the
 * final state and the files left on disk. Answers are set on the platform before the check that
 * should meet them; block_on then carries the coroutine to its end. The last tests go through the
 * command dispatcher on an ordinary runtime and pin the JSON text of the states.
 */
#include "updater/client.hpp"

#include "shell/testing/call_command.hpp"
#include "transport/testing/stand_in_process.hpp"
#include "updater/commands.hpp"
#include "updater/keep.hpp"
#include "shell/binder.hpp"
#include "common/state_file.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <thread>

namespace quillmost::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ManifestAnswer = std::expected<std::optional<OfferedUpdate>, UpdaterError>;

OfferedUpdate offer(std::string version) {
  return OfferedUpdate{.version = std::move(version), .current_version = "1.0.0", .download_url = "https://h/p"};
}

// Seven bytes, matching the fake's default pieces of 3 and 4 and its total of 7.
const bytes::Bytes sample_package = {'P', 'K', 3, 4, 1, 2, 3};

// The updater's platform as a test sets it: fixed answers, counted calls.
struct FakePlatform final : UpdatePlatform {
  std::mutex mutex;
  // An empty optional is a successful answer that offers nothing, which differs from the error of
  // an unreachable host.
  ManifestAnswer manifest = std::optional<OfferedUpdate>();
  std::expected<bytes::Bytes, UpdaterError> package = sample_package;
  std::vector<std::uint64_t> pieces = {3, 4};
  std::optional<std::uint64_t> total = 7;
  bool hold_download = false;  // until stopped, or released
  std::function<void()> on_download;  // on the download's thread, as it starts
  std::atomic<bool> release{false};
  std::expected<void, UpdaterError> verified;
  std::expected<void, UpdaterError> installed;
  std::atomic<int> manifest_calls{0};
  std::atomic<int> downloads{0};
  std::vector<std::string> installs;  // versions

  ManifestAnswer check_manifest(std::chrono::milliseconds) override {
    ++manifest_calls;
    std::lock_guard lock(mutex);
    return manifest;
  }
  std::expected<bytes::Bytes, UpdaterError> download(const OfferedUpdate&, const Progress& progress,
                                                 const std::atomic<bool>& stop) override {
    ++downloads;
    if (on_download) on_download();
    // Progress is reported in full before the hold, so a held download has already shown 7 of 7
    // bytes by default.
    for (auto p : pieces) progress(p, total);
    // The limit of 5000 one-millisecond sleeps lets a test whose stop does not come end after some
    // seconds instead of hanging. Even when stopped, the fake answers with its package, so it is
    // the updater that must discard it.
    for (int i = 0; hold_download && !stop && !release && i < 5000; ++i) std::this_thread::sleep_for(1ms);
    std::lock_guard lock(mutex);
    return package;
  }
  std::expected<void, UpdaterError> verify(const OfferedUpdate&, bytes::ByteView) override { return verified; }
  std::expected<void, UpdaterError> install(const OfferedUpdate& update, bytes::ByteView) override {
    std::lock_guard lock(mutex);
    // Recorded before the answer is given, so a failing install is listed too.
    installs.push_back(update.version);
    return installed;
  }
};

class UpdaterTest : public ::testing::Test {
 protected:
  // The platform pointer is copied into the setup. Fields changed through platform_ later still
  // take effect, but a new platform_ must be in place before this call.
  std::shared_ptr<ClientUpdater> make(bool enabled = true, bool keep = true) {
    ClientUpdater::Setup setup{.enabled = enabled,
                               .keep_folder = keep ? std::optional<fs::path>(keep_folder()) : std::nullopt,
                               .running = *parse_semver("1.0.0"),
                               .emit =
                                   [this](const UpdateState& s) {
                                     std::lock_guard lock(events_mutex_);
                                     events_.push_back(s);
                                     // Called with events_mutex_ held, so a hook must not use
                                     // events() or clear_events(), which take the same lock.
                                     if (on_event_) on_event_(s);
                                   },
                               .riding = riding_rx_,
                               .platform = platform_,
                               .executor = rt_.executor(),
                               .clock = &rt_.clock(),
                               .pool = &rt_.blocking_pool()};
    return ClientUpdater::create(std::move(setup));
  }
  fs::path keep_folder() const { return dir_.path() / "update"; }
  std::vector<UpdateState> events() {
    std::lock_guard lock(events_mutex_);
    return events_;
  }
  void clear_events() {
    std::lock_guard lock(events_mutex_);
    events_.clear();
  }
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(keep_folder(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // A failed ASSERT_TRUE here leaves this helper but not the calling test, which goes on with the
  // failure recorded.
  void put(const std::string& name, const std::string& content = "kept") {
    fs::create_directories(keep_folder());
    ASSERT_TRUE(json::write_state_file(keep_folder() / name, content));
  }
  void check(const std::shared_ptr<ClientUpdater>& u) { rt_.block_on(u->run_check()); }

  async::TestRuntime rt_;
  quillmost::testing::TempDir dir_{"quillmost-updater"};
  std::shared_ptr<FakePlatform> platform_ = std::make_shared<FakePlatform>();
  async::WatchSender<bool> riding_tx_ = async::watch<bool>(false).first;
  async::WatchReceiver<bool> riding_rx_ = riding_tx_.subscribe();
  std::mutex events_mutex_;
  std::vector<UpdateState> events_;
  std::function<void(const UpdateState&)> on_event_;
};

TEST_F(UpdaterTest, ANewerReleaseIsDownloadedWithProgressKeptHeldAndInstalledOnRestart) {
  platform_->manifest = std::optional(offer("1.2.0"));
  auto u = make();
  check(u);
  // The first event is sent before the transfer begins, so it has 0 bytes and no total; the pieces
  // of 3 and 4 then give 3 of 7 and 7 of 7.
  EXPECT_EQ(events(), (std::vector<UpdateState>{UpdateDownloading{"1.2.0", 0, std::nullopt},
                                                 UpdateDownloading{"1.2.0", 3, 7}, UpdateDownloading{"1.2.0", 7, 7},
                                                 UpdateReady{"1.2.0"}}));
  EXPECT_EQ(files(), (std::vector<std::string>{"zembrane-update-1.2.0.bin"}));
  EXPECT_EQ(json::read_whole_file(keep_folder() / "zembrane-update-1.2.0.bin"),
            std::string(sample_package.begin(), sample_package.end()));

  // The same release again downloads nothing and says nothing.
  clear_events();
  check(u);
  EXPECT_EQ(platform_->downloads, 1);
  EXPECT_TRUE(events().empty());

  // Success leaves the state at ready, which is why the second call below is refused for the
  // missing package and not with no_update_ready.
  EXPECT_TRUE(u->install_pending());
  EXPECT_EQ(platform_->installs, std::vector<std::string>{"1.2.0"});
  // Taken out: a second restart finds nothing held.
  EXPECT_EQ(u->install_pending().error().message(), update_not_held);
}

TEST_F(UpdaterTest, WithoutAKeepFolderTheReleaseIsHeldInMemoryOnly) {
  platform_->manifest = std::optional(offer("1.2.0"));
  auto u = make(true, false);
  check(u);
  EXPECT_EQ(u->state(), UpdateState(UpdateReady{"1.2.0"}));
  EXPECT_FALSE(fs::exists(keep_folder()));
  EXPECT_TRUE(u->install_pending());
}

TEST_F(UpdaterTest, NothingNewerSetsIdleEachTimeButLeavesReadyAlone) {
  auto u = make();
  // Against the running 1.0.0 these are no offer, an equal version, an older one, a pre-release
  // that sorts below its release, and text that does not parse. Each ends in one idle event,
  // although the state is already idle from the start.
  for (ManifestAnswer answer : {ManifestAnswer(std::optional<OfferedUpdate>()), ManifestAnswer(std::optional(offer("1.0.0"))),
                                ManifestAnswer(std::optional(offer("0.9.0"))), ManifestAnswer(std::optional(offer("1.0.0-rc.1"))),
                                ManifestAnswer(std::optional(offer("not-a-version")))}) {
    platform_->manifest = answer;
    clear_events();
    check(u);
    EXPECT_EQ(events(), std::vector<UpdateState>{UpdateIdle{}});
  }
  platform_->manifest = std::optional(offer("1.1.0"));
  check(u);
  platform_->manifest = std::optional<OfferedUpdate>();
  clear_events();
  check(u);
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(u->state(), UpdateState(UpdateReady{"1.1.0"}));
  // Another newer version, even older than the ready one, is downloaded.
  platform_->manifest = std::optional(offer("1.0.5"));
  check(u);
  EXPECT_EQ(u->state(), UpdateState(UpdateReady{"1.0.5"}));
  EXPECT_EQ(files(), (std::vector<std::string>{"zembrane-update-1.0.5.bin"}));
}

TEST_F(UpdaterTest, EachFailingStepEndsInTheFailedStateWithItsText) {
  auto u = make();
  platform_->manifest = std::optional(offer("1.1.0"));
  check(u);  // ready, held

  // The package of 1.1.0 is still in pending_, but the failed state alone makes install_pending()
  // refuse.
  platform_->manifest = std::unexpected(UpdaterError("could not reach the host"));
  check(u);
  EXPECT_EQ(u->state(), UpdateState(UpdateFailed{"could not reach the host"}));
  EXPECT_EQ(u->install_pending().error().message(), no_update_ready);

  platform_->manifest = std::optional(offer("1.2.0"));
  platform_->package = std::unexpected(UpdaterError("the download broke"));
  check(u);
  EXPECT_EQ(u->state(), UpdateState(UpdateFailed{"the download broke"}));

  // The keep folder is a file: the download cannot be kept, nothing is held.
  platform_->package = sample_package;
  fs::remove_all(keep_folder());
  ASSERT_TRUE(json::write_state_file(keep_folder(), "in the way"));
  // A new updater starts idle with nothing pending, so what is checked below cannot come from the
  // earlier failures.
  auto fresh = make();
  check(fresh);
  ASSERT_TRUE(std::holds_alternative<UpdateFailed>(fresh->state()));
  EXPECT_EQ(fresh->install_pending().error().message(), no_update_ready);
}

TEST_F(UpdaterTest, ARideStartAbandonsTheDownloadAndNothingIsKept) {
  platform_->manifest = std::optional(offer("1.2.0"));
  platform_->hold_download = true;
  // The hook fires on the second piece, when 3 + 4 bytes have arrived, and starts the ride from
  // inside the progress report.
  on_event_ = [this](const UpdateState& s) {
    if (auto d = std::get_if<UpdateDownloading>(&s); d && d->received == 7) riding_tx_.send(true);
  };
  auto u = make();
  check(u);
  EXPECT_EQ(u->state(), UpdateState(UpdateIdle{}));
  EXPECT_EQ(events().back(), UpdateState(UpdateIdle{}));
  EXPECT_TRUE(files().empty());
  // The ride is tested before the state, so this is the answer although the state is idle.
  EXPECT_EQ(u->install_pending().error().message(), ride_is_on);

  // During the ride no check runs at all.
  on_event_ = nullptr;
  clear_events();
  check(u);
  EXPECT_EQ(platform_->manifest_calls, 1);
  EXPECT_TRUE(events().empty());
}

TEST_F(UpdaterTest, ACheckWhileAnotherRunsReturnsAtOnce) {
  platform_->manifest = std::optional(offer("1.2.0"));
  platform_->hold_download = true;
  auto [started_tx, started_rx] = async::watch<bool>(false);
  // Signals once the first check is in its download, which means it already holds the permit.
  // Without that signal the second check might win it instead.
  platform_->on_download = [tx = started_tx]() mutable { tx.send(true); };
  auto u = make();
  // The closure is a temporary that lives until block_on returns, so its captures outlast the
  // coroutine.
  rt_.block_on([&, rx = started_rx]() mutable -> asio::awaitable<void> {
    auto first = rt_.spawn(u->run_check());
    co_await rx.changed();
    co_await u->run_check();  // the permit is taken: nothing happens
    EXPECT_EQ(platform_->manifest_calls, 1);
    // Only now may the first download end; released earlier, it could give the permit back before
    // the second check tried for it.
    platform_->release = true;
    co_await first.join();
  }());
  EXPECT_EQ(platform_->downloads, 1);
  EXPECT_EQ(u->state(), UpdateState(UpdateReady{"1.2.0"}));
}

TEST_F(UpdaterTest, TheScheduleWaitsForTheRideToEndThenChecksHourly) {
  riding_tx_.send(true);
  auto u = make();
  rt_.block_on([&]() -> asio::awaitable<void> {
    auto schedule = rt_.spawn(u->background());
    const auto wait = [&](async::Duration d) -> asio::awaitable<void> {
      const auto until = rt_.clock().now() + d;
      while (rt_.clock().now() < until) co_await rt_.clock().sleep_for(1s);
    };
    co_await wait(std::chrono::hours(3));
    EXPECT_EQ(platform_->manifest_calls, 0);
    riding_tx_.send(false);
    co_await wait(5s);
    EXPECT_EQ(platform_->manifest_calls, 1);
    // 5 s plus 59 min is 59:05 after the ride ended, short of the hour; 2 min more is 61:05, past
    // it, so one further check has run.
    co_await wait(std::chrono::minutes(59));
    EXPECT_EQ(platform_->manifest_calls, 1);
    co_await wait(std::chrono::minutes(2));
    EXPECT_EQ(platform_->manifest_calls, 2);
    schedule.abort();
  }());
}

TEST_F(UpdaterTest, DisabledTheStateStaysUnavailableAndNothingRuns) {
  // A newer kept file is present, so a start-up install that ignored the disabled flag would ask
  // the host and be counted.
  put("zembrane-update-2.0.0.bin");
  auto u = make(false);
  EXPECT_EQ(u->state(), UpdateState(UpdateUnavailable{}));
  check(u);
  u->install_kept_update();
  rt_.block_on(u->background());  // ends at once
  EXPECT_EQ(platform_->manifest_calls, 0);
  // install_pending() does not look at enabled; the unavailable state is what makes it refuse.
  EXPECT_EQ(u->install_pending().error().message(), no_update_ready);
  EXPECT_TRUE(events().empty());
}

TEST_F(UpdaterTest, ARestartThatFailsDeletesTheKeptFileAndFails) {
  platform_->manifest = std::optional(offer("1.2.0"));
  auto u = make();
  check(u);
  // By now the package is held and its file kept, so the failed restart has both to clear away.
  platform_->verified = std::unexpected(UpdaterError("the update's signature does not match the package"));
  EXPECT_EQ(u->install_pending().error().message(), "the update's signature does not match the package");
  EXPECT_EQ(u->state(), UpdateState(UpdateFailed{"the update's signature does not match the package"}));
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(u->install_pending().error().message(), no_update_ready);
}

// The start-up install: which kept file is tried, and what is left.
TEST_F(UpdaterTest, TheStartUpInstallTriesOnlyTheNewestKeptFileTheHostStillOffers) {
  // The fields manifest, verified and installed are loaded into the fake; installs, left and state
  // are what must be found afterwards. Entries of left are in sorted order because files() sorts.
  struct Case {
    std::string name;
    std::vector<std::string> kept;
    ManifestAnswer manifest;
    std::expected<void, UpdaterError> verified;
    std::expected<void, UpdaterError> installed;
    std::vector<std::string> installs;
    std::vector<std::string> left;
    UpdateState state;
  };
  const std::string v2 = "zembrane-update-2.0.0.bin", v21 = "zembrane-update-2.1.0.bin";
  // In the first row, running 1.0.0 makes the 1.0.0 file stale, the unreadable version and the
  // partial file go as leftovers, and notes.txt stays because it is not an update file. A
  // successful install leaves its file and the idle state, since the fake returns instead of
  // ending the process. The file also survives when the host cannot be reached or offers nothing,
  // but not a different offer, a bad signature or a failed install.
  const std::vector<Case> cases = {
      {"stale and leftovers go, the newest is installed",
       {"zembrane-update-1.0.0.bin", v2, "zembrane-update-x.bin", "zembrane-update-2.0.0.partial", "notes.txt"},
       std::optional(offer("2.0.0")), {}, {}, {"2.0.0"}, {"notes.txt", v2}, UpdateIdle{}},
      {"an older kept file beside a newer one goes", {v2, v21}, std::optional(offer("2.1.0")), {}, {}, {"2.1.0"},
       {v21}, UpdateIdle{}},
      {"another version offered", {v21}, std::optional(offer("2.2.0")), {}, {}, {}, {}, UpdateIdle{}},
      {"other build metadata", {v21}, std::optional(offer("2.1.0+b1")), {}, {}, {}, {}, UpdateIdle{}},
      {"unreachable host", {v21}, std::unexpected(UpdaterError("no host")), {}, {}, {}, {v21}, UpdateIdle{}},
      {"nothing offered", {v21}, std::optional<OfferedUpdate>(), {}, {}, {}, {v21}, UpdateIdle{}},
      {"a bad signature", {v21}, std::optional(offer("2.1.0")), std::unexpected(UpdaterError("bad signature")), {},
       {}, {}, UpdateFailed{"bad signature"}},
      {"an install that fails", {v21}, std::optional(offer("2.1.0")), {}, std::unexpected(UpdaterError("no installer")),
       {"2.1.0"}, {}, UpdateFailed{"no installer"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(keep_folder());
    for (const auto& name : c.kept) put(name);
    // A new fake per row starts with empty counters and installs, and must exist before make()
    // copies the pointer.
    platform_ = std::make_shared<FakePlatform>();
    platform_->manifest = c.manifest;
    platform_->verified = c.verified;
    platform_->installed = c.installed;
    auto u = make();
    u->install_kept_update();
    EXPECT_EQ(platform_->installs, c.installs);
    EXPECT_EQ(files(), c.left);
    EXPECT_EQ(u->state(), c.state);
  }
}

TEST_F(UpdaterTest, WithNoCandidateTheStartUpAsksNoHost) {
  auto u = make();
  u->install_kept_update();  // no folder at all
  put("zembrane-update-1.0.0.bin");  // the running version
  // The running version's own file is not newer, so it is deleted as stale and the list is empty
  // before the manifest would be asked for.
  u->install_kept_update();
  EXPECT_EQ(platform_->manifest_calls, 0);
  EXPECT_TRUE(files().empty());
}

TEST(UpdateCommands, TheCommandsAnswerTheStateCheckOnTheirOwnAndRefuseARestartWithItsText) {
  async::Runtime runtime(async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  shell::EventHub hub;
  shell::AppHandle app(hub, runtime.executor());
  shell::Registry registry;
  register_update_commands(registry);
  shell::CommandTable table;
  for (const auto& [_, declared] : registry.declarations()) table.add(declared.command);
  shell::Dispatcher dispatcher(std::move(table), app);
  const auto json_of = [](const shell::Outcome& o) { return shell::json_of(*o); };

  // Without an updater in this run.
  EXPECT_EQ(json_of(shell::testing::call_command(dispatcher, "update_state")), nlohmann::json({{"state", "unavailable"}}));
  EXPECT_EQ(json_of(shell::testing::call_command(dispatcher, "check_for_update")),
            nlohmann::json({{"state", "unavailable"}}));
  EXPECT_EQ(shell::testing::call_command(dispatcher, "restart_to_update").error().message(), no_update_ready);

  auto platform = std::make_shared<FakePlatform>();
  platform->manifest = std::optional(offer("1.2.0"));
  auto [riding_tx, riding_rx] = async::watch<bool>(false);
  // Here enabled keeps its default of true and keep_folder is empty, so the package is held in
  // memory; set_state() skips the empty emitter.
  auto updater = ClientUpdater::create(ClientUpdater::Setup{
      .running = *parse_semver("1.0.0"),
      .emit = {},
      .riding = riding_rx,
      .platform = platform,
      .executor = runtime.executor(),
      .clock = &runtime.clock(),
      .pool = &runtime.blocking_pool()});
  app.states().manage(std::make_shared<UpdaterHandle>(updater));

  // The answer is the state before the check, which goes on alone.
  EXPECT_EQ(json_of(shell::testing::call_command(dispatcher, "check_for_update")), nlohmann::json({{"state", "idle"}}));
  // The command does not wait for the check, so the test polls, up to 500 times 2 ms, about a
  // second.
  for (int i = 0; i < 500 && !std::holds_alternative<UpdateReady>(updater->state()); ++i) {
    std::this_thread::sleep_for(2ms);
  }
  // As the page receives it: a sorted tree.
  const auto text_of = [](const shell::Outcome& o) { return shell::json_text(*o); };
  EXPECT_EQ(text_of(shell::testing::call_command(dispatcher, "update_state")), R"({"state":"ready","version":"1.2.0"})");

  // This refusal comes before the package is taken out, so the same package is still there for the
  // attempt after the ride.
  riding_tx.send(true);
  EXPECT_EQ(shell::testing::call_command(dispatcher, "restart_to_update").error().message(), ride_is_on);
  riding_tx.send(false);
  platform->verified = std::unexpected(UpdaterError("the update's signature does not match the package"));
  EXPECT_EQ(shell::testing::call_command(dispatcher, "restart_to_update").error().message(),
            "the update's signature does not match the package");
  // Sorted keys put reason before state here, the reverse of the order update_state_json() gives.
  EXPECT_EQ(text_of(shell::testing::call_command(dispatcher, "update_state")),
            R"({"reason":"the update's signature does not match the package","state":"failed"})");
  EXPECT_EQ(shell::testing::call_command(dispatcher, "restart_to_update").error().message(), no_update_ready);
  runtime.shutdown();
}

TEST(UpdateState, TheJsonFormHasTheStateFirstAndANullTotal) {
  // Comparing dumped text pins the key order as well as the values; an unknown total is written as
  // null, not left out.
  EXPECT_EQ(update_state_json(UpdateDownloading{"1.2.0", 5, std::nullopt}).dump(),
            R"({"state":"downloading","version":"1.2.0","received":5,"total":null})");
  EXPECT_EQ(update_state_json(UpdateDownloading{"1.2.0", 5, 9}).dump(),
            R"({"state":"downloading","version":"1.2.0","received":5,"total":9})");
  EXPECT_EQ(update_state_json(UpdateReady{"1.2.0"}).dump(), R"({"state":"ready","version":"1.2.0"})");
  EXPECT_EQ(update_state_json(UpdateFailed{"no"}).dump(), R"({"state":"failed","reason":"no"})");
  EXPECT_EQ(update_state_json(UpdateIdle{}).dump(), R"({"state":"idle"})");
  EXPECT_EQ(update_state_json(UpdateUnavailable{}).dump(), R"({"state":"unavailable"})");
}

}  // namespace
}  // namespace quillmost::updater
