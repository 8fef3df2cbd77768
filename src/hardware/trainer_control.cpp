/*
 * Runs the trainer's control point from one coroutine. run_trainer_control waits for a connection
 * event, a new demand or the session's deadline, feeds it to step_control_session, and passes the
 * command that comes back to drive, which writes it and publishes the status. The session decides
 * what to send, while this code does the waiting, writing and logging. The session belongs to this
 * task alone; others see its state through the Guarded status.
 */
#include "hardware/trainer_control.hpp"

#include <fmt/format.h>

#include "common/async/select.hpp"
#include "common/async/time.hpp"
#include "hardware/ble_link.hpp"
#include "hardware/logging.hpp"

namespace quillmost::hardware {

// Rejections of one op code with one result give the same text, which is how
// describe_command_result recognises a repeat.
std::string command_result_note(const CommandResult& result) {
  switch (result.kind) {
    case CommandResult::Kind::Rejected:
      return fmt::format("{} rejected: {}", result.command.opcode(), result_code_text(result.result));
    case CommandResult::Kind::TimedOut:
      return fmt::format("{} timed out", result.command.opcode());
    case CommandResult::Kind::WriteFailed:
      return fmt::format("{} write failed", result.command.opcode());
    case CommandResult::Kind::UnexpectedAcknowledgement:
      return "unexpected acknowledgement";
  }
  return "unexpected acknowledgement";
}

// Only the first occurrence of a note in a connection warns; repeats go to debug and are counted.
void describe_command_result(NoteBook& book, const CommandResult& result) {
  std::string note = command_result_note(result);
  if (book.notes.contains(note)) {
    book.quietened += 1;
    logger(LogTarget::FtmsTrainer).debug("trainer control point", {{"note", note}});
  } else {
    logger(LogTarget::FtmsTrainer).warn("trainer control point", {{"note", note}});
    book.notes.insert(std::move(note));
  }
}

void log_trainer_connection_end(NoteBook& book, const ControlCounters& counters,
                                std::optional<ConnectionEndReason> reason) {
  if (reason) {
    logger(LogTarget::FtmsTrainer).info("trainer connection ended",
                       {{"counters", counters_text(counters)}, {"quietened", book.quietened}, {"reason", static_cast<int>(*reason)}});
  } else {
    logger(LogTarget::FtmsTrainer).info("trainer connection ended",
                       {{"counters", counters_text(counters)}, {"quietened", book.quietened}});
  }
  // The next connection starts with an empty book, so a known note warns again.
  book.notes.clear();
  book.quietened = 0;
}

// Clamps only the bytes to send; the command itself keeps the power that was asked for.
Bytes encode_control_command(const ControlCommand& command, const std::optional<PowerRange>& range) {
  if (command.kind() == ControlCommand::Kind::SetTargetPower) {
    return control_point_command(ControlCommand::set_target_power(clamp_target_power(command.power_w(), range)));
  }
  return control_point_command(command);
}

namespace {

// What lives as long as the control coroutine. The clock is a reference and must outlive it; a
// null link means the trainer is away.
struct ControlTask {
  async::Clock& clock;
  ControlSession session;
  std::shared_ptr<Guarded<ControlStatus>> status;
  std::shared_ptr<TrainerLink> link;
  std::optional<PowerRange> power_range;
  std::optional<bool> power_target_said;
  NoteBook notes;

  void publish() { status->set(control_status_of(session, power_target_said)); }

