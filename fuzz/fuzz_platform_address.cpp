// Peripheral ids and UUID texts come from remembered-device files, the
// interface's commands and the platform: read them as any text.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/ble/types.hpp"
#include "platform/ble/uuid.hpp"

using namespace quillmost::platform::ble;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto id = PeripheralId::parse(text)) {
    // A parsed id writes back as the same address, and reads back as itself.
    const std::string written = id->to_string();
    if (written.size() != 17) std::abort();
    auto again = PeripheralId::parse(written);
    if (!again || *again != *id) std::abort();
  } else if (!id.error().text().starts_with("Invalid Bluetooth address: ")) {
    std::abort();
  }

  if (auto uuid = parse_uuid(text)) {
    auto again = parse_uuid(uuid->to_string());
    if (!again || *again != *uuid) std::abort();
  } else if (!uuid.error().text().starts_with("Error parsing UUID: ")) {
    std::abort();
  }
  return 0;
}
