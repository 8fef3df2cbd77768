/*
 * Drives a running bridge server over real loopback sockets and checks what a client sees:
 * statuses, headers, bodies, closed connections, log lines and the memory of the process. A shared
 * fixture starts one server with default options and trades its launch address for a session
 * cookie, which the helpers attach to requests that should be admitted. Tests that need other
 * limits or callbacks start a second server over the same assets, dispatcher and event hub, and
 * have to launch it separately to be let in there. An ordinary HTTP client plays the window, while
 * raw sockets play peers that send half a head, an endless one or a body past the limit.
 */
#include "shell/server.hpp"

#include "common/async/runtime.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include "common/log.hpp"
#include "common/temp_dir.hpp"
#include "shell/testing/raw_peer.hpp"

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

namespace quillmost::shell {
namespace {

using namespace std::chrono_literals;

using testing::RawPeer;
using testing::resident_bytes;

// Each test gets a fresh fixture, and so a server, port and cookie of its own. Members are
// destroyed in reverse order, so the client and the server go before the dispatcher, the hub and
// the runtime they were built on; a new member that the server refers to belongs above server_.
class ServerTest : public ::testing::Test {
 protected:
  // The order matters: the asset table feeds the configuration, the filled command table is moved
  // into the dispatcher, and the client and cookie need the server's port. A failed ASSERT here
  // ends the setup, and the test body is then not run.
  void SetUp() override {
    page_ = compress("<!doctype html><p>start</p>");
    // 27 is the page's length before compression: 15 for the doctype, 3 for the opening tag, 5 for
    // "start" and 4 for the closing tag. It has to change with the text.
    entries_.push_back({"/index.html", page_, 27});
    // The hash given here has to come out again in the script-src of the page's policy, where the
    // first test looks for it.
    assets_ = AssetTable(entries_, {"'sha256-abc='"});
    config_ = generated_config(assets_);
    CommandTable table;
    // Answers raw bytes with the same bytes and a JSON body with its "value", so one command
    // exercises both ways a call can carry its data. A JSON body without "value" ends in the error
    // the first test spells out.
    table.add_task("echo", [](AppHandle&, Call c) -> asio::awaitable<Outcome> {
      if (c.has_raw_body()) co_return c.body();
      QUILLMOST_CO_TRY(v, c.required<nlohmann::json>("value"));
      co_return v;
    });
    // Sends an event through the handle built on hub_, so that a test can cause one with an
    // ordinary call and watch it arrive on a stream of the same server.
    table.add_task("emit", [](AppHandle& app, Call) -> asio::awaitable<Outcome> {
      auto sent = app.emit("heart_rate", {{"heart_rate_bpm", 99}});
      if (!sent) co_return std::unexpected(CommandError(sent.error().message()));
      co_return nullptr;
    });
    dispatcher_.emplace(std::move(table), app_);
    ShellOperations ops;
    // The flag is atomic because the operation runs on a thread of the server while the test's own
    // thread waits for the answer.
    ops["window:close"] = [this](const nlohmann::json&) -> Outcome {
      closed_ = true;
      return nlohmann::json(nullptr);
    };
    // Registered although the page may not ask for it: a later test expects 422 here, which shows
    // that being in this map is not enough to be callable.
    ops["window:minimize"] = [](const nlohmann::json&) -> Outcome { return nlohmann::json(nullptr); };
    auto server = BridgeServer::start(config_, *dispatcher_, hub_, std::move(ops), {});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    client_.emplace("127.0.0.1", server_->port());
    // This spends the launch token, so in every test the fixture's first launch address is already
    // a used one.
    cookie_ = launch(*server_);
  }

  // A second server on the same table, with options of its own.
  std::unique_ptr<BridgeServer> start_with(ServerOptions options) {
    // No shell operations are passed, so only the fixture's own server has them. The check is an
    // EXPECT because a fatal one cannot leave a function that returns a value; on failure null
    // comes back, and the caller has to test for it.
    auto server = BridgeServer::start(config_, *dispatcher_, hub_, {}, std::move(options));
    EXPECT_TRUE(server);
    return server ? std::move(*server) : nullptr;
  }

  // The session cookie ("name=value") the server's launch address gives.
  static std::string launch(const BridgeServer& server) {
    httplib::Client client("127.0.0.1", server.port());
    auto launched = client.Get(server.launch_url().substr(server.origin().size()));
    EXPECT_TRUE(launched);
    if (!launched) return {};
    EXPECT_EQ(launched->status, 200);
    // The launch is answered with a small page that moves on by a meta refresh, not with a
    // redirect status. This client does not act on the refresh, so a launch in a test never
    // fetches /index.html.
    EXPECT_NE(launched->body.find(R"(<meta http-equiv="refresh" content="0;url=/index.html">)"), std::string::npos)
        << launched->body;
    auto cookie = launched->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos);
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos);
    // Cuts off the attributes: "name=value; HttpOnly" gives "name=value", the form a Cookie header
    // takes.
    return cookie.substr(0, cookie.find(';'));
  }

  // Adds the two headers to those given, without replacing any: the header map keeps duplicates,
  // so a Cookie or Origin in `extra` would go out beside the right one. Tests that need a wrong
  // value therefore build their headers by hand.
  httplib::Headers ours(httplib::Headers extra = {}) {
    extra.emplace("Cookie", cookie_);
    extra.emplace("Origin", server_->origin());
    return extra;
  }

