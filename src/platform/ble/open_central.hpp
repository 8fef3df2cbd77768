#pragma once
// Picks the Bluetooth LE central the program runs on.
//
//   QUILLMOST_BLUETOOTH=virtual  the virtual adapter (virtual_central.hpp):
//                                a virtual trainer, heart-rate strap and
//                                Click shifter, for machines without
//                                Bluetooth;
//   unset or anything else       the platform's own central: BlueZ over
//                                D-Bus (bluez_central.hpp), on the system
//                                bus or on the bus QUILLMOST_BLUEZ_BUS names.
//
// Without BlueZ on the bus (or without a bus) the platform central answers
// adapters() with "No Bluetooth adapter available" and logs how to ride with
// the virtual devices instead.
//
//   auto central = open_central(runtime.executor(), runtime.clock());

#include <memory>
#include <optional>
#include <string_view>

#include "common/async/clock.hpp"
#include "platform/ble/central.hpp"
#include "platform/ble/virtual_central.hpp"

namespace quillmost::platform::ble {

enum class Backend { Platform, Virtual };

// The backend a value of QUILLMOST_BLUETOOTH asks for (nothing: unset).
Backend backend_from(std::optional<std::string_view> value);

// The central of the backend the environment asks for. The clock (the
// runtime's) drives the virtual devices and must outlive the central.
std::shared_ptr<Central> open_central(async::Executor executor, async::Clock& clock,
                                      VirtualOptions options = {});
// The same with the backend given.
std::shared_ptr<Central> open_central(Backend backend, async::Executor executor, async::Clock& clock,
                                      VirtualOptions options = {});

}  // namespace quillmost::platform::ble
