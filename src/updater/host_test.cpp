// The updater against the update host stand-in on loopback: the manifest
// check, the download with its progress and its refusals, and the whole
// road from a check to a restart through the installer.

#include "updater/client.hpp"
#include "updater/host.hpp"

#include "shell/testing/call_command.hpp"
#include "transport/testing/stand_in_process.hpp"
#include "updater/testing/update_kit.hpp"
#include "updater/keep.hpp"
#include "common/state_file.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace quillmost::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using testing::tree;

using testing::StartingHandOff;

class UpdateHostTest : public ::testing::Test {
 protected:
  // Takes effect on the host, not on a platform, so a platform built earlier meets the new release
  // at its next request.
  void release(const nlohmann::json& r) { host_.post_text("/stand-in/release", r.dump()); }

  UpdaterSettings settings() const {
    UpdaterSettings s;
    // Keeps the placeholders in the query, so that a test can see what the check filled in.
    s.endpoints = {host_.url("/updates/latest.json?from={{current_version}}&target={{target}}&arch={{arch}}")};
    s.public_key = host_.said("key");
    s.running = *parse_semver("1.0.0");
    s.target = UpdateTarget{.arch = machine_arch()};
    s.user_agent = *updater_user_agent("Zembrane", "1.0.0");
    // Generous: a loaded machine is slow, and only the tests of time-outs
    // set short ones.
    s.manifest_timeout = 30s;
    s.download_timeout = 30s;
    // The program folder lies in the temporary folder, where a staged copy beside it is removed
    // with it.
    s.install = InstallSettings{.program_folder = root_.path() / "app",
                                .program_name = "quillmost",
                                .program_args = {"--after-update"},
                                .installer = INSTALLER_PATH,
                                .wait_pid = 0};
    return s;
  }
  std::shared_ptr<HostUpdatePlatform> platform(UpdaterSettings s) {
    // The deleter does nothing because host_ owns the client; a platform must therefore not
    // outlive the fixture.
    return std::make_shared<HostUpdatePlatform>(
        std::move(s), std::shared_ptr<const transport::HttpClient>(&host_.http(), [](auto*) {}), hand_off_);
  }
  std::shared_ptr<HostUpdatePlatform> platform() { return platform(settings()); }

  transport::testing::StandInProcess host_{UPDATE_HOST_STAND_IN_PATH, "update"};
  quillmost::testing::TempDir root_{"quillmost-update-host"};
  // Shared with each platform, so a test can look at the installer after an install has handed
  // over to it.
  std::shared_ptr<StartingHandOff> hand_off_ = std::make_shared<StartingHandOff>();
};

TEST_F(UpdateHostTest, TheManifestCheckAsksForThisMachineAndReadsEachAnswer) {
  struct Case {
    nlohmann::json release;
    // Three outcomes in one value: an error, no offer (an empty optional) or the offered version.
    std::expected<std::optional<std::string>, UpdaterError> outcome;  // the offered version
  };
  // Version 1.0.0 is the running one and gives no offer, as does 204. The two failing statuses
  // leave no remembered error, so both end in the general text. A manifest for another platform is
  // read well but fails when the offer is looked for.
  const std::vector<Case> cases = {
      {{{"version", "1.2.0"}}, std::optional<std::string>("1.2.0")},
      {{{"version", "1.2.0"}, {"manifest", "top-level"}}, std::optional<std::string>("1.2.0")},
      {{{"version", "1.0.0"}}, std::optional<std::string>()},
      {{{"manifest", "no-content"}}, std::optional<std::string>()},
      {{{"manifest", "not-found"}}, std::unexpected(UpdaterError("Could not fetch a valid release JSON from the remote"))},
      {{{"manifest", "error"}}, std::unexpected(UpdaterError("Could not fetch a valid release JSON from the remote"))},
      {{{"version", "1.2.0"}, {"platform", "windows-x86_64"}},
       std::unexpected(UpdaterError("None of the fallback platforms `[\"linux-" + machine_arch() +
                                "\"]` were found in the response `platforms` object"))},
  };
  auto host = platform();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release.dump());
    release(c.release);
    auto offered = host->check_manifest(30s);
    // The message is streamed only on a mismatch, and error() is read only when there is no value.
    ASSERT_EQ(offered.has_value(), c.outcome.has_value()) << (offered ? "" : offered.error().message());
    if (!offered) {
      EXPECT_EQ(offered.error().message(), c.outcome.error().message());
    } else {
      EXPECT_EQ(*offered ? std::optional((*offered)->version) : std::nullopt, *c.outcome);
    }
  }
  const auto sent = host_.get_json("/stand-in/requests");
  // One request for each check; the posts that set the release are not in the list.
  ASSERT_EQ(sent.size(), cases.size());
  EXPECT_EQ(sent[0]["path"], "/updates/latest.json");
  // The placeholders are filled from the settings: the running version, the system and the
  // machine's architecture.
  EXPECT_EQ(sent[0]["query"], (nlohmann::json{{"from", "1.0.0"}, {"target", "linux"}, {"arch", machine_arch()}}));
  EXPECT_EQ(sent[0]["user_agent"], "Zembrane-Updater/1.0.0");
  EXPECT_EQ(sent[0]["accept"], "application/json");

  release({{"manifest", "html"}});
  auto html = host->check_manifest(30s);
  ASSERT_FALSE(html.has_value());
  // The page passes the status test and fails in the JSON parser, whose text is returned as it is.
  // Only its beginning is compared.
  EXPECT_TRUE(html.error().message().starts_with("expected value")) << html.error().message();
}

