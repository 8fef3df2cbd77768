/*
 * Checks one directory call from its address to its outcome. The steps that need no network
 * (joining the address, looking up the time-out, building the envelope, reading a body) run on
 * values held in memory, and the base address test also changes the process environment. The other
 * tests call post_to_directory, mostly against a DirectoryProcess that each test or case starts
 * for itself. Such a call can fail in post_to_directory or later in reply_as_json, and the
 * directory's recorded calls show what was really sent.
 */
#include "online/request.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <cctype>

#include "online/testing/directory.hpp"

namespace quillmost::online {
namespace {

using namespace std::chrono_literals;
using testing::DirectoryProcess;

// The base's last segment is replaced, not extended: ".../v1/session" with "ftp/pending" gives
// ".../v1/ftp/pending", and the slash inside the path plays no part. A base ending in "/" loses
// nothing, and one without a slash leaves the bare path with no slash in front.
TEST(DirectoryCallUrl, CutsTheBaseAtItsLastSlash) {
  const struct {
    const char* base;
    const char* path;
    const char* url;
  } cases[] = {
      {"https://api.zembrane.com/v1/session", "ftp/pending", "https://api.zembrane.com/v1/ftp/pending"},
      {"https://api.zembrane.com/v1/session", "numbers", "https://api.zembrane.com/v1/numbers"},
      {"https://api.zembrane.com/v1/", "account", "https://api.zembrane.com/v1/account"},
      {"session", "numbers", "numbers"},
      {"", "numbers", "numbers"},
  };
  for (const auto& c : cases) EXPECT_EQ(directory_call_url(c.base, c.path), c.url) << c.base;
}

// The 20-second rows match neither ordinary_timeout (10 s) nor long_timeout (60 s), so a path
// cannot be sorted into just those two. An unknown or empty path must give no value, which differs
// from a time-out of zero.
TEST(DirectoryCallTimeout, TheTableOfPaths) {
  const struct {
    const char* path;
    std::optional<std::chrono::seconds> timeout;
  } cases[] = {
      {"session", 10s},      {"numbers/set", 10s}, {"ftp/pending", 10s}, {"goal/set", 20s},
      {"strava/unlink", 20s}, {"rides/get", 60s},  {"rides/upload", 60s}, {"filmed/submit", 60s},
      {"leaderboards", 10s}, {"friends/search", 10s}, {"unknown/path", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(directory_call_timeout(c.path), c.timeout) << c.path;
}

TEST(DirectoryBaseUrl, TheBuiltInSessionAddressUnlessTheEnvironmentNamesAnother) {
  // Clears a value inherited from the shell; otherwise built_in would hold that address instead of
  // the compiled-in one.
  unsetenv(directory_url_variable);
  const std::string built_in = directory_base_url();
  EXPECT_TRUE(built_in.starts_with("https://")) << built_in;
  // The ending matters because directory_call_url cuts at the last slash: "/v1/session" is what
  // makes "numbers" land on "/v1/numbers".
  EXPECT_TRUE(built_in.ends_with("/v1/session")) << built_in;
  setenv(directory_url_variable, "https://127.0.0.1:4000/v1/session", 1);
  EXPECT_EQ(directory_base_url(), "https://127.0.0.1:4000/v1/session");
  // Set but empty is a different state from unset, and both must lead to the built-in address.
  setenv(directory_url_variable, "", 1);
  EXPECT_EQ(directory_base_url(), built_in);
  // The environment belongs to the whole process, so a value left here would reach the tests that
  // run later.
  unsetenv(directory_url_variable);
}

// The caller's members are merged into one sorted object, not appended: "a" comes out ahead of
// "client_version", and inside it "b" ahead of "z". The array, string and null rows add nothing,
// so the plain envelope is sent.
TEST(RequestEnvelope, SortedCompactAndTheCallersMembersWin) {
  const struct {
    // Braces holding pairs that start with a string become an object, so {{"lease", "L1"}} is
    // {"lease":"L1"}.
    nlohmann::json body;
    const char* sent;
  } cases[] = {
      {nlohmann::json::object(), R"({"client_version":"0.17.1","id_token":"tok"})"},
      {{{"lease", "L1"}}, R"({"client_version":"0.17.1","id_token":"tok","lease":"L1"})"},
      {{{"purchase_id", "p"}, {"item_id", "i"}},
       R"({"client_version":"0.17.1","id_token":"tok","item_id":"i","purchase_id":"p"})"},
      {{{"id_token", "other"}}, R"({"client_version":"0.17.1","id_token":"other"})"},
      {{{"a", {{"z", 1}, {"b", 2.5}}}}, R"({"a":{"b":2.5,"z":1},"client_version":"0.17.1","id_token":"tok"})"},
      {nlohmann::json::array({1, 2}), R"({"client_version":"0.17.1","id_token":"tok"})"},
      {"text", R"({"client_version":"0.17.1","id_token":"tok"})"},
      {nullptr, R"({"client_version":"0.17.1","id_token":"tok"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(request_envelope("tok", this_client_version, c.body), c.sent) << c.body.dump();
}

// A bare null counts as an answer, and white space around the value is allowed; a second value
// after the first is not.
TEST(ReplyAsJson, AnyValueOrTheUnreadableAnswer) {
  const auto answer = [](std::string body) { return transport::HttpResponse{200, {}, std::move(body)}; };
  EXPECT_EQ(reply_as_json(answer("null")), nlohmann::json(nullptr));
  EXPECT_EQ(reply_as_json(answer(" [1,2] \n")), nlohmann::json::array({1, 2}));
  EXPECT_EQ(reply_as_json(answer(R"({"update":{"ftp_w":250}})")), nlohmann::json({{"update", {{"ftp_w", 250}}}}));

  // The columns count from 1 and point into the body: in "{} {}" the second "{" is character 4,
  // and 1e400 ends at character 28. The empty body has no character to point at and reports column
  // 0.
  const struct {
    const char* body;
    const char* text;
  } unreadable[] = {
      {"<html>", "the directory's answer was unreadable: Failed to read JSON: expected value at line 1 column 1"},
      {"{} {}", "the directory's answer was unreadable: Failed to read JSON: trailing characters at line 1 column 4"},
      // A number no double holds never reaches the caller as infinity.
      {R"({"current":{"rider_kg":1e400}})",
       "the directory's answer was unreadable: Failed to read JSON: number out of range at line 1 column 28"},
      {"", "the directory's answer was unreadable: Failed to read JSON: EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : unreadable) {
    auto value = reply_as_json(answer(c.body));
    // Stops the test here, because calling error() on an expected that holds a value is undefined.
    ASSERT_FALSE(value.has_value()) << c.body;
    EXPECT_EQ(value.error(), DirectoryError::unreachable(c.text)) << value.error().text();
  }
}

// Each way a directory can fail a call, from a real directory over loopback
// (one directory, and one case, per fault).
struct FailureCase {
  // The test body reads args[1] as the fault's name without checking the size, so every case must
  // begin with "--fault" and a name.
  std::vector<std::string> args;
  DirectoryError::Kind kind;
  std::string text_start;  // of the error's text
};

// GoogleTest finds this by argument-dependent lookup and prints the arguments; without it a
// failing case would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* out) {
  for (const auto& arg : c.args) *out << arg << ' ';
}

class PostToDirectoryFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PostToDirectoryFailure, ReachesTheCallerAsItsError) {
  const FailureCase& c = GetParam();
  DirectoryProcess directory(c.args);
  const auto started = std::chrono::steady_clock::now();
  // The slow case gets 500 ms against the 10000 passed as --slow-ms, so the time-out has to end
  // the call. The other cases get 10 s, so a busy machine does not turn their fault into a
  // time-out.
  auto answer = post_to_directory(directory.http_client(), directory_call_url(directory.base_url(), "numbers"),
                                  "tok", this_client_version, nlohmann::json::object(),
                                  c.args[1] == "slow" ? 500ms : std::chrono::milliseconds(10s));
  // Joins both places of failure into one value. Statuses from 400 up already fail in
  // post_to_directory, while not-json and redirect come through as answers and fail only when the
  // body is read.
  std::expected<nlohmann::json, DirectoryError> value =
      answer ? reply_as_json(*answer) : std::unexpected(answer.error());
  ASSERT_FALSE(value.has_value()) << c.args[1];
  EXPECT_EQ(value.error().kind(), c.kind) << c.args[1] << ": " << value.error().debug();
  // Only the start is compared, since the end of a connection error can vary. An empty text_start
  // accepts any text, so the not-signed-in case checks the kind alone.
  EXPECT_TRUE(value.error().text().starts_with(c.text_start)) << c.args[1] << ": " << value.error().debug();
  if (c.args[1] == "slow") {
    // The time-out may pass before the request is even complete.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
  } else {
    // One record shows that the request arrived and was not sent again after the failure.
    EXPECT_EQ(directory.calls().size(), 1u) << c.args[1];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, PostToDirectoryFailure,
    ::testing::Values(
      FailureCase{{"--fault", "not-signed-in"}, DirectoryError::Kind::SignIn, ""},
      FailureCase{{"--fault", "unavailable", "--refusal-message", "Down for maintenance."}, DirectoryError::Kind::Unreachable,
       "Down for maintenance."},
      FailureCase{{"--fault", "refused"}, DirectoryError::Kind::Refused, "This version of Zembrane is too old."},
      // Letter case matters: only the exact reason means unavailable.
      FailureCase{{"--fault", "refused", "--refusal-reason", "Unavailable"}, DirectoryError::Kind::Refused, "This version"},
      FailureCase{{"--fault", "html-500"}, DirectoryError::Kind::Unreachable,
       "the directory's refusal was unreadable: Failed to read JSON: expected value at line 1 column 1"},
      FailureCase{{"--fault", "not-json"}, DirectoryError::Kind::Unreachable,
       "the directory's answer was unreadable: Failed to read JSON: expected value at line 1 column 1"},
      // Not followed: the redirect's HTML is read as the answer.
      FailureCase{{"--fault", "redirect"}, DirectoryError::Kind::Unreachable,
       "the directory's answer was unreadable: Failed to read JSON: expected value at line 1 column 1"},
      FailureCase{{"--fault", "slow", "--slow-ms", "10000"}, DirectoryError::Kind::Unreachable,
       "the directory could not be reached: "},
      FailureCase{{"--fault", "oversized"}, DirectoryError::Kind::Unreachable, "the directory could not be reached: "}),
    [](const ::testing::TestParamInfo<FailureCase>& info) {
      // GoogleTest needs unique names of letters, digits and underscores. Flags are skipped and
      // other characters become "_": "html-500" gives "html_500_", and the resize drops the final
      // "_". Each case must have an argument that is not a flag, or size() - 1 would wrap around.
      std::string name;
      for (const auto& arg : info.param.args) {
        if (arg.starts_with("--")) continue;
        for (char ch : arg) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        name += '_';
      }
      name.resize(std::min<std::size_t>(name.size() - 1, 40));
      return name;
    });

// The fault table compares only the kind and the start of the text; here the refusal is compared
// with its reason, full message and download address.
TEST(PostToDirectory, RefusalsCarryTheirDownloadAddress) {
  DirectoryProcess directory({"--fault", "refused", "--download-url", "https://dl.example/new"});
  auto answer = post_to_directory(directory.http_client(), directory.base_url(), "tok", this_client_version,
                                  nlohmann::json::object(), 5s);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error(), DirectoryError::refused("client_too_old",
                                                    "This version of Zembrane is too old. Download the new one.",
                                                    "https://dl.example/new"));
}

TEST(PostToDirectory, AnAddressOffHttpsIsRefusedBeforeSending) {
  // Loopback too: the token never travels unencrypted (nothing listens on
  // port 9, so an attempt to send would read "could not reach").
  for (const std::string authority : {"directory.example", "127.0.0.1:9"}) {
    auto answer = post_to_directory(transport::HttpClient(), "http://" + authority + "/v1/numbers", "tok",
                                    this_client_version, nlohmann::json::object(), 5s);
    ASSERT_FALSE(answer.has_value()) << authority;
    EXPECT_EQ(answer.error(),
              DirectoryError::unreachable("the directory could not be reached: only HTTPS addresses may be called, "
                                          "not http://" + authority));
  }
}

TEST(PostToDirectory, SendsTheEnvelopeAsJsonAndAnswersTheBody) {
  DirectoryProcess directory({"--ftp-update", R"({"ftp_w":260})"});
  auto answer = post_to_directory(directory.http_client(), directory_call_url(directory.base_url(), "ftp/pending"),
                                  "tok", this_client_version, nlohmann::json::object(), 5s);
  ASSERT_TRUE(answer.has_value()) << answer.error().debug();
  EXPECT_EQ(reply_as_json(*answer), nlohmann::json({{"update", {{"ftp_w", 260}}}}));
  const auto calls = directory.calls();
  // Must stop the test on a mismatch, since calls[0] on an empty vector is undefined.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["path"], "ftp/pending");
  // The recorded body is a string, so this checks key order and spacing too, not just the JSON's
  // meaning.
  EXPECT_EQ(calls[0]["body"], R"({"client_version":"0.17.1","id_token":"tok"})");
}

}  // namespace
}  // namespace quillmost::online
