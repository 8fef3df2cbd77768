/*
 * Feeds a control session hand-made events at chosen instants and checks the commands that come
 * back, so timeouts and retries are tested without waiting. Every call to step_control_session
 * takes one event, changes the session in place and returns at most one command to write. A full
 * start runs from the connected event through the acknowledged RequestControl and the acknowledged
 * StartOrResume to the held demand. What happened on the way is read from the session's state,
 * counters and queued results.
 */
#include "hardware/control_session.hpp"

#include <gtest/gtest.h>

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
using CK = ControlCommand::Kind;
using SK = ControlState::Kind;
using RK = ResultCode::Kind;

const async::Instant t0 = async::Instant{} + 100s;

// The opcode says which command is being answered: in these tests 0x00 goes with RequestControl,
// 0x07 with StartOrResume, 0x05 with a target power and 0x11 with a simulated grade.
ControlEvent ack(std::uint8_t opcode, RK result = RK::Success) {
  return ControlEvent::response_of(ControlResponse{opcode, ResultCode::of(result)});
}

// A session brought to Started with RequestControl and StartOrResume acknowledged.
struct Started {
  ControlSession s;
  Started() {
    EXPECT_EQ(step_control_session(s, ControlEvent::connected(), t0), ControlCommand::request_control());
    EXPECT_EQ(step_control_session(s, ack(0x00), t0 + 10ms), ControlCommand::start_or_resume());
    EXPECT_EQ(step_control_session(s, ack(0x07), t0 + 20ms), std::nullopt);
    EXPECT_EQ(s.state.kind, SK::Started);
    take_results(s);
  }
};

TEST(ControlSession, NothingIsWrittenBeforeConnected) {
  ControlSession s;
  EXPECT_EQ(step_control_session(s, ControlEvent::demand_of(TrainerDemand::power(200)), t0), std::nullopt);
  EXPECT_EQ(step_control_session(s, ControlEvent::tick(), t0 + 10s), std::nullopt);
  EXPECT_EQ(step_control_session(s, ack(0x00), t0 + 11s), std::nullopt);
  EXPECT_EQ(s.state.kind, SK::Idle);
  EXPECT_EQ(s.counters.request_control.written, 0U);
  EXPECT_EQ(control_deadline(s), std::nullopt);
}

TEST(ControlSession, DemandHeldBeforeConnectionIsWrittenAfterStart) {
  ControlSession s;
  // In Idle the demand is only stored; it comes back out as a command three steps later, once the
  // start is answered.
  step_control_session(s, ControlEvent::demand_of(TrainerDemand::grade(3.0F)), t0);
  EXPECT_EQ(step_control_session(s, ControlEvent::connected(), t0), ControlCommand::request_control());
  EXPECT_EQ(step_control_session(s, ack(0x00), t0 + 10ms), ControlCommand::start_or_resume());
  EXPECT_EQ(step_control_session(s, ack(0x07), t0 + 20ms), ControlCommand::set_simulation(3.0F));
  EXPECT_EQ(step_control_session(s, ack(0x11), t0 + 30ms), std::nullopt);
  EXPECT_EQ(s.simulation_refused, false);
  EXPECT_TRUE(take_results(s).empty());
  EXPECT_EQ(s.counters.request_control.acknowledged, 1U);
  EXPECT_EQ(s.counters.set_simulation.written, 1U);
}

TEST(ControlSession, SecondConnectedAbandonsThePendingCommand) {
  ControlSession s;
  step_control_session(s, ControlEvent::connected(), t0);
  // Only 100 ms have passed, yet the unanswered RequestControl counts as timed out, because the
  // new connection replaces it with a fresh one. That makes two written and one timed out.
  EXPECT_EQ(step_control_session(s, ControlEvent::connected(), t0 + 100ms), ControlCommand::request_control());
  EXPECT_EQ(s.counters.request_control.timed_out, 1U);
  EXPECT_EQ(s.counters.request_control.written, 2U);
  const auto results = take_results(s);
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].kind, CommandResult::Kind::TimedOut);
  EXPECT_EQ(results[0].command, ControlCommand::request_control());
}

