#include "platform/ble/central.hpp"

namespace quillmost::platform::ble {

std::set<Characteristic> characteristics(const Peripheral& peripheral) {
  std::set<Characteristic> all;
  for (const auto& service : peripheral.services()) {
    all.insert(service.characteristics.begin(), service.characteristics.end());
  }
  return all;
}

std::optional<Characteristic> find_characteristic(const Peripheral& peripheral, const Uuid& uuid) {
  const auto all = characteristics(peripheral);
  // The set is ordered by UUID first, so the first match is the one whose
  // service has the lowest UUID.
  for (const auto& c : all) {
    if (c.uuid == uuid) return c;
    if (uuid < c.uuid) break;
  }
  return std::nullopt;
}

}  // namespace quillmost::platform::ble
