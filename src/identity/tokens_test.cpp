/*
 * Checks token answers, request forms, ID token claims and display names, without a server. Most
 * tests call the functions on literal input and compare whole error messages, so a change of
 * wording or of a reported column fails here as well. The endpoint test relies on the HTTP client
 * turning plain http addresses down by itself.
 */
#include "identity/tokens.hpp"

#include "identity/token_endpoint.hpp"

#include "common/bytes.hpp"

#include <gtest/gtest.h>

namespace quillmost::identity {
namespace {

// Wraps a payload as a three-piece token with a fixed first piece and an empty signature, which is
// enough because decoding reads the middle piece alone.
std::string jwt(std::string_view payload) {
  const bytes::Bytes b(payload.begin(), payload.end());
  return "eyJhbGciOiJub25lIn0." + bytes::base64url_encode(b) + ".";
}

TEST(TokenAnswer, ReadsTokensAndPassesRefusalsOnAsTheyCame) {
  // Covers both ways of being absent: refresh_token is null and expires_in is left out. The
  // unknown key "extra" must not fail the read.
  auto ok = read_token_answer(200, R"({"access_token":"a","id_token":"i","refresh_token":null,"extra":[1]})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->id_token, "i");
  EXPECT_FALSE(ok->refresh_token);
  EXPECT_FALSE(ok->expires_in);

  auto full = read_token_answer(200, R"({"access_token":"a","id_token":"i","refresh_token":"r","expires_in":3600})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->refresh_token, "r");
  EXPECT_EQ(full->expires_in, 3600u);

  const std::string body = R"({"error":"invalid_grant"})";
  auto refused = read_token_answer(400, body);
  ASSERT_FALSE(refused);
  // The message repeats the body byte for byte, so the issuer's error code stays readable in it.
  EXPECT_EQ(refused.error().message(), "the issuer refused: 400 " + body);

  struct Case {
    std::uint16_t status;
    std::string_view body;
    std::string_view message;
  };
  // Columns count from 1. The first body is 20 characters long and the missing field is noticed at
  // its closing brace; in the last one the object ends at column 35 and the stray x is at 37. The
  // 302 shows that a status below 400 is judged by its body.
  for (const Case& c : {
           Case{200, R"({"access_token":"a"})",
                "the issuer's reply was not the shape we expect: missing field `id_token` at line 1 column 20"},
           Case{302, "<html>moved</html>",
                "the issuer's reply was not the shape we expect: expected value at line 1 column 1"},
           Case{200, R"({"access_token":"a","id_token":"i"} x)",
                "the issuer's reply was not the shape we expect: trailing characters at line 1 column 37"},
       }) {
    auto r = read_token_answer(c.status, c.body);
    ASSERT_FALSE(r) << c.body;
    EXPECT_TRUE(r.error().is<IssuerError::Unexpected>());
    EXPECT_EQ(r.error().message(), c.message);
  }
}

TEST(TokenEndpoint, AnAddressOffHttpsIsRefusedBeforeSending) {
  // Loopback too: a code or a refresh token never travels unencrypted
  // (nothing listens on port 9, so an attempt to send would read otherwise).
  const transport::HttpClient http;
  for (const std::string authority : {"issuer.example", "127.0.0.1:9"}) {
    const std::string url = "http://" + authority + "/oauth/token";
    // The expected text ends with the authority, so the path /oauth/token must not appear in the
    // message.
    const std::string text = "could not reach the issuer: only HTTPS addresses may be called, not http://" + authority;
    auto exchanged = exchange_code(http, url, "client-id-16char", "http://127.0.0.1:8123/callback", "c", "v");
    ASSERT_FALSE(exchanged) << url;
    EXPECT_TRUE(exchanged.error().is<IssuerError::Unreachable>());
    EXPECT_EQ(exchanged.error().message(), text);
    // The refresh has to fail with the same text, as both requests share post_token_request.
    auto refreshed = request_refresh(http, url, "client-id-16char", "r");
    ASSERT_FALSE(refreshed) << url;
    EXPECT_EQ(refreshed.error().message(), text);
  }
}

TEST(TokenForms, CarryThePairsInOrderWithoutASecret) {
  // The values contain characters that need encoding: the space in "c o" becomes a plus sign, and
  // the colons and slashes of the redirect address become %3A and %2F.
  EXPECT_EQ(form::encode(code_exchange_form("client-id-16char", "http://127.0.0.1:8124/callback", "c o", "v")),
            "grant_type=authorization_code&code=c+o&redirect_uri=http%3A%2F%2F127.0.0.1%3A8124%2Fcallback"
            "&client_id=client-id-16char&code_verifier=v");
  EXPECT_EQ(form::encode(refresh_form("cid", "r/t")), "grant_type=refresh_token&refresh_token=r%2Ft&client_id=cid");
}

TEST(IdClaims, DecodesThePayloadWithoutLookingAtTheRest) {
  // A negative exp is accepted because the field is signed and decoding does not compare it with
  // the clock. The null given_name reads as absent and "aud" is skipped.
  auto claims = decode_id_claims(jwt(R"({"sub":"abc","exp":-5,"iss":"x","given_name":null,"aud":"y"})"));
  ASSERT_TRUE(claims) << claims.error().message();
  EXPECT_EQ(claims->sub, "abc");
  EXPECT_EQ(claims->exp, -5);
  EXPECT_FALSE(claims->given_name);

  // Header and signature are never read; a missing third piece is fine.
  const std::string two_pieces = "junk." + bytes::base64url_encode(bytes::Bytes{'{', '"', 's', 'u', 'b', '"', ':',
                                                                                '"', 'z', '"', '}'});
  ASSERT_TRUE(decode_id_claims(two_pieces));

  struct Case {
    std::string token;
    std::string_view message;
  };
  // Offsets in the base64 messages count from the start of the payload, not of the token: two
  // bytes encode to three characters, so the added "=" is at offset 3. The last number is 2^63,
  // one more than a signed 64-bit integer holds, and 1.0 is refused although its value is whole.
  const Case cases[] = {
      {"onlyonepiece", "the id token is not a readable JWT: no payload segment"},
      {"h." + bytes::base64url_encode(bytes::Bytes{'{', '}'}) + "=.s",
       "the id token is not a readable JWT: padding at offset 3 where none is allowed"},
      {"h.e30*.s", "the id token is not a readable JWT: invalid character 0x2a at offset 3"},
      {jwt(R"({"exp":1})"), "the id token is not a readable JWT: missing field `sub` at line 1 column 9"},
      {jwt(R"({"sub":"a","exp":1.0})"),
       "the id token is not a readable JWT: invalid type: floating point `1.0`, expected i64 at line 1 column 20"},
      {jwt(R"({"sub":"a","exp":9223372036854775808})"),
       "the id token is not a readable JWT: invalid value: integer `9223372036854775808`, expected i64 at line 1 "
       "column 36"},
  };
  for (const Case& c : cases) {
    auto r = decode_id_claims(c.token);
    ASSERT_FALSE(r) << c.token;
    EXPECT_TRUE(r.error().is<IssuerError::BadIdToken>());
    EXPECT_EQ(r.error().message(), c.message) << c.token;
  }
}

TEST(DisplayNames, FollowGivenFamilyThenName) {
  using Names = std::optional<std::pair<std::string, std::string>>;
  struct Case {
    std::optional<std::string> given, family, name;
    Names expected;
  };
  // The second case shows a given name alone winning over `name`, and the fourth shows blank parts
  // counting as absent. "\xE3\x80\x80" is the ideographic space U+3000, three bytes long, so
  // splitting by single bytes would leave pieces of it in the names. An all-blank `name` gives
  // nothing, not a pair of empty strings.
  const Case cases[] = {
      {"Ann", "Lee", std::nullopt, Names{{"Ann", "Lee"}}},
      {"  Ann ", std::nullopt, "Other Name", Names{{"Ann", ""}}},
      {std::nullopt, "Lee", std::nullopt, Names{{"", "Lee"}}},
      {" ", " ", "Ann Marie  Lee", Names{{"Ann Marie", "Lee"}}},
      {std::nullopt, std::nullopt, "Prince", Names{{"Prince", ""}}},
      {std::nullopt, std::nullopt, "Ann\xE3\x80\x80Lee", Names{{"Ann", "Lee"}}},
      {std::nullopt, std::nullopt, "   ", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    IdClaims claims{.sub = "s", .given_name = c.given, .family_name = c.family, .name = c.name};
    EXPECT_EQ(display_names(claims), c.expected) << c.name.value_or("-");
  }
}

}  // namespace
}  // namespace quillmost::identity