TEST(ControlSession, AcknowledgementAtExactlyOneSecondStillMatches) {
  ControlSession s;
  step_control_session(s, ControlEvent::connected(), t0);
  // The deadline lies one nanosecond past the full second, which is what lets an answer at exactly
  // t0 + 1s still match.
  EXPECT_EQ(control_deadline(s), t0 + 1s + 1ns);
  EXPECT_EQ(step_control_session(s, ack(0x00), t0 + 1s), ControlCommand::start_or_resume());
  EXPECT_EQ(s.counters.request_control.timed_out, 0U);
}

TEST(ControlSession, UnansweredCommandTimesOutAfterTheDeadline) {
  ControlSession s;
  step_control_session(s, ControlEvent::connected(), t0);
  // The tick at the deadline abandons RequestControl; control is asked again 5 s later.
  EXPECT_EQ(step_control_session(s, ControlEvent::tick(), t0 + 1s + 1ns), std::nullopt);
  // The state holds the instant the wait began, not the one at which it ends.
  EXPECT_EQ(s.state, (ControlState{SK::WaitingToRetry, t0 + 1s + 1ns}));
  EXPECT_EQ(s.counters.request_control.timed_out, 1U);
  // A late acknowledgement is unexpected.
  EXPECT_EQ(step_control_session(s, ack(0x00), t0 + 1200ms), std::nullopt);
  EXPECT_EQ(s.counters.unexpected_acknowledgements, 1U);
  const auto results = take_results(s);
  ASSERT_EQ(results.size(), 2U);
  EXPECT_EQ(results[0].kind, CommandResult::Kind::TimedOut);
  EXPECT_EQ(results[1].kind, CommandResult::Kind::UnexpectedAcknowledgement);
  // The 5 s run from the abandonment at 1 s + 1 ns, not from the first write, giving 6 s + 1 ns.
  // One nanosecond earlier a tick does nothing; at the deadline itself it asks again.
  EXPECT_EQ(control_deadline(s), t0 + 6s + 1ns);
  EXPECT_EQ(step_control_session(s, ControlEvent::tick(), t0 + 6s), std::nullopt);
  EXPECT_EQ(step_control_session(s, ControlEvent::tick(), t0 + 6s + 1ns), ControlCommand::request_control());
}

TEST(ControlSession, ControlNotPermittedWaitsFiveSecondsAndClearsOnSuccess) {
  ControlSession s;
  step_control_session(s, ControlEvent::connected(), t0);
  EXPECT_EQ(step_control_session(s, ack(0x00, RK::ControlNotPermitted), t0 + 50ms), std::nullopt);
  EXPECT_TRUE(s.control_not_permitted);
  EXPECT_EQ(s.state, (ControlState{SK::WaitingToRetry, t0 + 50ms}));
  EXPECT_EQ(s.counters.request_control.rejected.control_not_permitted, 1U);
  // Only 4.95 s after the refusal at 50 ms, so still too early; 5050 ms makes it the full 5 s.
  EXPECT_EQ(step_control_session(s, ControlEvent::tick(), t0 + 5s), std::nullopt);
  EXPECT_EQ(step_control_session(s, ControlEvent::tick(), t0 + 5050ms), ControlCommand::request_control());
  EXPECT_EQ(step_control_session(s, ack(0x00), t0 + 5100ms), ControlCommand::start_or_resume());
  EXPECT_FALSE(s.control_not_permitted);
}

TEST(ControlSession, MismatchedResponseLeavesTheCommandPending) {
  ControlSession s;
  step_control_session(s, ControlEvent::connected(), t0);
  // 0x07 answers a command that was never written, so it is counted as unexpected and
  // RequestControl stays pending, still open to its real answer.
  EXPECT_EQ(step_control_session(s, ack(0x07), t0 + 10ms), std::nullopt);
  ASSERT_TRUE(s.pending);
  EXPECT_EQ(s.pending->command, ControlCommand::request_control());
  EXPECT_EQ(s.counters.unexpected_acknowledgements, 1U);
  EXPECT_EQ(s.counters.request_control.acknowledged, 0U);
}

TEST(ControlSession, RefusedStartStillStarts) {
  ControlSession s;
  step_control_session(s, ControlEvent::demand_of(TrainerDemand::power(180)), t0);
  step_control_session(s, ControlEvent::connected(), t0);
  step_control_session(s, ack(0x00), t0 + 10ms);
  // Unlike a refused RequestControl, a refused start does not make the session wait: the held 180
  // W goes out in this same step, and the refusal remains as a counter and a result.
  EXPECT_EQ(step_control_session(s, ack(0x07, RK::OperationFailed), t0 + 20ms),
            ControlCommand::set_target_power(180));
  EXPECT_EQ(s.counters.start.rejected.operation_failed, 1U);
  const auto results = take_results(s);
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0].kind, CommandResult::Kind::Rejected);
  EXPECT_EQ(results[0].result.kind, RK::OperationFailed);
}