  // Sends exactly the headers given and adds no session, so that the refusal tests can leave one
  // out; admitted calls pass ours().
  httplib::Result post_json(const std::string& name, const std::string& body, httplib::Headers headers) {
    return client_->Post(("/ipc/" + name).c_str(), headers, body, "application/json");
  }

  async::Runtime runtime_{async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1}};
  EventHub hub_;
  AppHandle app_{hub_, runtime_.executor()};
  // Optional because it can only be built once the command table is filled in SetUp; client_
  // likewise waits for the port.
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

// The wanted body is the unpacked page: whether the brotli form travelled or not, it is plain text
// again by the time the client hands it over.
TEST_F(ServerTest, PageComesWithThePolicyAndCommandsAnswer) {
  auto page = client_->Get("/index.html", ours());
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->body, "<!doctype html><p>start</p>");
  auto policy = page->get_header_value("Content-Security-Policy");
  EXPECT_NE(policy.find("script-src 'self' 'sha256-abc='"), std::string::npos) << policy;
  EXPECT_NE(policy.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << policy;

  // The answer is the value written out anew, not the text that was sent: the blanks in {"a": [1,
  // 2]} are gone from {"a":[1,2]}.
  auto echo = post_json("echo", R"({"value": {"a": [1, 2]}})", ours());
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->status, 200);
  EXPECT_EQ(echo->body, R"({"a":[1,2]})");

  // An error is sent as a JSON string, so the quotation marks are part of the expected body.
  auto missing = post_json("echo", "{}", ours());
  EXPECT_EQ(missing->status, 422);
  EXPECT_EQ(missing->body, R"("invalid args `value` for command `echo`: command echo missing required key value")");

  // Command names are matched by case: "Echo" is not "echo". An unknown command gives 422 like any
  // failed call, not 404.
  auto unknown = post_json("Echo", "{}", ours());
  EXPECT_EQ(unknown->status, 422);
  EXPECT_EQ(unknown->body, R"("Command Echo not found")");

  auto not_json = post_json("echo", "{nope", ours());
  EXPECT_EQ(not_json->status, 422);
}

// The asset table holds the page only in brotli form. A client that accepts it gets those very
// bytes; any other gets the page unpacked, with no Content-Encoding. Vary is expected in both
// cases, since the same address has two forms and a cache must keep them apart.
TEST_F(ServerTest, StoredBrotliGoesOutAsItIsUnpackedOtherwise) {
  const std::string stored(page_.begin(), page_.end());
  const std::string plain = "<!doctype html><p>start</p>";
  struct Case {
    const char* accept;
    bool brotli;
  };
  // "br;q=0" names brotli only to rule it out, so looking for "br" in the header would give the
  // wrong answer, while "*" allows any coding and so brotli too.
  const Case cases[] = {
      {"gzip, deflate, br, zstd", true},
      {"br", true},
      {"*", true},
      {"identity", false},
      {"br;q=0, identity", false},
      {nullptr, false},  // no Accept-Encoding at all
  };
  httplib::Client raw("127.0.0.1", server_->port());
  raw.set_decompress(false);  // see the bytes as they travel
  for (const auto& c : cases) {
    const std::string what = c.accept ? c.accept : "(none)";
    auto res = raw.Get("/index.html", c.accept ? ours({{"Accept-Encoding", c.accept}}) : ours());
    ASSERT_TRUE(res) << what;
    EXPECT_EQ(res->status, 200) << what;
    EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding") << what;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << what;
    EXPECT_NE(res->get_header_value("Content-Security-Policy"), "") << what;
    if (c.brotli) {
      EXPECT_EQ(res->get_header_value("Content-Encoding"), "br") << what;
      EXPECT_TRUE(res->body == stored) << what << ": not the stored bytes";
    } else {
      EXPECT_EQ(res->get_header_value("Content-Encoding"), "") << what;
      EXPECT_EQ(res->body, plain) << what;
    }
    // The length announced is that of the form sent: 27 for the plain page, the size of the stored
    // bytes for the brotli one.
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size())) << what;
  }
}

// Ten MiB stays below the default max_body of 32 MiB, so the body is admitted, yet it is far too
// large to arrive in one read.
TEST_F(ServerTest, BytesRoundTripWhole) {
  std::string body(10 * 1024 * 1024, '\0');
  // As 7919 is odd, i * 7919 takes each value modulo 2048 once in every 2048 steps, so each such
  // stretch holds all 256 byte values eight times. Zeros, line breaks and bytes above 127 all
  // occur, and a path that treated the body as text would change it. The first bytes are 0, 221
  // and 187.
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7919) >> 3);
  auto res = client_->Post("/ipc/echo", ours({{"route-id", "r"}}), body, "application/octet-stream");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
  // Compared inside EXPECT_TRUE so that a failure does not print two bodies of 10 MiB.
  EXPECT_TRUE(res->body == body);
}

