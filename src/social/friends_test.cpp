// The friend actions against the directory stand-in: what reaches the
// directory, what comes back, and which reason word a failure becomes.
#include "social/friends.hpp"

#include <gtest/gtest.h>

#include <string>

#include "online/calls.hpp"
#include "online/testing/directory.hpp"

namespace quillmost::social {
namespace {

using online::testing::DirectoryProcess;
using online::testing::FakeIdentity;

// The request fields of each call, the envelope left out.
std::vector<nlohmann::json> sent(const DirectoryProcess& directory, std::string_view path) {
  // Built from the recorded calls in the order they were made, so tests can compare the whole list
  // or pick one by its index.
  std::vector<nlohmann::json> bodies;
  for (const auto& call : directory.calls()) {
    if (call["path"] != path) continue;
    auto body = nlohmann::json::parse(call["body"].get<std::string>());
    // call_directory adds these two fields to what the caller passes. With them removed, the
    // expected values below name the action's own fields and nothing else; an action without
    // fields leaves an empty object.
    body.erase("id_token");
    body.erase("client_version");
    bodies.push_back(std::move(body));
  }
  return bodies;
}

// Reduces a list to its public ids in list order, so one comparison checks length, order and
// members together.
std::vector<std::string> ids(const std::vector<Pending>& list) {
  std::vector<std::string> out;
  for (const Pending& p : list) out.push_back(p.profile.public_id);
  return out;
}

// Asks the directory itself for the rider's current lists, so the tests check the effect of an
// action and not just its reply. The checks are EXPECT because ASSERT cannot be used in a function
// that returns a value; after a failure the caller goes on with an empty snapshot.
SocialSnapshot friends_of(FakeIdentity& identity, const DirectoryProcess& directory) {
  auto reply = online::call_directory(identity, nlohmann::json::object(), directory.base_url(), "friends");
  EXPECT_TRUE(reply);
  auto snapshot = read_reply<SocialSnapshot>(reply.value_or(nlohmann::json()));
  EXPECT_TRUE(snapshot);
  return snapshot.value_or(SocialSnapshot{});
}

// The steps build on each other: the directory process keeps its state for the whole test, so the
// order of requests, answers and removals decides what the later lists hold.
TEST(FriendActions, ARequestIsSentAnsweredAndListed) {
  DirectoryProcess directory;
  FakeIdentity identity(directory.http_client());
  const auto base = directory.base_url();

  // No ride is passed, which is enough for a handle: the place of a ride matters for a rider
  // target alone.
  const auto request = post_friends_request(identity, base, RequestTarget{HandleTarget{"ana"}}, std::nullopt);
  ASSERT_TRUE(request) << request.error().reason;
  EXPECT_EQ(request->outcome, "sent");
  EXPECT_EQ(request->profile.public_id, "p-ana");
  const auto again = post_friends_request(identity, base, RequestTarget{HandleTarget{"ana"}}, std::nullopt);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->outcome, "already");  // the directory's word, passed on as it is

  const auto before = friends_of(identity, directory);
  // The repeated request added no second entry: after "sent" and "already" the list still holds
  // p-ana once.
  EXPECT_EQ(ids(before.outgoing), (std::vector<std::string>{"p-ana"}));
  // The directory starts with a request from p-bo waiting, which the next step accepts. ASSERT
  // stops here if it is missing, since the rest depends on it.
  ASSERT_EQ(ids(before.incoming), (std::vector<std::string>{"p-bo"}));
  ASSERT_TRUE(post_friends_respond(identity, base, "p-bo", true));
  const auto after = friends_of(identity, directory);
  EXPECT_TRUE(after.incoming.empty());
  // Accepting moved p-bo from the incoming list to the friends, who numbered one before. The size
  // is asserted first because the next lines index the second element.
  ASSERT_EQ(after.friends.size(), 2U);
  EXPECT_EQ(after.friends[1].profile.public_id, "p-bo");
  EXPECT_EQ(after.friends[1].profile.display_name, "<b>Bo</b> <img src=x onerror=alert(1)>");  // data, kept as is

  // The acceptance used up the request, so a second answer finds none and the directory's own
  // reason comes back, whatever the answer is.
  const auto twice = post_friends_respond(identity, base, "p-bo", false);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().reason, "no_request");
  ASSERT_TRUE(post_friends_remove(identity, base, "p-bo"));  // a reply with members is success too
  EXPECT_EQ(friends_of(identity, directory).friends.size(), 1U);
  // The refused second answer is listed too: the directory records a call before its outcome
  // matters here, so both bodies appear in order.
  EXPECT_EQ(sent(directory, "friends/respond"),
            (std::vector<nlohmann::json>{{{"public_id", "p-bo"}, {"accept", true}},
                                         {{"public_id", "p-bo"}, {"accept", false}}}));
}

