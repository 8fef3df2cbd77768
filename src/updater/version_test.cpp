/*
 * Checks the version parser by writing accepted texts back and by refusing malformed ones, and
 * checks the ordering on a rising list of versions.
 */
#include "updater/version.hpp"

#include <gtest/gtest.h>

namespace quillmost::updater {
namespace {

// The streamed message is evaluated only on failure, so error() is not called after a good parse.
// A failed parse marks the test and continues with 0.0.0.
SemVer v(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error().message();
  return parsed.value_or(SemVer{});
}

TEST(UpdateVersion, StrictSemVerParsesAndWritesItsCanonicalText) {
  // The cases include hyphens inside a pre-release, the largest 64-bit number, and build metadata
  // whose leading zeros must survive.
  for (std::string_view text : {"0.17.1", "1.4.0-beta.2", "1.4.0+b7", "1.0.0-alpha-1.0+exp.sha.5114f85",
                                "18446744073709551615.0.0", "1.0.0+001"}) {
    EXPECT_EQ(v(text).text(), text);
  }
  const auto parsed = v("1.2.3-rc.1+linux.7");
  EXPECT_EQ(parsed.major, 1u);
  EXPECT_EQ(parsed.pre_release, (std::vector<std::string>{"rc", "1"}));
  EXPECT_EQ(parsed.build, (std::vector<std::string>{"linux", "7"}));
}

TEST(UpdateVersion, AnythingElseIsRefusedSoNoOtherTextBecomesAFileName) {
  for (std::string_view text :
       {"", "1", "1.2", "1.2.3.4", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.03", "1.2.3-",
        "1.2.3+", "1.2.3-a..b", "1.2.3-01", "1.2.3-a/b", "1.2.3+../x", "1.2.3-a_b", "18446744073709551616.0.0",
        "1.2.x", "-1.2.3", "1.2.3-\xc3\xa9", "../../1.2.3"}) {
    // The oversized number is one above the 64-bit limit, and "-1.2.3" fails because nothing is
    // left before its hyphen.
    EXPECT_FALSE(parse_semver(text).has_value()) << text;
  }
}

TEST(UpdateVersion, PrecedenceThenBuildMetadataOrderVersions) {
  // Each is below the next.
  const std::vector<std::string_view> ascending = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1",  "1.0.0",         "1.0.0+b1",         "1.0.0+b2",   "1.0.1",        "1.1.0",
      "2.0.0",       "10.0.0"};
  // Each neighbouring pair is compared both ways, so a tie would fail too.
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    EXPECT_TRUE(is_newer(v(ascending[i + 1]), v(ascending[i]))) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_FALSE(is_newer(v(ascending[i]), v(ascending[i + 1])));
  }
  EXPECT_FALSE(is_newer(v("0.17.1"), v("0.17.1")));
  // Precedence sees these two as equal, although the list above ranks them by build metadata.
  EXPECT_EQ(compare_precedence(v("1.0.0+b1"), v("1.0.0+b2")), std::strong_ordering::equal);
  EXPECT_TRUE(is_newer(v("0.18.0-beta.1"), v("0.17.1")));
  EXPECT_FALSE(is_newer(v("0.17.1-beta.1"), v("0.17.1")));
}

}  // namespace
}  // namespace quillmost::updater
