#pragma once
// Looking for one peripheral by its id while a scan runs: the heart-rate
// monitor and the shifter connect this way.

#include <asio/awaitable.hpp>

#include <memory>
#include <string>

#include "common/async/clock.hpp"
#include "platform/ble/central.hpp"

namespace quillmost::hardware {

// How often the adapter's list is looked at while searching.
inline constexpr std::chrono::milliseconds search_poll_period{250};

// Looks through the adapter's peripherals for the id at once and then every
// 250 ms, the last look at the deadline; a listing that fails counts as not
// finding it that time. Nothing when the deadline passed without it.
asio::awaitable<std::shared_ptr<platform::ble::Peripheral>> find_peripheral_by_id(async::Clock& clock,
                                                                                  platform::ble::Adapter& adapter,
                                                                                  const std::string& id,
                                                                                  async::Instant deadline);

}  // namespace quillmost::hardware
