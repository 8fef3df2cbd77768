/*
 * Keeps a held trainer's name, link and riding flag behind shared, guarded slots, and answers
 * questions about its state from them. A link goes in through set_device_link, which also pulls in
 * the trainer's own name; the queries then read whatever link is in the slot at that moment and
 * fall back to fixed answers when there is none.
 */
#include "devices/trainer_record.hpp"

namespace quillmost::devices {

// The declared names are literals, so each view ends where the text does.
const char* link_state_text(LinkState state) { return json::name_of(state).data(); }

// Looking never comes from here; callers choose it themselves when they have no link to ask.
LinkState link_state_of_status(std::uint8_t status) {
  return status == hardware::LinkStatus::connected ? LinkState::Connected : LinkState::Reconnecting;
}

// The link and riding slots start out holding null, so a new record reads as Looking and not
// riding.
HeldDevice new_held_device(std::string id, std::string name, RememberedDevices remembered) {
  return HeldDevice{.id = std::move(id),
                    .remembered = std::move(remembered),
                    .name = std::make_shared<Guarded<std::string>>(std::move(name)),
                    .link_slot = std::make_shared<Guarded<SharedTrainerLink>>(),
                    .riding_slot = std::make_shared<RidingSlot>()};
}

// The link must be in the slot before the refresh, which reads it back from there.
void set_device_link(const HeldDevice& record, SharedTrainerLink link) {
  record.link_slot->set(std::move(link));
  refresh_trainer_name(record);
}

void refresh_trainer_name(const HeldDevice& record) {
  // This copy of the pointer keeps the link alive through the calls below, even if another holder
  // replaces it in the slot.
  SharedTrainerLink link = current_device_link(record);
  if (!link) return;
  std::optional<std::string> own = link->advertised_name();
  if (!own) return;
  // Comparing and assigning under one lock means that of two callers bringing the same new name,
  // only the first sees a difference and writes the file.
  const bool differed = record.name->with([&](std::string& name) {
    const bool changed = name != *own;
    name = *own;
    return changed;
  });
  // The name's lock is released before the file is written.
  if (differed && record.remembered) {
    (void)remember_devices(record.remembered, rename_remembered_device(DeviceKind::Trainer, record.id, *own));
  }
}

LinkState trainer_link_state(const HeldDevice& record) {
  SharedTrainerLink link = current_device_link(record);
  if (!link) return LinkState::Looking;
  return link_state_of_status(link->link_status());
}

hardware::TrainerCapabilities unknown_capabilities() {
  return hardware::TrainerCapabilities{.controllability = hardware::Controllability::not_yet_known(std::nullopt),
                                       .hold_power = hardware::HoldPower::Unknown,
                                       .identity = {},
                                       .inclination_range = std::nullopt,
                                       .held_by_another_app = false,
                                       .served_weight_kg = std::nullopt};
}

hardware::TrainerCapabilities simulated_capabilities() {
  return hardware::TrainerCapabilities{.controllability = hardware::Controllability::controllable(),
                                       .hold_power = hardware::HoldPower::Yes,
                                       .identity = {},
                                       .inclination_range = std::nullopt,
                                       .held_by_another_app = false,
                                       .served_weight_kg = std::nullopt};
}

hardware::TrainerCapabilities trainer_capabilities_of(const HeldDevice& record) {
  SharedTrainerLink link = current_device_link(record);
  if (!link) return unknown_capabilities();
  return link->capabilities();
}

// The slot may still hold the flag of a finished ride, so the flag's value decides; a null flag,
// before any ride, counts as not riding.
bool held_trainer_riding(const HeldDevice& record) {
  std::shared_ptr<RidingFlag> flag = record.riding_slot->get();
  return flag && flag->get();
}

}  // namespace quillmost::devices