TEST_F(ServerTest, RequestsFromElsewhereAreRefused) {
  struct Case {
    const char* what;
    httplib::Headers headers;
  };
  const std::string host = "127.0.0.1:" + std::to_string(server_->port());
  // Each case spoils one header and leaves the others right, so the 403 comes from that one check.
  // The client fills in the right Host itself where a case gives none. The fixed cookie name
  // carries the right value, which shows that the value alone does not admit. The missing Origin
  // is refused because this is a POST; other tests get their GETs served without one.
  const Case cases[] = {
      {"no cookie", {{"Origin", server_->origin()}}},
      {"wrong cookie", {{"Origin", server_->origin()}, {"Cookie", server_->cookie_name() + "=00"}}},
      {"old fixed cookie name", {{"Origin", server_->origin()}, {"Cookie", "zembrane_session" + cookie_.substr(cookie_.find('='))}}},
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
  // A plain GET for the page, with neither cookie nor Origin, is refused just like a call.
  auto page = client_->Get("/index.html");
  EXPECT_EQ(page->status, 403);
}

// A refused request (its body unread) ends its connection, and the answer
// says so: a client that keeps connections for its next request must not
// find this one closed under it.
TEST_F(ServerTest, ARefusalEndsItsConnectionAndSaysSo) {
  httplib::Client client("127.0.0.1", server_->port());
  client.set_keep_alive(true);
  // From the second round on, the refused call goes out on the connection that the admitted call
  // before it left open. The admitted call then needs a new connection, and the client knows this
  // only from "Connection: close"; without that header it could write to a socket the server is
  // closing and fail.
  for (int i = 0; i < 3; ++i) {
    auto refused = client.Post("/ipc/echo", {{"Origin", server_->origin()}}, std::string(200000, 'x'), "application/json");
    ASSERT_TRUE(refused) << "refused request " << i << ": " << httplib::to_string(refused.error());
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->get_header_value("Connection"), "close");
    auto admitted = client.Post("/ipc/echo", ours(), R"({"value": 3})", "application/json");
    ASSERT_TRUE(admitted) << "admitted request " << i << ": " << httplib::to_string(admitted.error());
    EXPECT_EQ(admitted->body, "3");
  }
}

// SetUp has already traded the token, so the first request here is its second use. The fixture's
// server was given no on_launch_refused, so this also covers a repeated launch with that callback
// empty.
TEST_F(ServerTest, LaunchTokenIsTradedOnce) {
  auto path = server_->launch_url().substr(server_->origin().size());
  EXPECT_EQ(client_->Get(path)->status, 403);
  EXPECT_EQ(client_->Get("/launch?token=00")->status, 403);
}

// The launch is told as it happens (the program removes the launch file
// then); a used launch address that comes again may be the window refused
// after another process took its address first: a new launch address is
// made and the program is told, so the window gets in after all.
TEST_F(ServerTest, AUsedLaunchAddressComingAgainGetsTheWindowAFreshOne) {
  std::atomic<int> launches{0};
  std::atomic<int> refused{0};
  // The counters are atomic since the callbacks run on the serving thread. They are read as soon
  // as an answer is in, without waiting, so the test holds only while the callback runs before the
  // answer goes out.
  auto server = start_with({.on_launch = [&] { ++launches; }, .on_launch_refused = [&] { ++refused; }});
  ASSERT_TRUE(server);
  // Kept before the launch, because launch_url() gives another address once this one has been
  // refused.
  const std::string first_url = server->launch_url();
  const std::string taken = launch(*server);  // another process is first
  EXPECT_EQ(launches, 1);
  httplib::Client taker("127.0.0.1", server->port());
  httplib::Headers taker_headers{{"Cookie", taken}, {"Origin", server->origin()}};
  ASSERT_EQ(taker.Post("/ipc/echo", taker_headers, R"({"value": 1})", "application/json")->status, 200);

  httplib::Client window("127.0.0.1", server->port());
  EXPECT_EQ(window.Get(first_url.substr(server->origin().size()))->status, 403);
  EXPECT_EQ(refused, 1);
  EXPECT_NE(server->launch_url(), first_url);
  // A wrong token changes nothing; the new address lets the window in.
  EXPECT_EQ(window.Get("/launch?token=00")->status, 403);
  // A token that was never valid is refused without a callback and without a new address; only the
  // return of a used one counts as a launch refused.
  EXPECT_EQ(refused, 1);
  // launch() asks the server for its address again, so it uses the renewed token and not
  // first_url.
  const std::string renewed = launch(*server);
  EXPECT_EQ(launches, 2);
  EXPECT_EQ(window.Post("/ipc/echo", {{"Cookie", renewed}, {"Origin", server->origin()}}, R"({"value": 2})",
                        "application/json")
                ->body,
            "2");
}

// Three ways to end: window:close is granted and runs, window:minimize has a function but is not
// granted, and dialog:save has no function here. The last two both give 422.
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
    // The stream has no end of its own, so the receiver ends it by returning false once the
    // event's field has arrived. The text is touched by the reader alone until the join; only the
    // atomic flag is shared before that.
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
  // In an event stream a line starting with a colon is a comment, "retry: 1000" tells the browser
  // to wait 1000 ms before it reconnects, and a blank line ends each block. Only the start is
  // compared, since more may follow in the same read.
  EXPECT_TRUE(received.starts_with(": open\nretry: 1000\n\nevent: heart_rate\ndata: {\"heart_rate_bpm\":99}\n\n"))
      << received;
}

