/*
 * Checks the built-in configuration, the version parser, the video host check and the policy
 * header text. Policies are compared by pieces of text, and where a piece ends in a semicolon it
 * proves that nothing follows the last source listed.
 */
#include "shell/config.hpp"

#include <gtest/gtest.h>

namespace quillmost::shell {
namespace {

TEST(Config, ReleasePolicyHasHashesInScriptSrcAndLeavesStyleSrcAlone) {
  // Declared before config, which keeps its address.
  AssetTable none;
  auto config = generated_config(none);
  config.add_video_host("https://video.example.net");
  auto header = policy_header(config.production_policy, {"'sha256-AAA='", "'sha256-BBB='"});
  EXPECT_NE(header.find("script-src 'self' 'sha256-AAA=' 'sha256-BBB='"), std::string::npos) << header;
  EXPECT_NE(header.find("style-src 'self' 'unsafe-inline';"), std::string::npos) << header;
  EXPECT_NE(header.find("connect-src 'self' ipc: http://ipc.localhost blob: data: https://video.example.net;"),
            std::string::npos);
  EXPECT_NE(header.find("media-src 'self' blob: https://video.example.net;"),
            std::string::npos);
  // The development socket belongs to the other policy and must not appear in the release header.
  EXPECT_EQ(header.find("ws://localhost:5173"), std::string::npos);
  // The socket is added when the configuration is made and the video host afterwards, hence this
  // order.
  EXPECT_NE(config.development_policy.at("connect-src").find("data: ws://localhost:5173 https://video.example.net"),
            std::string::npos);
}

TEST(Config, IdentityAndWindow) {
  AssetTable none;
  auto config = generated_config(none);
  EXPECT_EQ(config.identity.identifier, "com.zembrane.desktop");
  EXPECT_EQ(config.identity.version, (Version{0, 17, 1}));
  EXPECT_EQ(config.window.width, 1400u);
  EXPECT_EQ(config.window.min_height, 500u);
  EXPECT_EQ(config.window.background.hex(), "#0a0d14");
  EXPECT_EQ(config.production_policy.size(), 12u);
}

TEST(Config, VersionText) {
  EXPECT_TRUE(parse_version("10.0.3"));
  // These cover an empty text, too few and too many parts, a leading zero, a letter, an empty part
  // and a sign.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.2.x", "1..2", "-1.2.3"}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
}

TEST(Config, VideoHostIsACheckedOrigin) {
  struct Case {
    const char* text;
    const char* origin;  // null: refused
  };
  // A trailing slash is dropped from the answer and a port is kept. 99999 is a number but no port,
  // and the newline, like the @, fails as a character outside host names.
  const Case cases[] = {
      {"https://cdn.example.com", "https://cdn.example.com"},
      {"https://cdn.example.com/", "https://cdn.example.com"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"ftp://cdn.example.com", nullptr},
      {"https://cdn.example.com; script-src *", nullptr},
      {"https://a.example.com https://b.example.com", nullptr},
      {"https://a.example.com,https://b", nullptr},
      {"https://cdn.example.com/videos", nullptr},
      {"https://", nullptr},
      {"https://host:99999", nullptr},
      {"https://host:", nullptr},
      {"https://'unsafe-eval'", nullptr},
      {"https://user@host", nullptr},
      {"https://host\n", nullptr},
  };
  for (const auto& c : cases) {
    auto got = video_host_origin(c.text);
    if (c.origin) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().message();
      EXPECT_EQ(*got, c.origin);
    } else {
      EXPECT_FALSE(got) << c.text;
    }
  }
}

}  // namespace
}  // namespace quillmost::shell
