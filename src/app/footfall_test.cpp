#include "app/footfall.hpp"

#include "app/commands.hpp"
#include "app/testing/stand_in.hpp"
#include "common/async/runtime.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include "common/log.hpp"

#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <future>
#include <latch>
#include <memory>

namespace quillmost::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

FootfallConfig config_for(std::string endpoint) {
  return FootfallConfig{.endpoint = std::move(endpoint),
                        .website = "6b0c8a55-3f1e-4d1e-9a43-2f5d7c1e8b90",
                        .hostname = "desktop.test",
                        .version = "0.17.1"};
}

const FootfallClient sample_client{.user_agent = "Mozilla/5.0 Quillmost", .screen = "1920x1080", .language = "en-GB"};

FootfallReport page(std::string url) { return FootfallReport{.url = std::move(url), .title = "T", .name = {}, .data = {}}; }

using quillmost::testing::read_text;

// A post that holds every request until released, counting them. The post
// shares what it waits on and counts with the fixture instead of pointing at
// it: the sender's thread may still be inside a post when the fixture ends.
struct HeldPost {
  std::promise<void> release;
  // A shared future can be copied into every post function and waited on repeatedly, so one
  // set_value frees the running request and lets later ones pass at once.
  std::shared_future<void> released = release.get_future().share();
  std::shared_ptr<std::atomic<int>> calls = std::make_shared<std::atomic<int>>(0);
  FootfallPost post() {
    return [released = released, calls = calls](
               const transport::HttpRequest&) -> std::expected<transport::HttpResponse, transport::HttpError> {
      // Counted before the wait, so a count of 1 tells the test that the thread has taken its
      // report off the queue and is inside the request.
      ++*calls;
      released.wait();
      return transport::HttpResponse{.status = 200, .headers = {}, .body = R"({"cache":"t"})"};
    };
  }
};

TEST(FootfallSharing, TheFileDecidesTheStartingChoice) {
  struct Case {
    std::optional<std::string> file;
    bool sharing;
  };
  // Covers the three ways to a choice: no file means on, a boolean share decides by itself, and
  // everything else means off, whether the JSON is broken, is an array or holds a string where the
  // boolean belongs.
  const std::vector<Case> cases = {{std::nullopt, true},         {R"({"share":true})", true},
                                   {R"({"share":false})", false}, {R"({"share":"no"})", false},
                                   {"", false},                   {"[true]", false},
                                   {"{\"share\":tru", false}};
  for (const auto& c : cases) {
    quillmost::testing::TempDir dir;
    auto path = dir.path() / "footfall-sharing.json";
    if (c.file) std::ofstream(path) << *c.file;
    auto sender = FootfallSender::start(std::nullopt, path, {});
    ASSERT_TRUE(sender);
    EXPECT_EQ((*sender)->sharing(), c.sharing) << c.file.value_or("(no file)");
  }
}

// A choice that cannot be understood turns sharing off as any bad state
// file does: logged and kept aside; a FIFO or a link is moved aside unread.
TEST(FootfallSharing, ABadChoiceIsLoggedAndKeptAside) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> plant;
    const char* message;
  };
  const Case cases[] = {
      {"corrupt", [](const fs::path& p) { std::ofstream(p) << "{\"share\":tru"; },
       "the footfall sharing choice is corrupt; sharing is off"},
      {"a FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
       "the footfall sharing choice is unreadable; sharing is off"},
      {"a link", [](const fs::path& p) { fs::create_symlink("/etc/hostname", p); },
       "the footfall sharing choice is unreadable; sharing is off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Has to exist before start, since the warning is logged while start reads the file.
    log::Capture capture;
    quillmost::testing::TempDir dir;
    auto path = dir.path() / "footfall-sharing.json";
    c.plant(path);
    auto sender = FootfallSender::start(std::nullopt, path, {});
    ASSERT_TRUE(sender);
    EXPECT_FALSE((*sender)->sharing());
    EXPECT_EQ(capture.find("quillmost_app::footfall", c.message).size(), 1u);
    // symlink_status looks at the link itself; following it would test the target instead of the
    // entry that was moved aside.
    EXPECT_TRUE(fs::exists(fs::symlink_status(dir.path() / "footfall-sharing.json.corrupt")));
    ASSERT_TRUE((*sender)->set_sharing(true));
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(read_text(path), R"({"share":true})");
  }
}

