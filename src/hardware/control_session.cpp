/*
 * Drives a trainer from connection through control and start to the rider's demands, one event per
 * step. Each step first gives up on an overdue command, then applies the event, then picks the
 * next command from the resulting state. The helpers share one ControlSession, whose single
 * pending slot ties an answer to its command and holds back the next one. Outcomes other than
 * success are queued in the session until the caller takes them. Time comes in only as an
 * argument, so the caller must also step the session when its deadline passes.
 */
#include "hardware/control_session.hpp"

#include <cmath>
#include <fmt/format.h>

#include "common/float_text.hpp"
#include "common/log_text.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
using CK = ControlCommand::Kind;
using SK = ControlState::Kind;
using RK = ResultCode::Kind;

// The time-out test is strict: an answer exactly 1 s after issue still counts.
constexpr auto ack_limit = 1s;
constexpr auto retry_wait = 5s;

// Only counts and queues the outcome. The caller clears the pending slot and decides what happens
// to the state.
void record_timeout(ControlSession& s, const ControlCommand& command) {
  s.counters.of(command.kind()).timed_out += 1;
  s.results.push_back(CommandResult{CommandResult::Kind::TimedOut, command, {}, {}});
}

// What an abandoned or failed command does to the state.
void after_unanswered(ControlSession& s, const ControlCommand& command, async::Instant now) {
  // The state is checked as well as the command because it can change while a command is in
  // flight. If control is lost during a pending start, the start's time-out must not move the
  // session to Started. An unanswered simulation or power command changes no state and is not sent
  // again by itself.
  if (command.kind() == CK::RequestControl && s.state.kind == SK::RequestingControl) {
    s.state = {SK::WaitingToRetry, now};
  } else if (command.kind() == CK::StartOrResume && s.state.kind == SK::Controlled) {
    // Proceed as if the trainer had started; a start is not retried.
    s.state = {SK::Started, {}};
  }
}

// Asks for control again without the 5 s wait, and marks the demand so that it is sent again after
// the restart. A command still in flight keeps its slot, so the new request waits until that one
// is settled.
void control_lost(ControlSession& s) {
  if (s.state.kind == SK::Controlled || s.state.kind == SK::Started) {
    s.state = {SK::RequestingControl, {}};
    if (s.demand) s.demand_dirty = true;
  }
}

void record_latency(LatencySummary& summary, std::chrono::nanoseconds elapsed) {
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const auto nanos = elapsed - secs;
  const double x =
      (static_cast<double>(secs.count()) + static_cast<double>(nanos.count()) / 1e9) * 1000.0;
  // The first sample sets both bounds; otherwise the initial 0 would remain the minimum for good.
  if (summary.count == 0) {
    summary.min_ms = x;
    summary.max_ms = x;
  } else {
    summary.min_ms = std::fmin(summary.min_ms, x);
    summary.max_ms = std::fmax(summary.max_ms, x);
  }
  // Running mean without stored samples: a mean of 20 over 2 samples and a new 50 give (50 + 2 *
  // 20) / 3 = 30. The count must be raised after this, since the formula needs the old one.
  summary.mean_ms = (x + static_cast<double>(summary.count) * summary.mean_ms) /
                    static_cast<double>(summary.count + 1);
  summary.count += 1;
}

void count_rejection(RejectionCounters& r, RK kind) {
  switch (kind) {
    case RK::OpCodeNotSupported:
      r.op_code_not_supported += 1;
      break;
    case RK::InvalidParameter:
      r.invalid_parameter += 1;
      break;
    case RK::OperationFailed:
      r.operation_failed += 1;
      break;
    case RK::ControlNotPermitted:
      r.control_not_permitted += 1;
      break;
    // on_response returns before counting a Success, so in practice this branch counts unknown
    // codes.
    case RK::Success:
    case RK::Unknown:
      r.unknown += 1;
      break;
  }
}

