/*
 * Runs a video host as a child process that serves a temporary folder, and gives tests the means
 * to fill it, sign addresses and fetch over TLS. Files are written straight into the folder, while
 * signing and the request log go through the process.
 */
#include "route_editor/testing/video_host.hpp"

#include "common/testing/files.hpp"
#include "route_editor/testing/route_fixture.hpp"
#include "transport/tls.hpp"

#include <stdexcept>

namespace quillmost::route_editor::testing {

VideoHostStandIn::VideoHostStandIn()
    : process_(VIDEO_HOST_STAND_IN_PATH, "video-host", {"--files", files_.path().string()}) {}

// The path must be relative: with a leading slash it would replace the folder instead of extending
// it. sign, by contrast, is given paths that start with a slash.
void VideoHostStandIn::put(const std::string& path, const std::string& text) const {
  write_file(files_.path() / path, text);
}

void VideoHostStandIn::put_package(const std::string& route_id, const std::string& version) const {
  const std::string folder = "package/" + route_id + "/" + version + "/";
  put(folder + "hls/master.m3u8",
      "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=1,RESOLUTION=1280x720\n720.m3u8\n"
      "#EXT-X-STREAM-INF:BANDWIDTH=2,RESOLUTION=1920x1080\n1080.m3u8\n");
  put(folder + "camera.json", camera_track_text());
  put(folder + "light.json", light_report_text());
  put(folder + "ride.json", ride_profile_text());
}

// The path enters the query unescaped, so it must not contain characters such as '&' or '#'.
VideoUrlAnswer VideoHostStandIn::sign(const std::string& path, std::int64_t ttl_s) const {
  auto answer = process_.get_json("/stand-in/sign?path=" + path + "&ttl=" + std::to_string(ttl_s));
  return VideoUrlAnswer{answer["url"].get<std::string>(), answer["expires_at_s"].get<std::uint64_t>()};
}

VideoHostFetch VideoHostStandIn::fetch() const {
  auto tls = transport::tls_client_config();
  // The process has its own certificate authority, which the client must be told of before it can
  // verify the connection.
  if (!tls.add_anchors_pem(process_.ca_pem())) throw std::runtime_error("the stand-in's authority does not read");
  return video_host_fetcher(std::move(tls));
}

std::size_t VideoHostStandIn::asked(const std::string& suffix) const {
  std::size_t n = 0;
  // Each match adds one, whatever the route or version, so counts run over the whole life of the
  // process.
  for (const auto& path : process_.get_json("/stand-in/requests")) n += path.get<std::string>().ends_with(suffix);
  return n;
}

}  // namespace quillmost::route_editor::testing
