/*
 * Tests the package cache against a video host run as a separate process, with a temporary data
 * folder for each test. Packages are put on the host, their playlist address is signed, and
 * route_package is called with it. The host's count of requests for camera.json shows whether an
 * answer came from the network or from disk, and the folders left behind show what was cleaned up.
 */
#include "route_editor/server_packages.hpp"

#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "route_editor/testing/video_host.hpp"

#include "route_editor/testing/route_fixture.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace quillmost::route_editor {
namespace {

namespace fs = std::filesystem;
using testing::write_file;

TEST(PackageAddress, ReadsTheRouteAndVersionOfAPackagePlaylist) {
  struct Case {
    const char* url;
    std::optional<PackageAddress> address;
    const char* code;
  };
  // One character over the longest allowed name, to pair with the accepted 64 below.
  const std::string long_id(65, 'a');
  // A case with an address must be read exactly; one without must fail with `code`, which is
  // ignored otherwise. The ".." and "r.1" cases fail because a dot is not allowed in a name.
  const Case cases[] = {
      {"https://h/package/r-1/v_2/hls/master.m3u8?sig=x", PackageAddress{"r-1", "v_2"}, ""},
      {"https://h/a/b/package/r1/v2/hls/master.m3u8", PackageAddress{"r1", "v2"}, ""},
      {"https://h/routes/r1/v2/hls/master.m3u8?sig=x", std::nullopt, "preview_published"},
      {"https://h/package/r1/v2/other.m3u8", std::nullopt, "preview_unavailable"},
      {"https://h/pkg/r1/v2/hls/master.m3u8", std::nullopt, "preview_unavailable"},
      {"https://h/package/r.1/v2/hls/master.m3u8", std::nullopt, "preview_unavailable"},
      {"https://h/package/r1/../hls/master.m3u8", std::nullopt, "preview_unavailable"},
      {"package/r1/v2/hls/master.m3u8", std::nullopt, "preview_unavailable"},
  };
  for (const auto& c : cases) {
    auto read = package_address(c.url);
    if (c.address) {
      ASSERT_TRUE(read) << c.url << ": " << read.error().message();
      EXPECT_EQ(*read, *c.address);
    } else {
      ASSERT_FALSE(read) << c.url;
      EXPECT_EQ(read.error().message(), c.code) << c.url;
    }
  }
  EXPECT_FALSE(package_address("https://h/package/" + long_id + "/v/hls/master.m3u8"));
  EXPECT_TRUE(is_package_name(std::string(64, 'a')));
  EXPECT_FALSE(is_package_name(long_id));
}

// The order of the members matters: `fetch_` is made from `host_` and `cache_` from `data_`, and
// members are initialized in the order they are declared.
class ServerPackages : public ::testing::Test {
 protected:
  testing::VideoHostStandIn host_;
  VideoHostFetch fetch_ = host_.fetch();
  quillmost::testing::TempDir data_{"server-packages"};
  fs::path cache_ = data_ / "server-packages";
};

TEST_F(ServerPackages, FetchesOnceThenAnswersFromTheCache) {
  host_.put_package("r1", "v1");
  const auto signed_url = host_.sign("/package/r1/v1/hls/master.m3u8", 3600).url;
  auto files = route_package(data_.path(), "r1", signed_url, fetch_);
  ASSERT_TRUE(files) << files.error().message();
  EXPECT_EQ(*files, package_paths(cache_ / "r1" / "v1"));
  EXPECT_TRUE(has_package(cache_ / "r1" / "v1"));
  EXPECT_EQ(find_server_package(data_.path(), "r1"), *files);
  ASSERT_TRUE(route_package(data_.path(), "r1", signed_url, fetch_));
  // Still one after two calls, so the second was answered from disk.
  EXPECT_EQ(host_.asked("camera.json"), 1u);

  // A damaged package is fetched again; a newer version replaces the older.
  fs::remove(cache_ / "r1" / "v1" / "ride.json");
  ASSERT_TRUE(route_package(data_.path(), "r1", signed_url, fetch_));
  // One missing file makes the whole package incomplete, so camera.json is asked for again
  // although it was still there.
  EXPECT_EQ(host_.asked("camera.json"), 2u);
  host_.put_package("r1", "v2");
  // Stands for what an interrupted fetch leaves. Fetching v2 removes it together with v1, as
  // neither folder bears the new version's name.
  fs::create_directories(cache_ / "r1" / "v0.partial");
  ASSERT_TRUE(route_package(data_.path(), "r1", host_.sign("/package/r1/v2/hls/master.m3u8", 3600).url, fetch_));
  EXPECT_FALSE(fs::exists(cache_ / "r1" / "v1"));
  EXPECT_FALSE(fs::exists(cache_ / "r1" / "v0.partial"));
  EXPECT_EQ(find_server_package(data_.path(), "r1"), package_paths(cache_ / "r1" / "v2"));
}

TEST_F(ServerPackages, FailuresLeaveNoPartialFolderAndTouchNothingOutside) {
  host_.put_package("r1", "v1");
  // One byte over the limit of 4194304. camera.json comes first and succeeds, so the partial
  // folder already holds a file when the fetch fails and has to be removed.
  host_.put("package/r1/v1/light.json", std::string(light_json_largest + 1, ' '));
  const auto signed_url = host_.sign("/package/r1/v1/hls/master.m3u8", 3600).url;
  ::testing::internal::CaptureStderr();
  auto failed = route_package(data_.path(), "r1", signed_url, fetch_);
  const auto said = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "preview_unavailable");
  EXPECT_NE(said.find("quillmost: the route's package could not be fetched: light.json: the video host's answer ran "
                      "past 4194304 bytes"),
            std::string::npos)
      << said;
  EXPECT_FALSE(fs::exists(cache_ / "r1" / "v1.partial"));

