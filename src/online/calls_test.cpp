#include "online/calls.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include "common/bytes.hpp"
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "online/testing/directory.hpp"
#include "transport/testing/support.hpp"

namespace quillmost::online {
namespace {

using namespace std::chrono_literals;
using testing::DirectoryProcess;
using testing::FakeIdentity;

// Builds a token of three dot-separated parts with a chosen expiry in seconds since 1970. The last
// part, the signature, is empty, hence the closing dot.
std::string jwt_with_exp(std::int64_t exp) {
  // Written by hand as JSON: an exp of 1000 gives {"sub":"rider-1","exp":1000}.
  const std::string payload = R"({"sub":"rider-1","exp":)" + std::to_string(exp) + "}";
  return "eyJhbGciOiJub25lIn0." +
         bytes::base64url_encode(bytes::ByteView(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size())) +
         ".";
}

TEST(SessionAdmission, GrantsRoadsOnTheLoopbackSessionServerAndRemembersTheTokensNames) {
  // The road option is an id and a name split at the colon. The spaces around Ann are deliberate:
  // the profile expected below has none, so the test also covers trimming.
  DirectoryProcess directory({"--session-server", "127.0.0.1:4100", "--road", "flat:Flat Loop", "--profile",
                              " Ann ,Lee,DE"});
  FakeIdentity identity(directory.http_client(), "tok-1");
  auto granted = directory_request_from_shell(identity, directory.base_url());
  ASSERT_TRUE(granted.has_value()) << granted.error().debug();
  EXPECT_EQ(granted->ticket, "ticket-1");
  EXPECT_EQ(granted->lease, "lease-1");
  ASSERT_EQ(granted->roads.size(), 1u);
  EXPECT_EQ(granted->roads[0], (Road{"flat", "Flat Loop", "127.0.0.1", 4100}));
  EXPECT_EQ(granted->profile, (RiderName{"Ann", "Lee", "DE"}));
  EXPECT_EQ(granted->join_friend, std::nullopt);
  // The names are taken from the very token that was sent, so the list holds tok-1 once.
  EXPECT_EQ(identity.remembered(), std::vector<std::string>{"tok-1"});

  // Takes the token as an argument and never sees the identity's cache, which is why the
  // remembered names cannot change here.
  auto joined = join_friend_admission(identity.http(), directory.base_url(), "tok-1", this_client_version, "77");
  ASSERT_TRUE(joined.has_value()) << joined.error().debug();
  ASSERT_TRUE(joined->join_friend.has_value());
  EXPECT_EQ(joined->join_friend->road.id, "flat");
  // Only the plain admission touches the remembered names.
  EXPECT_EQ(identity.remembered().size(), 1u);

  const auto calls = directory.calls();
  ASSERT_EQ(calls.size(), 2u);
  // A POST to the bare base address is recorded under the path "session".
  EXPECT_EQ(calls[0]["path"], "session");
  // Bodies can be compared as whole strings because nlohmann::json keeps object members sorted by
  // key, so their order does not depend on how the request was built.
  EXPECT_EQ(calls[0]["body"], R"({"client_version":"0.17.1","id_token":"tok-1"})");
  EXPECT_EQ(calls[1]["body"], R"({"client_version":"0.17.1","id_token":"tok-1","join_friend":"77"})");

  // The second argument is carried through unchanged, here a ticket as a std::string, so that a
  // caller can keep its own values next to the address.
  auto target = road_address(granted->roads[0], std::string("ticket-1"));
  ASSERT_TRUE(target.has_value()) << target.error().message();
  EXPECT_EQ(target->route_id, "flat");
  // A numeric address yields the socket form. The pointer is null for the host-name form, so it
  // has to be asserted before it is dereferenced.
  ASSERT_NE(target->address.socket(), nullptr);
  EXPECT_EQ(target->address.socket()->port(), 4100);
  EXPECT_EQ(target->extra, "ticket-1");
}

// Follows the whole way from admission to an open connection: the directory is told where a real
// server listens, grants a road there, and the address made from that road is connected to.
TEST(SessionAdmission, TheGrantedRoadLeadsToASessionServerOnThisMachine) {
  // Port 0 lets the system choose a free port, so parallel runs do not collide. The number has to
  // be read from the running server, hence the ready check before tcp_port().
  transport::testing::ServerProcess server({"--port", "0"});
  ASSERT_TRUE(server.ready());
  DirectoryProcess directory({"--session-server", "127.0.0.1:" + std::to_string(server.tcp_port())});
  FakeIdentity identity(directory.http_client());
  auto granted = directory_request_from_shell(identity, directory.base_url());
  ASSERT_TRUE(granted.has_value()) << granted.error().debug();
  ASSERT_EQ(granted->roads.size(), 1u);
  auto target = road_address(granted->roads[0], granted->ticket);
  ASSERT_TRUE(target.has_value()) << target.error().message();
  ASSERT_NE(target->address.socket(), nullptr);

  asio::io_context io;
  asio::ip::tcp::socket socket(io);
  std::error_code ec;
  // The blocking connect with an error code needs no io.run() and reports failure in ec instead of
  // throwing.
  socket.connect(*target->address.socket(), ec);
  EXPECT_FALSE(ec) << ec.message();
}

TEST(SessionAdmission, AProfileThatFailsTheNameCheckMakesTheGrantUnreadable) {
  // The third part of the profile, XK, is what the name check turns down; the same first and last
  // name pass with DE in the first test.
  DirectoryProcess directory({"--profile", "Ann,Lee,XK"});
  FakeIdentity identity(directory.http_client());
  auto granted = directory_request_from_shell(identity, directory.base_url());
  ASSERT_FALSE(granted.has_value());
  // An answer that arrives but cannot be read is Unreachable, not Refused: Refused is kept for
  // answers in which the directory gives a reason.
  EXPECT_EQ(granted.error().kind(), DirectoryError::Kind::Unreachable);
  // Compared by its beginning, since the position in the JSON follows.
  EXPECT_TRUE(granted.error().text().starts_with(
      "the directory's answer was unreadable: Failed to read JSON: not a valid rider name at line"))
      << granted.error().text();
}

TEST(SessionAdmission, WithoutATokenNothingIsSentAndTheNamesStay) {
  DirectoryProcess directory;
  FakeIdentity identity(directory.http_client());
  // Makes the identity itself fail, so the call ends before names are remembered or anything is
  // posted.
  identity.fail_with(DirectoryError::sign_in());
  auto granted = directory_request_from_shell(identity, directory.base_url());
  ASSERT_FALSE(granted.has_value());
  EXPECT_EQ(granted.error(), DirectoryError::sign_in());
  EXPECT_TRUE(identity.remembered().empty());
  // The error is of kind SignIn and yet nothing is forgotten: that step belongs to a SignIn from
  // the directory, and here the function returned earlier.
  EXPECT_EQ(identity.forgotten(), 0);
  EXPECT_TRUE(directory.calls().empty());
}

TEST(SessionAdmission, AnExpiredTokenIsRefusedAndForgotten) {
  DirectoryProcess directory;
  // An exp of 1000 is some 17 minutes after the start of 1970, long past on any sensible clock.
  FakeIdentity identity(directory.http_client(), jwt_with_exp(1000));
  auto granted = directory_request_from_shell(identity, directory.base_url());
  ASSERT_FALSE(granted.has_value());
  EXPECT_EQ(granted.error(), DirectoryError::sign_in());
  EXPECT_EQ(granted.error().message(), "Your sign-in has expired. Sign in again.");
  // Exactly one: the call forgets the token and returns without a second attempt of its own.
  EXPECT_EQ(identity.forgotten(), 1);
  // The names were replaced before the request, whatever its outcome.
  EXPECT_EQ(identity.remembered().size(), 1u);

  // The same identity and directory succeed once a fresh token is there, so the refusal leaves
  // nothing behind that blocks later calls.
  identity.set_token(jwt_with_exp(4102444800));  // 2100
  EXPECT_TRUE(directory_request_from_shell(identity, directory.base_url()).has_value());
}

// Each case sets either host, for an address that must parse, or error, for one that must not. A
// numeric address off this machine is refused while a name is accepted, and an empty host joins to
// ":3025", which has no host to read.
TEST(RoadAddress, FollowsTheSessionServerAddressRules) {
  const struct {
    Road road;
    std::optional<std::string> host;  // the host-name form, or
    std::string error;                // the address error
  } cases[] = {
      {{"r", "R", "ridehost", 8443}, "ridehost", ""},
      {{"r", "R", "10.1.2.3", 3025}, std::nullopt, "10.1.2.3:3025 is not on this machine and has no name to encrypt to"},
      {{"r", "R", "", 3025}, std::nullopt, "no host given"},
  };
  for (const auto& c : cases) {
    // The extra value plays no part in these cases; a plain int shows that its type is free.
    auto target = road_address(c.road, 0);
    if (c.host) {
      ASSERT_TRUE(target.has_value()) << target.error().message();
      ASSERT_NE(target->address.host(), nullptr);
      EXPECT_EQ(target->address.host()->host, *c.host);
      EXPECT_EQ(target->address.host()->port, c.road.port);
    } else {
      ASSERT_FALSE(target.has_value()) << c.road.host;
      EXPECT_EQ(target.error().message(), c.error);
    }
  }
}

// Four calls in one test, so the indexes into calls() and the token count at the end depend on
// their order. Adding a call in between shifts both.
TEST(GenericCalls, AnswerTheBodyAndSendTheCallersMembers) {
  DirectoryProcess directory({"--numbers", R"({"ftp_w":250,"ftp_set_at":100,"ftp_source":"rider"})"});
  FakeIdentity identity(directory.http_client());
  const std::string base = directory.base_url();

  auto numbers = call_directory(identity, nlohmann::json::object(), base, "numbers");
  ASSERT_TRUE(numbers.has_value()) << numbers.error().debug();
  EXPECT_EQ((*numbers)["current"]["ftp_w"], 250);

  // The braced pairs turn into a JSON object because call_directory takes the request as
  // nlohmann::json by value.
  auto set = call_directory(identity, {{"set_at", 200}, {"source", "rider"}, {"rider_kg", 71.5}}, base,
                            "numbers/set");
  ASSERT_TRUE(set.has_value()) << set.error().debug();
  EXPECT_EQ((*set)["current"]["rider_kg"], 71.5);
  // The single set_at sent is stored per number, so it comes back under the name rider_kg_set_at.
  EXPECT_EQ((*set)["current"]["rider_kg_set_at"], 200);

  // Here the request comes after base and path, while call_directory takes it before them.
  auto pending = call_directory_timed(identity, base, "ftp/pending", nlohmann::json::object(), 10s);
  ASSERT_TRUE(pending.has_value()) << pending.error().debug();
  // A null member survives as null, since the generic calls hand back the body without fitting it
  // to a record.
  EXPECT_EQ(*pending, nlohmann::json({{"update", nullptr}}));

  // An unknown path is answered with a reason, so the outcome is Refused; the transport itself
  // worked.
  auto unknown = call_directory_long(identity, base, "no/such/call", nlohmann::json::object());
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind(), DirectoryError::Kind::Refused);
  EXPECT_EQ(directory_error_reason(unknown.error()), "unknown_call");

