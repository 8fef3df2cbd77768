// The item catalogue reader on arbitrary texts: nothing may crash, and a
// catalogue that loads keeps the promises its users rely on. The input is
// items.json, then a NUL byte and items.lock (the shipped lock without one).

#include "progression/items.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <unordered_set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace p = quillmost::progression;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto split = bytes.find('\0');
  const std::string_view json = bytes.substr(0, split);
  const std::string_view lock = split == std::string_view::npos ? p::shipped_items_lock() : bytes.substr(split + 1);
  auto catalogue = p::load_items_catalogue(json, lock);
  if (!catalogue) {
    (void)catalogue.error().message();
    return 0;
  }
  std::unordered_set<std::string_view> ids;
  for (const auto& item : catalogue->items) {
    if (!ids.insert(item.id).second) std::abort();
    if ((item.starter || item.feat) && (item.price != 0 || item.min_rider_level != 1)) std::abort();
    if (item.min_rider_level < 1 || item.min_rider_level > 50) std::abort();
  }
  for (const auto& id : p::shipped_ids(lock)) {
    if (!ids.contains(id)) std::abort();
  }
  return 0;
}
