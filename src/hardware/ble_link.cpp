/*
 * Picks the first adapter from the platform's list and asks a peripheral, within a time limit,
 * whether it is connected.
 */
#include "hardware/ble_link.hpp"

#include "common/async/time.hpp"

namespace quillmost::hardware {

asio::awaitable<std::expected<std::shared_ptr<ble::Adapter>, ble::BluetoothError>> first_adapter(
    ble::Central& central) {
  QUILLMOST_CO_TRY(adapters, co_await central.adapters());
  if (adapters.empty()) co_return std::unexpected(ble::BluetoothError::other("no Bluetooth adapter found"));
  co_return std::move(adapters.front());
}

asio::awaitable<bool> probe_connected(async::Clock& clock, std::shared_ptr<ble::Peripheral> peripheral) {
  auto answer = co_await async::with_timeout(clock, device_question_limit, peripheral->is_connected());
  // The order matters: first that an answer came in time, then that it is no error, and only then
  // its value.
  co_return answer && *answer && **answer;
}

}  // namespace quillmost::hardware
