#include "hardware/held_trainer.hpp"

#include <nlohmann/json.hpp>

#include "common/json_write.hpp"

namespace quillmost::hardware {

std::string capabilities_json(const TrainerCapabilities& caps) {
  using J = nlohmann::ordered_json;
  auto text_or_null = [](const std::optional<std::string>& text) -> J { return text ? J(*text) : J(nullptr); };
  J doc = J::object();
  J controllability = J::object();
  switch (caps.controllability.state) {
    case Controllability::State::Controllable:
      controllability["state"] = "controllable";
      break;
    case Controllability::State::NotControllable:
      controllability["state"] = "not_controllable";
      controllability["because"] = std::string(controllability_reason_name(caps.controllability.because));
      break;
    case Controllability::State::NotYetKnown:
      controllability["state"] = "not_yet_known";
      controllability["hint"] = caps.controllability.hint ? J(*caps.controllability.hint) : J(nullptr);
      break;
  }
  doc["controllability"] = std::move(controllability);
  switch (caps.hold_power) {
    case HoldPower::Yes:
      doc["hold_power"] = "yes";
      break;
    case HoldPower::No:
      doc["hold_power"] = "no";
      break;
    case HoldPower::Unknown:
      doc["hold_power"] = "unknown";
      break;
  }
  J identity = J::object();
  identity["manufacturer"] = text_or_null(caps.identity.manufacturer);
  identity["model"] = text_or_null(caps.identity.model);
  identity["firmware"] = text_or_null(caps.identity.firmware);
  doc["identity"] = std::move(identity);
  if (caps.inclination_range) {
    J range = J::object();
    range["minimum_pct"] = caps.inclination_range->minimum_pct;
    range["maximum_pct"] = caps.inclination_range->maximum_pct;
    range["increment_pct"] = caps.inclination_range->increment_pct;
    doc["inclination_range"] = std::move(range);
  } else {
    doc["inclination_range"] = nullptr;
  }
  doc["held_by_another_app"] = caps.held_by_another_app;
  if (caps.served_weight_kg) doc["served_weight_kg"] = *caps.served_weight_kg;
  return json::write_compact(doc);
}

void json_write(json::ValueWriter& w, const TrainerCapabilities& capabilities) {
  w.value(nlohmann::ordered_json::parse(capabilities_json(capabilities)));
}

json::NamedType json_typescript_named(json::Tag<TrainerCapabilities>) {
  return json::NamedType{
      .name = "TrainerCapabilities",
      .type = "{ controllability: { state: \"controllable\" } | { state: \"not_controllable\"; because: "
              "\"firmware_predates_ftms\" | \"speaks_only_fe_c\" | \"power_meter\" | \"no_control_point\" | "
              "\"simulation_not_supported\" } | { state: \"not_yet_known\"; hint: boolean | null }; "
              "hold_power: \"yes\" | \"no\" | \"unknown\"; "
              "identity: { manufacturer: string | null; model: string | null; firmware: string | null }; "
              "inclination_range: { minimum_pct: number; maximum_pct: number; increment_pct: number } | null; "
              "held_by_another_app: boolean; served_weight_kg?: number }"};
}

TrainerCapabilities trainer_capabilities(const ConnectionFacts& facts, const ControlStatus& status) {
  TrainerCapabilities caps;
  SimulationAnswer simulation = SimulationAnswer::NotYetAnswered;
  if (status.simulation_answer) {
    simulation = *status.simulation_answer ? SimulationAnswer::Refused : SimulationAnswer::Accepted;
  }
  caps.controllability = detect_control(facts.served, facts.feature, simulation);
  if (!facts.served.characteristics.contains(uuids::fitness_machine_control_point)) {
    caps.hold_power = HoldPower::No;
  } else if (status.power_target == PowerTargetSupport::Supported) {
    caps.hold_power = HoldPower::Yes;
  } else if (status.power_target == PowerTargetSupport::Unsupported) {
    caps.hold_power = HoldPower::No;
  } else if (facts.feature && facts.feature->power_target_supported()) {
    caps.hold_power = HoldPower::Yes;
  } else {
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
  if (auto link = link_slot_->get()) {
    link_slot_->set(nullptr);
    co_await link->disconnect();
  }
  parts_.status->set(LinkStatus::not_connected);
}

}  // namespace quillmost::hardware