// A development build takes its pages from the interface's development
// server, with the development policy; a release build never asks it.
TEST_F(ServerTest, DevelopmentBuildPassesOnTheDevelopmentServersPages) {
  httplib::Server vite;
  std::atomic<int> asked{0};
  // Plays the development server. The script is matched on req.target, which includes the query,
  // so it is found only if the bridge passes "?t=1" on; the page is matched on the path alone.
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
  // Binding comes before serving, so that the port is known for dev_url.
  int vite_port = vite.bind_to_any_port("127.0.0.1");
  ASSERT_GT(vite_port, 0);
  std::thread serving([&] { vite.listen_after_bind(); });

  // A copy, so that the fixture's server keeps its configuration and can stand for the release
  // build further down.
  AppConfig dev_config = config_;
  dev_config.dev_url = fmt::format("http://127.0.0.1:{}/", vite_port);
  auto dev = BridgeServer::start(dev_config, *dispatcher_, hub_, {}, {.development = true});
  ASSERT_TRUE(dev) << dev.error().message();
  httplib::Client client("127.0.0.1", (*dev)->port());
  httplib::Headers headers{{"Cookie", launch(**dev)}, {"Origin", (*dev)->origin()}};

  auto page = client.Get("/index.html", headers);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body, "<!doctype html><p>dev</p>");
  auto policy = page->get_header_value("Content-Security-Policy");
  // The policy names port 5173 although dev_url has another port here, so it is not derived from
  // dev_url.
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

  // The fixture's server is no development build. Its page must come from the embedded assets, and
  // the count of requests at the development server must stay where it was.
  int asked_in_development = asked;
  EXPECT_EQ(client_->Get("/index.html", ours())->body, "<!doctype html><p>start</p>");
  EXPECT_EQ(asked, asked_in_development);

  // With the development server gone, the bridge still answers by itself: 502, and not the
  // embedded page in its place.
  vite.stop();
  serving.join();
  auto gone = client.Get("/index.html", headers);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->status, 502);
}

// Cookies are not kept apart by port: the browser sends every 127.0.0.1
// cookie to each instance, and a second start must neither replace the
// first one's cookie nor be let in by it.
TEST_F(ServerTest, CookieOfAnotherInstanceNeitherReplacesNorAdmits) {
  auto second = start_with({});
  ASSERT_TRUE(second);
  EXPECT_NE(second->cookie_name(), server_->cookie_name());
  std::string second_cookie = launch(*second);
  httplib::Client second_client("127.0.0.1", second->port());
  // Both pairs in one header, "a=1; b=2", as a browser would send them. The first server finds its
  // own at the front and the second at the end, so each has to search the whole list by name.
  std::string both = cookie_ + "; " + second_cookie;
  EXPECT_EQ(post_json("echo", R"({"value": 1})", {{"Cookie", both}, {"Origin", server_->origin()}})->status, 200);
  EXPECT_EQ(second_client.Post("/ipc/echo", {{"Cookie", both}, {"Origin", second->origin()}}, R"({"value": 1})",
                               "application/json")
                ->status,
            200);
  EXPECT_EQ(second_client.Post("/ipc/echo", {{"Cookie", cookie_}, {"Origin", second->origin()}}, R"({"value": 1})",
                               "application/json")
                ->status,
            403);
}

// Silent and slow connections from a local process neither stop the window's
// calls nor hold their threads past the request time.
TEST_F(ServerTest, SlowConnectionsNeitherBlockOthersNorLastPastTheirTime) {
  // With a request time of 400 ms the time for a connection without a session is 400 ms too, being
  // the shorter of that and its default of 2 s.
  auto server = start_with({.request_timeout = 400ms, .idle_timeout = 400ms});
  ASSERT_TRUE(server);
  std::string cookie = launch(*server);
  std::vector<std::unique_ptr<RawPeer>> silent;
  for (int i = 0; i < 48; ++i) {
    silent.push_back(std::make_unique<RawPeer>(server->port()));
    ASSERT_TRUE(silent.back()->connected());
  }
  // The blank line that ends a head is missing, so this request never becomes complete.
  RawPeer half_head(server->port());
  ASSERT_TRUE(half_head.send("POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
  RawPeer trickle(server->port());

  httplib::Client client("127.0.0.1", server->port());
  // The call has to be answered within 2 s while the other connections are still open or running
  // out their time.
  client.set_read_timeout(2s);
  auto answered = client.Post("/ipc/echo", {{"Cookie", cookie}, {"Origin", server->origin()}}, R"({"value": 7})",
                              "application/json");
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, "7");

  // A head sent a byte every 50 ms never completes: the connection is closed
  // once the request's time is up, long before the head's size limit.
  std::string head = "GET /index.html HTTP/1.1\r\nX-Slow: " + std::string(400, 'a');
  bool closed = false;
  std::size_t sent = 0;
  for (char c : head) {
    if (!trickle.send(std::string_view(&c, 1))) {
      closed = true;
      break;
    }
    ++sent;
    // Serves both as the pause between bytes and as the check for a close, since a send into a
    // connection the other side has just closed can still succeed.
    trickle.read_until_closed(50ms, &closed);
    if (closed) break;
  }
  EXPECT_TRUE(closed);
  EXPECT_LT(sent, head.size()) << "the trickled head was taken whole";
  half_head.read_until_closed(2s, &closed);
  EXPECT_TRUE(closed) << "a half-sent head";
  silent.front()->read_until_closed(2s, &closed);
  EXPECT_TRUE(closed) << "a silent connection";
}

// Connections without the session live within a budget per peer: past it
// the oldest of them is closed, never the newcomer, which may be the window.
TEST_F(ServerTest, PastThePeersBudgetTheOldestWithoutASessionMakesRoom) {
  // The fifth connection carries the cookie, but the server cannot know that until it has read the
  // head. It therefore counts against the budget at first: with 4 held it is one too many, and
  // held.front() has to go.
  auto server = start_with({.connections_per_peer = 4});
  ASSERT_TRUE(server);
  const std::string cookie = launch(*server);
  std::vector<std::unique_ptr<RawPeer>> held;
  for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<RawPeer>(server->port()));
  std::this_thread::sleep_for(100ms);  // the four are taken in before the fifth
  RawPeer fifth(server->port());
  // The doubled braces are format escapes for single ones, so the body is {"value": 5}, which is
  // 12 bytes as Content-Length says.
  ASSERT_TRUE(fifth.send(fmt::format("POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\nCookie: {}\r\n"
                                     "Content-Type: application/json\r\nContent-Length: 12\r\nConnection: close\r\n\r\n"
                                     "{{\"value\": 5}}",
                                     server->port(), server->origin(), cookie)));
  bool closed = false;
  EXPECT_TRUE(fifth.read_until_closed(2s, &closed).starts_with("HTTP/1.1 200")) << "the newcomer is served";
  held.front()->read_until_closed(1s, &closed);
  EXPECT_TRUE(closed) << "the oldest made room";
  // The wait is short on purpose: this connection has no session either and would be closed anyway
  // when its 2 s are over. `closed` is still true from the call before, so the check relies on
  // this call setting it back.
  held[1]->read_until_closed(300ms, &closed);
  EXPECT_FALSE(closed) << "only one made room";
}

