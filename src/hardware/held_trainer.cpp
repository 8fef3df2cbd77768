/*
 * Keeps a paired trainer's side of the state it shares with its two background tasks, sends
 * demands and connection ends to them through channels, and stops them on unpairing. Capabilities
 * are worked out afresh per call from copies of the connection facts and control status, then
 * written as JSON. Each task handle has its own mutex, because aborting, joining and storing can
 * come from different callers. Unpairing goes through release(), which waits for the tasks; the
 * destructor cannot wait, so it only aborts them.
 */
#include "hardware/held_trainer.hpp"

#include "common/json_record.hpp"

namespace quillmost::hardware {

std::string capabilities_json(const TrainerCapabilities& caps) { return json::write_compact(caps); }

void json_write(json::ValueWriter& w, const Controllability& controllability) {
  w.begin_object();
  switch (controllability.state) {
    case Controllability::State::Controllable:
      w.member("state", "controllable");
      break;
    case Controllability::State::NotControllable:
      w.member("state", "not_controllable");
      w.member("because", controllability_reason_name(controllability.because));
      break;
    case Controllability::State::NotYetKnown:
      w.member("state", "not_yet_known");
      w.member("hint", controllability.hint);
      break;
  }
  w.end_object();
}

// Must change together with json_write above and the names from controllability_reason_name: a new
// state or reason needs its literal here too, or the interface's type no longer covers the JSON it
// receives.
std::string json_typescript(json::Tag<Controllability>) {
  return "{ state: \"controllable\" } | { state: \"not_controllable\"; because: \"firmware_predates_ftms\" | "
         "\"speaks_only_fe_c\" | \"power_meter\" | \"no_control_point\" | \"simulation_not_supported\" } | "
         "{ state: \"not_yet_known\"; hint: boolean | null }";
}

TrainerCapabilities trainer_capabilities(const ConnectionFacts& facts, const ControlStatus& status) {
  TrainerCapabilities caps;
  SimulationAnswer simulation = SimulationAnswer::NotYetAnswered;
  // The optional holds true for a refusal, so false means accepted and an empty one means the
  // trainer has not answered yet.
  if (status.simulation_answer) {
    simulation = *status.simulation_answer ? SimulationAnswer::Refused : SimulationAnswer::Accepted;
  }
  caps.controllability = detect_control(facts.served, facts.feature, simulation);
  // The order of these cases is the rule: no control point rules out holding power, then the
  // trainer's observed answer beats its feature bits. A feature that promises power targets still
  // gives No once the status says Unsupported.
  if (!facts.served.characteristics.contains(uuids::fitness_machine_control_point)) {
    caps.hold_power = HoldPower::No;
  } else if (status.power_target == PowerTargetSupport::Supported) {
    caps.hold_power = HoldPower::Yes;
  } else if (status.power_target == PowerTargetSupport::Unsupported) {
    caps.hold_power = HoldPower::No;
  } else if (facts.feature && facts.feature->power_target_supported()) {
    caps.hold_power = HoldPower::Yes;
  } else {
    // A missing feature, or one without the power target bit, leaves the question open instead of
    // answering No.
    caps.hold_power = HoldPower::Unknown;
  }
  caps.held_by_another_app = status.control_not_permitted;
  caps.identity = facts.identity;
  caps.inclination_range = facts.inclination_range;
  caps.served_weight_kg = facts.served_weight_kg;
  return caps;
}

HeldTrainer::HeldTrainer(TrainerParts parts, DemandSender demand, ControlSender control,
                         std::shared_ptr<Guarded<ConnectionFacts>> facts,
                         std::shared_ptr<Guarded<ControlStatus>> control_status, std::shared_ptr<LinkSlot> link_slot)
    : parts_(std::move(parts)),
      demand_(std::move(demand)),
      control_(std::move(control)),
      facts_(std::move(facts)),
      control_status_(std::move(control_status)),
      link_slot_(std::move(link_slot)) {}

HeldTrainer::~HeldTrainer() { release_trainer_tasks(); }

void HeldTrainer::set_tasks(async::Task<void> connection, async::Task<void> control) {
  {
    std::lock_guard lock(connection_task_mutex_);
    connection_task_.emplace(std::move(connection));
  }
  std::lock_guard lock(control_task_mutex_);
  control_task_.emplace(std::move(control));
}

asio::awaitable<std::expected<void, TrainerError>> HeldTrainer::set_demand(TrainerDemand demand) {
  // The check and the send share one callback, so both rest on the same status value. Success
  // means the demand entered the channel, not that the trainer has received it.
  const bool taken = parts_.status->with([&](std::uint8_t status) {
    if (status == LinkStatus::not_connected) return false;
    replace_demand(demand);
    return true;
  });
  if (!taken) co_return std::unexpected(TrainerError::not_connected());
  co_return std::expected<void, TrainerError>{};
}

std::optional<std::string> HeldTrainer::advertised_name() const { return facts_->get().advertised_name; }

void HeldTrainer::replace_demand(TrainerDemand demand) { demand_.send(demand); }

TrainerCapabilities HeldTrainer::capabilities() const {
  // The two locks are taken one after the other, never together.
  const ConnectionFacts facts = facts_->get();
  const ControlStatus status = control_status_->get();
  return trainer_capabilities(facts, status);
}

DeviceReport HeldTrainer::device_report() const { return device_report_snapshot(*parts_.recorder); }

void HeldTrainer::end_recorded_connection(ConnectionEndReason reason) {
  (void)control_.send(TrainerControlEvent::end_connection(reason));
}

// Leaves the aborted handles in place, so a later release() can still join them.
void HeldTrainer::release_trainer_tasks() {
  {
    std::lock_guard lock(connection_task_mutex_);
    if (connection_task_) connection_task_->abort();
  }
  std::lock_guard lock(control_task_mutex_);
  if (control_task_) control_task_->abort();
}

asio::awaitable<void> HeldTrainer::release() {
  std::optional<async::Task<void>> connection;
  std::optional<async::Task<void>> control;
  {
    std::lock_guard lock(connection_task_mutex_);
    // Taking the handle out under the lock means no mutex is held across the co_await below, and a
    // second release() finds nothing to join.
    connection.swap(connection_task_);
  }
  {
    std::lock_guard lock(control_task_mutex_);
    control.swap(control_task_);
  }
  if (connection) {
    connection->abort();
    (void)co_await connection->join();
  }
  if (control) {
    control->abort();
    (void)co_await control->join();
  }
  // Read only after both tasks have ended, so neither can replace the link or overwrite the final
  // status. The slot is emptied before the wait, so current_link() gives null while disconnecting.
  if (auto link = link_slot_->get()) {
    link_slot_->set(nullptr);
    co_await link->disconnect();
  }
  parts_.status->set(LinkStatus::not_connected);
}

}  // namespace quillmost::hardware
