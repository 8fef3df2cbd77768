#pragma once
// The bookkeeping behind the trainer's control point: a plain synchronous
// state machine fed one ControlEvent at a time with the current monotonic
// time. It answers the next command to write, or nothing; at most one command
// is in flight. It decides when to request control, when to start the
// trainer, when to (re)send the rider's latest demand, which acknowledgement
// belongs to which command, when a command went unanswered, and when to ask
// for control again after a refusal.
//
//   ControlSession session;
//   if (auto cmd = step_control_session(session, ControlEvent::connected(), now)) write(*cmd);
//   for (auto& r : take_results(session)) describe(r);
//   if (auto at = control_deadline(session)) wake_at(*at);   // then step with Tick

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hardware/demand.hpp"
#include "hardware/ftms.hpp"
#include "common/async/clock.hpp"

namespace quillmost::hardware {

enum class PowerTargetSupport : std::uint8_t { Unknown, Supported, Unsupported };

struct ControlEvent {
  enum class Kind : std::uint8_t { Connected, Demand, Response, WriteFailed, MachineStatus, Tick };
  Kind kind = Kind::Tick;
  std::optional<TrainerDemand> demand;
  ControlResponse response;
  ControlReason reason;

  static ControlEvent connected() { return {Kind::Connected, {}, {}, {}}; }
  static ControlEvent demand_of(TrainerDemand d) { return {Kind::Demand, d, {}, {}}; }
  static ControlEvent response_of(ControlResponse r) { return {Kind::Response, {}, r, {}}; }
  static ControlEvent write_failed() { return {Kind::WriteFailed, {}, {}, {}}; }
  static ControlEvent machine_status(ControlReason r) { return {Kind::MachineStatus, {}, {}, r}; }
  static ControlEvent tick() { return {Kind::Tick, {}, {}, {}}; }
};

struct ControlState {
  enum class Kind : std::uint8_t { Idle, RequestingControl, Controlled, Started, WaitingToRetry };
  Kind kind = Kind::Idle;
  async::Instant since{};  // WaitingToRetry only: when control was refused or failed
  bool operator==(const ControlState&) const = default;
};
std::string_view control_state_name(ControlState::Kind kind);

struct CommandResult {
  enum class Kind : std::uint8_t { Rejected, TimedOut, WriteFailed, UnexpectedAcknowledgement };
  Kind kind = Kind::TimedOut;
  ControlCommand command = ControlCommand::request_control();  // all but UnexpectedAcknowledgement
  ResultCode result;                                          // Rejected
  ControlResponse response;                                   // UnexpectedAcknowledgement
  bool operator==(const CommandResult&) const = default;
};

struct RejectionCounters {
  std::uint64_t op_code_not_supported = 0;
  std::uint64_t invalid_parameter = 0;
  std::uint64_t operation_failed = 0;
  std::uint64_t control_not_permitted = 0;
  std::uint64_t unknown = 0;
  bool operator==(const RejectionCounters&) const = default;
};

struct LatencySummary {
  std::uint64_t count = 0;
  double min_ms = 0;
  double max_ms = 0;
  double mean_ms = 0;
  bool operator==(const LatencySummary&) const = default;
};

struct CommandCounters {
  std::uint64_t written = 0;
  std::uint64_t acknowledged = 0;
  RejectionCounters rejected;
  std::uint64_t write_failed = 0;
  std::uint64_t timed_out = 0;
  LatencySummary ack_latency;
  bool operator==(const CommandCounters&) const = default;
};

struct ControlCounters {
  CommandCounters request_control;
  CommandCounters start;
  CommandCounters set_simulation;
  CommandCounters set_target_power;
  std::uint64_t unexpected_acknowledgements = 0;
  bool operator==(const ControlCounters&) const = default;

  CommandCounters& of(ControlCommand::Kind kind);
  const CommandCounters& of(ControlCommand::Kind kind) const;
};

// One line for the "trainer connection ended" log.
std::string counters_text(const ControlCounters& counters);

struct PendingCommand {
  ControlCommand command;
  async::Instant issued{};
};

struct ControlSession {
  std::vector<CommandResult> results;
  std::optional<PendingCommand> pending;
  ControlState state;
  std::optional<TrainerDemand> demand;
  ControlCounters counters;
  bool demand_dirty = false;
  bool control_not_permitted = false;
  std::optional<bool> simulation_refused;  // unknown until the trainer answers SetSimulation
  PowerTargetSupport power_target_support = PowerTargetSupport::Unknown;
};

// One step: acknowledgement time-out, the event, then the next command. A
// returned command is already pending with issue time `now`.
std::optional<ControlCommand> step_control_session(ControlSession& session, const ControlEvent& event,
                                                   async::Instant now);

// When the session wants a Tick: the pending command's issue time + 1 s + 1 ns,
// or the end of the 5 s wait before asking for control again.
std::optional<async::Instant> control_deadline(const ControlSession& session);

// Hands over the results gathered so far and empties the list.
std::vector<CommandResult> take_results(ControlSession& session);

// The snapshot the control task publishes after every step.
struct ControlStatus {
  ControlState state;
  std::optional<ControlCommand> pending;
  ControlCounters counters;
  bool simulation_refused = false;
  std::optional<bool> simulation_answer;  // the three-valued form: nothing, false, true (refused)
  bool control_not_permitted = false;
  PowerTargetSupport power_target = PowerTargetSupport::Unknown;
};

// `capabilities_say_power` is what the trainer's Fitness Machine Feature said
// at connection (nothing when unknown).
ControlStatus control_status_of(const ControlSession& session, std::optional<bool> capabilities_say_power);

}  // namespace quillmost::hardware