// A body past the limit is answered 413 from its head alone, even with the
// session cookie; a refused request's body is never read either.
TEST_F(ServerTest, OversizedBodyIsRefusedBeforeItIsRead) {
  auto server = start_with({.max_body = 1024});
  ASSERT_TRUE(server);
  std::string cookie = launch(*server);
  struct Case {
    const char* what;
    std::string cookie;
    std::string length;
    const char* status;
  };
  // No body byte is ever sent, so an answer can only come from the head. 1025 is the first length
  // past the limit of 1024. For the malformed length any 4xx status will do. The last case breaks
  // both rules and must get 403, which shows that the session is checked before the size.
  const Case cases[] = {
      {"100 MB with the cookie", cookie, "104857600", "HTTP/1.1 413"},
      {"one byte past", cookie, "1025", "HTTP/1.1 413"},
      {"a length that is no number", cookie, "12x", "HTTP/1.1 4"},
      {"100 MB without the cookie", "", "104857600", "HTTP/1.1 403"},
  };
  for (const auto& c : cases) {
    RawPeer peer(server->port());
    ASSERT_TRUE(peer.send(fmt::format("POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\nCookie: {}\r\n"
                                      "Content-Type: application/octet-stream\r\nContent-Length: {}\r\n\r\n",
                                      server->port(), server->origin(), c.cookie, c.length)))
        << c.what;
    bool closed = false;
    std::string answer = peer.read_until_closed(2s, &closed);
    EXPECT_TRUE(answer.starts_with(c.status)) << c.what << ": " << answer;
    EXPECT_TRUE(closed) << c.what;
  }
  httplib::Client client("127.0.0.1", server->port());
  // Exactly 1024 bytes are admitted: the limit itself is still allowed.
  auto within = client.Post("/ipc/echo", {{"Cookie", cookie}, {"Origin", server->origin()}}, std::string(1024, 'x'),
                            "application/octet-stream");
  ASSERT_TRUE(within);
  EXPECT_EQ(within->status, 200);
}

// Of 40 refusals in one interval, 3 get a line and 37 are only counted. The first refusal after
// the interval brings out the summary with that count and a line of its own, which makes 3 + 1 =
// 4. The 40 requests have to fit within the 300 ms for these numbers to hold.
TEST_F(ServerTest, RefusalsAreLoggedAtMostACountPerInterval) {
  log::Capture capture;
  auto server = start_with({.refusals_logged = 3, .refusal_interval = 300ms});
  ASSERT_TRUE(server);
  httplib::Client client("127.0.0.1", server->port());
  for (int i = 0; i < 40; ++i) EXPECT_EQ(client.Get("/index.html")->status, 403);
  EXPECT_EQ(capture.find("quillmost_shell::bridge", "refused a request").size(), 3u);
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(client.Get("/index.html")->status, 403);
  auto summary = capture.find("quillmost_shell::bridge", "refused more requests without a line each");
  ASSERT_EQ(summary.size(), 1u);
  EXPECT_EQ(summary[0].field("count"), "37");
  EXPECT_EQ(capture.find("quillmost_shell::bridge", "refused a request").size(), 4u);
}

