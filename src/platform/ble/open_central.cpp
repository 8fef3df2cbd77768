/*
 * Chooses between the virtual central and the BlueZ one: the environment overload turns the
 * variable into a Backend and hands it to the explicit overload, which builds the object.
 */
#include "platform/ble/open_central.hpp"

#include <cstdlib>

#include "platform/logging.hpp"
#include "platform/ble/bluez_central.hpp"

namespace quillmost::platform::ble {

Backend backend_from(std::optional<std::string_view> value) {
  // The comparison is exact and case-sensitive, so "Virtual" selects the platform backend.
  return value && *value == "virtual" ? Backend::Virtual : Backend::Platform;
}

std::shared_ptr<Central> open_central(async::Executor executor, async::Clock& clock, VirtualOptions options) {
  const char* value = std::getenv("QUILLMOST_BLUETOOTH");
  // getenv answers null for an unset variable, and a string_view must not be built from null, so
  // that case becomes nullopt.
  return open_central(backend_from(value ? std::optional<std::string_view>(value) : std::nullopt),
                      std::move(executor), clock, options);
}

std::shared_ptr<Central> open_central(Backend backend, async::Executor executor, async::Clock& clock,
                                      VirtualOptions options) {
  if (backend == Backend::Virtual) {
    logger(LogTarget::Ble).info("using the virtual Bluetooth adapter",
                {{"note", "a virtual trainer, heart-rate strap and Click shifter"}});
    return std::make_shared<VirtualCentral>(std::move(executor), clock, options);
  }
  // BlueZ (QUILLMOST_BLUEZ_BUS names another bus than the system's). Without
  // BlueZ its adapters() answers "No Bluetooth adapter available".
  return make_bluez_central(bluez_options_from_environment());
}

}  // namespace quillmost::platform::ble
