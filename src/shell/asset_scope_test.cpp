#include "shell/asset_scope.hpp"

#include "common/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace quillmost::shell {
namespace {

namespace fs = std::filesystem;

TEST(AssetUrl, KeepsTheSafeMarksAndEncodesTheRest) {
  struct Case {
    const char* path;
    const char* url;
  };
  const Case cases[] = {
      {"/home/a b/x.mp4", "/local-file/%2Fhome/a%20b/x.mp4"},
      {R"(C:\Routes\Ride 1\GX010042.MP4)", "/local-file/C%3A%5CRoutes%5CRide%201%5CGX010042.MP4"},
      {"/v/caf\xc3\xa9.mp4", "/local-file/%2Fv/caf%C3%A9.mp4"},
      {"a~'!()*-._/b", "/local-file/a~'!()*-._/b"},
      {"a+b&c=d%e#f?g", "/local-file/a%2Bb%26c%3Dd%25e%23f%3Fg"},
      {"/x/\xff.mp4", "/local-file/%2Fx/%EF%BF%BD.mp4"},  // not UTF-8: U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(asset_url(c.path), c.url) << c.path;
}

TEST(AssetPathOf, DecodesWhatAssetUrlWritesAndRefusesTheRest) {
  for (const char* path : {"/home/a b/x.mp4", "/v/caf\xc3\xa9.mp4", "/r/a+b&c=d%e#f?g.MP4", "/"}) {
    EXPECT_EQ(asset_path_of(asset_url(path)), fs::path(path)) << path;
  }
  struct Case {
    const char* target;
    std::optional<fs::path> path;
  };
  const Case cases[] = {
      {"/local-file/%2Fr/seg1.ts?v=2#t", fs::path("/r/seg1.ts")},  // query and fragment dropped
      {"/local-file/%2fr/x", fs::path("/r/x")},                    // lower-case hex
      {"/local-file//r/x", fs::path("/r/x")},                      // a slash left plain
      {"/local-file/r/x", std::nullopt},                           // not absolute
      {"/local-file/", std::nullopt},
      {"/local-file/%2Fr/../etc/passwd", std::nullopt},
      {"/local-file/%2Fr/%2E%2E/etc/passwd", std::nullopt},        // an encoded ".." too
      {"/local-file/%2Fr/x%00.mp4", std::nullopt},
      {"/local-file/%2Fr/x%2", std::nullopt},
      {"/local-file/%2Fr/x%G0", std::nullopt},
      {"/local-file/%", std::nullopt},
      {"/assets/%2Fr/x", std::nullopt},
      {"/local-filex/%2Fr/x", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(asset_path_of(c.target), c.path) << c.target;
}

// A route folder with a video and a still, a sibling folder beside it, a
// secret outside both and links from inside the route folder.
class AssetScopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::canonical(dir_.path());
    for (const char* folder : {"routes/r1/hls", "routes/r10", "routes/r2", "secret"}) {
      fs::create_directories(root_ / folder);
    }
    for (const char* file : {"routes/r1/GX010042.MP4", "routes/r1/hls/video.m3u8", "routes/r10/x.mp4",
                             "routes/r2/still.jpg", "routes/r2/other.jpg", "secret/key.txt"}) {
      std::ofstream(root_ / file) << "bytes";
    }
    fs::create_symlink(root_ / "secret/key.txt", root_ / "routes/r1/out.mp4");
    fs::create_symlink(root_ / "secret", root_ / "routes/r1/away");
    fs::create_symlink(root_ / "routes/r1/hls/video.m3u8", root_ / "routes/r1/inside.m3u8");
  }

  quillmost::TempDir dir_;
  fs::path root_;
  AssetScope scope_;
};

TEST_F(AssetScopeTest, ServesOnlyWhatWasPermittedAsItIsOnDisk) {
  ASSERT_TRUE(scope_.allow_folder(root_ / "routes/r1"));
  ASSERT_TRUE(scope_.allow_file(root_ / "routes/r2/still.jpg"));
  using V = AssetScope::Verdict;
  struct Case {
    const char* path;
    V verdict;
  };
  const Case cases[] = {
      {"routes/r2/still.jpg", V::Permitted},        // a permitted file
      {"routes/r1/GX010042.MP4", V::Permitted},     // in a permitted folder
      {"routes/r1/hls/video.m3u8", V::Permitted},   // below it
      {"routes/r1/inside.m3u8", V::Permitted},      // a link that stays inside
      {"routes/r1/hls/../GX010042.MP4", V::Permitted},
      {"routes/r2/other.jpg", V::Refused},          // the permitted file's sibling
      {"routes/r10/x.mp4", V::Refused},             // a folder whose name starts alike
      {"routes/r1/../r2/other.jpg", V::Refused},    // out through ".."
      {"routes/r1/out.mp4", V::Refused},            // a link pointing out
      {"routes/r1/away/key.txt", V::Refused},       // a linked folder pointing out
      {"secret/key.txt", V::Refused},               // never permitted
      {"secret/none.txt", V::Refused},              // outside and missing: no hint
      {"routes/r1/none.mp4", V::Missing},           // inside and missing
  };
  for (const auto& c : cases) {
    const auto resolved = scope_.resolve(root_ / c.path);
    EXPECT_EQ(resolved.verdict, c.verdict) << c.path;
    if (c.verdict == V::Permitted) {
      EXPECT_EQ(resolved.file, fs::canonical(root_ / c.path)) << c.path;
    }
  }
  EXPECT_EQ(scope_.resolve("routes/r1/GX010042.MP4").verdict, V::Refused);  // not absolute
}

TEST_F(AssetScopeTest, APermitIsOfTheFileALinkNames) {
  // Permitting a link permits the file it names, not whatever the link
  // later points to.
  ASSERT_TRUE(scope_.allow_file(root_ / "routes/r1/inside.m3u8"));
  EXPECT_EQ(scope_.resolve(root_ / "routes/r1/hls/video.m3u8").verdict, AssetScope::Verdict::Permitted);
  fs::remove(root_ / "routes/r1/inside.m3u8");
  fs::create_symlink(root_ / "secret/key.txt", root_ / "routes/r1/inside.m3u8");
  EXPECT_EQ(scope_.resolve(root_ / "routes/r1/inside.m3u8").verdict, AssetScope::Verdict::Refused);

  // A file permitted before it exists is served once it does, but a link
  // made at its place serves nothing.
  ASSERT_TRUE(scope_.allow_file(root_ / "routes/r2/later.jpg"));
  EXPECT_EQ(scope_.resolve(root_ / "routes/r2/later.jpg").verdict, AssetScope::Verdict::Missing);
  fs::create_symlink(root_ / "secret/key.txt", root_ / "routes/r2/later.jpg");
  EXPECT_EQ(scope_.resolve(root_ / "routes/r2/later.jpg").verdict, AssetScope::Verdict::Refused);
}

TEST_F(AssetScopeTest, APermitNeedsAnAbsolutePath) {
  for (const fs::path& path : {fs::path(), fs::path("routes/r1")}) {
    auto file = scope_.allow_file(path);
    ASSERT_FALSE(file);
    EXPECT_NE(file.error().message().find("not an absolute path"), std::string::npos) << file.error().message();
    EXPECT_FALSE(scope_.allow_folder(path));
  }
}

}  // namespace
}  // namespace quillmost::shell