  const auto calls = directory.calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[1]["path"], "numbers/set");
  // Sorted by key: rider_kg was given last but is sent before set_at and source.
  EXPECT_EQ(calls[1]["body"],
            R"({"client_version":"0.17.1","id_token":"rider-token","rider_kg":71.5,"set_at":200,"source":"rider"})");
  // One token per call, the refused one included.
  EXPECT_EQ(identity.tokens_taken(), 4);
}

TEST(GenericCalls, TheCallersTimeOutBoundsTheCall) {
  DirectoryProcess directory({"--fault", "slow", "--slow-ms", "10000"});
  FakeIdentity identity(directory.http_client());
  const auto started = std::chrono::steady_clock::now();
  auto answer = call_directory_timed(identity, directory.base_url(), "ftp/pending", nlohmann::json::object(), 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().kind(), DirectoryError::Kind::Unreachable);
  EXPECT_TRUE(answer.error().text().starts_with("the directory could not be reached: ")) << answer.error().text();
  EXPECT_TRUE(answer.error().message().starts_with("Can't reach Zembrane right now (the directory could not be reached: "));
}

// fetch_account asks for the base address itself.
class UsingDirectory {
 public:
  // setenv copies the text, so the temporary string may go away. The variable belongs to the whole
  // process, and the object must stay alive for as long as fetch_account is called; a nameless
  // temporary would clear it again at once.
  explicit UsingDirectory(const DirectoryProcess& directory) { setenv(directory_url_variable, directory.base_url().c_str(), 1); }
  ~UsingDirectory() { unsetenv(directory_url_variable); }
};

