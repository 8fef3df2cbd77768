#include "transport/http_client.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "transport/testing/http_test_server.hpp"

namespace quillmost::transport {
namespace {

using namespace std::chrono_literals;
using testing::HttpTestServer;
using Kind = HttpError::Kind;

// What the server saw of the last request.
struct Seen {
  std::mutex mutex;
  std::string method;
  std::string body;
  std::string content_type;
  std::string custom;
  bool expect_header = false;
};

void echo_routes(httplib::Server& routes, Seen& seen) {
  const auto record = [&seen](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(seen.mutex);
    seen.method = req.method;
    seen.body = req.body;
    seen.content_type = req.get_header_value("Content-Type");
    seen.custom = req.get_header_value("X-Custom");
    seen.expect_header = req.has_header("Expect");
    res.set_header("X-Answer", "yes");
    res.set_content(R"({"ok":true})", "application/json");
  };
  routes.Get("/echo", record);
  routes.Post("/echo", record);
  routes.Put("/echo", record);
  routes.Delete("/echo", record);
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    echo_routes(server_.routes(), seen_);
    server_.routes().Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", server_.url("/echo"));
      res.set_content("<html>moved</html>", "text/html");
    });
    server_.routes().Get("/to-plain", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "http://127.0.0.1:9/echo");
    });
    server_.routes().Get("/loop", [](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", "/loop");
    });
    server_.routes().Get("/failing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("<html><body>Internal Server Error</body></html>", "text/html");
    });
    server_.routes().Get("/sized", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(std::string(std::stoul(req.get_param_value("n")), 'x'), "text/plain");
    });
    server_.routes().Get("/chunked", [](const httplib::Request& req, httplib::Response& res) {
      const std::size_t total = std::stoul(req.get_param_value("n"));
      res.set_chunked_content_provider("text/plain", [total](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= total) {
          sink.done();
          return true;
        }
        const std::string piece(std::min<std::size_t>(1000, total - offset), 'y');
        return sink.write(piece.data(), piece.size());
      });
    });
    server_.routes().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock lock(release_mutex_);
      release_.wait_for(lock, 5s, [this] { return released_; });
      res.set_content("late", "text/plain");
    });
    server_.start();
  }

  void TearDown() override {
    {
      std::lock_guard lock(release_mutex_);
      released_ = true;
    }
    release_.notify_all();
  }

  HttpClient client() const { return HttpClient(server_.client_config()); }

  Seen seen_;
  HttpTestServer server_{HttpTestServer::Scheme::Https};
  std::mutex release_mutex_;
  std::condition_variable release_;
  bool released_ = false;
};

TEST_F(HttpClientTest, PostsJsonAndFormBodiesWithTheirContentTypes) {
  auto json = client().send(HttpRequest::post_json(server_.url("/echo"), R"({"a":1})", 5s));
  ASSERT_TRUE(json.has_value()) << json.error().text;
  EXPECT_EQ(json->status, 200);
  EXPECT_EQ(json->body, R"({"ok":true})");
  EXPECT_EQ(json->header("x-answer"), "yes");
  EXPECT_EQ(json->header("Missing"), std::nullopt);
  {
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.method, "POST");
    EXPECT_EQ(seen_.body, R"({"a":1})");
    EXPECT_EQ(seen_.content_type, "application/json");
    EXPECT_FALSE(seen_.expect_header);
  }

  auto form = client().send(
      HttpRequest::post_form(server_.url("/echo"), {{"grant_type", "authorization_code"}, {"code", "a b&c"}}, 5s));
  ASSERT_TRUE(form.has_value()) << form.error().text;
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.body, "grant_type=authorization_code&code=a+b%26c");
  EXPECT_EQ(seen_.content_type, "application/x-www-form-urlencoded");
}

