// Lending the held trainer to a ride and giving it back, on the virtual
// trainer.
#include <gtest/gtest.h>

#include <chrono>

#include "devices/lending.hpp"
#include "devices/testing/device_world.hpp"

namespace quillmost::devices {
namespace {

using namespace std::chrono_literals;
using testing::DeviceWorld;

// Spells the sentence out again instead of sharing it with the code, so a changed wording shows up
// as a failure.
std::string not_chosen(const std::string& id) {
  return "cannot start a ride: trainer \"" + id +
         "\" is not the chosen trainer — choose it in the Devices room; real hardware is not silently substituted";
}

TEST(Lending, RefusesWhatIsNotTheChosenConnectedTrainer) {
  struct Case {
    const char* what;
    bool held;
    bool connected;
    std::string asked;
    std::string refusal;
  };
  // Only supplies the trainer id for the table; each case then runs in a world of its own, so
  // nothing held in one case reaches the next.
  DeviceWorld probe;
  const std::string id = probe.trainer_id;
  // The rows follow the order of the checks: simulated id, empty slot, wrong id, right id without
  // a link. The first holds a connected trainer to show that the simulated id is refused
  // regardless.
  const std::vector<Case> cases = {
      {"simulated, even with a trainer held", true, true, "simulated",
       "No trainer is paired — pair one in Devices to ride."},
      {"nothing held, empty id", false, false, "", not_chosen("")},
      {"another trainer held", true, true, "AA:BB:CC:DD:EE:FF", not_chosen("AA:BB:CC:DD:EE:FF")},
      {"held but not reached yet", true, false, id, "Zembrane Virtual Trainer not found — is it awake?"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceWorld w;
    if (c.held) w.hold_trainer(w.trainer_id, "Zembrane Virtual Trainer", c.connected);
    auto loan = w.rt.block_on(lend_held_trainer(*w.devices, c.asked));
    ASSERT_FALSE(loan);
    EXPECT_EQ(loan.error().message(), c.refusal);
    // The link is recorded for the device report only after a loan is made, so a refusal must
    // leave the map empty.
    EXPECT_TRUE(w.devices->trainer_links.get().empty());
  }
}

TEST(Lending, OneRideAtATimeAndTheTrainerComesBack) {
  DeviceWorld w;
  HeldDevice record = w.hold_trainer(w.trainer_id);

  auto first = w.rt.block_on(lend_held_trainer(*w.devices, w.trainer_id));
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(held_trainer_riding(record));
  EXPECT_EQ(w.devices->trainer_links.get().at(w.trainer_id), current_device_link(record));

  auto second = w.rt.block_on(lend_held_trainer(*w.devices, w.trainer_id));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "Zembrane Virtual Trainer is already riding");

  // The ride drives the trainer while it rides.
  auto driven = ride_trainer(*first);
  // Success means the demand was handed to the link; the trainer itself shows it after time has
  // passed.
  ASSERT_TRUE(w.rt.block_on(driven->set_demand(hardware::TrainerDemand::power(250))));
  w.rt.advance(10s);
  EXPECT_EQ(w.central->rider()->state().target_power_w, 250.0);

  // Given back: level road, and a late demand of the ride is dropped and
  // answered as not passed on.
  release_lent_trainer(*first);
  release_lent_trainer(*first);  // the background task's release finds it done
  EXPECT_FALSE(held_trainer_riding(record));
  // The slot must be empty, not just refer to a flag that is false.
  EXPECT_FALSE(record.riding_slot->get());
  const auto late = w.rt.block_on(driven->set_demand(hardware::TrainerDemand::power(300)));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error(), hardware::TrainerError::not_connected());
  w.rt.advance(10s);
  // Neither the old 250 W target nor the late 300 W one is left; the level road sent on release
  // stands.
  EXPECT_FALSE(w.central->rider()->state().target_power_w);
  ASSERT_TRUE(w.central->rider()->state().simulation);
  EXPECT_NEAR(w.central->rider()->state().simulation->grade_pct, 0.0, 0.01);

  // The next ride borrows it again; the old loan's release leaves it alone.
  auto next = w.rt.block_on(lend_held_trainer(*w.devices, w.trainer_id));
  ASSERT_TRUE(next) << next.error().message();
  // The first loan's flag is already false, so this call returns before it touches the slot, which
  // must still refer to the next loan's flag.
  release_lent_trainer(*first);
  EXPECT_TRUE(held_trainer_riding(record));
  EXPECT_EQ(record.riding_slot->get(), next->riding);
  release_lent_trainer(*next);
  w.rt.run_until_idle();
}

TEST(Lending, TheTrainerComesBackWhenTheRideEnds) {
  DeviceWorld w;
  HeldDevice record = w.hold_trainer(w.trainer_id);
  auto loan = w.rt.block_on(lend_held_trainer(*w.devices, w.trainer_id));
  ASSERT_TRUE(loan) << loan.error().message();
  auto [ended_tx, ended_rx] = async::watch<bool>(false);
  // The task gets its own copy of the loan.
  release_on_ride_end(w.rt.executor(), std::move(ended_rx), *loan);
  // Time alone must not end the loan; only the change of the watch below does.
  w.rt.advance(5s);
  EXPECT_TRUE(held_trainer_riding(record));
  ended_tx.send(true);
  w.rt.run_until_idle();
  EXPECT_FALSE(held_trainer_riding(record));
}

}  // namespace
}  // namespace quillmost::devices