TEST(GenericCalls, ARefusalOfTheSignInForgetsTheToken) {
  // The fault is limited to the path "account", which lets the second call below succeed against
  // the same process.
  DirectoryProcess directory({"--fault", "not-signed-in", "--fault-path", "account"});
  UsingDirectory using_it(directory);
  FakeIdentity identity(directory.http_client());
  auto account = fetch_account(identity);
  ASSERT_FALSE(account.has_value());
  EXPECT_EQ(account.error(), DirectoryError::sign_in());
  EXPECT_EQ(identity.forgotten(), 1);
  // Other calls of that directory still go through.
  EXPECT_TRUE(call_directory(identity, nlohmann::json::object(), directory.base_url(), "numbers").has_value());
  // Still one: a call that succeeds does not touch the cached token.
  EXPECT_EQ(identity.forgotten(), 1);
}

TEST(TypedCalls, ReadTheirRecords) {
  // The helmet costs 0, so the purchase below goes through although no cols were set up.
  DirectoryProcess directory({"--route-maker", "--items", R"([{"id":"helmet","price":0}])"});
  UsingDirectory using_it(directory);
  FakeIdentity identity(directory.http_client());
  auto account = fetch_account(identity);
  ASSERT_TRUE(account.has_value()) << account.error().debug();
  EXPECT_TRUE(account->account.route_maker);

  // The directory stand-in sells a listed item and counts rides.
  auto purchase = purchase_reply(identity.http(), directory_call_url(directory.base_url(), "items/purchase"), "tok",
                                 this_client_version, "helmet", "0b5e6a34-5f0c-4d3e-9a44-0d6b7f1f2a10");
  ASSERT_TRUE(purchase.has_value()) << purchase.error().debug();
  EXPECT_EQ(purchase->owned, std::vector<std::string>{"helmet"});
  auto earned = earned_ride_reply(identity.http(), directory_call_url(directory.base_url(), "ride"), "tok",
                                  this_client_version, "lease-9");
  ASSERT_TRUE(earned.has_value()) << earned.error().debug();
  EXPECT_EQ(earned->lease, "lease-9");

  const auto calls = directory.calls();
  ASSERT_EQ(calls.size(), 3u);
  // fetch_account sends FakeIdentity's default token, while the two typed calls send the "tok"
  // passed to them; the recorded bodies show which source each one used.
  EXPECT_EQ(calls[0]["body"], R"({"client_version":"0.17.1","id_token":"rider-token"})");
  EXPECT_EQ(calls[1]["body"],
            R"({"client_version":"0.17.1","id_token":"tok","item_id":"helmet","purchase_id":"0b5e6a34-5f0c-4d3e-9a44-0d6b7f1f2a10"})");
  EXPECT_EQ(calls[2]["body"], R"({"client_version":"0.17.1","id_token":"tok","lease":"lease-9"})");
}