TEST(ControlSession, RefusedSimulationStopsEveryDemand) {
  Started st;
  auto& s = st.s;
  EXPECT_EQ(step_control_session(s, ControlEvent::demand_of(TrainerDemand::grade(1.0F)), t0 + 1s),
            ControlCommand::set_simulation(1.0F));
  EXPECT_EQ(step_control_session(s, ack(0x11, RK::OpCodeNotSupported), t0 + 1100ms), std::nullopt);
  EXPECT_EQ(s.simulation_refused, true);
  // One refused simulation command holds back the power demand too, although it is of the other
  // kind. The demand is kept and stays marked dirty rather than being dropped.
  EXPECT_EQ(step_control_session(s, ControlEvent::demand_of(TrainerDemand::power(150)), t0 + 2s), std::nullopt);
  EXPECT_TRUE(s.demand_dirty);
}

TEST(ControlSession, TargetPowerAnswers) {
  Started st;
  auto& s = st.s;
  step_control_session(s, ControlEvent::demand_of(TrainerDemand::power(200)), t0 + 1s);
  step_control_session(s, ack(0x05), t0 + 1010ms);
  EXPECT_EQ(s.power_target_support, PowerTargetSupport::Supported);
  step_control_session(s, ControlEvent::demand_of(TrainerDemand::power(210)), t0 + 2s);
  // The latest answer counts: this refusal overrides the support that the acknowledged 200 W had
  // established.
  step_control_session(s, ack(0x05, RK::OpCodeNotSupported), t0 + 2010ms);
  EXPECT_EQ(s.power_target_support, PowerTargetSupport::Unsupported);
  // What the session has learnt from answers outranks the second argument, which is why true still
  // gives Unsupported. In a fresh session true gives Supported, while false gives Unknown, just as
  // having no value does.
  EXPECT_EQ(control_status_of(s, true).power_target, PowerTargetSupport::Unsupported);
  ControlSession fresh;
  EXPECT_EQ(control_status_of(fresh, true).power_target, PowerTargetSupport::Supported);
  EXPECT_EQ(control_status_of(fresh, false).power_target, PowerTargetSupport::Unknown);
  EXPECT_EQ(control_status_of(fresh, std::nullopt).power_target, PowerTargetSupport::Unknown);
}

TEST(ControlSession, DemandsCollapseWhileACommandIsPending) {
  Started st;
  auto& s = st.s;
  EXPECT_EQ(step_control_session(s, ControlEvent::demand_of(TrainerDemand::power(100)), t0 + 1s),
            ControlCommand::set_target_power(100));
  for (std::uint16_t w : {110, 120, 130}) {
    EXPECT_EQ(step_control_session(s, ControlEvent::demand_of(TrainerDemand::power(w)), t0 + 1100ms), std::nullopt);
  }
  // Only the newest held demand goes out, so 110 and 120 are skipped and four demands cost two
  // writes.
  EXPECT_EQ(step_control_session(s, ack(0x05), t0 + 1200ms), ControlCommand::set_target_power(130));
  EXPECT_EQ(step_control_session(s, ack(0x05), t0 + 1300ms), std::nullopt);
  EXPECT_EQ(s.counters.set_target_power.written, 2U);
}