TEST_F(HttpClientTest, SendsEachMethodWithTheCallersHeaders) {
  for (const auto& [method, name] : {std::pair{HttpMethod::Get, "GET"}, std::pair{HttpMethod::Put, "PUT"},
                                     std::pair{HttpMethod::Delete, "DELETE"}}) {
    HttpRequest request = HttpRequest::get(server_.url("/echo"), 5s);
    request.method = method;
    request.headers.push_back({"X-Custom", "value 1"});
    auto answer = client().send(request);
    ASSERT_TRUE(answer.has_value()) << name << ": " << answer.error().text;
    std::lock_guard lock(seen_.mutex);
    EXPECT_EQ(seen_.method, name);
    EXPECT_EQ(seen_.custom, "value 1");
  }
}

TEST_F(HttpClientTest, NothingOfABodyAQueryOrAHeaderValueIsLogged) {
  log::Capture capture;
  log::set_filter(log::Filter::parse("trace"));
  const std::string secret = "s3cret-token-value";
  HttpRequest request = HttpRequest::post_form(server_.url("/echo?code=" + secret), {{"refresh_token", secret}}, 5s);
  request.headers.push_back({"X-Custom", secret});
  ASSERT_TRUE(client().send(request).has_value());
  request.url = server_.url("/failing?code=" + secret);
  request.method = HttpMethod::Get;
  request.timeout = 1ms;
  (void)client().send(request);
  log::set_filter(log::Filter::parse("info"));
  ASSERT_FALSE(capture.find("quillmost_transport::http", "HTTP call answered").empty());
  for (const auto& record : capture.records()) {
    EXPECT_EQ(record.message.find(secret), std::string::npos) << record.message;
    for (const auto& [key, value] : record.fields) EXPECT_EQ(value.find(secret), std::string::npos) << key;
  }
}

TEST_F(HttpClientTest, AHeaderWithALineBreakIsRefusedBeforeSending) {
  HttpRequest request = HttpRequest::get(server_.url("/echo"), 5s);
  request.headers.push_back({"X-Custom", "a\r\nX-Injected: 1"});
  auto answer = client().send(request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, Kind::BadRequest);
  std::lock_guard lock(seen_.mutex);
  EXPECT_EQ(seen_.method, "");
}

TEST_F(HttpClientTest, AnErrorStatusIsAnAnswer) {
  auto answer = client().send(HttpRequest::get(server_.url("/failing"), 5s));
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->status, 500);
  EXPECT_EQ(answer->body, "<html><body>Internal Server Error</body></html>");
}

TEST_F(HttpClientTest, RedirectsAreAnswersUnlessFollowingIsAsked) {
  auto kept = client().send(HttpRequest::get(server_.url("/moved"), 5s));
  ASSERT_TRUE(kept.has_value()) << kept.error().text;
  EXPECT_EQ(kept->status, 302);
  EXPECT_EQ(kept->body, "<html>moved</html>");
  EXPECT_EQ(kept->header("Location"), server_.url("/echo"));

  HttpRequest follow = HttpRequest::get(server_.url("/moved"), 5s);
  follow.follow_redirects = true;
  auto followed = client().send(follow);
  ASSERT_TRUE(followed.has_value()) << followed.error().text;
  EXPECT_EQ(followed->status, 200);
  EXPECT_EQ(followed->body, R"({"ok":true})");
  EXPECT_EQ(followed->header("X-Answer"), "yes");
  EXPECT_EQ(followed->header("Location"), std::nullopt);

  const struct {
    const char* path;
  } refused[] = {{"/to-plain"}, {"/loop"}};
  for (const auto& c : refused) {
    HttpRequest request = HttpRequest::get(server_.url(c.path), 5s);
    request.follow_redirects = true;
    auto answer = client().send(request);
    ASSERT_FALSE(answer.has_value()) << c.path;
    EXPECT_EQ(answer.error().kind, Kind::Redirect) << c.path << ": " << answer.error().text;
  }
}

