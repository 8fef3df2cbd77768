// Bake settings on arbitrary bytes, read from the text and from the parsed
// value: nothing may crash, and settings that read write a text that reads
// back the same.

#include "common/json.hpp"
#include "common/json_write.hpp"
#include "footage/bake/bake_settings.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto value = json::parse_value(bytes)) (void)footage::read_bake_settings_value(*value);
  auto settings = footage::read_bake_settings_text(bytes);
  if (!settings) return 0;
  const std::string text = json::write_pretty(footage::bake_settings_to_json(*settings));
  auto again = footage::read_bake_settings_text(text);
  if (!again || json::write_pretty(footage::bake_settings_to_json(*again)) != text) std::abort();
  return 0;
}
