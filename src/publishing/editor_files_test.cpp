/*
 * Checks the editor file functions against exact addresses, literal JSON texts and real files in a
 * temporary folder. The file tests call the functions repeatedly on one folder, because what
 * matters there is what an earlier call left behind.
 */
#include "publishing/editor_files.hpp"

#include <filesystem>

#include <gtest/gtest.h>

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::publishing {
namespace {

namespace fs = std::filesystem;

TEST(EditorFiles, AssetAddressesKeepOnlyPlainBytes) {
  EXPECT_EQ(asset_url("/home/a b/x.mp4"), "http://asset.localhost/%2Fhome/a%20b/x.mp4");
  // The colon and the backslashes are not among the kept marks, so they become %3A and %5C.
  EXPECT_EQ(asset_url("C:\\Routes\\Ride 1\\GX010042.MP4"), "http://asset.localhost/C%3A%5CRoutes%5CRide%201%5CGX010042.MP4");
  // Each é is two UTF-8 bytes, C3 and A9, and each byte is escaped on its own.
  EXPECT_EQ(asset_url("/v/\xC3\xA9t\xC3\xA9#1?.mp4"), "http://asset.localhost/%2Fv/%C3%A9t%C3%A9%231%3F.mp4");
}

TEST(EditorFiles, SettingsAreReadLenientlyAndAnythingDoubtfulIsEmpty) {
  struct Case {
    const char* text;
    std::size_t entries;  // 99: unreadable
  };
  const Case cases[] = {
      {R"({"footage":{"ab":"/v/a.mp4"},"other":1})", 1},
      {R"([{"ab":"/v/a.mp4","cd":"/v/c.mp4"}])", 2},
      {R"({})", 0},
      {R"({"footage":{"ab":"/v/a.mp4"},"footage":{}})", 99},
      {R"({"footage":null})", 99},
      {R"({"footage":{"ab":5}})", 99},
      {R"(not json)", 99},
  };
  for (const auto& c : cases) {
    auto settings = parse_route_editor_settings(c.text);
    // 99 stands for no result, which keeps a refused document apart from a valid one with 0
    // entries.
    EXPECT_EQ(settings ? settings->footage.size() : 99u, c.entries) << c.text;
  }
}

TEST(EditorFiles, RememberingAVideoKeepsTheOtherPlaces) {
  quillmost::testing::TempDir data;
  const fs::path video = data.path() / "GX010042.MP4";
  quillmost::testing::write_text(video, "v");
  // The refusal comes before anything is stored, so this key adds no entry to the count of 2
  // below.
  EXPECT_EQ(remember_footage_file(data.path(), "ab", data.path() / "nothing.mp4").error().message(),
            "\"" + (data.path() / "nothing.mp4").string() + "\" is not a file");
  ASSERT_TRUE(remember_footage_file(data.path(), "ab", video));
  auto remembered = remember_footage_file(data.path(), "cd", video);
  ASSERT_TRUE(remembered);
  EXPECT_EQ(remembered->url, asset_url(video));
  EXPECT_EQ(read_route_editor_settings(data.path()).footage.size(), 2u);
  EXPECT_FALSE(fs::exists(data.path() / "route-editor.json.saving"));
}

TEST(EditorFiles, TheBakeRunnerConfigurationIsMadeOnceAndThenLeftAlone) {
  quillmost::testing::TempDir data;
  // The fresh folder does not exist yet, so this also covers creating it.
  auto made = ensure_bake_runner_config(data.path() / "fresh");
  ASSERT_TRUE(made);
  EXPECT_NE(quillmost::testing::read_text(*made).find("footage-bake"), std::string::npos);
  // This text is not JSON, so the second call succeeds only if it neither parses nor rewrites the
  // file.
  quillmost::testing::write_text(*made, "edited by the rider");
  ASSERT_TRUE(ensure_bake_runner_config(data.path() / "fresh"));
  EXPECT_EQ(quillmost::testing::read_text(*made), "edited by the rider");
}

}  // namespace
}  // namespace quillmost::publishing