  // Writes what the session hands out, one command at a time.
  asio::awaitable<void> drive(std::optional<ControlCommand> command) {
    while (command) {
      publish();
      if (!link) break;  // stays pending until the session abandons it
      const Bytes bytes = encode_control_command(*command, power_range);
      auto written = co_await async::with_timeout(clock, device_question_limit, link->write_control_point(bytes));
      // The outer result is empty when the time limit passed, the inner one holds the write's own
      // error. After a timeout the session gets no event here; an indication or its deadline moves
      // it on.
      if (!written) {
        logger(LogTarget::FtmsTrainer).debug("control point write did not return", {{"command", command_text(*command)}});
        break;
      }
      if (!*written) {
        logger(LogTarget::FtmsTrainer).debug("control point write failed",
                            {{"command", command_text(*command)}, {"error", written->error().message()}});
        // A failed write may bring out another command, which the loop then writes.
        command = step_control_session(session, ControlEvent::write_failed(), clock.now());
        continue;
      }
      // One successful write ends the loop; the answer arrives later as an indication among the
      // events.
      break;
    }
    // Reached on each way out of the loop, and also without a command, since a step can leave
    // results without asking for a write.
    for (const auto& result : take_results(session)) describe_command_result(notes, result);
    publish();
  }
};

}  // namespace

// GCC 12 at -O2 takes asio's recycling frame allocator of this coroutine for a
// mismatched new/delete pair (a false positive of -Wmismatched-new-delete).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
// Returns when the senders of the events or of the demand are gone. Session, receivers and status
// are taken by value, so that they live in the coroutine and not with its caller.
asio::awaitable<void> run_trainer_control(async::Clock& clock, ControlSession session, DemandReceiver demands,
                                          ControlReceiver events, std::shared_ptr<Guarded<ControlStatus>> status) {
  ControlTask task{clock, std::move(session), std::move(status), nullptr, std::nullopt, std::nullopt, {}};
  for (;;) {
    const auto deadline = control_deadline(task.session);
    const bool link_held = task.link != nullptr;
    // Without a link only events are awaited; a demand set meanwhile stays unseen in its receiver
    // and is picked up after LinkUp.
    auto input = co_await async::select(
        events, async::enabled_if(link_held, demands),
        async::enabled_if(link_held && deadline.has_value(), async::deadline(clock, deadline.value_or(clock.now()))));

    std::optional<ControlCommand> command;
    switch (input.index()) {
      case 0: {
        auto& event = std::get<0>(input);
        if (!event) co_return;  // every sender is gone
        switch (event->kind) {
          case TrainerControlEvent::Kind::LinkUp:
            // The link is stored before the step's command reaches drive, which can write only
            // with a link.
            task.link = std::move(event->link);
            command = step_control_session(task.session, ControlEvent::connected(), clock.now());
            break;
          case TrainerControlEvent::Kind::LinkDown:
            task.link.reset();
            log_trainer_connection_end(task.notes, task.session.counters);
            continue;
          case TrainerControlEvent::Kind::EndConnection:
            log_trainer_connection_end(task.notes, task.session.counters, event->reason);
            continue;
          case TrainerControlEvent::Kind::ControlPointIndication: {
            const auto response = decode_control_response(event->bytes);
            if (!response) {
              logger(LogTarget::FtmsTrainer).debug("undecodable control point indication", {{"bytes", bytes::to_hex(event->bytes, ' ')}});
              continue;
            }
            command = step_control_session(task.session, ControlEvent::response_of(*response), clock.now());
            break;
          }
          case TrainerControlEvent::Kind::MachineStatusBytes: {
            const auto reason = decode_machine_status(event->bytes);
            if (!reason) continue;
            logger(LogTarget::FtmsTrainer).debug("fitness machine status", {{"status", control_reason_text(*reason)}});
            command = step_control_session(task.session, ControlEvent::machine_status(*reason), clock.now());
            break;
          }
          case TrainerControlEvent::Kind::Capabilities:
            // Used from the next encoding on; a command already written is not sent again.
            task.power_range = event->power_range;
            task.power_target_said = event->power_target_supported;
            task.publish();
            continue;
        }
        break;
      }
      case 1: {
        if (!std::get<1>(input)) co_return;  // the demand's sender is gone
        // Marked seen as it is read: a demand that replaced the one that woke
        // us is taken now and does not wake us a second time.
        const auto demand = demands.get_and_update();
        if (!demand) continue;
        command = step_control_session(task.session, ControlEvent::demand_of(*demand), clock.now());
        break;
      }
      default:
        command = step_control_session(task.session, ControlEvent::tick(), clock.now());
        break;
    }
    // Awaited inside the loop, so no new input is handled during a write and this task never
    // overlaps two writes.
    co_await task.drive(command);
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace quillmost::hardware