TEST(FootfallQueue, ReportsWaitForTheClientTheChoiceAndKeepTheNewest64) {
  quillmost::testing::TempDir dir;
  HeldPost held;
  auto path = dir.path() / "footfall-sharing.json";
  auto sender = *FootfallSender::start(config_for("https://example.invalid/api/send"), path, held.post());

  sender->queue_report(page("/before-begin"));
  EXPECT_EQ(sender->queued(), 0u);

  ASSERT_TRUE(sender->set_sharing(false));
  EXPECT_EQ(read_text(path), R"({"share":false})");
  ASSERT_TRUE(sender->begin_reporting(sample_client));  // stored, but no opening report
  EXPECT_EQ(sender->queued(), 0u);
  ASSERT_TRUE(sender->set_sharing(true));
  EXPECT_EQ(read_text(path), R"({"share":true})");
  EXPECT_EQ(sender->queued(), 0u);  // turning it on brings nothing back

  // The thread takes the first report and is held; 70 more keep the 64 newest.
  sender->queue_report(page("/first"));
  while (*held.calls == 0) std::this_thread::yield();
  // /0 to /63 fill the queue, then /64 to /69 push out /0 to /5, leaving /6 to /69: 64 reports.
  for (int i = 0; i < 70; ++i) sender->queue_report(page("/" + std::to_string(i)));
  EXPECT_EQ(sender->queued(), 64u);

  // Exit with a hung request waits the limit, not the request's time-out.
  auto before = std::chrono::steady_clock::now();
  // The held request keeps in_flight true and 64 reports wait, so the flush can end by its limit
  // alone.
  sender->flush(100ms);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);

  ASSERT_TRUE(sender->set_sharing(false));
  EXPECT_EQ(sender->queued(), 0u);
  // Frees the thread so that the last flush can see the request finish with the queue already
  // cleared.
  held.release.set_value();
  sender->flush(5s);
}

TEST(FootfallQueue, AUserAgentWithALineBreakIsRefused) {
  quillmost::testing::TempDir dir;
  auto sender = *FootfallSender::start(config_for("https://example.invalid/api/send"),
                                       dir.path() / "footfall-sharing.json", HeldPost{}.post());
  // Both characters together and each on its own: a lone \r must be caught as well as a lone \n.
  for (std::string ua : {"a\r\nX-Evil: 1", "a\nb", "a\rb"}) {
    auto client = sample_client;
    client.user_agent = ua;
    EXPECT_FALSE(sender->begin_reporting(client));
  }
  EXPECT_EQ(sender->queued(), 0u);
}

TEST(FootfallQueue, ASharingFileThatCannotBeWrittenKeepsTheChoiceForTheRun) {
  quillmost::testing::TempDir dir;
  // no-folder is not created, so writing the choice fails, while the missing file still reads as
  // on; the false checked below therefore comes from set_sharing.
  auto sender = *FootfallSender::start(std::nullopt, dir.path() / "no-folder" / "footfall-sharing.json", {});
  auto kept = sender->set_sharing(false);
  ASSERT_FALSE(kept);
  EXPECT_TRUE(kept.error().message().starts_with("could not keep the choice: ")) << kept.error().message();
  EXPECT_FALSE(sender->sharing());
}

TEST(FootfallBody, KeysInByteOrderAndNameAndDataOnlyWhenGiven) {
  auto config = config_for("https://x/api/send");
  // The payload is built in another order; the expected text shows the keys sorted, hostname first
  // and website last, with no name or data.
  EXPECT_EQ(footfall_event_body(config, sample_client, page("/hub")),
            R"({"payload":{"hostname":"desktop.test","language":"en-GB","screen":"1920x1080","tag":"0.17.1",)"
            R"("title":"T","url":"/hub","website":"6b0c8a55-3f1e-4d1e-9a43-2f5d7c1e8b90"},"type":"event"})");
  // An empty object is still a given value: what counts is whether the optional holds something,
  // not whether the object has members.
  FootfallReport event{.url = "/", .title = "T", .name = "go", .data = nlohmann::json::object()};
  auto body = nlohmann::json::parse(footfall_event_body(config, sample_client, event));
  EXPECT_EQ(body["payload"]["name"], "go");
  EXPECT_EQ(body["payload"]["data"], nlohmann::json::object());
}

