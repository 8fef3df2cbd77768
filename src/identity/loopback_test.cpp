/*
 * Checks the loopback listener that receives the sign-in callback: its fixed pages, its choice of
 * port, its wait, and the reading of the callback's query. The fixture moves a bound listener into
 * a background await_callback that expects the state "S", which leaves the test thread free to
 * play the browser over real sockets. The failure page is sent both for requests that leave the
 * wait running and for callbacks that end it, so tests look at the future as well as the bytes.
 * The query parser is also tested directly, without a socket.
 */
#include "identity/loopback.hpp"

#include "identity/testing/issuer_stand_in.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace quillmost::identity {
namespace {

using namespace std::chrono_literals;

using testing::send_raw;

// Sends a complete request head and returns the whole answer, headers included; the target goes in
// as written, so callers do their own percent-encoding.
std::string get(std::uint16_t port, std::string_view target) {
  return send_raw(port, "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
}

struct ListenerFixture : ::testing::Test {
  ListenerFixture() {
    const std::uint16_t any[] = {0};
    auto bound = bind_loopback(any);
    EXPECT_TRUE(bound);
    // Port 0 let the system choose, so the number has to be read here, before the listener is
    // moved into the task.
    port = bound->port();
    waiting = std::async(std::launch::async, [this, l = std::move(*bound)]() mutable {
      return await_callback(std::move(l), "S", 5s, cancel, ListenerTimings{10ms, 200ms});
    });
  }
  std::uint16_t port = 0;
  std::atomic<bool> cancel{false};
  // Declared after cancel so that it is destroyed first: a future from std::async blocks until its
  // task returns, and the task reads cancel until then.
  std::future<std::expected<std::string, LoopbackError>> waiting;
};

TEST(LoopbackPages, AreTheTwoOneLinePagesWithTheirHeaders) {
  // The same 203 stands in the Content-Length below, so a change to the page's text has to change
  // both.
  EXPECT_EQ(success_page().size(), 203u);
  EXPECT_EQ(failure_page().size(), 215u);
  EXPECT_EQ(http_answer(true),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 203\r\nConnection: "
            "close\r\n\r\n" +
                std::string(success_page()));
  EXPECT_EQ(std::string(success_page()),
            "<!doctype html><meta charset=utf-8><title>Signed in</title><body style=\"font:16px "
            "system-ui;text-align:center;padding:4rem\"><h1>You're signed in</h1><p>You can close this tab and go back "
            "to Zembrane.</p>");
  EXPECT_EQ(http_answer(false).substr(0, 24), "HTTP/1.1 400 Bad Request");
}

TEST_F(ListenerFixture, StrayRequestsGetTheFailurePageAndTheWaitGoesOn) {
  EXPECT_EQ(get(port, "/favicon.ico"), http_answer(false));
  EXPECT_EQ(get(port, "/callback?code=abc&state=wrong"), http_answer(false));
  EXPECT_EQ(get(port, "/callback?code=abc"), http_answer(false));
  // These 9000 bytes never contain a line end, so the listener has to answer without having seen a
  // full request line.
  EXPECT_EQ(send_raw(port, std::string(9000, 'G')), http_answer(false));
  EXPECT_EQ(send_raw(port, "GET /callback?code=\xFF&state=S HTTP/1.1\r\n\r\n"), http_answer(false));
  EXPECT_EQ(send_raw(port, "GET\r\n"), http_answer(false));
  // All six requests above were answered, yet the task is still running: none of them ended the
  // wait.
  EXPECT_EQ(waiting.wait_for(0ms), std::future_status::timeout);
  // Neither the path nor the order of the parameters decides; the matching state and the code do.
  EXPECT_EQ(get(port, "/anything?state=S&code=abc"), http_answer(true));
  EXPECT_EQ(waiting.get().value(), "abc");
}

TEST_F(ListenerFixture, AHalfLineThatGoesSilentIsAnsweredAfterTheReadTimeOut) {
  // The socket is opened by hand because the test has to stop inside a line and then stay
  // connected in silence.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ::send(fd, "GET /callback?code=abc&sta", 26, MSG_NOSIGNAL);
  std::string answer;
  char buffer[1024];
  // The 26 bytes sent end inside the word "state". recv returns 0 once the listener closes, so the
  // loop collects the whole answer.
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  EXPECT_EQ(answer, http_answer(false));
  EXPECT_EQ(get(port, "/callback?code=xyz&state=S"), http_answer(true));
  EXPECT_EQ(waiting.get().value(), "xyz");
}

TEST_F(ListenerFixture, AnIssuerErrorEndsTheWait) {
  // With the right state an error outweighs a code in the same query, so "abc" is not returned.
  EXPECT_EQ(get(port, "/callback?error=access_denied&state=S&code=abc"), http_answer(false));
  auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "the callback was not usable: the issuer refused the sign-in: access_denied");
}

TEST_F(ListenerFixture, TheRightStateWithNeitherCodeNorErrorEndsTheWait) {
  // Unlike the stray requests, this one carries the right state, so it ends the wait although it
  // gets the same page.
  EXPECT_EQ(get(port, "/callback?state=S"), http_answer(false));
  auto result = waiting.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "the callback was not usable: the callback carried neither a code nor an error");
}

