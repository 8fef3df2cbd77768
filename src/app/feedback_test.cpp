#include "app/feedback.hpp"

#include "app/commands.hpp"
#include "app/testing/stand_in.hpp"
#include "common/async/runtime.hpp"
#include "common/json_write.hpp"
#include "common/testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmost::app {
namespace {

namespace fs = std::filesystem;
using testing::call_command;

void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

TEST(FeedbackLog, TheTailIsTheLast16KiBFromACharacterBoundary) {
  quillmost::testing::TempDir dir;
  EXPECT_EQ(recent_log_tail(dir.path() / "frames.log"), "");
  write(dir.path() / "small.log", "one\ntwo\n");
  EXPECT_EQ(recent_log_tail(dir.path() / "small.log"), "one\ntwo\n");
  // "é" is two bytes; the 16 KiB window starts on its second byte.
  std::string tail(log_tail_bytes - 1, 'x');
  // The file has 100 + 2 + 16383 = 16485 bytes, so its last 16384 start at offset 101, the second
  // byte of "é". That stray byte is dropped and the 16383 bytes of `tail` remain.
  write(dir.path() / "big.log", std::string(100, 'a') + "\xC3\xA9" + tail);
  EXPECT_EQ(recent_log_tail(dir.path() / "big.log"), tail);
}

TEST(FeedbackLog, TheKeptEndFitsTheBudgetAsEscapedJson) {
  struct Case {
    std::string tail;
    std::size_t budget;
    std::string kept;
  };
  const std::vector<Case> cases = {
      {"abc", 2, "bc"},         {"abc", 10, "abc"},         {"\n\n\n", 5, "\n\n"},
      {"a\x01", 6, "\x01"},     {"a\x01", 5, ""},           {"\"\\", 4, "\"\\"},
      {"x\xC3\xA9", 1, ""},     {"x\xC3\xA9", 2, "\xC3\xA9"}, {"\xF0\x9F\x9A\xB2", 3, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fit_recent_log(c.tail, c.budget), c.kept) << c.tail << " " << c.budget;
}

TEST(FeedbackContext, MembersAndTheSystemLine) {
  auto context = feedback_context(FeedbackScene{"hub", std::nullopt, std::nullopt}, "Debian", "0.17.1", std::nullopt);
  // A missing road or trainer is written as null, while a missing log leaves its key out.
  // nlohmann::json sorts its keys, which makes the whole text comparable.
  EXPECT_EQ(json::write_compact(context),
            R"({"app_version":"0.17.1","local_build":false,"os_version":"Debian","platform":"linux",)"
            R"("road":null,"screen":"hub","trainer":null})");
  quillmost::testing::TempDir dir;
  write(dir.path() / "os-release", "NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  EXPECT_TRUE(os_version(dir.path() / "os-release").starts_with("Debian GNU/Linux 12 (bookworm); Linux "));
  // Without a readable os-release only the uname part is left, with no "; " before it.
  EXPECT_TRUE(os_version(dir.path() / "none").starts_with("Linux "));
}

struct FeedbackFixture : ::testing::Test {
  // Members are destroyed in reverse order, so the dispatcher, whose commands post through
  // `service` and whose handle was built on `hub` and `runtime`, goes before all three.
  testing::StandIn service{FEEDBACK_STAND_IN_PATH, "feedback"};
  quillmost::testing::TempDir cache;
  async::Runtime runtime{async::Runtime::Options{.worker_threads = 1, .blocking_threads = 1}};
  shell::EventHub hub;
  shell::AppHandle app{hub, runtime.executor()};
  std::unique_ptr<shell::Dispatcher> dispatcher;

  FeedbackFixture() {
    ::setenv("XDG_CACHE_HOME", cache.path().c_str(), 1);
    shell::Registry registry;
    FeedbackSettings settings{.ingest_url = service.url("/api/v1/ingest"),
                              .service_name = "the stand-in",
                              .project_key = "pk_test_key",
                              .version = "0.17.1"};
    register_feedback_commands(registry, settings,
                               [this](const transport::HttpRequest& r) { return service.http().send(r); });
    dispatcher = std::make_unique<shell::Dispatcher>(command_table(registry), app);
  }
  ~FeedbackFixture() override { ::unsetenv("XDG_CACHE_HOME"); }

  // A failed command marks the test as failed and yields a null JSON value, so the caller's own
  // comparisons still run.
  nlohmann::json send(const std::string& args) {
    auto answer = call_command(*dispatcher, "send_feedback", args);
    EXPECT_TRUE(answer) << (answer ? "" : answer.error().message());
    last_text = answer ? shell::json_text(*answer) : "";
    return answer ? shell::json_of(*answer) : nlohmann::json();
  }
  // The last answer as the page received it.
  std::string last_text;
  nlohmann::json sent_body(std::size_t i) {
    return nlohmann::json::parse(service.get_json("/stand-in/requests").at(i)["body"].get<std::string>());
  }
};

TEST_F(FeedbackFixture, ABugCarriesTheLogEndWithinTheLimitAndFeedbackNone) {
  fs::create_directories(cache.path() / "quillmost");
  // The last 16384 bytes are 16374 newlines and "last frame", which escape to 2 * 16374 + 10 =
  // 32758 bytes. That is over the context limit, so the log must be cut a second time, by its
  // escaped size.
  write(cache.path() / "quillmost" / "frames.log", std::string(40000, '\n') + "last frame");
  EXPECT_EQ(send(R"({"kind":"bug","text":" it broke ","screen":"ride","road":"Col","trainer":null})"),
            (nlohmann::json{{"state", "sent"}, {"message", "Thanks, it's on its way"}}));
  EXPECT_EQ(last_text, R"({"message":"Thanks, it's on its way","state":"sent"})");
  EXPECT_EQ(send(R"({"kind":"feedback","text":"nice","screen":"hub"})")["state"], "sent");

  auto requests = service.get_json("/stand-in/requests");
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0]["user_agent"], "Zembrane/0.17.1");
  EXPECT_EQ(requests[0]["content_type"], "application/json");
  auto bug = sent_body(0);
  EXPECT_EQ(bug["text"], " it broke ");
  EXPECT_EQ(bug["tags"], nlohmann::json::array({"bug"}));
  EXPECT_EQ(bug["project_key"], "pk_test_key");
  EXPECT_FALSE(bug.contains("name"));  // no session
  EXPECT_EQ(bug["context"]["road"], "Col");
  EXPECT_LE(json::write_compact(bug["context"]).size(), context_limit);
  // One more newline would cost two bytes, so a log cut as late as possible leaves at most one
  // byte unused: the context has 16382 or 16383 bytes.
  EXPECT_GT(json::write_compact(bug["context"]).size(), context_limit - 2);
  EXPECT_TRUE(bug["context"]["recent_log"].get<std::string>().ends_with("\nlast frame"));
  auto plain = sent_body(1);
  EXPECT_FALSE(plain["context"].contains("recent_log"));
  EXPECT_EQ(plain["context"]["trainer"], nullptr);
}

TEST_F(FeedbackFixture, RefusalsAnswerTheirSentencesAndOnlyFailuresReachStandardError) {
  service.post_text("/stand-in/answer", "too-many");
  ::testing::internal::CaptureStderr();
  auto many = send(R"({"kind":"feedback","text":"a","screen":"hub"})");
  // Too many reports is an expected answer, so nothing is logged; the failure below does write its
  // cause, while the page gets only the fixed sentence.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(many, (nlohmann::json{{"state", "refused"},
                                  {"reason", "too_many"},
                                  {"message", "That's a lot of feedback today. Try again tomorrow."}}));
  EXPECT_EQ(last_text,
            R"({"message":"That's a lot of feedback today. Try again tomorrow.","reason":"too_many","state":"refused"})");
  service.post_text("/stand-in/answer", "down");
  ::testing::internal::CaptureStderr();
  auto down = send(R"({"kind":"bug","text":"a","screen":"hub"})");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "quillmost: feedback could not be sent: the stand-in answered 503: down for upkeep\n");
  EXPECT_EQ(down["reason"], "unavailable");
  EXPECT_EQ(down["message"], "Feedback can't be sent right now. Try again in a while.");

  auto question = call_command(*dispatcher, "send_feedback", R"({"kind":"question","text":"a","screen":"hub"})");
  EXPECT_FALSE(question);
  // The unknown kind fails before anything is posted: the two requests are the refused ones above.
  EXPECT_EQ(service.get_json("/stand-in/requests").size(), 2u);
}

}  // namespace
}  // namespace quillmost::app