// Sends the same rider target once without and once with a ride, to show that the missing ride is
// noticed before anything leaves the client.
TEST(FriendActions, ARiderOfTheRideNeedsARideInProgress) {
  DirectoryProcess directory;
  FakeIdentity identity(directory.http_client());
  const RequestTarget seven{RiderTarget{7}};
  const auto alone = post_friends_request(identity, directory.base_url(), seven, std::nullopt);
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error().reason, "rider_unknown");
  // An empty call list proves the reason word came from the client itself and not from a refusal
  // by the directory.
  EXPECT_TRUE(directory.calls().empty());

  // With a place given, the rider id 7 is joined with the ride's host and road into one nested
  // `rider` object, as the body below shows.
  const auto riding = post_friends_request(identity, directory.base_url(), seven,
                                           RidePlace{"127.0.0.1", "stand-in-road"});
  ASSERT_TRUE(riding) << riding.error().reason;
  EXPECT_EQ(riding->profile.public_id, "p-cy");
  // One body, not two: the attempt without a ride left no trace in the directory's calls.
  EXPECT_EQ(sent(directory, "friends/request"),
            (std::vector<nlohmann::json>{
                {{"rider", {{"host", "127.0.0.1"}, {"road", "stand-in-road"}, {"rider_id", 7}}}}}));
  // A handle goes with its blanks.
  (void)post_friends_request(identity, directory.base_url(), RequestTarget{HandleTarget{" ana "}}, std::nullopt);
  // The ride's request is still first in the list, so the handle's body is taken from the end.
  EXPECT_EQ(sent(directory, "friends/request").back(), (nlohmann::json{{"handle", " ana "}}));
}

