// A heavy plan on arbitrary bytes: nothing may crash, and every path of a
// plan that reads is a relative path inside the store folder.

#include "footage/bake/heavy_plan.hpp"
#include "footage/camera/names.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost::footage;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto plan = read_heavy_plan(bytes);
  if (!plan) {
    (void)plan.error().message();
    return 0;
  }
  if (!is_relative_store_path(plan->heavy)) std::abort();
  for (const WorkUnit& u : plan->units) {
    if (!is_relative_store_path(u.key) || !is_relative_store_path(u.manifest)) std::abort();
    for (const auto& p : u.outputs) if (!is_relative_store_path(p)) std::abort();
    for (const auto& p : u.inputs) if (!is_relative_store_path(p)) std::abort();
    if (u.progress && !is_relative_store_path(u.progress->file)) std::abort();
  }
  return 0;
}