void on_response(ControlSession& s, const ControlResponse& r, async::Instant now) {
  // Answers are matched by opcode alone. A mismatch leaves the pending command in place, so its
  // own answer can still arrive in time.
  if (!s.pending || s.pending->command.opcode() != r.request_opcode) {
    s.counters.unexpected_acknowledgements += 1;
    s.results.push_back(
        CommandResult{CommandResult::Kind::UnexpectedAcknowledgement, ControlCommand::request_control(), {}, r});
    return;
  }
  const PendingCommand pending = *s.pending;
  s.pending.reset();
  const ControlCommand& command = pending.command;
  CommandCounters& counters = s.counters.of(command.kind());
  // Sampled for rejections as well as successes, but not for time-outs or failed writes.
  record_latency(counters.ack_latency, async::saturating_elapsed(now, pending.issued));

  if (r.result.kind == RK::Success) {
    counters.acknowledged += 1;
    switch (command.kind()) {
      case CK::RequestControl:
        // The state moves on only from the one that issued the command, so a late success cannot
        // undo a loss of control noticed in between.
        if (s.state.kind == SK::RequestingControl) s.state = {SK::Controlled, {}};
        s.control_not_permitted = false;
        break;
      case CK::StartOrResume:
        if (s.state.kind == SK::Controlled) s.state = {SK::Started, {}};
        break;
      case CK::SetSimulation:
        s.simulation_refused = false;
        break;
      case CK::SetTargetPower:
        s.power_target_support = PowerTargetSupport::Supported;
        break;
    }
    return;
  }

  count_rejection(counters.rejected, r.result.kind);
  s.results.push_back(CommandResult{CommandResult::Kind::Rejected, command, r.result, {}});
  const bool not_permitted = r.result.kind == RK::ControlNotPermitted;
  // Any refusal of the control request starts the retry wait, but only ControlNotPermitted raises
  // the flag, which stays up until a request succeeds.
  if (command.kind() == CK::RequestControl) {
    if (s.state.kind == SK::RequestingControl) {
      s.state = {SK::WaitingToRetry, now};
      if (not_permitted) s.control_not_permitted = true;
    } else if (not_permitted) {
      control_lost(s);
    }
    return;
  }
  // This refusal says control is gone, not that the command is unsupported, so it returns before
  // the support flags below are touched.
  if (not_permitted) {
    control_lost(s);
    return;
  }
  switch (command.kind()) {
    case CK::StartOrResume:
      // A start refused for another reason is treated like an unanswered one: the session goes on
      // to Started so that demands can flow.
      if (s.state.kind == SK::Controlled) s.state = {SK::Started, {}};
      break;
    case CK::SetSimulation:
      if (r.result.kind == RK::OpCodeNotSupported) s.simulation_refused = true;
      break;
    case CK::SetTargetPower:
      if (r.result.kind == RK::OpCodeNotSupported) s.power_target_support = PowerTargetSupport::Unsupported;
      break;
    case CK::RequestControl:
      break;
  }
}

// Picking a command also changes the session: it may clear the dirty flag or end the retry wait. A
// returned command must therefore be recorded as pending and written, or it is lost.
std::optional<ControlCommand> next_command(ControlSession& s, async::Instant now) {
  if (s.pending) return std::nullopt;
  switch (s.state.kind) {
    case SK::Idle:
      return std::nullopt;
    case SK::RequestingControl:
      return ControlCommand::request_control();
    case SK::Controlled:
      return ControlCommand::start_or_resume();
    case SK::Started: {
      // An unset optional does not equal true, so the first demand goes out before the trainer has
      // ever answered one.
      if (!s.demand_dirty || s.simulation_refused == true) return std::nullopt;
      // Cleared on issue, not on acknowledgement, so a demand arriving during the flight sets it
      // again. If 3% and then 4% arrive while a command is pending, only 4% is sent.
      s.demand_dirty = false;
      if (!s.demand) return std::nullopt;
      if (s.demand->is_power()) return ControlCommand::set_target_power(s.demand->power_w());
      return ControlCommand::set_simulation(s.demand->grade_pct());
    }
    case SK::WaitingToRetry:
      if (async::saturating_elapsed(now, s.state.since) < retry_wait) return std::nullopt;
      // The state must change before the request goes out, because on_response grants control only
      // from RequestingControl.
      s.state = {SK::RequestingControl, {}};
      return ControlCommand::request_control();
  }
  return std::nullopt;
}

}  // namespace

std::string_view control_state_name(ControlState::Kind kind) {
  switch (kind) {
    case SK::Idle:
      return "Idle";
    case SK::RequestingControl:
      return "RequestingControl";
    case SK::Controlled:
      return "Controlled";
    case SK::Started:
      return "Started";
    case SK::WaitingToRetry:
      return "WaitingToRetry";
  }
  return "Idle";
}

CommandCounters& ControlCounters::of(ControlCommand::Kind kind) {
  switch (kind) {
    case CK::RequestControl:
      return request_control;
    case CK::StartOrResume:
      return start;
    case CK::SetSimulation:
      return set_simulation;
    case CK::SetTargetPower:
      return set_target_power;
  }
  return request_control;
}

const CommandCounters& ControlCounters::of(ControlCommand::Kind kind) const {
  // The non-const overload only selects a member and writes nothing, so casting const away here
  // modifies no object.
  return const_cast<ControlCounters*>(this)->of(kind);
}

namespace {
// With a latency count of 0 the other latency figures print as their initial zeros, not as
// measurements.
std::string command_counters_text(const CommandCounters& c) {
  return log::braced({{"written", c.written},
                      {"acknowledged", c.acknowledged},
                      {"rejected", log::braced({{"op_code_not_supported", c.rejected.op_code_not_supported},
                                                {"invalid_parameter", c.rejected.invalid_parameter},
                                                {"operation_failed", c.rejected.operation_failed},
                                                {"control_not_permitted", c.rejected.control_not_permitted},
                                                {"unknown", c.rejected.unknown}})},
                      {"write_failed", c.write_failed},
                      {"timed_out", c.timed_out},
                      {"ack_latency", log::braced({{"count", c.ack_latency.count},
                                                   {"min_ms", json::plain_real(c.ack_latency.min_ms)},
                                                   {"max_ms", json::plain_real(c.ack_latency.max_ms)},
                                                   {"mean_ms", json::plain_real(c.ack_latency.mean_ms)}})}});
}
}  // namespace