TEST_F(HttpClientTest, AnAnswerOverTheCapIsRefusedWhole) {
  for (const char* route : {"/sized", "/chunked"}) {
    HttpRequest at_cap = HttpRequest::get(server_.url(std::string(route) + "?n=5000"), 5s);
    at_cap.max_answer_bytes = 5000;
    auto fits = client().send(at_cap);
    ASSERT_TRUE(fits.has_value()) << route << ": " << fits.error().text;
    EXPECT_EQ(fits->body.size(), 5000u);

    HttpRequest over = HttpRequest::get(server_.url(std::string(route) + "?n=5001"), 5s);
    over.max_answer_bytes = 5000;
    auto refused = client().send(over);
    ASSERT_FALSE(refused.has_value()) << route;
    EXPECT_EQ(refused.error().kind, Kind::TooLarge);
    EXPECT_EQ(refused.error().text,
              fmt::format("the answer from 127.0.0.1:{} is larger than 5000 bytes", server_.port()));
  }
}

TEST_F(HttpClientTest, ProgressSeesEveryPieceWithTheStatusAndLengthAndCanStopTheTransfer) {
  // With a length: the pieces add up to the body, each seen with status 200.
  for (const char* route : {"/sized", "/chunked"}) {
    HttpRequest request = HttpRequest::get(server_.url(std::string(route) + "?n=5000"), 5s);
    std::size_t seen = 0;
    std::optional<std::string> length;
    request.on_progress = [&](const HttpProgress& p) {
      if (p.piece.empty()) return true;
      EXPECT_EQ(p.status, 200);
      seen += p.piece.size();
      if (p.content_length) length = std::string(*p.content_length);
      return true;
    };
    auto answer = client().send(request);
    ASSERT_TRUE(answer.has_value()) << route << ": " << answer.error().text;
    EXPECT_EQ(seen, 5000u) << route;
    EXPECT_EQ(answer->body.size(), 5000u);
    EXPECT_EQ(length, std::string(route) == "/sized" ? std::optional<std::string>("5000") : std::nullopt) << route;
  }
  // Answering false stops it, also while nothing arrives.
  for (const char* route : {"/chunked?n=100000", "/slow"}) {
    HttpRequest request = HttpRequest::get(server_.url(route), 4s);
    request.on_progress = [](const HttpProgress&) { return false; };
    const auto started = std::chrono::steady_clock::now();
    auto answer = client().send(request);
    ASSERT_FALSE(answer.has_value()) << route;
    EXPECT_EQ(answer.error().kind, Kind::Cancelled) << answer.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s) << route;
  }
}

TEST_F(HttpClientTest, TheTimeOutBoundsTheWholeCall) {
  const auto started = std::chrono::steady_clock::now();
  auto answer = client().send(HttpRequest::get(server_.url("/slow"), 250ms));
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, Kind::TimedOut);
  EXPECT_EQ(answer.error().text, fmt::format("127.0.0.1:{} did not answer within 250 ms", server_.port()));
  EXPECT_LT(took, 3s);
}

TEST_F(HttpClientTest, OnlyTheClientsAnchorsAreTrusted) {
  // The built-in anchors alone do not know the test authority.
  auto refused = HttpClient().send(HttpRequest::get(server_.url("/echo"), 5s));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, Kind::Tls) << refused.error().text;

  // The same authority, but a certificate for another name.
  testing::TempDir dir;
  const auto other = testing::make_test_pki(dir.path(), "DNS:elsewhere.example");
  httplib::SSLServer wrong_name(other.server_cert.c_str(), other.server_key.c_str());
  wrong_name.Get("/echo", [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "text/plain"); });
  const int port = wrong_name.bind_to_any_port("127.0.0.1");
  std::thread serve([&] { wrong_name.listen_after_bind(); });
  TlsClientConfig config = tls_client_config();
  ASSERT_TRUE(config.add_anchors_pem(other.ca_pem).has_value());
  auto mismatch = HttpClient(config).send(HttpRequest::get(fmt::format("https://127.0.0.1:{}/echo", port), 5s));
  wrong_name.stop();
  serve.join();
  ASSERT_FALSE(mismatch.has_value());
  EXPECT_EQ(mismatch.error().kind, Kind::Tls) << mismatch.error().text;
}

