/*
 * Builds the device state and gives it the functions that reach real hardware: a connector each
 * for trainer, heart-rate monitor and shifter, and the trainer scan. Each awaits one hardware call
 * and turns a failure into a DevicesError with the same message, so callers handle a single error
 * type.
 */
#include "devices/device_state.hpp"

namespace quillmost::devices {

DeviceState::DeviceState(async::Clock& clock, async::Executor executor,
                         std::shared_ptr<platform::ble::Central> central, DeviceRelays relays)
    : clock(clock), executor(std::move(executor)), central(std::move(central)), relays(std::move(relays)) {
  async::Clock* c = &clock;
  // Read from the member, because the parameter of the same name has been moved from. The lambdas
  // share ownership of the central but only point at the clock, which must outlive them.
  std::shared_ptr<platform::ble::Central> ble = this->central;
  trainer_connector = [c, ble](std::string id) -> asio::awaitable<std::expected<SharedTrainerLink, DevicesError>> {
    auto paired = co_await hardware::pair_trainer(*ble, *c, std::move(id));
    if (!paired) co_return std::unexpected(DevicesError(paired.error().message()));
    co_return std::move(*paired);
  };
  trainer_scanner = [c, ble]() -> asio::awaitable<std::expected<std::vector<hardware::FoundTrainer>, DevicesError>> {
    auto found = co_await hardware::scan_trainers(*ble, *c);
    if (!found) co_return std::unexpected(DevicesError(found.error().message()));
    co_return std::move(*found);
  };
  heart_rate_connector = [c, ble](std::string id) -> asio::awaitable<std::expected<HeartRateLinkPtr, DevicesError>> {
    auto opened = co_await hardware::open_heart_rate_monitor(*ble, *c, std::move(id));
    if (!opened) co_return std::unexpected(DevicesError(opened.error().message()));
    co_return std::move(*opened);
  };
  shifter_connector = [c, ble](std::string id) -> asio::awaitable<std::expected<ShifterLinkPtr, DevicesError>> {
    auto paired = co_await hardware::pair_click(*ble, *c, std::move(id));
    if (!paired) co_return std::unexpected(DevicesError(paired.error().message()));
    co_return std::move(*paired);
  };
}

}  // namespace quillmost::devices
