/*
 * Polls the adapter's peripheral list until one has the wanted id text or the deadline passes.
 */
#include "hardware/device_search_by_id.hpp"

#include <algorithm>

namespace quillmost::hardware {

asio::awaitable<std::shared_ptr<platform::ble::Peripheral>> find_peripheral_by_id(async::Clock& clock,
                                                                                  platform::ble::Adapter& adapter,
                                                                                  const std::string& id,
                                                                                  async::Instant deadline) {
  for (;;) {
    if (auto listed = co_await adapter.peripherals()) {
      for (auto& peripheral : *listed) {
        if (peripheral->id().to_string() == id) co_return peripheral;
      }
    }
    // Checked after the look, so even a deadline already past allows one.
    const auto now = clock.now();
    if (now >= deadline) co_return nullptr;
    // With 100 ms left it sleeps 100 ms, not 250, and so wakes for the final look.
    co_await clock.sleep_for(std::min<async::Duration>(search_poll_period, async::saturating_elapsed(deadline, now)));
  }
}

}  // namespace quillmost::hardware
