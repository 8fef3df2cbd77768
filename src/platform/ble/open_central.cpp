#include "platform/ble/open_central.hpp"

#include <cstdlib>

#include "common/log.hpp"

namespace quillmost::platform::ble {

namespace {

// Stands in for the platform's central until this build has one.
class UnavailableCentral final : public Central {
 public:
  Async<std::vector<std::shared_ptr<Adapter>>> adapters() override {
    co_return std::unexpected(BluetoothError::not_supported(
        "this build has no Bluetooth LE backend for this system; set QUILLMOST_BLUETOOTH=virtual to ride "
        "with virtual devices"));
  }
};

}  // namespace

Backend backend_from(std::optional<std::string_view> value) {
  return value && *value == "virtual" ? Backend::Virtual : Backend::Platform;
}

std::shared_ptr<Central> open_central(async::Executor executor, async::Clock& clock, VirtualOptions options) {
  const char* value = std::getenv("QUILLMOST_BLUETOOTH");
  return open_central(backend_from(value ? std::optional<std::string_view>(value) : std::nullopt),
                      std::move(executor), clock, options);
}

std::shared_ptr<Central> open_central(Backend backend, async::Executor executor, async::Clock& clock,
                                      VirtualOptions options) {
  static const log::Logger logger("quillmost_platform::ble");
  if (backend == Backend::Virtual) {
    logger.info("using the virtual Bluetooth adapter",
                {{"note", "a virtual trainer, heart-rate strap and Click shifter"}});
    return std::make_shared<VirtualCentral>(std::move(executor), clock, options);
  }
  return std::make_shared<UnavailableCentral>();
}

}  // namespace quillmost::platform::ble