TEST_F(UpdateHostTest, AStalledHostOrAUserAgentWithALineBreakFailsTheCheckInBoundedTime) {
  release({{"manifest", "stall"}});
  const auto started = std::chrono::steady_clock::now();
  // The limit is the argument; the 30 seconds in the settings play no part in this call.
  auto stalled = platform()->check_manifest(300ms);
  // Ten times the limit leaves room for a slow machine and still shows that the wait ended early.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
  ASSERT_FALSE(stalled.has_value());
  EXPECT_EQ(stalled.error().message(), fmt::format("{} did not answer within 300 ms", host_.base_url().substr(8)));

  EXPECT_EQ(updater_user_agent("Zembrane\r\nX-Evil: 1", "1.0.0").error().message(),
            "the updater's User-Agent holds a line break");
  auto s = settings();
  // Set directly, past updater_user_agent, so that the check's own test has to refuse it.
  s.user_agent = "Zembrane/1.0.0\nX-Evil: 1";
  const auto before = host_.get_json("/stand-in/requests").size();
  EXPECT_EQ(platform(s)->check_manifest(30s).error().message(), "the updater's User-Agent holds a line break");
  // An unchanged count shows that the text was refused before a request went out.
  EXPECT_EQ(host_.get_json("/stand-in/requests").size(), before);
}

TEST_F(UpdateHostTest, DownloadsReportEveryPieceWithTheAnnouncedLengthOrNone) {
  auto host = platform();
  // The first kind announces the package's length; a chunked answer has none to announce.
  for (std::string kind : {"length", "chunked"}) {
    SCOPED_TRACE(kind);
    release({{"version", "1.2.0"}, {"download", kind}});
    auto offered = host->check_manifest(30s);
    ASSERT_TRUE(offered && *offered);
    std::uint64_t received = 0;
    // A set, so one element at the end means that every piece came with the same total.
    std::set<std::optional<std::uint64_t>> totals;
    std::atomic<bool> stop{false};
    auto package = host->download(**offered, [&](std::uint64_t piece, std::optional<std::uint64_t> total) {
      received += piece;
      totals.insert(total);
    }, stop);
    ASSERT_TRUE(package.has_value()) << package.error().message();
    // The pieces must add up to the whole package, with none missing or counted twice.
    EXPECT_EQ(received, package->size());
    EXPECT_EQ(totals, (std::set<std::optional<std::uint64_t>>{kind == "chunked" ? std::nullopt
                                                                                 : std::optional(package->size())}));
  }
  EXPECT_EQ(announced_length("+1024"), 1024u);
  EXPECT_EQ(announced_length("1 024"), std::nullopt);
  // This is 2 to the power 64, one more than the largest value that fits.
  EXPECT_EQ(announced_length("18446744073709551616"), std::nullopt);
}

