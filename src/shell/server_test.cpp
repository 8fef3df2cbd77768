#include "shell/server.hpp"

#include "common/async/runtime.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

namespace quillmost::shell {
namespace {

using namespace std::chrono_literals;

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    page_ = compress("<!doctype html><p>start</p>");
    entries_.push_back({"/index.html", page_, 27});
    assets_ = AssetTable(entries_, {"'sha256-abc='"});
    config_ = generated_config(assets_);
    CommandTable table;
    table.add_task("echo", [](AppHandle&, Call c) -> asio::awaitable<Outcome> {
      if (c.has_raw_body()) co_return c.body();
      QUILLMOST_CO_TRY(v, c.required<nlohmann::json>("value"));
      co_return v;
    });
    table.add_task("emit", [](AppHandle& app, Call) -> asio::awaitable<Outcome> {
      auto sent = app.emit("heart_rate", {{"heart_rate_bpm", 99}});
      if (!sent) co_return std::unexpected(CommandError(sent.error().message()));
      co_return nullptr;
    });
    dispatcher_.emplace(std::move(table), app_);
    ShellOperations ops;
    ops["window:close"] = [this](const nlohmann::json&) -> Outcome {
      closed_ = true;
      return nlohmann::json(nullptr);
    };
    ops["window:minimize"] = [](const nlohmann::json&) -> Outcome { return nlohmann::json(nullptr); };
    auto server = BridgeServer::start(config_, *dispatcher_, hub_, std::move(ops), {.threads = 8});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    client_.emplace("127.0.0.1", server_->port());
    cookie_ = launch(*server_);
  }

  // The session cookie ("name=value") the server's launch address gives.
  static std::string launch(const BridgeServer& server) {
    httplib::Client client("127.0.0.1", server.port());
    auto launched = client.Get(server.launch_url().substr(server.origin().size()));
    EXPECT_TRUE(launched);
    if (!launched) return {};
    EXPECT_EQ(launched->status, 303);
    auto cookie = launched->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    return cookie.substr(0, cookie.find(';'));
  }

  httplib::Headers ours(httplib::Headers extra = {}) {
    extra.emplace("Cookie", cookie_);
    extra.emplace("Origin", server_->origin());
    return extra;
  }

  httplib::Result post_json(const std::string& name, const std::string& body, httplib::Headers headers) {
    return client_->Post(("/ipc/" + name).c_str(), headers, body, "application/json");
  }

  async::Runtime runtime_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  EventHub hub_;
  AppHandle app_{hub_, runtime_.executor()};
  std::optional<Dispatcher> dispatcher_;
  Bytes page_;
  std::vector<Asset> entries_;
  AssetTable assets_;
  AppConfig config_;
  std::unique_ptr<BridgeServer> server_;
  std::optional<httplib::Client> client_;
  std::string cookie_;
  std::atomic<bool> closed_{false};
};

TEST_F(ServerTest, PageComesWithThePolicyAndCommandsAnswer) {
  auto page = client_->Get("/index.html", ours());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><p>start</p>");
  auto policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("script-src 'self' 'sha256-abc='"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << policy;

  auto echo = post_json("echo", R"({"value": {"a": [1, 2]}})", ours());
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->status, 200);
  EXPECT_EQ(echo->body, R"({"a":[1,2]})");

  auto missing = post_json("echo", "{}", ours());
  EXPECT_EQ(missing->status, 422);
  EXPECT_EQ(missing->body, R"("invalid args `value` for command `echo`: command echo missing required key value")");

  auto unknown = post_json("Echo", "{}", ours());
  EXPECT_EQ(unknown->status, 422);
  EXPECT_EQ(unknown->body, R"("Command Echo not found")");

  auto not_json = post_json("echo", "{nope", ours());
  EXPECT_EQ(not_json->status, 422);
}

TEST_F(ServerTest, BytesRoundTripWhole) {
  std::string body(10 * 1024 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 3);
  auto res = client_->Post("/ipc/echo", ours({{"route-id", "r"}}), body, "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  EXPECT_TRUE(res->body == body);
}

TEST_F(ServerTest, RequestsFromElsewhereAreRefused) {
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  const Case cases[] = {
      {"no cookie", {{"Origin", server_->origin()}}},
      {"wrong cookie", {{"Origin", server_->origin()}, {"Cookie", "zembrane_session=00"}}},
      {"other origin", {{"Origin", "http://evil.example"}, {"Cookie", cookie_}}},
      {"no origin on a post", {{"Cookie", cookie_}}},
      {"wrong host", {{"Origin", server_->origin()}, {"Cookie", cookie_}, {"Host", "evil.example"}}},
      {"localhost name", {{"Origin", server_->origin()}, {"Cookie", cookie_}, {"Host", "localhost:1"}}},
  };
  for (const auto& c : cases) {
    auto res = post_json("echo", R"({"value": 1})", c.headers);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 403) << c.what;
  }
  auto page = client_->Get("/index.html");
  EXPECT_EQ(page->status, 403);
}

