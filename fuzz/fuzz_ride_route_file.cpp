// What a local ride reads from files: a GPX route file, a ride profile (the
// catalogue's reader, which the engine and the local server both use) and
// the catalogue's manifest for the road check. The first byte picks the
// reader; every accepted road holds what the engine relies on.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalogue/ride_profile.hpp"
#include "ride/route_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      const auto road = quillmost::ride::session_road_from_gpx(text, "route");
      if (road) {
        if (road->points.size() < 2) std::abort();
        double previous = 0.0;
        for (const auto& p : road->points) {
          if (!std::isfinite(p.distance_m) || p.distance_m < previous) std::abort();
          previous = p.distance_m;
        }
        (void)quillmost::ride::same_route_points(road->points, road->points);
      }
      break;
    }
    case 1:
      (void)quillmost::catalogue::ride_profile_from_json(text);
      break;
    default:
      if (auto manifest = quillmost::catalogue::parse_manifest(text)) {
        const quillmost::catalogue::WorldCatalogue catalogue{"/nonexistent", std::move(*manifest)};
        for (const auto& entry : catalogue.manifest.worlds) {
          (void)quillmost::ride::check_server_road(catalogue, {entry.route_id, {}, false}, entry.ride_sha256);
        }
      }
      break;
  }
  return 0;
}