// Only a navigation of the top-level page is a page load: the browser's own
// favicon request, a missing picture or a sub-resource must not end a ride.
TEST_F(ServerTest, OnlyATopLevelNavigationIsAPageLoad) {
  std::atomic<int> loads{0};
  auto server = start_with({.on_page_load = [&loads] { ++loads; }});
  ASSERT_TRUE(server);
  httplib::Client client("127.0.0.1", server->port());
  // No Origin is sent: the cookie is enough for a GET.
  httplib::Headers session{{"Cookie", launch(*server)}};
  auto with = [&](httplib::Headers extra) {
    extra.insert(session.begin(), session.end());
    return extra;
  };
  httplib::Headers navigation{{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "document"}};
  struct Case {
    const char* path;
    httplib::Headers headers;
    int status;
    int loads_after;
  };
  // loads_after is a running total, so the order of the cases matters. A navigation counts only
  // when it is for the top-level document and a page is in fact served: the missing picture stays
  // at 0 with the navigation headers, as do the iframe and the request without Sec-Fetch headers.
  // /settings is not in the asset table, yet it is answered with 200 and counted.
  const Case cases[] = {
      {"/favicon.ico", with({{"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}}), 404, 0},
      {"/assets/missing-0000.png", with({{"Sec-Fetch-Mode", "no-cors"}, {"Sec-Fetch-Dest", "image"}}), 404, 0},
      {"/assets/missing-0000.png", with(navigation), 404, 0},
      {"/index.html", with({{"Sec-Fetch-Mode", "navigate"}, {"Sec-Fetch-Dest", "iframe"}}), 200, 0},
      {"/index.html", session, 200, 0},
      {"/index.html", with(navigation), 200, 1},
      {"/settings", with(navigation), 200, 2},
  };
  for (const auto& c : cases) {
    auto res = client.Get(c.path, c.headers);
    ASSERT_TRUE(res) << c.path;
    EXPECT_EQ(res->status, c.status) << c.path;
    EXPECT_EQ(loads, c.loads_after) << c.path;
  }
}

// The receiver here never ends the stream, so only the server's side can. The join is the real
// check: if the stream stayed open, it would not return.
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
  // The hub is closed before the server stops. The fixture later destroys a server that has
  // already been stopped, which has to work too.
  hub_.close();
  server_->stop();
  reader.join();
}

// The page reads a permitted local file at its asset address, whole or in
// byte ranges (a video element seeking); nothing else is served, and nothing
// at all without the session.
TEST_F(ServerTest, LocalFilesOfTheAssetScopeAreServedWithRanges) {
  quillmost::TempDir dir;
  // The temporary folder may lie behind a symbolic link; the resolved path gives the scope and the
  // addresses one spelling.
  const auto folder = std::filesystem::canonical(dir.path());
  std::string video;
  // The alphabet repeats every 26 bytes, so a range that starts one byte off gives different text.
  for (int i = 0; i < 200000; ++i) video += static_cast<char>('a' + i % 26);
  {
    // Each stream is a temporary that is closed at the end of its statement, so the files are
    // complete before the server reads them.
    std::ofstream(folder / "GX010042.MP4", std::ios::binary) << video;
    std::ofstream(folder / "other.jpg") << "other";
    std::filesystem::create_directories(folder / "hls");
    std::ofstream(folder / "hls/video.m3u8") << "#EXTM3U\n";
  }
  // The server is given only a pointer to the scope, so the scope is declared first and outlives
  // it.
  AssetScope scope;
  // One file is permitted by itself and one folder with what it holds; other.jpg lies beside them
  // and is in neither.
  ASSERT_TRUE(scope.allow_file(folder / "GX010042.MP4"));
  ASSERT_TRUE(scope.allow_folder(folder / "hls"));
  ServerOptions options;
  options.assets = &scope;
  auto server = start_with(options);
  ASSERT_TRUE(server);
  const std::string cookie = launch(*server);
  httplib::Client client("127.0.0.1", server->port());
  auto get = [&](const std::filesystem::path& path, httplib::Headers headers = {}, bool with_cookie = true) {
    if (with_cookie) headers.emplace("Cookie", cookie);
    return client.Get(asset_url(path).c_str(), headers);
  };

  auto whole = get(folder / "GX010042.MP4");
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->status, 200);
  EXPECT_EQ(whole->body, video);
  EXPECT_EQ(whole->get_header_value("Content-Type"), "video/mp4");
  EXPECT_EQ(whole->get_header_value("Accept-Ranges"), "bytes");

  struct Range {
    const char* header;
    std::size_t from;
    std::size_t length;
  };
  // Both ends of a range are included, so 0-9 is 10 bytes. An open end runs to the last byte
  // (200000 - 150000 = 50000), and "-16" means the last 16, from 199984. An end past the file is
  // cut to it, leaving 10000 bytes from 190000, and a suffix longer than the file gives all of it,
  // still as 206.
  for (const Range& r : {Range{"bytes=0-9", 0, 10}, Range{"bytes=150000-", 150000, 50000},
                         Range{"bytes=-16", 199984, 16}, Range{"bytes=70000-70001", 70000, 2},
                         Range{"bytes=190000-999999", 190000, 10000}, Range{"bytes=-999999", 0, 200000}}) {
    auto part = get(folder / "GX010042.MP4", {{"Range", r.header}});
    ASSERT_TRUE(part) << r.header;
    EXPECT_EQ(part->status, 206) << r.header;
    EXPECT_EQ(part->body, video.substr(r.from, r.length)) << r.header;
    EXPECT_EQ(part->get_header_value("Content-Range"),
              fmt::format("bytes {}-{}/{}", r.from, r.from + r.length - 1, video.size()))
        << r.header;
  }
  // A range that starts past the last byte, 199999, has nothing to give and is answered 416
  // instead of being cut.
  auto past = get(folder / "GX010042.MP4", {{"Range", "bytes=300000-"}});
  ASSERT_TRUE(past);
  EXPECT_EQ(past->status, 416);

  auto playlist = get(folder / "hls/video.m3u8");
  ASSERT_TRUE(playlist);
  EXPECT_EQ(playlist->status, 200);
  EXPECT_EQ(playlist->get_header_value("Content-Type"), "application/vnd.apple.mpegurl");
  // The folder is permitted but the file is not there, hence 404; a path outside the scope gives
  // 403.
  auto missing = get(folder / "hls/seg9.ts");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);

  struct Refused {
    std::string target;
    bool with_cookie;
    int status;
  };
  // 403 means a proper address that is not permitted, and 400 one that is malformed, here by ".."
  // or by an encoded zero byte. The "%2F" stands for the slash at the root of an absolute path.
  const Refused refused[] = {
      {asset_url(folder / "GX010042.MP4"), false, 403},            // no session
      {asset_url(folder / "other.jpg"), true, 403},                // a sibling never permitted
      {asset_url(folder / "hls/../other.jpg"), true, 400},         // ".." is no asset address
      {"/local-file/%2Fetc/passwd", true, 403},
      {"/local-file/%2F" + std::string("etc%00/passwd"), true, 400},
  };
  for (const auto& r : refused) {
    httplib::Headers headers;
    if (r.with_cookie) headers.emplace("Cookie", cookie);
    auto got = client.Get(r.target.c_str(), headers);
    ASSERT_TRUE(got) << r.target;
    EXPECT_EQ(got->status, r.status) << r.target;
    // The text looked for is both the content of other.jpg and part of its name, so a refusal must
    // not repeat the path it was asked for.
    EXPECT_EQ(got->body.find("other"), std::string::npos) << r.target;
  }

  // The window's own server without a scope serves no local file at all.
  auto none = client_->Get(asset_url(folder / "GX010042.MP4").c_str(), ours());
  ASSERT_TRUE(none);
  EXPECT_EQ(none->status, 403);
}

// A page that runs a stranger's text as markup still runs no script of it:
// the served policy takes scripts only from our origin and by their hashes.
TEST_F(ServerTest, ThePagesPolicyKeepsInlineScriptOut) {
  // The second path is not an asset of its own but is answered with a page, which needs the policy
  // just as much.
  for (const char* path : {"/index.html", "/settings"}) {
    auto page = client_->Get(path, ours());
    ASSERT_TRUE(page) << path;
    const std::string policy = page->get_header_value("Content-Security-Policy");
    const auto start = policy.find("script-src ");
    ASSERT_NE(start, std::string::npos) << policy;
    // Only the script-src part is cut out, because style-src rightly contains 'unsafe-inline' and
    // would trip the search. If script-src came last, with no semicolon after it, the count would
    // still reach to the end of the policy.
    const std::string scripts = policy.substr(start, policy.find(';', start) - start);
    for (const char* loose : {"'unsafe-inline'", "'unsafe-eval'", "*", "data:", "blob:", "http:"}) {
      EXPECT_EQ(scripts.find(loose), std::string::npos) << path << ": " << scripts;
    }
    EXPECT_NE(policy.find("default-src 'self'"), std::string::npos) << policy;
  }
}

constexpr std::size_t mib = 1024 * 1024;

// A head that never ends is refused as soon as it passes its bound, and what
// it sent is not kept: eight peers pouring an endless header line hold no
// more than the bounds.
TEST_F(ServerTest, AnEndlessHeadIsRefusedAtItsBound) {
  struct Case {
    const char* what;
    std::string start;
    const char* status;
  };
  // The request line and the header lines have separate bounds and statuses, 16 KiB with 414 and
  // 64 KiB with 431. The third case uses many short lines, so a check on the length of a single
  // line would not catch it. None of the peers has a cookie.
  const Case cases[] = {
      {"an endless request line", "GET /", "HTTP/1.1 414"},
      {"an endless header line", "GET / HTTP/1.1\r\nX-Long: ", "HTTP/1.1 431"},
      {"endless header lines", "GET / HTTP/1.1\r\n", "HTTP/1.1 431"},
  };
  // The peers live in the same process, so this figure covers both sides. Had the server kept what
  // was sent, eight peers with up to 64 MiB each could add 512 MiB.
  const std::size_t before = resident_bytes();
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<RawPeer>> peers;
    std::vector<std::size_t> sent(8, 0);
    for (auto& n : sent) {
      peers.push_back(std::make_unique<RawPeer>(server_->port()));
      ASSERT_TRUE(peers.back()->send(c.start));
      n = c.start.size();
    }
    // Only the last case's name ends in "lines". It gets 8192 whole lines of 8 bytes, exactly 64
    // KiB, so that pieces join without a broken line; the others get 64 KiB of one letter.
    const std::string piece = std::string_view(c.what).ends_with("lines") ? [] {
      std::string lines;
      while (lines.size() < 64 * 1024) lines += "X-A: b\r\n";
      return lines;
    }() : std::string(64 * 1024, 'a');
    // Each sends up to 64 MiB; the server must have closed long before
    // (what the sockets' buffers take on the way counts too).
    for (std::size_t p = 0; p < peers.size(); ++p) {
      while (sent[p] < 64 * mib && peers[p]->send(piece)) sent[p] += piece.size();
    }
    for (std::size_t p = 0; p < peers.size(); ++p) {
      EXPECT_LT(sent[p], 32 * mib) << c.what << ": the server kept reading";
      bool closed = false;
      std::string answer = peers[p]->read_until_closed(2s, &closed);
      EXPECT_TRUE(closed) << c.what;
      // An empty answer is accepted: when a connection closes with data still unread, the system
      // may reset it, and the answer can be lost on the way.
      if (!answer.empty()) {
        EXPECT_TRUE(answer.starts_with(c.status)) << c.what << ": " << answer.substr(0, 40);
      }
    }
  }
  EXPECT_LT(resident_bytes(), before + 32 * mib);
}

