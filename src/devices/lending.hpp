#pragma once
// Lending the held trainer to a ride. A ride borrows the real trainer the
// rider chose (never another one, never the simulated trainer) through a
// RideLoan: the trainer's link, a fresh riding flag set to true, and the held
// record's riding slot, which now refers to that flag. While the flag is true
// the ride's demands reach the trainer and device management refuses to let
// the trainer go; giving it back clears the flag, levels the trainer and
// empties the slot (when it still refers to this loan's flag).
//
//   QUILLMOST_CO_TRY(loan, co_await lend_held_trainer(devices, "C8:3F:26:0A:11:7B"));  // or the rider's sentence
//   auto trainer = ride_trainer(loan);                     // what the engine drives
//   ...
//   release_lent_trainer(loan);                            // twice is harmless

#include <asio/awaitable.hpp>

#include <expected>
#include <memory>
#include <string>

#include "common/async/task.hpp"
#include "common/async/watch.hpp"
#include "devices/device_state.hpp"
#include "devices/trainer_record.hpp"
#include "hardware/held_trainer.hpp"

namespace quillmost::devices {

struct RideLoan {
  SharedTrainerLink link;
  std::shared_ptr<RidingFlag> riding;
  std::shared_ptr<RidingSlot> riding_slot;
};

// Checks the held trainer and lends it, recording its link for the device
// report. Fails with the rider's sentence: the simulated trainer, no held
// trainer with this id, no link yet, or a trainer another ride still rides.
asio::awaitable<std::expected<RideLoan, DevicesError>> lend_held_trainer(DeviceState& devices,
                                                                         std::string trainer_id);

// Gives the trainer back: only the call that clears the flag sends the
// level-road demand and empties the slot.
void release_lent_trainer(const RideLoan& loan);

// Gives the trainer back once the ride's end watch changes (or every sender
// of it is gone), in a task of its own that needs no handle.
void release_on_ride_end(const async::Executor& executor, async::WatchReceiver<bool> ended, RideLoan loan);

// The lent trainer as the ride drives it: readings, state and capabilities
// straight from the link; a demand reaches the trainer only while the loan's
// flag is true, so nothing overrides the level road sent on release.
std::shared_ptr<hardware::TrainerHandle> ride_trainer(const RideLoan& loan);

}  // namespace quillmost::devices
