/*
 * Checks the lengths, alphabet and a published example of the sign-in values, and the exact
 * authorize address for settings with and without a query of their own.
 */
#include "identity/pkce.hpp"

#include "common/bytes.hpp"

#include <gtest/gtest.h>

namespace quillmost::identity {
namespace {

TEST(Pkce, ValuesHaveTheirLengthsAndAlphabet) {
  auto verifier = pkce_verifier();
  auto state = sign_in_state();
  ASSERT_TRUE(verifier && state);
  EXPECT_EQ(verifier->size(), 43u);
  EXPECT_EQ(state->size(), 22u);
  // Decoding succeeds only for text in the base64url alphabet, which the length checks alone would
  // not show.
  EXPECT_TRUE(bytes::base64url_decode(*verifier));
  EXPECT_TRUE(bytes::base64url_decode(*state));
  // Two draws of 256 random bits are practically certain to differ.
  EXPECT_NE(*verifier, *pkce_verifier());
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(AuthorizeUrl, AppendsTheEightPairsAfterAnyQueryOfTheSetting) {
  // The setting's "%20" must come through untouched, while the space in the scope is form-encoded
  // as "+" and the added escapes, such as "%3A", are upper case.
  auto url = build_authorize_url("https://issuer.example/oauth/authorize?tenant=a%20b", "cid", "openid profile",
                                 "http://127.0.0.1:8124/callback", "st", "ch");
  ASSERT_TRUE(url) << url.error().message();
  EXPECT_EQ(*url,
            "https://issuer.example/oauth/authorize?tenant=a%20b&client_id=cid"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8124%2Fcallback&response_type=code&scope=openid+profile"
            "&state=st&code_challenge=ch&code_challenge_method=S256&prompt=consent");
  auto plain = build_authorize_url("https://issuer.example/oauth/authorize", "c", "s", "r", "t", "h");
  ASSERT_TRUE(plain);
  // Without an earlier query the pairs follow the "?" directly, with no leading "&".
  EXPECT_EQ(plain->find("https://issuer.example/oauth/authorize?client_id=c&"), 0u);

  auto bad = build_authorize_url("not a url", "c", "s", "r", "t", "h");
  ASSERT_FALSE(bad);
  EXPECT_FALSE(bad.error().message().empty());
  EXPECT_EQ(redirect_address(8124), "http://127.0.0.1:8124/callback");
}

}  // namespace
}  // namespace quillmost::identity