// Reads the target from text alone, so no directory is started.
TEST(FriendActions, TargetsAreOneMemberObjectsOfAKnownKind) {
  struct Case {
    std::string_view text;
    bool reads;
  };
  // The refusals cover a bare text, no member, both members at once, a negative id, a wrong type
  // and an unknown key. 7.0 is refused although its value is whole: the id has to be written as an
  // integer.
  const Case cases[] = {
      {R"({"handle":"ana"})", true}, {R"({"rider":7})", true},       {R"("handle")", false},
      {R"({})", false},              {R"({"handle":"a","rider":7})", false}, {R"({"rider":-1})", false},
      {R"({"rider":7.0})", false},   {R"({"rider":"7"})", false},    {R"({"handle":5})", false},
      {R"({"name":"ana"})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(json::read_text<RequestTarget>(c.text).has_value(), c.reads) << c.text;
}

TEST(FriendActions, SearchHandleAndInvitationsAnswerTheDirectorysRecords) {
  DirectoryProcess directory;
  FakeIdentity identity(directory.http_client());
  const auto base = directory.base_url();
  (void)post_friends_request(identity, base, RequestTarget{HandleTarget{"anton"}}, std::nullopt);
  // The prefix matches ana and anton. The request above went to anton, so the second result is
  // marked as requested and the first is not.
  const auto found = post_friends_search(identity, base, "an");
  ASSERT_TRUE(found);
  ASSERT_EQ(found->size(), 2U);
  EXPECT_EQ((*found)[0].profile.public_id, "p-ana");
  EXPECT_FALSE((*found)[0].requested);
  EXPECT_TRUE((*found)[1].requested);
  // A search without matches is a success with an empty list, not a failure with a reason word.
  const auto nobody = post_friends_search(identity, base, "zz");
  ASSERT_TRUE(nobody);
  EXPECT_TRUE(nobody->empty());

  // The reply is the rider's whole profile, compared as text so that the order of the written keys
  // is checked as well.
  const auto me = post_friends_handle(identity, base, "new-handle");
  ASSERT_TRUE(me);
  EXPECT_EQ(json::write_compact(*me),
            R"({"public_id":"p-me","handle":"new-handle","display_name":"Stand-in Rider","country":"NL"})");

  const auto invite = post_friends_invite(identity, base);
  ASSERT_TRUE(invite);
  EXPECT_EQ(invite->code, "INVITE-1");
  // An invitation has no fields of its own, so nothing is left once the envelope is removed.
  EXPECT_EQ(sent(directory, "friends/invite"), (std::vector<nlohmann::json>{nlohmann::json::object()}));
  // Redeems the code just handed out, so the test does not rely on a code the directory knew
  // beforehand.
  const auto redeemed = post_friends_redeem(identity, base, invite->code);
  ASSERT_TRUE(redeemed);
  EXPECT_EQ(redeemed->outcome, "friends");
  const auto bad = post_friends_redeem(identity, base, "nope");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().reason, "invalid_code");
}

TEST(FriendActions, TheRiderNameIsAnsweredAsStoredAndValidated) {
  DirectoryProcess directory;
  FakeIdentity identity(directory.http_client());
  const auto base = directory.base_url();
  // The longest family name the client takes: with 40 letters the reply reads, with the 41 of a
  // later case it does not.
  const std::string forty(40, 'a');
  struct Case {
    std::string given;
    std::string family;
    std::string country;
    std::string answer;  // a reason word, or the saved name
  };
  // The directory and the client judge a name separately. A name the directory stores but the
  // client's validation rejects becomes "unreachable", while a name the directory refuses keeps
  // the directory's reason. The order matters, because checks after the loop rely on it.
  const Case cases[] = {
      {"  Ana ", "Silva", "PT", R"({"given_name":"Ana","family_name":"Silva","country":"PT"})"},
      {"Ana", forty, "PT", R"({"given_name":"Ana","family_name":")" + forty + R"(","country":"PT"})"},
      // The page's lower-case pick travels as the directory's code.
      {"Ana", "Silva", "pt", R"({"given_name":"Ana","family_name":"Silva","country":"PT"})"},
      // Stored by the directory but not a name the client takes.
      {"Ana", forty + "a", "PT", "unreachable"},
      {"Ana", "Sil\tva", "PT", "unreachable"},
      // Refused by the directory: its own reason, not "unreachable".
      {"Ana", "   ", "PT", "name_invalid"},
      {"Ana", "Silva", "UK", "name_invalid"},
      {"Ana", "Silva", "", "name_invalid"},
  };
  // The cases share one directory, so the body at index n belongs to case n and the name stored
  // last carries over to the session check.
  for (const Case& c : cases) {
    const auto saved = post_profile(identity, base, c.given, c.family, c.country);
    // Saved names are written as objects, so an answer that does not start with a brace is a
    // reason word.
    if (!c.answer.starts_with("{")) {
      ASSERT_FALSE(saved) << c.family << " " << c.country;
      EXPECT_EQ(saved.error().reason, c.answer) << c.family << " " << c.country;
    } else {
      ASSERT_TRUE(saved) << saved.error().reason;
      EXPECT_EQ(json::write_compact(*saved), c.answer);
    }
  }
  // Sent as typed but for the country's case: the client trims nothing.
  const auto bodies = sent(directory, "profile");
  EXPECT_EQ(bodies.front(), (nlohmann::json{{"given_name", "  Ana "}, {"family_name", "Silva"}, {"country", "PT"}}));
  // Index 2 is the case given as "pt"; the body already holds "PT", so the client changed the case
  // before sending.
  EXPECT_EQ(bodies.at(2)["country"], "PT");
  // Later admissions carry the name the directory kept last (refusals keep
  // nothing), so a restarted program does not ask for it again.
  const auto admitted = online::call_directory(identity, nlohmann::json::object(), base, "session");
  ASSERT_TRUE(admitted) << admitted.error().message();
  // The last name stored is the one with the tab: the three cases after it were refused. The
  // directory kept it although the client took its reply as unreadable.
  EXPECT_EQ((*admitted)["profile"], (nlohmann::json{{"given_name", "Ana"}, {"family_name", "Sil\tva"}, {"country", "PT"}}));
}

TEST(FriendActions, FailuresBecomeTheirReasonWords) {
  struct Case {
    std::vector<std::string> args;
    std::string reason;
  };
  // An unavailable service, an HTML error page and a reply that is not JSON share one word, since
  // none of them gives a readable reply. A refusal such as "blocked" passes its own reason
  // through.
  const Case cases[] = {
      {{"--fault", "not-signed-in"}, "not_signed_in"},
      {{"--fault", "unavailable"}, "unreachable"},
      {{"--fault", "html-500"}, "unreachable"},
      {{"--fault", "not-json"}, "unreachable"},
      {{"--fault", "refused", "--refusal-reason", "blocked"}, "blocked"},
  };
  // The fault is an argument of the directory process, so each case starts a process of its own.
  for (const Case& c : cases) {
    DirectoryProcess directory(c.args);
    FakeIdentity identity(directory.http_client());
    const auto removed = post_friends_remove(identity, directory.base_url(), "p-eve");
    ASSERT_FALSE(removed) << c.reason;
    EXPECT_EQ(removed.error().reason, c.reason);
  }
  DirectoryProcess directory;
  FakeIdentity identity(directory.http_client());
  // The identity fails before the call is made, so this directory, which has no fault set, is
  // never asked.
  identity.fail_with(online::DirectoryError::sign_in());
  EXPECT_EQ(post_friends_invite(identity, directory.base_url()).error().reason, "not_signed_in");
  EXPECT_TRUE(directory.calls().empty());
}

TEST(FriendActions, RepliesOfTheWrongShapeAreUnreachable) {
  // A friends/remove reply that is no object; an invitation without its code.
  struct Case {
    nlohmann::json reply;
    bool empty_reads;
    bool invite_reads;
  };
  // Each reply is read in two ways. The empty reading takes an object whatever its members are; an
  // invitation also needs its code and an expires_at that is a non-negative integer, so -5, "5"
  // and 5.5 all fail.
  const Case cases[] = {
      {nlohmann::json::object(), true, false},
      {{{"code", "X"}, {"expires_at", 5}}, true, true},
      {{{"code", "X"}, {"expires_at", -5}}, true, false},
      {{{"code", "X"}, {"expires_at", "5"}}, true, false},
      {{{"code", "X"}, {"expires_at", 5.5}}, true, false},
      {nlohmann::json::array(), false, false},
      {"done", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reads_as_empty(c.reply), c.empty_reads) << c.reply.dump();
    EXPECT_EQ(read_reply<Invite>(c.reply).has_value(), c.invite_reads) << c.reply.dump();
  }
}

}  // namespace
}  // namespace quillmost::social
