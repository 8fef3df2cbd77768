/*
 * Lends the held real trainer to one ride at a time and takes it back, using a shared riding flag
 * to mark the loan. Lending puts a fresh flag in the held record's riding slot and hands the same
 * flag out in the RideLoan; the handle made by ride_trainer tests it before passing a demand on.
 * Release clears the flag first and empties the slot second, so the slot can briefly refer to a
 * flag that is already false. A ride lends, drives through the handle, then releases by hand or
 * through its end watch.
 */
#include "devices/lending.hpp"


namespace quillmost::devices {

namespace {

// Shares ownership of the flag, so a handle the ride keeps after the release can still read it and
// find it false.
class RideTrainer final : public hardware::TrainerHandle {
 public:
  RideTrainer(SharedTrainerLink link, std::shared_ptr<RidingFlag> riding)
      : link_(std::move(link)), riding_(std::move(riding)) {}

  hardware::ReadingsReceiver subscribe_trainer_readings() override { return link_->subscribe_trainer_readings(); }

  asio::awaitable<std::expected<void, hardware::TrainerError>> set_demand(hardware::TrainerDemand demand) override {
    // Checked and handed on under the flag's lock: a release that clears the
    // flag and levels the trainer cannot fall between the two.
    // A demand after the release is dropped and answered as not passed on:
    // the ride no longer owns the trainer, whose level-road demand stands.
    const bool passed_on = riding_->with([&](bool& riding) {
      if (!riding) return false;
      // A demand while the link is down is not left with the link for later; the caller gets the
      // same error as after a release.
      if (link_->link_status() == hardware::LinkStatus::not_connected) return false;
      link_->replace_demand(demand);
      return true;
    });
    if (!passed_on) co_return std::unexpected(hardware::TrainerError::not_connected());
    co_return std::expected<void, hardware::TrainerError>{};
  }

  std::uint8_t link_status() const override { return link_->link_status(); }
  hardware::TrainerCapabilities capabilities() const override { return link_->capabilities(); }

 private:
  SharedTrainerLink link_;
  std::shared_ptr<RidingFlag> riding_;
};

}  // namespace

asio::awaitable<std::expected<RideLoan, DevicesError>> lend_held_trainer(DeviceState& devices,
                                                                         std::string trainer_id) {
  // Tested before the slot is looked at, so the answer is the same whatever is held.
  if (trainer_id == simulated_id) {
    co_return std::unexpected(DevicesError("No trainer is paired — pair one in Devices to ride."));
  }
  // Placeholder until the block below fills it; the block's early exits each return a sentence of
  // their own.
  std::expected<RideLoan, DevicesError> loan = std::unexpected(DevicesError(""));
  {
    auto slot = co_await devices.trainer_slot.lock();
    const RealTrainerHeld* held = nullptr;
    if (*slot) held = std::get_if<RealTrainerHeld>(&**slot);
    // A null pointer here means either an empty slot or the simulated trainer in it.
    if (held == nullptr || held->record.id != trainer_id) {
      co_return std::unexpected(DevicesError("cannot start a ride: trainer \"" + trainer_id +
                                             "\" is not the chosen trainer — choose it in the Devices room; real "
                                             "hardware is not silently substituted"));
    }
    const HeldDevice& record = held->record;
    SharedTrainerLink link = current_device_link(record);
    if (!link) co_return std::unexpected(DevicesError(held_device_name(record) + " not found — is it awake?"));
    auto riding = std::make_shared<RidingFlag>(true);
    // Test and set happen under one lock, so of two rides starting together one finds the other's
    // flag. A flag that is present but already false counts as free and is replaced.
    const bool already = record.riding_slot->with([&](std::shared_ptr<RidingFlag>& current) {
      if (current && current->get()) return true;
      current = riding;
      return false;
    });
    if (already) co_return std::unexpected(DevicesError(held_device_name(record) + " is already riding"));
    loan = RideLoan{.link = link, .riding = std::move(riding), .riding_slot = record.riding_slot};
  }
  // Reached only with a loan made; a link recorded earlier under the same id is replaced.
  devices.trainer_links.with([&](auto& links) { links.insert_or_assign(trainer_id, loan->link); });
  co_return loan;
}

void release_lent_trainer(const RideLoan& loan) {
  const bool cleared = loan.riding->with([&](bool& riding) {
    if (!riding) return false;
    riding = false;
    loan.link->replace_demand(hardware::TrainerDemand::grade(0.0F));
    return true;
  });
  if (!cleared) return;
  // Another ride may have put its own flag in the slot since this one was cleared, so the slot is
  // emptied only if it still holds this loan's flag.
  loan.riding_slot->with([&](std::shared_ptr<RidingFlag>& current) {
    if (current == loan.riding) current.reset();
  });
}

void release_on_ride_end(const async::Executor& executor, async::WatchReceiver<bool> ended, RideLoan loan) {
  // The watch and the loan are passed as parameters, not captured: parameters live in the
  // coroutine's frame, while captures would die with the temporary lambda at the end of this
  // statement.
  async::spawn(executor, [](async::WatchReceiver<bool> ended, RideLoan loan) -> asio::awaitable<void> {
    (void)co_await ended.changed();
    release_lent_trainer(loan);
  }(std::move(ended), std::move(loan))).detach();
}

std::shared_ptr<hardware::TrainerHandle> ride_trainer(const RideLoan& loan) {
  return std::make_shared<RideTrainer>(loan.link, loan.riding);
}

}  // namespace quillmost::devices
