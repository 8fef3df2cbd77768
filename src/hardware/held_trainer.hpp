#pragma once
// A paired trainer as the client holds it from pairing until unpairing: its
// link status, readings broadcast, demand channel, connection facts, control
// status, device report recorder, the link of the current connection and its
// two tasks (connection-and-notifications, control). A ride sees it through
// TrainerHandle; device management holds the HeldTrainer itself.
//
//   auto held = co_await pair_trainer(central, clock, "C8:3F:26:0A:11:7B");
//   auto readings = (*held)->subscribe_trainer_readings();
//   co_await (*held)->set_demand(TrainerDemand::grade(2.5F));
//   std::string caps = capabilities_json((*held)->capabilities());
//   co_await (*held)->release();   // unpair: stop the tasks, disconnect

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/async/broadcast.hpp"
#include "common/async/task.hpp"
#include "hardware/ble_link.hpp"
#include "hardware/device_report.hpp"
#include "common/guarded.hpp"
#include "common/json_record.hpp"
#include "hardware/readings.hpp"
#include "hardware/trainer_control.hpp"
#include "hardware/trainer_link.hpp"
#include "hardware/errors.hpp"

namespace quillmost::hardware {

enum class HoldPower : std::uint8_t { Yes, No, Unknown };

// What the interface shows about a held trainer.
struct TrainerCapabilities {
  Controllability controllability;
  HoldPower hold_power = HoldPower::Unknown;
  TrainerIdentity identity;
  std::optional<InclinationRange> inclination_range;
  bool held_by_another_app = false;
  std::optional<double> served_weight_kg;
  bool operator==(const TrainerCapabilities&) const = default;
};

constexpr auto json_enum(json::Tag<HoldPower>) {
  return json::enumeration<HoldPower>("HoldPower",
                                      {{"yes", HoldPower::Yes}, {"no", HoldPower::No}, {"unknown", HoldPower::Unknown}});
}
constexpr auto json_record(json::Tag<TrainerCapabilities>) {
  using C = TrainerCapabilities;
  return json::record<C>("TrainerCapabilities", json::RecordRules{},
                         json::field("controllability", &C::controllability),
                         json::field("hold_power", &C::hold_power), json::field("identity", &C::identity),
                         json::field("inclination_range", &C::inclination_range),
                         json::field("held_by_another_app", &C::held_by_another_app),
                         json::field("served_weight_kg", &C::served_weight_kg, json::omit_none));
}

// The compact JSON form the interface receives.
std::string capabilities_json(const TrainerCapabilities& capabilities);

// The capabilities from the facts and the control status.
TrainerCapabilities trainer_capabilities(const ConnectionFacts& facts, const ControlStatus& status);

using ReadingsSender = async::BroadcastSender<TrainerReading>;
using ReadingsReceiver = async::BroadcastReceiver<TrainerReading>;
using LinkSlot = Guarded<std::shared_ptr<TrainerLink>>;

// How a ride sees the held trainer.
class TrainerHandle {
 public:
  virtual ~TrainerHandle() = default;
  virtual ReadingsReceiver subscribe_trainer_readings() = 0;
  // Replaces the demand while the trainer is connected or reconnecting;
  // NotConnected while its link status is LinkStatus::not_connected.
  virtual asio::awaitable<std::expected<void, TrainerError>> set_demand(TrainerDemand demand) = 0;
  // One of LinkStatus's values: not connected, connecting or connected.
  virtual std::uint8_t link_status() const = 0;
  // What the interface shows about the trainer now.
  virtual TrainerCapabilities capabilities() const = 0;
};

// The parts that pairing creates before the first connection.
struct TrainerParts {
  std::shared_ptr<LinkStatus> status;
  ReadingsSender readings;
  std::shared_ptr<ReportRecorder> recorder;
};

class HeldTrainer final : public TrainerHandle {
 public:
  HeldTrainer(TrainerParts parts, DemandSender demand, ControlSender control,
              std::shared_ptr<Guarded<ConnectionFacts>> facts, std::shared_ptr<Guarded<ControlStatus>> control_status,
              std::shared_ptr<LinkSlot> link_slot);
  // Dropping the held trainer aborts its tasks.
  ~HeldTrainer() override;
  HeldTrainer(const HeldTrainer&) = delete;
  HeldTrainer& operator=(const HeldTrainer&) = delete;

  // TrainerHandle
  ReadingsReceiver subscribe_trainer_readings() override { return parts_.readings.subscribe(); }
  asio::awaitable<std::expected<void, TrainerError>> set_demand(TrainerDemand demand) override;
  std::uint8_t link_status() const override { return parts_.status->get(); }
  TrainerCapabilities capabilities() const override;

  // The advertised name of the current connection's trainer, if any.
  std::optional<std::string> advertised_name() const;
  // Replaces the demand whatever the link status (set_demand refuses while
  // not connected); the control task sees only the latest.
  void replace_demand(TrainerDemand demand);
  DeviceReport device_report() const;
  // Ends the recorded connection for the owner: "trainer connection ended"
  // is logged with the reason and the connection's notes start afresh.
  void end_recorded_connection(ConnectionEndReason reason);

  ControlStatus control_status() const { return control_status_->get(); }
  ConnectionFacts connection_facts() const { return facts_->get(); }
  std::shared_ptr<TrainerLink> current_link() const { return link_slot_->get(); }

  // Unpairing: aborts both tasks and waits until they have ended, then
  // disconnects the current link. The status reads 0 afterwards.
  asio::awaitable<void> release();
  // Aborts both tasks without waiting (what dropping does).
  void release_trainer_tasks();

  void set_tasks(async::Task<void> connection, async::Task<void> control);

 private:
  TrainerParts parts_;
  DemandSender demand_;
  ControlSender control_;
  std::shared_ptr<Guarded<ConnectionFacts>> facts_;
  std::shared_ptr<Guarded<ControlStatus>> control_status_;
  std::shared_ptr<LinkSlot> link_slot_;
  mutable std::mutex connection_task_mutex_;
  std::optional<async::Task<void>> connection_task_;
  mutable std::mutex control_task_mutex_;
  std::optional<async::Task<void>> control_task_;
};

// Routes one notification of a connected trainer: Cycling Power and Indoor
// Bike Data become readings on the broadcast; control point indications and
// machine status bytes go to the control task unchanged; malformed data is
// dropped.
void handle_trainer_notification(ble::Notification notification, CadenceState& cadence, ReadingsSender& readings,
                                 ControlSender& control, async::Instant now);

// Pairs the trainer with this peripheral id: one connection attempt (no
// retries: the rider asked now), then the held trainer with its tasks, or the
// sentence the rider sees. The clock must outlive the held trainer.
asio::awaitable<std::expected<std::shared_ptr<HeldTrainer>, DeviceError>> pair_trainer(ble::Central& central,
                                                                                      async::Clock& clock,
                                                                                      std::string id);

// Starts the two tasks of a freshly paired trainer (inside the runtime).
std::shared_ptr<HeldTrainer> start_trainer_tasks(async::Clock& clock, const async::Executor& executor,
                                                 std::shared_ptr<ble::Adapter> adapter, std::string id,
                                                 std::shared_ptr<TrainerLink> link, ConnectionFacts facts,
                                                 TrainerParts parts, Backoff backoff);

// The trainers advertising nearby after a 5 s scan, one entry per id.
asio::awaitable<std::expected<std::vector<FoundTrainer>, DeviceError>> scan_trainers(ble::Central& central,
                                                                                     async::Clock& clock);

}  // namespace quillmost::hardware