TEST_F(ListenerFixture, CancellingEndsTheWaitWithinAPollInterval) {
  // Gives the background task time to enter its wait, so that the flag is raised while it is
  // waiting.
  std::this_thread::sleep_for(20ms);
  const auto asked = std::chrono::steady_clock::now();
  cancel = true;
  auto result = waiting.get();
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 1s);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().is<LoopbackError::Cancelled>());
  EXPECT_EQ(result.error().message(), "the sign-in was cancelled");
}

TEST(Loopback, NoRequestWithinTheWaitTimesOut) {
  const std::uint16_t any[] = {0};
  std::atomic<bool> cancel{false};
  auto result = await_callback(std::move(*bind_loopback(any)), "S", 30ms, cancel, ListenerTimings{5ms, 100ms});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "the browser never came back within 300s");
}

TEST(Loopback, BindsTheNextPortWhenOneIsTakenAndListsAllWhenNoneIsFree) {
  const std::uint16_t any[] = {0};
  auto first = bind_loopback(any);
  auto second = bind_loopback(any);
  ASSERT_TRUE(first && second);
  // first still holds its port, so binding the first entry fails and the 0 after it yields another
  // port.
  const std::uint16_t taken_then_free[] = {first->port(), 0};
  auto next = bind_loopback(taken_then_free);
  ASSERT_TRUE(next);
  EXPECT_NE(next->port(), first->port());

  const std::uint16_t all_taken[] = {first->port(), second->port()};
  auto none = bind_loopback(all_taken);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "every registered port is in use: [" + std::to_string(first->port()) + ", " +
                std::to_string(second->port()) + "]");
  auto empty = bind_loopback({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "every registered port is in use: []");
}

TEST(ParseCallback, DecodesTheQueryAndBelievesNothingBeforeTheState) {
  // A set code means the query must parse to it; an empty optional means it must fail with the
  // text in error.
  struct Case {
    std::string_view query;
    std::optional<std::string_view> code;
    std::string_view error;
  };
  // The last of two codes wins, and values are decoded before they are compared: %53 is "S" and
  // matches, while "s" does not. With state=T the issuer's error=e is not reported, because the
  // state is checked first.
  const Case cases[] = {
      {"code=abc&state=S", "abc", ""},
      {"state=S&x=1&code=a%2Fb+c", "a/b c", ""},
      {"code=first&state=S&code=last", "last", ""},
      {"state=%53&code=c", "c", ""},
      {"code=c", std::nullopt, "the callback carried no state"},
      {"code=c&state=s", std::nullopt, "the callback's state did not match the one sent"},
      {"error=e&code=c&state=T", std::nullopt, "the callback's state did not match the one sent"},
      {"state=S&code=c&error=access_denied&error_description=no+way", std::nullopt,
       "the issuer refused the sign-in: access_denied"},
      {"state=S", std::nullopt, "the callback carried neither a code nor an error"},
  };
  for (const Case& c : cases) {
    auto r = parse_callback(c.query, "S");
    if (c.code) {
      ASSERT_TRUE(r) << c.query;
      EXPECT_EQ(*r, *c.code);
    } else {
      ASSERT_FALSE(r) << c.query;
      EXPECT_EQ(r.error().message(), c.error) << c.query;
    }
  }
  // The description is decoded too, and is kept beside the error, as the refusal's message in the
  // table leaves it out.
  auto refused = parse_callback("state=S&error=x&error_description=why+not", "S");
  EXPECT_EQ(std::get<CallbackError::Refused>(refused.error().kind()).error_description, "why not");
}

}  // namespace
}  // namespace quillmost::identity
