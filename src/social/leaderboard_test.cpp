/*
 * Checks the leaderboard exchange from both ends. The first tests work on text alone: how a
 * question picks its shape, how strictly an answer is read and which state an error becomes. The
 * later ones run get_leaderboards against a directory process and look at what was sent as well as
 * at what came back. Views are compared as compact text, so the order of keys and the handling of
 * null count too.
 */
#include "social/leaderboard.hpp"

#include <gtest/gtest.h>

#include <string>

#include "online/testing/directory.hpp"
#include "social/testing/json_text.hpp"

namespace quillmost::social {
namespace {

// Keeps the error instead of asserting, since several cases expect the reading to fail.
std::expected<LeaderboardQuery, json::Error> query(std::string_view text) {
  return json::read_text<LeaderboardQuery>(text);
}

// Takes the same argument as to_leaderboard_view, so an answer, an error or the direct result of a
// call can be passed in.
std::string view_text(std::expected<LeaderboardAnswer, online::DirectoryError> outcome) {
  return testing::compact(to_leaderboard_view(std::move(outcome)));
}

TEST(Leaderboard, QueriesTakeTheFirstShapeWhoseKeysAllRead) {
  struct Case {
    std::string_view text;
    std::string_view fields;  // empty: no shape reads
  };
  // The cases with keys of more than one shape show the order: segment and window win over the
  // metric. A wrong type or a repeated key rules out its own shape only, so "segments" given twice
  // still leaves the metric shape, but a repeated window leaves nothing.
  const Case cases[] = {
      {R"({"segments":"r1"})", R"({"segments":"r1"})"},
      {R"({"segments":"r1","window":"all"})", R"({"segments":"r1"})"},
      {R"({"segment":"s1","window":"season"})", R"({"segment":"s1","window":"season"})"},
      {R"({"segment":"s1","window":"all","metric":"xp"})", R"({"segment":"s1","window":"all"})"},
      {R"({"metric":"climbing","window":"all"})", R"({"metric":"climbing","window":"all"})"},
      {R"({"segments":5,"metric":"xp","window":"all"})", R"({"metric":"xp","window":"all"})"},
      {R"({"segments":"r1","segments":"r2","metric":"xp","window":"all"})", R"({"metric":"xp","window":"all"})"},
      {R"({"segment":"s1"})", ""},
      {R"({"metric":"speed","window":"all"})", ""},
      {R"({"metric":"xp","window":"week"})", ""},
      {R"({"segment":"s1","window":"all","window":"season"})", ""},
      {R"({})", ""},
      {R"(["r1"])", ""},
      {R"("r1")", ""},
  };
  for (const Case& c : cases) {
    const auto read = query(c.text);
    if (c.fields.empty()) {
      ASSERT_FALSE(read) << c.text;
      // Searches for the text instead of comparing the whole message, so anything the json error
      // adds around it does not matter.
      EXPECT_NE(read.error().message().find(untagged_query_text), std::string::npos) << read.error().message();
    } else {
      ASSERT_TRUE(read) << c.text << ": " << read.error().message();
      // Compared as parsed JSON, which ignores key order. Keys of the shapes not taken must be
      // gone, so a question with segments and a window sends just the segments.
      EXPECT_EQ(query_fields(*read), nlohmann::json::parse(c.fields)) << c.text;
    }
  }
}

TEST(Leaderboard, AnswersAreReadStrictlyAndWrittenWithTheirOwnNullRules) {
  // The smallest window that reads; name, start and end are left out here and appear as null in
  // the expected view.
  const std::string window = R"({"kind":"season","id":"w1"})";
  // Has no country, so the expected view shows it as null.
  const std::string entry = R"({"rank":1,"alias":"Ana","value":300,"you":false})";
  struct Case {
    // Picks the record to read the answer as, the choice get_leaderboards makes from the question.
    bool segments;
    std::string answer;
    std::string view;  // empty: unreadable
  };
  // The first case of each kind reads; the others each break one thing: a missing list, a negative
  // rank, a fractional value, a segment without "best", an unknown kind. A single bad entry fails
  // the whole answer.
  const Case cases[] = {
      {false, R"({"window":)" + window + R"(,"metric":"xp","top":[)" + entry + R"(],"neighbourhood":[],"extra":1})",
       R"({"state":"leaderboard","window":{"kind":"season","id":"w1","name":null,"start":null,"end":null},)"
       R"("metric":"xp","top":[{"rank":1,"alias":"Ana","country":null,"value":300,"you":false}],"you":null,)"
       R"("neighbourhood":[]})"},
      {false, R"({"window":)" + window + R"(,"top":[]})", ""},
      {false, R"({"window":)" + window + R"(,"top":[{"rank":-1,"alias":"A","value":1,"you":false}],"neighbourhood":[]})",
       ""},
      {false, R"({"window":)" + window + R"(,"top":[{"rank":1,"alias":"A","value":12.5,"you":false}],"neighbourhood":[]})",
       ""},
      {true,
       R"({"road":{"id":"r1","name":"Loop"},"segments":[{"id":"s","name":"Hill","kind":"climb","length_m":1200,)"
       R"("average_gradient_pct":4.5,"best":{}}]})",
       R"({"state":"segments","road":{"id":"r1","name":"Loop"},"season":null,"segments":[{"id":"s","name":"Hill",)"
       R"("kind":"climb","length_m":1200.0,"average_gradient_pct":4.5,"best":{"season":null,"all":null}}]})"},
      {true,
       R"({"road":{"id":"r1","name":"Loop"},"segments":[{"id":"s","name":"Hill","kind":"climb","length_m":1,)"
       R"("average_gradient_pct":4.5}]})",
       ""},
      {true,
       R"({"road":{"id":"r1","name":"Loop"},"segments":[{"id":"s","name":"Hill","kind":"drag","length_m":1,)"
       R"("average_gradient_pct":4.5,"best":{}}]})",
       ""},
  };
  for (const Case& c : cases) {
    const auto body = nlohmann::json::parse(c.answer);
    // Stays empty when the reading fails, so both record types can be checked by the same lines
    // below.
    std::optional<LeaderboardAnswer> answer;
    if (c.segments) {
      if (auto read = json::read_value<RoadSegments>(body)) answer = std::move(*read);
    } else if (auto read = json::read_value<Leaderboard>(body)) {
      answer = std::move(*read);
    }
    if (c.view.empty()) {
      EXPECT_FALSE(answer) << c.answer;
    } else {
      ASSERT_TRUE(answer) << c.answer;
      EXPECT_EQ(view_text(std::move(*answer)), c.view);
    }
  }
}

TEST(Leaderboard, FailuresBecomeStatesOfTheView) {
  using online::DirectoryError;
  struct Case {
    DirectoryError error;
    std::string_view view;
  };
  // The reasons "no_season" and "unknown" become bare states and lose their text. "Unknown" with a
  // capital is a different word and stays a general refusal. The third argument of a refusal does
  // not appear in any view.
  const Case cases[] = {
      {DirectoryError::sign_in(), R"({"state":"signed_out"})"},
      {DirectoryError::unreachable("the directory could not be reached: timed out"),
       R"({"state":"unreachable","message":"Can't reach Zembrane right now (the directory could not be reached: timed out)."})"},
      {DirectoryError::refused("no_season", "No season now.", ""), R"({"state":"no_season"})"},
      {DirectoryError::refused("unknown", "No such road.", "https://x"), R"({"state":"unknown"})"},
      {DirectoryError::refused("Unknown", "No such road.", ""),
       R"({"state":"refused","reason":"Unknown","message":"No such road."})"},
      {DirectoryError::refused("client_too_old", "Update.", "https://download"),
       R"({"state":"refused","reason":"client_too_old","message":"Update."})"},
  };
  for (const Case& c : cases) EXPECT_EQ(view_text(std::unexpected(c.error)), c.view);
}

TEST(Leaderboard, ARoadsSegmentsComeFromTheDirectoryWithTheTokenInTheBody) {
  online::testing::DirectoryProcess directory;
  online::testing::FakeIdentity identity(directory.http_client());
  // The query text is known to read, so the result is dereferenced without a check.
  const auto answer = get_leaderboards(identity, directory.base_url(), *query(R"({"segments":"stand-in-road"})"));
  ASSERT_TRUE(answer) << answer.error().debug();
  const auto& road = std::get<RoadSegments>(*answer);
  EXPECT_EQ(road.road.id, "stand-in-road");
  EXPECT_FALSE(road.segments.empty());
  // Taken before the second question below, so exactly one call is expected.
  const auto calls = directory.calls();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0]["path"], "leaderboards");
  const auto body = nlohmann::json::parse(calls[0]["body"].get<std::string>());
  // Compares the whole body: the token and the version are added beside the query's own key, and
  // nothing else is sent.
  EXPECT_EQ(body, (nlohmann::json{{"id_token", "rider-token"}, {"client_version", "0.17.1"}, {"segments", "stand-in-road"}}));