// A local process holding 200 connections without the session, and opening
// a new one for each the server closes, keeps none of the window's calls
// from being answered.
TEST_F(ServerTest, HalfOpenConnectionsNeverKeepTheWindowOut) {
  // A budget well below what the other process holds: it is always full.
  auto server = start_with({.connections_per_peer = 64});
  ASSERT_TRUE(server);
  const std::string cookie = launch(*server);
  testing::HalfOpenAttack attack(server->port(), 200, "POST /ipc/echo HTTP/1.1\r\n");
  attack.wait_until_held();
  for (int i = 0; i < 200; ++i) {
    // A new client for each call, so that each one opens a connection while the budget is full and
    // must keep it until its cookie has been read. One kept connection would face that only once.
    httplib::Client window("127.0.0.1", server->port());
    auto res = window.Post("/ipc/echo", {{"Cookie", cookie}, {"Origin", server->origin()}},
                           fmt::format(R"({{"value": {}}})", i), "application/json");
    ASSERT_TRUE(res) << "call " << i << ": " << httplib::to_string(res.error());
    EXPECT_EQ(res->body, std::to_string(i));
  }
}

// 5,000 calls with 200 in flight: every one is answered.
TEST_F(ServerTest, ManyCallsInFlightAreAllAnswered) {
  // 200 callers with 25 calls each make the 5,000. At one connection per caller they stay below
  // the default budget of 256 per peer.
  constexpr int in_flight = 200;
  constexpr int each = 25;
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < in_flight; ++t) {
    callers.emplace_back([&, t] {
      httplib::Client client("127.0.0.1", server_->port());
      client.set_keep_alive(t % 2 == 0);  // half on kept connections, half on new ones
      client.set_read_timeout(30s);
      for (int i = 0; i < each; ++i) {
        auto res = client.Post("/ipc/echo", ours(), R"({"value": 1})", "application/json");
        // Failures are not retried or reported one by one; any of them leaves the total short at
        // the end.
        if (res && res->status == 200 && res->body == "1") ++answered;
      }
    });
  }
  for (auto& c : callers) c.join();
  EXPECT_EQ(answered, in_flight * each);
}

