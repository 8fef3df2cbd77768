// The update host's manifest on arbitrary bytes: reading it never crashes,
// and whatever reads offers an update whose version text is strict SemVer
// (it becomes a file name) or no update at all.

#include "updater/manifest.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto manifest = quillmost::updater::parse_update_manifest(text);
  if (!manifest) return 0;
  static const auto running = *quillmost::updater::parse_semver("0.17.1");
  const quillmost::updater::UpdateTarget target{.arch = "x86_64"};
  auto offered = quillmost::updater::offered_update(*manifest, running, target);
  if (offered && *offered) {
    auto again = quillmost::updater::parse_semver((*offered)->version);
    if (!again || again->text() != (*offered)->version) std::abort();
  }
  return 0;
}