std::string counters_text(const ControlCounters& counters) {
  return log::braced({{"request_control", command_counters_text(counters.request_control)},
                      {"start", command_counters_text(counters.start)},
                      {"set_simulation", command_counters_text(counters.set_simulation)},
                      {"set_target_power", command_counters_text(counters.set_target_power)},
                      {"unexpected_acknowledgements", counters.unexpected_acknowledgements}});
}

// The order of the three parts matters. An answer arriving 1.2 s after issue finds its command
// already timed out and is counted as unexpected. As the command is chosen last, a Connected event
// returns the control request from the same call.
std::optional<ControlCommand> step_control_session(ControlSession& s, const ControlEvent& event,
                                                   async::Instant now) {
  // 1. Acknowledgement time-out.
  if (s.pending && async::saturating_elapsed(now, s.pending->issued) > ack_limit) {
    // Copied because the reset on the next line destroys the stored command.
    const ControlCommand command = s.pending->command;
    s.pending.reset();
    record_timeout(s, command);
    after_unanswered(s, command, now);
  }

  // 2. The event.
  switch (event.kind) {
    case ControlEvent::Kind::Connected:
      // A command left from before this connection is recorded as timed out, but after_unanswered
      // is not needed because the state is overwritten just below.
      if (s.pending) {
        const ControlCommand command = s.pending->command;
        s.pending.reset();
        record_timeout(s, command);
      }
      s.state = {SK::RequestingControl, {}};
      if (s.demand) s.demand_dirty = true;
      break;
    case ControlEvent::Kind::Demand:
      // An event without a demand keeps the earlier one. A demand equal to the last is not
      // filtered out and is sent again.
      if (event.demand) {
        s.demand = event.demand;
        s.demand_dirty = true;
      }
      break;
    case ControlEvent::Kind::Response:
      on_response(s, event.response, now);
      break;
    case ControlEvent::Kind::WriteFailed:
      // Nothing is pending if the time-out above has just given up on the command; the failure is
      // then not counted twice.
      if (s.pending) {
        const ControlCommand command = s.pending->command;
        s.pending.reset();
        s.counters.of(command.kind()).write_failed += 1;
        s.results.push_back(CommandResult{CommandResult::Kind::WriteFailed, command, {}, {}});
        after_unanswered(s, command, now);
      }
      break;
    case ControlEvent::Kind::MachineStatus:
      if (s.state.kind == SK::Controlled || s.state.kind == SK::Started) {
        switch (event.reason.kind) {
          case ControlReason::Kind::Reset:
          case ControlReason::Kind::ControlPermissionLost:
            control_lost(s);
            break;
          case ControlReason::Kind::StoppedOrPausedByUser:
            // Back in Controlled, the next command is a start, returned from this same step if
            // nothing is pending.
            if (s.state.kind == SK::Started) s.state = {SK::Controlled, {}};
            break;
          case ControlReason::Kind::StartedOrResumedByUser:
          case ControlReason::Kind::Unknown:
            break;
        }
      }
      break;
    case ControlEvent::Kind::Tick:
      break;
  }

  // 3. The next command.
  std::optional<ControlCommand> command = next_command(s, now);
  if (command) {
    // next_command returns nothing while a command is pending, so this never overwrites one. The
    // written counter rises on hand-over, so it includes writes that later fail.
    s.pending = PendingCommand{*command, now};
    s.counters.of(command->kind()).written += 1;
  }
  return command;
}

// The extra nanosecond is needed because the time-out test is strict: a command issued at 10 s is
// still pending at exactly 11 s, and waking then would do nothing. The retry wait ends at exactly
// 5 s, so it needs none. Nothing is returned when only an outside event can move the session on.
std::optional<async::Instant> control_deadline(const ControlSession& s) {
  if (s.pending) return s.pending->issued + ack_limit + std::chrono::nanoseconds(1);
  if (s.state.kind == SK::WaitingToRetry) return s.state.since + retry_wait;
  return std::nullopt;
}

std::vector<CommandResult> take_results(ControlSession& s) {
  std::vector<CommandResult> out;
  // Swapping with a new vector leaves the session's list empty, so no result is handed out twice.
  out.swap(s.results);
  return out;
}

ControlStatus control_status_of(const ControlSession& s, std::optional<bool> capabilities_say_power) {
  ControlStatus status;
  status.state = s.state;
  if (s.pending) status.pending = s.pending->command;
  status.counters = s.counters;
  status.simulation_refused = s.simulation_refused == true;
  status.simulation_answer = s.simulation_refused;
  status.control_not_permitted = s.control_not_permitted;
  // What the trainer answered outranks what it declared at connection. A declared false leaves the
  // status Unknown rather than Unsupported.
  if (s.power_target_support != PowerTargetSupport::Unknown) {
    status.power_target = s.power_target_support;
  } else if (capabilities_say_power == true) {
    status.power_target = PowerTargetSupport::Supported;
  }
  return status;
}

}  // namespace quillmost::hardware
