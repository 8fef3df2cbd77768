/*
 * Feeds literal JSON texts through parse_update_manifest and offered_update and checks the
 * resulting offer or the exact error text. Most cases share a running version of 0.17.1 and an
 * x86_64 target, so the outcomes depend on the manifest text alone. The date check and the address
 * builder are tested directly.
 */
#include "updater/manifest.hpp"

#include <gtest/gtest.h>

namespace quillmost::updater {
namespace {

const SemVer running_version = *parse_semver("0.17.1");
const UpdateTarget linux_target{.arch = "x86_64"};

// Runs both steps for manifests expected to be valid. An empty result is meant to say "nothing
// newer": a parse or platform error also returns empty, but it fails an expectation here first.
std::optional<OfferedUpdate> offer(std::string_view text, const UpdateTarget& target = linux_target) {
  auto manifest = parse_update_manifest(text);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a good manifest.
  EXPECT_TRUE(manifest.has_value()) << text << ": " << manifest.error().message();
  if (!manifest) return std::nullopt;
  auto offered = offered_update(*manifest, running_version, target);
  EXPECT_TRUE(offered.has_value()) << offered.error().message();
  return offered.value_or(std::nullopt);
}

TEST(UpdateManifest, TheVersionComesFromVersionOrNameWithoutLeadingVs) {
  const std::string entry = R"("url":"https://h/p.zip","signature":"c2ln")";
  // Covers one leading "v", the fallback to `name`, and two leading "v"s with a `name` that must
  // lose to `version`.
  for (std::string text : {R"({"version":"v0.18.0",)" + entry + "}", R"({"name":"0.18.0",)" + entry + "}",
                           R"({"version":"vv0.18.0","name":"9.9.9",)" + entry + "}"}) {
    auto offered = offer(text);
    ASSERT_TRUE(offered) << text;
    EXPECT_EQ(offered->version, "0.18.0");
    EXPECT_EQ(offered->current_version, "0.17.1");
    EXPECT_EQ(offered->download_url, "https://h/p.zip");
    EXPECT_EQ(offered->signature, "c2ln");
  }
}

TEST(UpdateManifest, OnlyANewerVersionIsOffered) {
  const auto with = [](std::string_view version) {
    return std::string(R"({"version":")") + std::string(version) + R"(","url":"https://h/p","signature":"s"})";
  };
  // Against the running 0.17.1, the equal and the older version give no offer. "0.17.1-beta.1"
  // gives none either, because a pre-release sorts before its release.
  EXPECT_FALSE(offer(with("0.17.1")));
  EXPECT_FALSE(offer(with("0.17.0")));
  EXPECT_FALSE(offer(with("0.17.1-beta.1")));
  // Build text counts in this comparison, so the same version with "+b1" is offered.
  EXPECT_TRUE(offer(with("0.17.1+b1")));
  EXPECT_TRUE(offer(with("0.18.0-beta.1")));
  // An older offer never fails for want of a platform entry.
  EXPECT_FALSE(offer(R"({"version":"0.1.0","platforms":{"windows-x86_64":{"url":"https://h","signature":"s"}}})"));
}

TEST(UpdateManifest, ThePlatformEntryIsChosenByKey) {
  const std::string both =
      R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h/plain","signature":"a"},)"
      R"("linux-x86_64-zip":{"url":"https://h/zip","signature":"b"}}})";
  // The default bundle type is "unknown", which asks just for "linux-x86_64" and passes over the
  // zip entry. With "zip" the longer key is tried first and wins.
  EXPECT_EQ(offer(both)->download_url, "https://h/plain");
  EXPECT_EQ(offer(both, UpdateTarget{.arch = "x86_64", .bundle_type = "zip"})->download_url, "https://h/zip");

  auto manifest = parse_update_manifest(
      R"({"version":"1.0.0","platforms":{"windows-x86_64":{"url":"https://h","signature":"s"}}})");
  ASSERT_TRUE(manifest);
  // Called directly instead of through offer(), since this manifest is newer but has no Linux
  // entry and the error itself is wanted.
  auto missing = offered_update(*manifest, running_version, linux_target);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(),
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
  // A known bundle type yields two keys, and the message lists both in the order they were tried.
  const auto arm = UpdateTarget{.arch = "aarch64", .bundle_type = "deb"};
  EXPECT_EQ(offered_update(*manifest, running_version, arm).error().message(),
            "None of the fallback platforms `[\"linux-aarch64-deb\", \"linux-aarch64\"]` were found in the "
            "response `platforms` object");
}

TEST(UpdateManifest, BadManifestsAreRefusedWithWhatIsWrong) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Each case breaks one rule and names the exact message, because parse_update_manifest stops at
  // the first problem. The last text is valid JSON but an array.
  const std::vector<Case> cases = {
      {R"({"version":"1.0.0","signature":"s"})", "the `url` field was not set on the updater response"},
      {R"({"version":"1.0.0","url":"https://h"})", "the `signature` field was not set on the updater response"},
      {R"({"url":"https://h","signature":"s"})", "the `version` field was not set on the updater response"},
      {R"({"version":"1.0","url":"https://h","signature":"s"})",
       "invalid value for `version`: the version is not major.minor.patch"},
      {R"({"version":"1.0.0/../../x","url":"https://h","signature":"s"})",
       "invalid value for `version`: the version is not major.minor.patch"},
      {R"({"version":"1.0.x/y","url":"https://h","signature":"s"})",
       "invalid value for `version`: the patch version is not a number"},
      {R"({"version":"1.0.0","pub_date":"yesterday","url":"https://h","signature":"s"})",
       "invalid value for `pub_date`: \"yesterday\" is not an RFC 3339 date and time"},
      {R"([1,2])", "the update manifest is not a JSON object"},
  };
  for (const auto& c : cases) {
    auto m = parse_update_manifest(c.text);
    ASSERT_FALSE(m.has_value()) << c.text;
    EXPECT_EQ(m.error().message(), c.error) << c.text;
  }
  // These fail while the JSON is read: no JSON at all, a number as version, a platform entry
  // without its signature, and a repeated member. Only the refusal is checked here, not the
  // wording.
  for (std::string text : {std::string("<html>"), std::string(R"({"version":1})"),
                           std::string(R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://h"}}})"),
                           std::string(R"({"version":"1.0.0","version":"2.0.0","url":"u","signature":"s"})")}) {
    EXPECT_FALSE(parse_update_manifest(text).has_value()) << text;
  }
}

TEST(UpdateManifest, PublicationDatesAreRfc3339) {
  // The second text has a lower-case "t", a fraction and an offset; the third has second 60 and a
  // negative offset.
  for (std::string_view good : {"2026-11-02T10:00:00Z", "2026-11-02t10:00:00.123+01:00", "2026-02-28T23:59:60-05:30"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  // In order: no time, month 13, hour 24, no zone, a dot without digits, month 00, and an offset
  // with a one-digit hour.
  for (std::string_view bad : {"2026-11-02", "2026-13-02T10:00:00Z", "2026-11-02T24:00:00Z", "2026-11-02T10:00:00",
                               "2026-11-02T10:00:00.Z", "2026-00-02T10:00:00Z", "2026-11-02T10:00:00+1:00"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

TEST(UpdateManifest, TheAddressCarriesTheRunningVersionTargetAndArchitecture) {
  const std::string_view path = "/updates/latest.json?from={{current_version}}&target={{target}}&arch={{arch}}";
  EXPECT_EQ(manifest_url(path, running_version, linux_target),
            "/updates/latest.json?from=0.17.1&target=linux&arch=x86_64");
  // Mixes a percent-encoded placeholder with a plain one, and shows the version's "+" arriving as
  // "%2B".
  EXPECT_EQ(manifest_url("/%7B%7Btarget%7D%7D/{{current_version}}", *parse_semver("1.0.0-rc.1+b.2"), linux_target),
            "/linux/1.0.0-rc.1%2Bb.2");
}

}  // namespace
}  // namespace quillmost::updater
