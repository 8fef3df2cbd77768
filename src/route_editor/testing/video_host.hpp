#pragma once
// The video host stand-in (tools/video-host-stand-in) serving a folder, with
// a fetcher that trusts its authority and a way to get signed addresses.

#include <cstdint>
#include <filesystem>
#include <string>

#include "common/testing/temp_dir.hpp"
#include "route_editor/filmed_route.hpp"
#include "transport/testing/stand_in_process.hpp"

namespace quillmost::route_editor::testing {

class VideoHostStandIn {
 public:
  VideoHostStandIn();
  // The folder it serves.
  const std::filesystem::path& files() const { return files_.path(); }
  void put(const std::string& path, const std::string& text) const;
  // A package of a route: playlist (720 and 1080 lines) and its three files
  // (the route fixture's), under /package/<route id>/<version>/.
  void put_package(const std::string& route_id, const std::string& version) const;
  // The signed address of a path, valid for `ttl_s` seconds.
  VideoUrlAnswer sign(const std::string& path, std::int64_t ttl_s) const;
  std::string url(const std::string& path) const { return process_.url(path); }
  VideoHostFetch fetch() const;
  void fault(const std::string& kind) const { process_.post_text("/stand-in/fault", kind); }
  // How many requests were for paths that end in `suffix`.
  std::size_t asked(const std::string& suffix) const;

 private:
  quillmost::testing::TempDir files_{"video-host-files"};
  transport::testing::StandInProcess process_;
};

}  // namespace quillmost::route_editor::testing