TEST(ControlSession, ControlLostRequestsControlAgainAndResendsTheDemand) {
  struct Case {
    const char* name;
    ControlEvent event;
  };
  const Case cases[] = {
      {"reset", ControlEvent::machine_status({ControlReason::Kind::Reset, 0x01})},
      {"permission lost", ControlEvent::machine_status({ControlReason::Kind::ControlPermissionLost, 0xFF})},
  };
  for (const auto& c : cases) {
    Started st;
    auto& s = st.s;
    step_control_session(s, ControlEvent::demand_of(TrainerDemand::power(100)), t0 + 1s);
    step_control_session(s, ack(0x05), t0 + 1100ms);
    EXPECT_EQ(step_control_session(s, c.event, t0 + 2s), ControlCommand::request_control()) << c.name;
    EXPECT_EQ(step_control_session(s, ack(0x00), t0 + 2100ms), ControlCommand::start_or_resume()) << c.name;
    // The 100 W had already been acknowledged and no new demand came in, but it is written again
    // after control is regained.
    EXPECT_EQ(step_control_session(s, ack(0x07), t0 + 2200ms), ControlCommand::set_target_power(100)) << c.name;
  }
  // ControlNotPermitted on a demand command does the same.
  Started st;
  auto& s = st.s;
  step_control_session(s, ControlEvent::demand_of(TrainerDemand::power(100)), t0 + 1s);
  // Control is requested in this same step, without the 5 s wait that follows a refused
  // RequestControl.
  EXPECT_EQ(step_control_session(s, ack(0x05, RK::ControlNotPermitted), t0 + 1100ms),
            ControlCommand::request_control());
  EXPECT_FALSE(s.control_not_permitted);  // only a refused RequestControl says another app holds it
}

TEST(ControlSession, MachineStatusStopAndIgnoredReasons) {
  Started st;
  auto& s = st.s;
  EXPECT_EQ(step_control_session(s, ControlEvent::machine_status({ControlReason::Kind::Unknown, 0x03}), t0 + 1s),
            std::nullopt);
  EXPECT_EQ(s.state.kind, SK::Started);
  // A stop by the user costs only the start, not control, so the session answers with
  // StartOrResume and skips RequestControl.
  EXPECT_EQ(step_control_session(s, ControlEvent::machine_status({ControlReason::Kind::StoppedOrPausedByUser, 2}),
                                 t0 + 2s),
            ControlCommand::start_or_resume());
  // Outside Controlled/Started the status is not considered.
  ControlSession idle;
  step_control_session(idle, ControlEvent::machine_status({ControlReason::Kind::Reset, 1}), t0);
  EXPECT_EQ(idle.state.kind, SK::Idle);
}

TEST(ControlSession, WriteFailedFollowsTheTimeoutRules) {
  ControlSession s;
  step_control_session(s, ControlEvent::connected(), t0);
  // The failure is acted on at once, well before the one-second deadline, and the retry wait is
  // counted from it.
  EXPECT_EQ(step_control_session(s, ControlEvent::write_failed(), t0 + 5ms), std::nullopt);
  EXPECT_EQ(s.state, (ControlState{SK::WaitingToRetry, t0 + 5ms}));
  EXPECT_EQ(s.counters.request_control.write_failed, 1U);
  // With nothing pending it does nothing.
  EXPECT_EQ(step_control_session(s, ControlEvent::write_failed(), t0 + 6ms), std::nullopt);
  EXPECT_EQ(s.counters.request_control.write_failed, 1U);
  EXPECT_EQ(take_results(s).size(), 1U);
}

TEST(ControlSession, LatencySummary) {
  ControlSession s;
  step_control_session(s, ControlEvent::connected(), t0);
  step_control_session(s, ack(0x00), t0 + 10ms);
  step_control_session(s, ack(0x07), t0 + 40ms);
  // Latency is kept per command kind and runs from write to answer. StartOrResume took 30 ms here,
  // from 10 ms to 40 ms, and leaves this summary alone.
  const auto& rc = s.counters.request_control.ack_latency;
  EXPECT_EQ(rc.count, 1U);
  EXPECT_DOUBLE_EQ(rc.min_ms, 10.0);
  // Two acknowledgements of one kind: 10 ms and 30 ms.
  ControlSession two;
  step_control_session(two, ControlEvent::connected(), t0);
  step_control_session(two, ack(0x00, RK::OperationFailed), t0 + 10ms);  // latency counts for refusals too
  // This tick writes the second RequestControl, and latency is measured from that write: 30 ms,
  // not the time since t0. The mean is (10 + 30) / 2 = 20 ms.
  step_control_session(two, ControlEvent::tick(), t0 + 10ms + 5s);
  step_control_session(two, ack(0x00), t0 + 10ms + 5s + 30ms);
  const auto& l = two.counters.request_control.ack_latency;
  EXPECT_EQ(l.count, 2U);
  EXPECT_DOUBLE_EQ(l.min_ms, 10.0);
  EXPECT_DOUBLE_EQ(l.max_ms, 30.0);
  EXPECT_DOUBLE_EQ(l.mean_ms, 20.0);
}

}  // namespace
}  // namespace quillmost::hardware