// After a burst of large calls the memory goes back: what the calls took is
// handed back to the system, not kept by the C library for later.
TEST_F(ServerTest, MemoryGoesBackAfterABurstOfLargeBodies) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators keep freed memory in quarantine, not the C library's pools";
#endif
  // Taken before the test's own strings exist. `value` and `body` hold about 8 MiB each to the
  // end, so some 16 of the 64 MiB allowed below are used by the test itself.
  const std::size_t idle = resident_bytes();
  const std::string value(8 * mib, 'x');
  const std::string body = R"({"value": ")" + value + R"("})";
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&] {
      httplib::Client client("127.0.0.1", server_->port());
      for (int i = 0; i < 5; ++i) {
        auto res = client.Post("/ipc/echo", ours(), body, "application/json");
        ASSERT_TRUE(res);
        // The value comes back as a JSON string, hence two bytes more for its quotation marks.
        EXPECT_EQ(res->body.size(), value.size() + 2);
      }
    });
  }
  for (auto& c : callers) c.join();
  std::size_t after = resident_bytes();
  // Memory may go back a little after the last answer, so the test looks again every 50 ms, for
  // 2.5 s at most, and stops as soon as it is below the bound.
  for (int i = 0; i < 50 && after > idle + 64 * mib; ++i) {
    std::this_thread::sleep_for(50ms);
    after = resident_bytes();
  }
  EXPECT_LT(after, idle + 64 * mib) << "idle " << idle / mib << " MiB, after " << after / mib << " MiB";
}

// An event stream whose page went away ends at once, not at its next
// keep-alive; a chunked body past the limit is refused as its chunks say so.
TEST_F(ServerTest, DroppedStreamsEndAtOnceAndLongChunkedBodiesAreRefusedEarly) {
  {
    // The block ends the life of the sockets: leaving it closes all 64 at once, which is how the
    // pages go away.
    std::vector<std::unique_ptr<RawPeer>> streams;
    for (int i = 0; i < 64; ++i) {
      streams.push_back(std::make_unique<RawPeer>(server_->port()));
      ASSERT_TRUE(streams.back()->send(fmt::format("GET /events HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nCookie: {}\r\n\r\n",
                                                   server_->port(), cookie_)));
      EXPECT_NE(streams.back()->read_until(": open", 2s).find(": open"), std::string::npos);
    }
    // No wait is needed before this count, because a stream has to be subscribed by the time its
    // ": open" line has been read.
    EXPECT_EQ(hub_.subscribers(), 64u);
  }
  // One second at most, far below the default keep-alive of 15 s, so a stream noticed only at its
  // next comment line would fail the test.
  for (int i = 0; i < 100 && hub_.subscribers() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(hub_.subscribers(), 0u) << "dropped streams still held";

  auto server = start_with({.max_body = 1024 * 1024});
  ASSERT_TRUE(server);
  const std::string cookie = launch(*server);
  RawPeer peer(server->port());
  ASSERT_TRUE(peer.send(fmt::format("POST /ipc/echo HTTP/1.1\r\nHost: 127.0.0.1:{}\r\nOrigin: {}\r\nCookie: {}\r\n"
                                    "Content-Type: application/octet-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
                                    server->port(), server->origin(), cookie)));
  // A chunk is its size in hexadecimal, here 10000 for 65536 bytes, then the data and a line
  // break. Sixteen of them make exactly the 1 MiB allowed, and the seventeenth goes past it. The
  // closing chunk of size zero is never sent, so a server that waited for the whole body would not
  // answer.
  const std::string chunk = fmt::format("{:x}\r\n{}\r\n", 64 * 1024, std::string(64 * 1024, 'a'));
  std::size_t sent = 0;
  while (sent < 100 * mib && peer.send(chunk)) sent += chunk.size();
  // The bound is far above the 1 MiB limit because the sockets' buffers accept data that the
  // server never reads.
  EXPECT_LT(sent, 32 * mib) << "the body was read past the limit";
  bool closed = false;
  EXPECT_TRUE(peer.read_until_closed(2s, &closed).starts_with("HTTP/1.1 413"));
  EXPECT_TRUE(closed);
}

}  // namespace
}  // namespace quillmost::shell