// The stand-in's purchases take the item's price from the rider's cols and
// refuse, as the directory does, what the rider owns or cannot pay for.
TEST(TypedCalls, APurchaseTakesItsPriceFromTheCols) {
  // Cols and prices are chosen so that the order of purchases matters: 50 covers the helmet at 30,
  // and the 20 left cannot cover the jersey at 40.
  DirectoryProcess directory({"--progress", R"({"cols":50,"owned":["socks"]})", "--items",
                              R"([{"id":"helmet","price":30},{"id":"jersey","price":40},{"id":"socks","price":5}])"});
  UsingDirectory using_it(directory);
  FakeIdentity identity(directory.http_client());
  const auto buy = [&](std::string_view item) {
    return purchase_reply(identity.http(), directory_call_url(directory.base_url(), "items/purchase"), "tok",
                          this_client_version, item, "0b5e6a34-5f0c-4d3e-9a44-0d6b7f1f2a10");
  };
  auto bought = buy("helmet");
  ASSERT_TRUE(bought.has_value()) << bought.error().debug();
  EXPECT_EQ(bought->cols, 20u);
  // The socks owned at the start stay first and the purchase is appended, so the comparison
  // depends on order.
  EXPECT_EQ(bought->owned, (std::vector<std::string>{"socks", "helmet"}));

  struct Case {
    std::string_view item, reason, message;
  };
  // These cases rely on the helmet bought above: it is now owned, and the jersey's message names
  // the 20 cols that remain. Buying anything else before the loop would change both expectations.
  for (const Case& c : {Case{"helmet", "owned", "You already have this item."},
                        Case{"jersey", "not_enough_cols", "This item costs 40 Cols; you have 20."},
                        Case{"no-such-thing", "unknown_item", "There is no such item."}}) {
    auto refused = buy(c.item);
    ASSERT_FALSE(refused.has_value()) << c.item;
    EXPECT_EQ(refused.error().kind(), DirectoryError::Kind::Refused) << c.item;
    EXPECT_EQ(refused.error().reason(), c.reason) << c.item;
    EXPECT_EQ(refused.error().text(), c.message) << c.item;
  }
  // Nothing refused was paid for.
  auto progress = call_directory(identity, nlohmann::json::object(), directory.base_url(), "progress");
  // Read back from the directory instead of from a reply, so the balance is checked where it is
  // kept: 20, the same as after the helmet.
  ASSERT_TRUE(progress.has_value());
  EXPECT_EQ((*progress)["cols"], 20);
}

TEST(TypedCalls, AMissingMemberIsAnUnreadableAnswer) {
  // The admission answers no `account`: read as the account reply it lacks it.
  DirectoryProcess directory;
  FakeIdentity identity(directory.http_client());
  // Posting to the base address gets a valid admission answer, so the failure comes from reading
  // it as the wrong record and not from the transport.
  auto account = account_reply(identity.http(), directory.base_url(), "tok", this_client_version);
  ASSERT_FALSE(account.has_value());
  EXPECT_EQ(account.error().kind(), DirectoryError::Kind::Unreachable);
  EXPECT_TRUE(account.error().text().starts_with(
      "the directory's answer was unreadable: Failed to read JSON: missing field `account`"))
      << account.error().text();
}

}  // namespace
}  // namespace quillmost::online
