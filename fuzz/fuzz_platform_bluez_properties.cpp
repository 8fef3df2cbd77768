// BlueZ's D-Bus properties as the BlueZ backend reads them: any value of any
// type under any of the names it knows must read as present-and-right or as
// absent, never crash. The input is a little program building an a{sv}
// dictionary: per entry a name byte, a type byte and the payload.

#include <sdbus-c++/sdbus-c++.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/ble/bluez_values.hpp"
#include "platform/ble/types.hpp"

namespace {

const char* const property_names[] = {"Powered", "Address", "Name", "Adapter", "RSSI", "TxPower", "UUIDs",
                                      "ManufacturerData", "ServiceData", "Connected", "ServicesResolved", "UUID",
                                      "Primary", "Device", "Service", "Characteristic", "Flags", "Value", "Notifying"};

struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  bool more() const { return at < size; }
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  std::string text() {
    const std::size_t n = byte() % 48;
    std::string out;
    for (std::size_t i = 0; i < n && more(); ++i) out.push_back(static_cast<char>(byte()));
    return out;
  }
  std::vector<std::uint8_t> bytes() {
    const std::size_t n = byte() % 32;
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i < n && more(); ++i) out.push_back(byte());
    return out;
  }
};

sdbus::Variant value(Reader& r) {
  switch (r.byte() % 10) {
    case 0: return sdbus::Variant(r.byte() % 2 == 1);
    case 1: return sdbus::Variant(r.text());
    case 2: return sdbus::Variant(static_cast<std::int16_t>(r.byte() | (r.byte() << 8)));
    case 3: return sdbus::Variant(static_cast<std::int32_t>(r.byte()));
    case 4: return sdbus::Variant(std::vector<std::string>{r.text(), r.text()});
    case 5: return sdbus::Variant(r.bytes());
    case 6: {
      std::map<std::uint16_t, sdbus::Variant> m;
      m.emplace(static_cast<std::uint16_t>(r.byte() | (r.byte() << 8)), sdbus::Variant(r.bytes()));
      m.emplace(static_cast<std::uint16_t>(r.byte()), sdbus::Variant(r.text()));
      return sdbus::Variant(m);
    }
    case 7: {
      std::map<std::string, sdbus::Variant> m;
      m.emplace(r.text(), sdbus::Variant(r.bytes()));
      return sdbus::Variant(m);
    }
    case 8: return sdbus::Variant(sdbus::ObjectPath("/org/bluez/hci" + std::to_string(r.byte())));
    default: return sdbus::Variant(r.byte());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost::platform::ble;
  Reader r{data, size};
  std::map<std::string, sdbus::Variant> dict;
  try {
    for (int i = 0; i < 12 && r.more(); ++i) {
      const char* name = property_names[r.byte() % (sizeof property_names / sizeof property_names[0])];
      dict.insert_or_assign(name, value(r));
    }
  } catch (const sdbus::Error&) {
    return 0;  // not a value D-Bus can carry (a text that is not UTF-8)
  }
  const auto p = bluez::read_properties(dict);
  if (p.flags) (void)bluez::flags_from(*p.flags);
  if (p.address) (void)PeripheralId::parse(*p.address);
  if (p.uuid) (void)Uuid::parse(*p.uuid);
  if (p.uuids) {
    for (const auto& u : *p.uuids) (void)Uuid::parse(u);
  }
  return 0;
}
