#include "route_editor/video_host.hpp"

#include "common/testing/temp_dir.hpp"
#include "common/testing/files.hpp"
#include "route_editor/editor_files.hpp"
#include "route_editor/testing/video_host.hpp"

#include "route_editor/testing/route_fixture.hpp"

#include <gtest/gtest.h>

#include <map>

namespace quillmost::route_editor {
namespace {

using namespace std::chrono_literals;

// Blank, empty and non-UTF-8 settings must act like an unset one. The last case shows that
// trimming leaves the trailing slash, which is removed later, when a path is joined on.
TEST(VideoHostBase, TheSettingTrimmedElseTheDefault) {
  struct Case {
    std::optional<std::string> setting;
    std::string base;
  };
  const Case cases[] = {
      {std::nullopt, std::string(default_video_host)},
      {"  \t ", std::string(default_video_host)},
      {"", std::string(default_video_host)},
      {"\xff", std::string(default_video_host)},  // not UTF-8
      {"  https://cdn.example.net:8443/v/  ", "https://cdn.example.net:8443/v/"},
  };
  for (const auto& c : cases) {
    const Environment env = [&](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "QUILLMOST_VIDEO_HOST") return c.setting;
      return std::nullopt;
    };
    EXPECT_EQ(video_host_base(env), c.base) << c.setting.value_or("(unset)");
  }
}

// A space, quote or semicolon could end or extend a policy entry, so such a base must give no
// origin at all instead of a shortened one. Port 99999 is refused because ports end at 65535.
TEST(VideoHostOrigin, OnlyAHostAndPortReachThePolicy) {
  struct Case {
    const char* base;
    std::optional<std::string> origin;
  };
  const Case cases[] = {
      {"https://cdn.example.net:8443/v/", "https://cdn.example.net:8443"},
      {" http://127.0.0.1:9000?x#y ", "http://127.0.0.1:9000"},
      {"ftp://cdn.example.net", std::nullopt},
      {"HTTPS://cdn.example.net", std::nullopt},
      {"/video-host", std::nullopt},
      {"https://", std::nullopt},
      {"https://cdn.example.net;script-src *", std::nullopt},
      {"https://a b", std::nullopt},
      {"https://cdn.example.net'", std::nullopt},
      {"https://cdn.example.net:99999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(video_host_origin_of(c.base), c.origin) << c.base;
}

TEST(CatalogueVideoUrl, JoinsWithOneSlashOrServesALocalFile) {
  EXPECT_EQ(catalogue_video_url("https://cdn.example.net/v/", "roads/lake/hls/master.m3u8"),
            "https://cdn.example.net/v/roads/lake/hls/master.m3u8");
  EXPECT_EQ(catalogue_video_url("/video-host", "roads/a.mp4"), "/video-host/roads/a.mp4");
  quillmost::testing::TempDir dir("catalogue-video");
  testing::write_file(dir / "made here" / "master.m3u8", "#EXTM3U\n");
  EXPECT_EQ(catalogue_video_url("https://cdn.example.net", (dir / "made here" / "master.m3u8").string()),
            asset_url(dir / "made here" / "master.m3u8"));
  // A local road whose file has gone stays an asset address: the rider's
  // folders never reach the video host.
  const auto gone = (dir / "deleted" / "master.m3u8").string();
  // The file was not created, so this passes only if the choice rests on the path's form and not
  // on the disk.
  const auto url = catalogue_video_url("https://cdn.example.net", gone);
  EXPECT_EQ(url, asset_url(dir / "deleted" / "master.m3u8"));
  EXPECT_FALSE(url.starts_with("https://cdn.example.net")) << url;
}

// An address without the "hls/master.m3u8" ending swaps just its last name, and one without a
// slash is taken whole as the folder.
TEST(SiblingUrl, KeepsTheSignatureBesideThePackage) {
  struct Case {
    const char* address;
    const char* file;
    const char* sibling;
  };
  const Case cases[] = {
      {"https://h/package/r1/v2/hls/master.m3u8?sig=a&e=1", "camera.json", "https://h/package/r1/v2/camera.json?sig=a&e=1"},
      {"https://h/v/other.m3u8?q", "layers.mp4", "https://h/v/layers.mp4?q"},
      {"https://h/package/r1/v2/hls/master.m3u8", "ride.json", "https://h/package/r1/v2/ride.json"},
      {"https://h/x/hls/master.m3u8?", "light.json", "https://h/x/light.json?"},
      {"noslash", "camera.json", "noslash/camera.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(sibling_url(c.address, c.file), c.sibling) << c.address;
}

class VideoHostFetchTest : public ::testing::Test {
 protected:
  testing::VideoHostStandIn host_;
  // Declared after `host_`, because members are initialised in that order and the fetcher is made
  // from the host.
  VideoHostFetch fetch_ = host_.fetch();
};

TEST_F(VideoHostFetchTest, AnswersTextUpToTheLargestSize) {
  host_.put("f/ten.txt", "0123456789");
  EXPECT_EQ(fetch_(host_.url("/f/ten.txt"), 10, 20s).value(), "0123456789");
  // Ten bytes pass at 10 and fail at 9, so the limit is inclusive.
  EXPECT_EQ(fetch_(host_.url("/f/ten.txt"), 9, 20s).error().message(), "the video host's answer ran past 9 bytes");
  host_.put("f/bin.txt", "\xff\xfe");
  EXPECT_EQ(fetch_(host_.url("/f/bin.txt"), 10, 20s).error().message(), "the video host's answer is not text");
  EXPECT_EQ(fetch_(host_.url("/f/none.txt"), 10, 20s).error().message(), "the video host answered 404");
}

TEST_F(VideoHostFetchTest, SignaturesExpireAndRedirectsAreNotFollowed) {
  host_.put_package("r1", "v1");
  const auto fresh = host_.sign("/package/r1/v1/hls/master.m3u8", 3600);
  // The signature was asked for the playlist's path, and the camera file must be served with it
  // too.
  EXPECT_TRUE(fetch_(sibling_url(fresh.url, "camera.json"), 1 << 20, 20s));
  // A negative time gives an address that has already expired, without waiting.
  const auto expired = host_.sign("/package/r1/v1/hls/master.m3u8", -10);
  EXPECT_EQ(fetch_(expired.url, 1 << 20, 20s).error().message(), "the video host answered 403");
  host_.fault("redirect");
  EXPECT_EQ(fetch_(fresh.url, 1 << 20, 20s).value(), "moved");
  host_.fault("reset");
  EXPECT_FALSE(fetch_(fresh.url, 1 << 20, 20s));
  host_.fault("slow");
  // The short limit runs out before the delayed answer, which is reported like a failed
  // connection.
  EXPECT_EQ(fetch_(fresh.url, 1 << 20, 1s).error().message(), "the video host could not be reached");
}

}  // namespace
}  // namespace quillmost::route_editor