TEST_F(HttpClientTest, LoopbackCallsNeverGoThroughAProxy) {
  // A proxy that does not exist: were it used, the call would fail.
  setenv("https_proxy", "http://127.0.0.1:9", 1);
  setenv("all_proxy", "http://127.0.0.1:9", 1);
  auto answer = client().send(HttpRequest::get(server_.url("/echo"), 5s));
  unsetenv("https_proxy");
  unsetenv("all_proxy");
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
}

TEST(HttpClientAddresses, PlainHttpOnlyToLoopbackAndNothingSentOtherwise) {
  const struct {
    const char* url;
    const char* text;
  } refused[] = {
      {"http://example.com/v1/session", "only HTTPS addresses may be called, not http://example.com"},
      {"http://10.0.0.1:8080/x", "only HTTPS addresses may be called, not http://10.0.0.1:8080"},
      {"ftp://127.0.0.1/x", "only HTTPS addresses may be called, not ftp://127.0.0.1"},
      {"file:///etc/passwd", "the address names no host"},
      {"example.com/v1", "the address is not valid"},
      {"https://exa mple.com/", "the address is not valid"},
      {"https://user:secret@example.com/", "the address may not carry a user name or password"},
      {"", "the address is not valid"},
  };
  HttpClient client;
  for (const auto& c : refused) {
    auto answer = client.send(HttpRequest::get(c.url, 1s));
    ASSERT_FALSE(answer.has_value()) << c.url;
    EXPECT_EQ(answer.error().kind, Kind::BadAddress) << c.url;
    EXPECT_EQ(answer.error().text, c.text) << c.url;
  }
}

TEST(HttpClientAddresses, LoopbackHosts) {
  const struct {
    const char* host;
    bool loopback;
  } cases[] = {
      {"127.0.0.1", true},    {"127.255.0.9", true}, {"localhost", true},   {"LOCALHOST", true},
      {"[::1]", true},        {"::1", true},         {"128.0.0.1", false},  {"127.0.0.1.example", false},
      {"127.0.0", false},     {"127.0.0.256", false}, {"localhost.example", false}, {"[::2]", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_loopback_host(c.host), c.loopback) << c.host;
}

TEST(HttpClientPlain, PlainHttpReachesALoopbackServer) {
  Seen seen;
  HttpTestServer server(HttpTestServer::Scheme::Http);
  echo_routes(server.routes(), seen);
  server.start();
  auto answer = HttpClient().send(HttpRequest::post_json(server.url("/echo"), "{}", 5s));
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ(answer->status, 200);
}

TEST(HttpClientPlain, AnHttpsOnlyRequestIsNotSentToAPlainLoopbackServer) {
  Seen seen;
  HttpTestServer server(HttpTestServer::Scheme::Http);
  echo_routes(server.routes(), seen);
  server.start();
  HttpRequest request = HttpRequest::post_json(server.url("/echo"), R"({"id_token":"secret"})", 5s);
  request.https_only = true;
  auto answer = HttpClient().send(request);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, Kind::BadAddress);
  EXPECT_EQ(answer.error().text, fmt::format("only HTTPS addresses may be called, not http://127.0.0.1:{}", server.port()));
  std::lock_guard lock(seen.mutex);
  EXPECT_EQ(seen.method, "") << "nothing reached the server";
}

TEST(HttpClientPlain, AClosedPortIsUnreachable) {
  std::uint16_t port = 0;
  {
    HttpTestServer server(HttpTestServer::Scheme::Http);
    server.start();
    port = server.port();
  }
  auto answer = HttpClient().send(HttpRequest::get(fmt::format("http://127.0.0.1:{}/", port), 5s));
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind, Kind::Unreachable);
  EXPECT_TRUE(answer.error().text.starts_with(fmt::format("could not reach 127.0.0.1:{}: ", port)))
      << answer.error().text;
}

}  // namespace
}  // namespace quillmost::transport