TEST_F(UpdateHostTest, DownloadsThatBreakStallOrAreNotTheSignedPackageFailWithTheirTexts) {
  struct Case {
    nlohmann::json release;
    std::string error;  // a prefix of it
    // Picks the platform with the short limit for cases that end only by running into it.
    bool waits_out_the_limit = false;
  };
  const std::string base = host_.base_url().substr(8);
  // A trickling host keeps sending and still times out, so the limit covers the whole transfer and
  // not the gap between pieces. The three signature cases arrive complete and fail only in the
  // check that follows.
  const std::vector<Case> cases = {
      {{{"download", "not-found"}}, "`Download request failed with status: 404 Not Found`"},
      {{{"download", "reset"}}, "could not reach " + base},
      {{{"download", "stall"}}, base + " did not answer within 600 ms", true},
      {{{"download", "trickle"}}, base + " did not answer within 600 ms", true},
      {{{"signature", "tampered"}}, "the update's signature does not match the package"},
      {{{"signature", "other-key"}}, "the update was signed with another key"},
      {{{"signature", "other-version"}},
       "The update was signed for version 9.9.9 but the update endpoint announced version 1.2.0. The endpoint "
       "response may have been tampered with to force installing a different release."},
  };
  // Only the cases that must run into the limit get a short one: on a
  // loaded machine a sound answer may take longer than 600 ms.
  auto s = settings();
  s.download_timeout = 600ms;
  // platform() takes the settings by value, so the changes to s below do not reach this one.
  auto limited = platform(s);
  s.download_timeout = 30s;
  auto patient = platform(s);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release.dump());
    auto& host = c.waits_out_the_limit ? limited : patient;
    auto r = c.release;
    // Each case offers a version above the running 1.0.0; without an offer there would be nothing
    // to download.
    r["version"] = "1.2.0";
    release(r);
    auto offered = host->check_manifest(30s);
    ASSERT_TRUE(offered && *offered);
    std::atomic<bool> stop{false};
    auto package = host->download(**offered, [](std::uint64_t, std::optional<std::uint64_t>) {}, stop);
    ASSERT_FALSE(package.has_value());
    EXPECT_TRUE(package.error().message().starts_with(c.error)) << package.error().message();
  }
  // A package past the cap, and no key at all.
  release({{"version", "1.2.0"}});
  // The cap belongs to the download request alone, so the manifest check below still works with
  // it.
  s.max_package_bytes = 100;
  auto offered = platform(s)->check_manifest(30s);
  std::atomic<bool> stop{false};
  EXPECT_EQ(
      platform(s)->download(**offered, [](std::uint64_t, std::optional<std::uint64_t>) {}, stop).error().message(),
      fmt::format("the answer from {} is larger than 100 bytes", base));
  // Fresh settings drop the cap, so that the missing key is what fails. It is noticed only after
  // the package has arrived, as the check follows the transfer.
  s = settings();
  s.public_key.reset();
  EXPECT_EQ(
      platform(s)->download(**offered, [](std::uint64_t, std::optional<std::uint64_t>) {}, stop).error().message(),
      "the app has no updater public key");
}

TEST_F(UpdateHostTest, TheCheckAndTheDownloadFollowUpToTenRedirectsAllOnHttps) {
  struct Case {
    nlohmann::json release;
    std::optional<std::string> error;  // of the check and of the download alike
  };
  const std::string base = host_.base_url().substr(8);
  // Ten redirects are the last number allowed and eleven the first refused. A single redirect to
  // plain HTTP is enough to fail.
  const std::vector<Case> cases = {
      {{{"redirects", 1}}, std::nullopt},
      {{{"redirects", 10}}, std::nullopt},
      {{{"redirects", 11}}, base + " redirected more than 10 times"},
      {{{"redirects", 1}, {"redirect", "http"}}, base + " redirected to an address that is not HTTPS"},
  };
  auto host = platform();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release.dump());
    // The offer is taken without redirects, so that the download meets them
    // on its own.
    release({{"version", "1.2.0"}});
    auto offered = host->check_manifest(30s);
    ASSERT_TRUE(offered && *offered);
    auto r = c.release;
    r["version"] = "1.2.0";
    // From here on both the manifest and the package are behind the redirects, while the offer in
    // hand still points to the first address.
    release(r);
    auto checked = host->check_manifest(30s);
    std::atomic<bool> stop{false};
    auto package = host->download(**offered, [](std::uint64_t, std::optional<std::uint64_t>) {}, stop);
    if (c.error) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().message(), *c.error);
      ASSERT_FALSE(package);
      EXPECT_EQ(package.error().message(), *c.error);
    } else {
      ASSERT_TRUE(checked && *checked) << (checked ? "no offer" : checked.error().message());
      EXPECT_EQ((*checked)->version, "1.2.0");
      EXPECT_TRUE(package) << package.error().message();  // the signed package, checked
    }
  }
}