TEST(FootfallSend, ReportsReachTheEndpointWithTheClientAndTheCacheToken) {
  testing::StandIn endpoint(USAGE_STAND_IN_PATH, "usage");
  quillmost::testing::TempDir dir;
  const auto& http = endpoint.http();
  auto sender = *FootfallSender::start(config_for(endpoint.url("/api/send")), dir.path() / "footfall-sharing.json",
                                       [&http](const transport::HttpRequest& r) { return http.send(r); });
  ASSERT_TRUE(sender->begin_reporting(sample_client));
  sender->flush(5s);
  endpoint.post_text("/stand-in/answer", "no-cache");
  sender->queue_report(page("/hub"));
  sender->flush(5s);
  endpoint.post_text("/stand-in/answer", "error");
  sender->queue_report(page("/ride"));
  sender->flush(5s);
  endpoint.post_text("/stand-in/answer", "normal");
  sender->queue_report(page("/done"));
  sender->flush(5s);

  auto seen = endpoint.get_json("/stand-in/requests");
  // app-opened, /hub, /ride and /done make 4: failed reports are dropped, so no repeats are among
  // them.
  ASSERT_EQ(seen.size(), 4u);
  auto first = nlohmann::json::parse(seen[0]["body"].get<std::string>());
  EXPECT_EQ(first["payload"]["name"], "app-opened");
  EXPECT_EQ(first["payload"]["data"], (nlohmann::json{{"platform", "linux"}, {"version", "0.17.1"}}));
  EXPECT_EQ(seen[0]["user_agent"], sample_client.user_agent);
  EXPECT_EQ(seen[0]["cache"], nullptr);
  // Failed answers leave the token of the last good one.
  EXPECT_EQ(seen[1]["cache"], "token-1");
  // /hub and /ride both failed, so /done still carries the token answered to the opening report.
  EXPECT_EQ(seen[3]["cache"], "token-1");
  EXPECT_FALSE(nlohmann::json::parse(seen[1]["body"].get<std::string>())["payload"].contains("name"));
}

using testing::call_command;

TEST(FootfallCommands, ArgumentsAreReadStrictlyAndTheChoiceAnswers) {
  async::Runtime runtime(async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1});
  shell::EventHub hub;
  shell::AppHandle app(hub, runtime.executor());
  quillmost::testing::TempDir dir;
  HeldPost held;
  app.states().manage(
      *FootfallSender::start(config_for("https://example.invalid/api/send"), dir.path() / "f.json", held.post()));
  shell::Dispatcher dispatcher(command_table(), app);

  EXPECT_EQ(shell::json_of(*call_command(dispatcher, "footfall_sharing", "{}")), true);
  // language is missing, and none of the client's members is optional.
  EXPECT_FALSE(call_command(dispatcher, "begin_footfall", R"({"client":{"userAgent":"u","screen":"1x1"}})"));
  EXPECT_TRUE(call_command(dispatcher, "begin_footfall", R"({"client":{"userAgent":"u","screen":"1x1","language":"en"}})"));
  EXPECT_TRUE(call_command(dispatcher, "report_footfall", R"({"report":{"url":"/","title":"t","name":null}})"));
  // read_footfall_data takes an object of any values, so a bare string is refused before
  // queue_report runs.
  EXPECT_FALSE(call_command(dispatcher, "report_footfall", R"({"report":{"url":"/","title":"t","data":"x"}})"));
  EXPECT_FALSE(call_command(dispatcher, "report_footfall", R"({"report":{"url":5,"title":"t"}})"));
  EXPECT_TRUE(call_command(dispatcher, "set_footfall_sharing", R"({"on":false})"));
  EXPECT_EQ(shell::json_of(*call_command(dispatcher, "footfall_sharing", "{}")), false);
  // The accepted begin queued an app-opened report, which may have the thread held inside the
  // post; this lets it go on.
  held.release.set_value();
}

}  // namespace
}  // namespace quillmost::app
