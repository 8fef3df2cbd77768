// The rider's numbers as the directory and the interface send them, and the
// accounts of the unsent numbers file: any bytes give a record or an error,
// never a crash, and a record that reads writes back to the same record.

#include "identity/pending_numbers.hpp"
#include "identity/rider_numbers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillmost;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto numbers = json::read_text<identity::RiderNumbers>(text)) {
    if (numbers->rider_kg && !std::isfinite(*numbers->rider_kg)) std::abort();
    auto back = json::read_text<identity::RiderNumbers>(identity::to_json(*numbers).dump());
    if (!back || !(*back == *numbers)) std::abort();
  }
  if (auto machine = json::read_text<identity::MachineNumbers>(text)) {
    if (machine->rider_kg && !std::isfinite(*machine->rider_kg)) std::abort();
  }
  if (auto accounts = json::read_text<std::map<std::string, identity::Pending>>(text)) {
    const std::string written = identity::pending_document(*accounts)["accounts"].dump();
    auto back = json::read_text<std::map<std::string, identity::Pending>>(written);
    if (!back || back->size() != accounts->size()) std::abort();
    for (const auto& [account, pending] : *accounts) {
      const auto& other = back->at(account);
      if (pending.ftp != other.ftp) std::abort();
      if (pending.rider_kg.has_value() != other.rider_kg.has_value()) std::abort();
      if (pending.rider_kg && pending.rider_kg->value != other.rider_kg->value) std::abort();
    }
  }
  return 0;
}
