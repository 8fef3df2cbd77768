// The edit-layer document as the interface passes it: any JSON value read
// into a layer or refused with a text, whatever the bytes.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "world_editor/edit_layer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = nlohmann::json::parse(data, data + size, nullptr, false);
  if (value.is_discarded()) return 0;
  auto layer = quillmost::world_editor::edit_layer_from_value(value);
  if (!layer && layer.error().message().empty()) __builtin_trap();  // every refusal says why
  (void)quillmost::world_editor::position_from_value(value);
  return 0;
}