// The updater end to end, with the program folder and the cache in one
// temporary folder, which is all the updater may write to.
class UpdaterEndToEnd : public UpdateHostTest {
 protected:
  // Puts a small program in place for the update to replace and starts a sleeping process that
  // plays the running app.
  void SetUp() override {
    fs::create_directories(root_.path() / "app");
    ASSERT_TRUE(json::write_state_file(root_.path() / "app" / "quillmost", "#!/bin/sh\n"));
    process::Command sleeper{.program = "sleep", .args = {"30"}};
    auto child = process::Child::spawn(sleeper);
    ASSERT_TRUE(child.has_value());
    // Held in an optional because the process exists only once SetUp has started it.
    old_process_.emplace(std::move(*child));
  }
  // Each call makes a new updater over the same keep folder, so a second call plays the next start
  // of the app.
  std::shared_ptr<ClientUpdater> updater() {
    auto s = settings();
    // The installer waits for this process, so a test decides when it may go on by ending it.
    s.install.wait_pid = old_process_->pid();
    ClientUpdater::Setup setup{.keep_folder = root_.path() / "cache" / "update",
                               .running = s.running,
                               .emit =
                                   [this](const UpdateState& state) {
                                     // The lock is still held while on_event_ runs, so a hook must
                                     // not call events(): the mutex is not recursive and the test
                                     // would hang.
                                     std::lock_guard lock(mutex_);
                                     events_.push_back(state);
                                     if (on_event_) on_event_(state);
                                   },
                               .riding = riding_.subscribe(),
                               .platform = platform(s),
                               .executor = rt_.executor(),
                               .clock = &rt_.clock(),
                               .pool = &rt_.blocking_pool()};
    return ClientUpdater::create(std::move(setup));
  }
  // Gives a copy made under the lock, so the list can be walked while later events are added.
  std::vector<UpdateState> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Real requests run on the blocking pool; on a loaded machine they may take
  // seconds, which is no stall.
  async::TestRuntime rt_{async::TestRuntime::Options{.stall_limit = std::chrono::seconds(60)}};
  // Only the sending end is kept; updater() subscribes a receiver for each updater it makes.
  async::WatchSender<bool> riding_ = async::watch<bool>(false).first;
  std::optional<process::Child> old_process_;
  std::mutex mutex_;
  std::vector<UpdateState> events_;
  // Must be set before the check starts, as it is read on each event without a lock around the
  // assignment.
  std::function<void(const UpdateState&)> on_event_;
};

TEST_F(UpdaterEndToEnd, ACheckDownloadsAndKeepsTheReleaseAndARestartInstallsItThroughTheInstaller) {
  release({{"version", "1.2.0"}, {"download", "chunked"}});
  auto u = updater();
  rt_.block_on(u->run_check());
  const auto seen = events();
  // The opening state, at least one report of progress and the final ready state.
  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front(), UpdateState(UpdateDownloading{"1.2.0", 0, std::nullopt}));
  EXPECT_EQ(seen.back(), UpdateState(UpdateReady{"1.2.0"}));
  std::uint64_t last = 0;
  // Leaves out the first and last events, which are compared above. What lies between must be
  // downloads whose count grows strictly, so no event repeats the one before it.
  for (std::size_t i = 1; i + 1 < seen.size(); ++i) {
    const auto& d = std::get<UpdateDownloading>(seen[i]);
    EXPECT_GT(d.received, last);
    EXPECT_EQ(d.total, std::nullopt);
    last = d.received;
  }
  // The package is kept under a name that holds its version.
  EXPECT_TRUE(fs::exists(root_.path() / "cache" / "update" / "zembrane-update-1.2.0.bin"));

  // Goes through the handle, as the restart command does.
  ASSERT_TRUE(rt_.block_on(UpdaterHandle(u).install_pending()));
  ASSERT_TRUE(hand_off_->installer.has_value());
  // The installer is waiting for the old process, so it has to end before the result can be
  // awaited.
  old_process_->terminate(2s);
  auto ended = hand_off_->installer->wait_for(20s);
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(ended->success()) << ended->text();
  EXPECT_EQ(json::read_whole_file(root_.path() / "app" / "share" / "VERSION"), std::string("1.2.0\n"));
  // The new program was started with the arguments from the install settings and left them in this
  // file.
  EXPECT_EQ(json::read_whole_file(root_.path() / "app" / "started"), std::string("--after-update\n"));
  // The full listing shows that no staged folder is left behind and that the kept package is still
  // there.
  EXPECT_EQ(tree(root_.path()),
            (std::vector<std::string>{"app", "app/quillmost", "app/share", "app/share/VERSION", "app/started", "cache",
                                      "cache/update", "cache/update/zembrane-update-1.2.0.bin"}));
}

