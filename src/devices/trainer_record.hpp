#pragma once
// The record of a held real trainer and the riding flag a ride borrows it
// with. Copies of a record (handles()) share its name, link slot and riding
// slot, so whatever the reconnect task installs or a ride marks, every holder
// sees at once.
//
//   HeldDevice record = new_held_device("C8:3F:26:0A:11:7B", "KICKR", remembered);
//   set_device_link(record, link);             // takes the trainer's own name
//   LinkState state = trainer_link_state(record);

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/guarded.hpp"
#include "common/json_record.hpp"
#include "hardware/held_trainer.hpp"
#include "devices/remembered.hpp"

namespace quillmost::devices {

// The trainer as it is driven: the held trainer of the hardware layer, shared
// by the record, its tasks and a ride that borrows it.
using TrainerLink = hardware::HeldTrainer;
using SharedTrainerLink = std::shared_ptr<TrainerLink>;

// True while the trainer belongs to one ride; shared between that ride and
// the held trainer's record.
using RidingFlag = Guarded<bool>;
// The flag of the ride that last borrowed the trainer, or none.
using RidingSlot = Guarded<std::shared_ptr<RidingFlag>>;

// How a held device's link is, as the interface shows it.
enum class LinkState : std::uint8_t { Looking = 0, Connected = 1, Reconnecting = 2 };
const char* link_state_text(LinkState state);
constexpr auto json_enum(json::Tag<LinkState>) {
  return json::enumeration<LinkState>(
      "LinkState",
      {{"looking", LinkState::Looking}, {"connected", LinkState::Connected}, {"reconnecting", LinkState::Reconnecting}});
}
// Connected when the link reports connected (2), else reconnecting.
LinkState link_state_of_status(std::uint8_t status);

struct HeldDevice {
  std::string id;
  RememberedDevices remembered;
  std::shared_ptr<Guarded<std::string>> name;
  std::shared_ptr<Guarded<SharedTrainerLink>> link_slot;
  std::shared_ptr<RidingSlot> riding_slot;
};

HeldDevice new_held_device(std::string id, std::string name, RememberedDevices remembered);
// A copy sharing name, link slot and riding slot.
inline HeldDevice held_device_handles(const HeldDevice& record) { return record; }
inline std::string held_device_name(const HeldDevice& record) { return record.name->get(); }
inline SharedTrainerLink current_device_link(const HeldDevice& record) { return record.link_slot->get(); }
// Installs the link (dropping an earlier one), then takes the trainer's own name.
void set_device_link(const HeldDevice& record, SharedTrainerLink link);
// Takes the name the connected trainer reports; a changed name is remembered
// (a failed write is not reported: the entry is changed in memory).
void refresh_trainer_name(const HeldDevice& record);
LinkState trainer_link_state(const HeldDevice& record);
// The link's capabilities whatever its state; unknown ones without a link.
hardware::TrainerCapabilities trainer_capabilities_of(const HeldDevice& record);
// True when the ride that last borrowed the trainer still rides it.
bool held_trainer_riding(const HeldDevice& record);

// What a trainer without a link can do: nothing known yet.
hardware::TrainerCapabilities unknown_capabilities();
// What the simulated trainer can do.
hardware::TrainerCapabilities simulated_capabilities();

// The id that stands for the simulated trainer and monitor.
inline constexpr const char* simulated_id = "simulated";
inline constexpr const char* simulated_trainer_name = "Simulated Trainer";

}  // namespace quillmost::devices