  // The address is for r1, so asking for r2 is refused before a folder is made, as the check on
  // the r2 folder below confirms.
  EXPECT_EQ(route_package(data_.path(), "r2", signed_url, fetch_).error().message(), "preview_unavailable");
  EXPECT_EQ(route_package(data_.path(), "r1", "https://h/routes/r1/v1/hls/master.m3u8", fetch_).error().message(),
            "preview_published");
  EXPECT_FALSE(fs::exists(cache_ / "r2"));
  // Each id breaks the name rule by a dot, a slash or being empty, and is turned away before the
  // disk is read.
  for (const char* id : {"../r1", "r1/v1", ".", ""}) EXPECT_EQ(find_server_package(data_.path(), id), std::nullopt);
}

TEST_F(ServerPackages, FindingTakesTheNewestCompletePackage) {
  for (const char* version : {"a", "b", "c.partial"}) {
    for (const char* name : {"camera.json", "light.json", "ride.json"}) write_file(cache_ / "r1" / version / name, "{}");
  }
  // The times are set after the files are written, since adding a file to a folder changes its
  // write time. The partial folder gets the latest time, so it would win if its name were not
  // excluded.
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(cache_ / "r1" / "a", now);
  fs::last_write_time(cache_ / "r1" / "b", now - std::chrono::hours(1));
  fs::last_write_time(cache_ / "r1" / "c.partial", now + std::chrono::hours(1));
  EXPECT_EQ(find_server_package(data_.path(), "r1"), package_paths(cache_ / "r1" / "a"));
  // A route without a folder gives an iterator error, which ends the search with nothing found.
  EXPECT_EQ(find_server_package(data_.path(), "r9"), std::nullopt);
}

// One thread takes the route's lock and downloads while the others wait, then find the package
// complete. All four succeed, yet the host sees a single request for camera.json.
TEST_F(ServerPackages, TwoFetchesOfOneRouteShareTheCacheSafely) {
  host_.put_package("r1", "v1");
  const auto signed_url = host_.sign("/package/r1/v1/hls/master.m3u8", 3600).url;
  std::vector<std::thread> threads;
  std::atomic<int> fetched{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] { fetched += route_package(data_.path(), "r1", signed_url, fetch_).has_value(); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(fetched.load(), 4);
  EXPECT_EQ(host_.asked("camera.json"), 1u);
  EXPECT_FALSE(fs::exists(cache_ / "r1" / "v1.partial"));
}

}  // namespace
}  // namespace quillmost::route_editor