TEST_F(ServerTest, LaunchTokenIsTradedOnce) {
  auto path = server_->launch_url().substr(server_->origin().size());
  EXPECT_EQ(client_->Get(path)->status, 403);
  EXPECT_EQ(client_->Get("/launch?token=00")->status, 403);
}

TEST_F(ServerTest, ShellOperationsOnlyThoseGranted) {
  auto close = client_->Post("/shell/window:close", ours(), "{}", "application/json");
  EXPECT_EQ(close->status, 200);
  EXPECT_TRUE(closed_);
  auto minimize = client_->Post("/shell/window:minimize", ours(), "{}", "application/json");
  EXPECT_EQ(minimize->status, 422);
  auto save = client_->Post("/shell/dialog:save", ours(), "{}", "application/json");
  EXPECT_EQ(save->status, 422);
}

TEST_F(ServerTest, EventsArriveOverTheStream) {
  std::string received;
  std::atomic<bool> open{false};
  httplib::Client stream_client("127.0.0.1", server_->port());
  std::thread reader([&] {
    stream_client.Get("/events", ours(), [&](const char* data, std::size_t n) {
      received.append(data, n);
      open = true;
      return received.find("heart_rate_bpm") == std::string::npos;
    });
  });
  while (!open) std::this_thread::sleep_for(1ms);
  auto emitted = post_json("emit", "{}", ours());
  EXPECT_EQ(emitted->status, 200);
  reader.join();
  EXPECT_TRUE(received.starts_with(": open\nretry: 1000\n\nevent: heart_rate\ndata: {\"heart_rate_bpm\":99}\n\n"))
      << received;
}

// A development build takes its pages from the interface's development
// server, with the development policy; a release build never asks it.
TEST_F(ServerTest, DevelopmentBuildPassesOnTheDevelopmentServersPages) {
  httplib::Server vite;
  std::atomic<int> asked{0};
  vite.Get(R"(/.*)", [&](const httplib::Request& req, httplib::Response& res) {
    ++asked;
    if (req.path == "/index.html") {
      res.set_content("<!doctype html><p>dev</p>", "text/html");
    } else if (req.target == "/src/main.ts?t=1") {
      res.set_content("export {};", "text/javascript");
    } else {
      res.status = 404;
    }
  });
  int vite_port = vite.bind_to_any_port("127.0.0.1");
  ASSERT_GT(vite_port, 0);
  std::thread serving([&] { vite.listen_after_bind(); });

  AppConfig dev_config = config_;
  dev_config.dev_url = fmt::format("http://127.0.0.1:{}/", vite_port);
  auto dev = BridgeServer::start(dev_config, *dispatcher_, hub_, {}, {.threads = 4, .development = true});
  ASSERT_TRUE(dev) << dev.error().message();
  httplib::Client client("127.0.0.1", (*dev)->port());
  httplib::Headers headers{{"Cookie", launch(**dev)}, {"Origin", (*dev)->origin()}};

  auto page = client.Get("/index.html", headers);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<!doctype html><p>dev</p>");
  auto policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("connect-src 'self' ipc: http://ipc.localhost blob: data: ws://localhost:5173;"),
            std::string::npos)
      << policy;
  auto script = client.Get("/src/main.ts?t=1", headers);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->body, "export {};");
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
  EXPECT_EQ(client.Get("/nothing", headers)->status, 404);
  // Commands and the checks are the bridge's own, as in a release build.
  EXPECT_EQ(client.Get("/index.html")->status, 403);
  EXPECT_EQ(client.Post("/ipc/echo", headers, R"({"value": 2})", "application/json")->body, "2");

  int asked_in_development = asked;
  EXPECT_EQ(client_->Get("/index.html", ours())->body, "<!doctype html><p>start</p>");
  EXPECT_EQ(asked, asked_in_development);

  vite.stop();
  serving.join();
  auto gone = client.Get("/index.html", headers);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 502);
}

TEST_F(ServerTest, StopEndsOpenStreams) {
  httplib::Client stream_client("127.0.0.1", server_->port());
  std::atomic<bool> open{false};
  std::thread reader([&] {
    stream_client.Get("/events", ours(), [&](const char*, std::size_t) {
      open = true;
      return true;
    });
  });
  while (!open) std::this_thread::sleep_for(1ms);
  hub_.close();
  server_->stop();
  reader.join();
}

}  // namespace
}  // namespace quillmost::shell