  // Asks the same directory a metric question, which has to come back as the other alternative of
  // the answer; std::get throws if it does not.
  const auto board = get_leaderboards(identity, directory.base_url(), *query(R"({"metric":"xp","window":"all"})"));
  ASSERT_TRUE(board) << board.error().debug();
  EXPECT_EQ(std::get<Leaderboard>(*board).metric, online::Metric::Xp);
}

TEST(Leaderboard, SignedOutSendsNothingAndRefusalsKeepTheirReason) {
  // The fault is limited to the leaderboards path and refuses with a chosen reason.
  online::testing::DirectoryProcess directory(
      {"--fault", "refused", "--refusal-reason", "no_season", "--fault-path", "leaderboards"});
  online::testing::FakeIdentity identity(directory.http_client());
  const auto q = *query(R"({"segment":"s1","window":"season"})");
  EXPECT_EQ(view_text(get_leaderboards(identity, directory.base_url(), q)), R"({"state":"no_season"})");
  // From here the identity itself fails, so the fault set in the directory no longer plays a part.
  identity.fail_with(online::DirectoryError::sign_in());
  EXPECT_EQ(view_text(get_leaderboards(identity, directory.base_url(), q)), R"({"state":"signed_out"})");
  // The one call is the refused one; the signed-out attempt added none.
  EXPECT_EQ(directory.calls().size(), 1U);
}

TEST(Leaderboard, AnUnreadableAnswerIsUnreachable) {
  // The directory answers this path with something that is not JSON, so no record can be read from
  // it.
  online::testing::DirectoryProcess directory({"--fault", "not-json", "--fault-path", "leaderboards"});
  online::testing::FakeIdentity identity(directory.http_client());
  const auto answer = get_leaderboards(identity, directory.base_url(), *query(R"({"segments":"r"})"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), online::DirectoryError::Kind::Unreachable);
  // Finding the prefix at position 0 means the text starts with it; what follows depends on the
  // parser and is not checked.
  EXPECT_EQ(answer.error().text().rfind("the directory's answer was unreadable: ", 0), 0U) << answer.error().text();
}

}  // namespace
}  // namespace quillmost::social
