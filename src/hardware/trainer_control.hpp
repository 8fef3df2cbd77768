#pragma once
// The trainer's control task: the only writer of the Fitness Machine Control
// Point. It owns the trainer's ControlSession and listens to the events of
// the connection task (links coming and going, control point indications,
// machine status, capabilities), to the trainer's demand channel and to the
// session's own deadline; each input is one step of the session, each
// command it hands out is encoded and written with a 1 s limit, every result
// is reported, and a ControlStatus snapshot is published after each step.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "common/async/clock.hpp"
#include "common/async/queue.hpp"
#include "common/async/watch.hpp"
#include "hardware/control_session.hpp"
#include "common/guarded.hpp"
#include "hardware/trainer_link.hpp"

namespace quillmost::hardware {

// Why the owner ended the recorded connection; the number is what the log's
// `reason` field shows.
enum class ConnectionEndReason : std::uint8_t { RideFinished = 0 };

struct TrainerControlEvent {
  enum class Kind : std::uint8_t {
    LinkUp,                  // a connected trainer with a control point
    LinkDown,                // the connection was lost
    ControlPointIndication,  // raw bytes of an indication of 0x2AD9
    MachineStatusBytes,      // raw bytes of a notification of 0x2ADA
    Capabilities,            // what the trainer said about target power at connection
    EndConnection,           // the owner ends the recorded connection
  };
  Kind kind = Kind::LinkDown;
  std::shared_ptr<TrainerLink> link;           // LinkUp
  Bytes bytes;                                 // the two byte kinds
  std::optional<bool> power_target_supported;  // Capabilities; nothing when unknown
  std::optional<PowerRange> power_range;       // Capabilities
  ConnectionEndReason reason = ConnectionEndReason::RideFinished;  // EndConnection

  static TrainerControlEvent link_up(std::shared_ptr<TrainerLink> link) {
    TrainerControlEvent e;
    e.kind = Kind::LinkUp;
    e.link = std::move(link);
    return e;
  }
  static TrainerControlEvent link_down() { return {}; }
  static TrainerControlEvent indication(Bytes bytes) {
    TrainerControlEvent e;
    e.kind = Kind::ControlPointIndication;
    e.bytes = std::move(bytes);
    return e;
  }
  static TrainerControlEvent machine_status(Bytes bytes) {
    TrainerControlEvent e;
    e.kind = Kind::MachineStatusBytes;
    e.bytes = std::move(bytes);
    return e;
  }
  static TrainerControlEvent capabilities(std::optional<bool> power_target, std::optional<PowerRange> range) {
    TrainerControlEvent e;
    e.kind = Kind::Capabilities;
    e.power_target_supported = power_target;
    e.power_range = range;
    return e;
  }
  static TrainerControlEvent end_connection(ConnectionEndReason reason) {
    TrainerControlEvent e;
    e.kind = Kind::EndConnection;
    e.reason = reason;
    return e;
  }
};

using ControlSender = async::QueueSender<TrainerControlEvent>;
using ControlReceiver = async::QueueReceiver<TrainerControlEvent>;
using DemandSender = async::WatchSender<std::optional<TrainerDemand>>;
using DemandReceiver = async::WatchReceiver<std::optional<TrainerDemand>>;

// The notes logged during one connection: each distinct note is a warning the
// first time and a quietened debug line afterwards.
struct NoteBook {
  std::set<std::string> notes;
  std::uint64_t quietened = 0;
};

// The note text of a command result ("5 rejected: OpCodeNotSupported").
std::string command_result_note(const CommandResult& result);
void describe_command_result(NoteBook& book, const CommandResult& result);
// Logs "trainer connection ended" with the counters and the quietened count,
// then empties the note book. `reason` is added when the owner ended it.
void log_trainer_connection_end(NoteBook& book, const ControlCounters& counters,
                                std::optional<ConnectionEndReason> reason = {});

// The bytes written for a command: SetTargetPower fitted to the power range.
Bytes encode_control_command(const ControlCommand& command, const std::optional<PowerRange>& range);

// The task body. Ends when the control channel closes, or when the demand
// channel's sender is gone while a link is held.
asio::awaitable<void> run_trainer_control(async::Clock& clock, ControlSession session, DemandReceiver demands,
                                          ControlReceiver events, std::shared_ptr<Guarded<ControlStatus>> status);

}  // namespace quillmost::hardware
