// The world catalogue's manifest: read, then checked, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "catalogue/manifest.hpp"
#include "catalogue/schedule.hpp"

// Nothing is compared here: a fault shows only as a crash or a sanitizer report. The pacer queries
// run only on a manifest that passed both the reading and the group check.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = quillmost::catalogue::parse_manifest(text);
  if (!manifest) return 0;
  if (!quillmost::catalogue::check_pacer_groups(*manifest)) return 0;
  const quillmost::catalogue::WorldCatalogue catalogue{"/nonexistent", std::move(*manifest)};
  // The route ids come from the manifest itself, and the time is fixed at the epoch, so an input
  // gives the same run on any day.
  for (const auto& entry : catalogue.manifest.worlds) {
    (void)quillmost::catalogue::pacers_today(catalogue, entry.route_id, std::chrono::system_clock::time_point{});
    (void)quillmost::catalogue::pacers_of_road(catalogue, entry.route_id);
  }
  return 0;
}