TEST_F(UpdaterEndToEnd, AKeptReleaseTheHostStillOffersIsInstalledAtTheNextStart) {
  release({{"version", "1.2.0"}});
  // This updater is gone after the line, so the next one can learn of the release only from the
  // keep folder.
  rt_.block_on(updater()->run_check());
  auto next_start = updater();
  next_start->install_kept_update();
  ASSERT_TRUE(hand_off_->installer.has_value());
  // The new release is unpacked beside the program folder, under a name ending in its version,
  // before the installer swaps it in.
  EXPECT_TRUE(fs::exists(root_.path() / "app.update-1.2.0" / "quillmost"));
  EXPECT_EQ(next_start->state(), UpdateState(UpdateIdle{}));
  // The members of this class are destroyed before those of its base, so without this the old
  // process would go while the hand-off still held a waiting installer.
  hand_off_->installer.reset();  // before the process it waits for ends
}

TEST_F(UpdaterEndToEnd, ARideStartAbandonsTheDownloadAndNothingIsKept) {
  release({{"version", "1.2.0"}, {"download", "trickle"}});
  // Starts the ride at the first bytes received, which is sure to be in the middle of a trickling
  // download.
  on_event_ = [this](const UpdateState& s) {
    if (auto d = std::get_if<UpdateDownloading>(&s); d && d->received > 0) riding_.send(true);
  };
  auto u = updater();
  rt_.block_on(u->run_check());
  // Idle, not ready: the download did not finish.
  EXPECT_EQ(u->state(), UpdateState(UpdateIdle{}));
  // Not even the cache folder exists, so nothing was written before the package was complete.
  EXPECT_EQ(tree(root_.path()), (std::vector<std::string>{"app", "app/quillmost"}));
}

TEST_F(UpdaterEndToEnd, ATamperedPackageAnotherVersionsSignatureAndAnEscapingArchiveAreRefused) {
  struct Case {
    nlohmann::json release;
    std::string reason;
    // What the temporary folder must hold once the case is over.
    std::vector<std::string> tree;
  };
  const std::vector<std::string> untouched = {"app", "app/quillmost"};
  // The order matters, as the cases share one folder: the last leaves the cache folders behind,
  // and the ones before it expect none.
  const std::vector<Case> cases = {
      {{{"signature", "tampered"}}, "the update's signature does not match the package", untouched},
      {{{"signature", "other-version"}},
       "The update was signed for version 9.9.9 but the update endpoint announced version 1.2.0. The endpoint "
       "response may have been tampered with to force installing a different release.",
       untouched},
      // Signed and kept; refused when unpacked, and the kept file goes.
      {{{"package", "traversal"}},
       "the update archive holds an entry that leaves its folder: ../escape.txt",
       {"app", "app/quillmost", "cache", "cache/update"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    auto r = c.release;
    r["version"] = "1.2.0";
    release(r);
    // A new updater for each case, so the failed state of the one before is not carried over.
    auto u = updater();
    rt_.block_on(u->run_check());
    // What the download does not refuse, the install does.
    if (std::holds_alternative<UpdateReady>(u->state())) {
      // Reached by the archive case: its signature is good, so the check ends ready and the fault
      // shows only on unpacking.
      auto installed = u->install_pending();
      ASSERT_FALSE(installed.has_value());
      EXPECT_EQ(installed.error().message(), c.reason);
    }
    // The reason is the same whether the download or the install refused the package.
    EXPECT_EQ(u->state(), UpdateState(UpdateFailed{c.reason}));
    EXPECT_FALSE(hand_off_->installer.has_value());
    // For the archive case this also shows that ../escape.txt was not written outside its folder.
    EXPECT_EQ(tree(root_.path()), c.tree);
  }
}

}  // namespace
}  // namespace quillmost::updater
