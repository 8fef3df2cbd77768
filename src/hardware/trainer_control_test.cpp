/*
 * Drives the trainer control task against a scripted trainer on a test runtime, so time passes
 * only when a test advances it. A test sends events and demands through the harness, the task
 * writes to the scripted link, and the link puts its acknowledgement on the same control channel
 * the events use. What happened is then read from three places: the hex writes, the published
 * status snapshot and the captured log lines. Scripted answers have to be set before the event or
 * demand that causes the write, because sending already runs the task until it is idle.
 */
#include "hardware/trainer_control.hpp"

#include <gtest/gtest.h>

#include "common/async/runtime.hpp"
#include "common/async/task.hpp"
#include "common/log.hpp"

namespace quillmost::hardware {
namespace {

using namespace std::chrono_literals;
const char* const target = "quillmost_hardware::ftms_trainer";

// A trainer link whose control point acknowledges through the control
// channel, as the notification routing would, with a result chosen per op
// code; writes may be made to hang or fail.
class ScriptedLink final : public TrainerLink {
 public:
  ScriptedLink(async::Clock& clock, ControlSender control) : clock_(clock), control_(std::move(control)) {}

  // Hex text of each write, recorded before the scripted outcome, so writes that hang or fail are
  // listed too.
  std::vector<std::string> writes;
  std::map<std::uint8_t, std::uint8_t> results;  // op code -> result byte (Success when absent)
  bool acknowledge = true;
  // Counts down with each write: 1 makes just the next write hang, and later ones answer normally.
  int hang_next = 0;
  int fail_next = 0;

  // The order matters: the write is recorded, then may hang, then may fail, and only a write that
  // gets past both is acknowledged. The acknowledgement is queued before the write returns. The
  // value must hold at least the op code byte.
  asio::awaitable<std::expected<void, TrainerError>> write_control_point(Bytes value) override {
    writes.push_back(bytes::to_hex(value));
    if (hang_next > 0) {
      --hang_next;
      // Far longer than the task's 1 s write limit, so the caller has to give up first; no test
      // advances the clock this far.
      co_await clock_.sleep_for(1h);
    }
    if (fail_next > 0) {
      --fail_next;
      co_return std::unexpected(TrainerError::control_point_write_failed("Not connected"));
    }
    if (acknowledge) {
      // Answers with 0x80, the op code and the result: a write of 05c800 yields 80 05 01 unless
      // the map holds another result for 0x05.
      const auto it = results.find(value[0]);
      (void)control_.send(TrainerControlEvent::indication(Bytes{0x80, value[0], it == results.end() ? std::uint8_t{1} : it->second}));
    }
    co_return std::expected<void, TrainerError>{};
  }
  asio::awaitable<std::expected<std::unique_ptr<TrainerNotifications>, TrainerError>> notifications() override {
    co_return std::unexpected(TrainerError::not_connected());
  }
  asio::awaitable<bool> is_connected() override { co_return true; }
  ServedAttributes served_attributes() const override { return {}; }
  bool has_control_point() const override { return true; }
  asio::awaitable<std::optional<Bytes>> read_characteristic(Uuid) override { co_return std::nullopt; }
  asio::awaitable<std::optional<std::string>> read_advertised_name() override { co_return std::nullopt; }
  asio::awaitable<void> disconnect() override { co_return; }

 private:
  async::Clock& clock_;
  ControlSender control_;
};

// The runtime is declared first and so destroyed last, since the link and the task both use its
// clock.
struct ControlHarness {
  async::TestRuntime rt;
  std::optional<DemandSender> demand;
  // Optional so that a test can drop the sender; the same goes for the demand sender above.
  std::optional<ControlSender> control;
  std::shared_ptr<Guarded<ControlStatus>> status = std::make_shared<Guarded<ControlStatus>>();
  std::shared_ptr<ScriptedLink> link;
  async::Task<void> task;

  ControlHarness() {
    auto [demand_tx, demand_rx] = async::watch<std::optional<TrainerDemand>>(std::nullopt);
    auto [control_tx, control_rx] = async::unbounded_queue<TrainerControlEvent>();
    demand.emplace(std::move(demand_tx));
    control.emplace(control_tx);
    // The link keeps its own copy of the sender, so the control channel closes only once both the
    // harness and the link have let go.
    link = std::make_shared<ScriptedLink>(rt.clock(), control_tx);
    task = rt.spawn(run_trainer_control(rt.clock(), ControlSession{}, std::move(demand_rx), std::move(control_rx), status));
    // Lets the task start and settle into waiting before the test sends its first input.
    rt.run_until_idle();
  }
  // Running the runtime after the abort lets the cancelled task unwind while the clock and status
  // still exist.
  ~ControlHarness() {
    task.abort();
    link.reset();
    rt.run_until_idle();
  }
  void send(TrainerControlEvent event) {
    (void)control->send(std::move(event));
    rt.run_until_idle();
  }
  void set_demand(TrainerDemand d) {
    demand->send(d);
    rt.run_until_idle();
  }
};

// With no link the demand is only held; on link up it follows request control (00) and start (07).
// 200 W is 0x00c8, sent low byte first as c8 00.
TEST(TrainerControlTask, DemandBeforeConnectionIsWrittenAfterStart) {
  ControlHarness h;
  h.set_demand(TrainerDemand::power(200));
  EXPECT_TRUE(h.link->writes.empty());
  h.send(TrainerControlEvent::link_up(h.link));
  EXPECT_EQ(h.link->writes, (std::vector<std::string>{"00", "07", "05c800"}));
  const auto status = h.status->get();
  EXPECT_EQ(status.state.kind, ControlState::Kind::Started);
  EXPECT_FALSE(status.pending);
  EXPECT_EQ(status.counters.set_target_power.acknowledged, 1U);
  EXPECT_EQ(status.power_target, PowerTargetSupport::Supported);
}

// 500 W is cut to the range's maximum of 400 W, 0x0190, hence 05 90 01. A grade is not touched by
// the power range: 5.0 % becomes 500 hundredths, 0x01f4, seen as f4 01.
TEST(TrainerControlTask, TargetPowerIsFittedToTheRange) {
  ControlHarness h;
  h.send(TrainerControlEvent::capabilities(true, PowerRange{100, 400, 1}));
  EXPECT_EQ(h.status->get().power_target, PowerTargetSupport::Supported);  // from the capabilities
  h.send(TrainerControlEvent::link_up(h.link));
  h.set_demand(TrainerDemand::power(500));
  ASSERT_EQ(h.link->writes.size(), 3U);
  EXPECT_EQ(h.link->writes[2], "059001");
  h.set_demand(TrainerDemand::grade(5.0F));
  EXPECT_EQ(h.link->writes.back(), "110000f4013233");
}

// The first indication lacks its result byte and the second does not begin with 0x80. The empty
// machine status logs no status line, while the lone byte 0x03 is reported as unknown, so one line
// is expected rather than two.
TEST(TrainerControlTask, UndecodableInputsChangeNothing) {
  log::set_filter(log::Filter::parse("trace"));
  log::Capture capture;
  ControlHarness h;
  h.send(TrainerControlEvent::link_up(h.link));
  const auto before = h.status->get().counters;
  h.send(TrainerControlEvent::indication(Bytes{0x80, 0x05}));
  h.send(TrainerControlEvent::indication(Bytes{0x81, 0x05, 0x01}));
  h.send(TrainerControlEvent::machine_status(Bytes{}));
  h.send(TrainerControlEvent::machine_status(Bytes{0x03}));
  EXPECT_EQ(h.status->get().counters, before);
  EXPECT_EQ(h.status->get().state.kind, ControlState::Kind::Started);
  EXPECT_EQ(capture.find(target, "undecodable control point indication").size(), 2U);
  const auto statuses = capture.find(target, "fitness machine status");
  ASSERT_EQ(statuses.size(), 1U);
  EXPECT_EQ(statuses[0].field("status"), "Unknown(3)");
  log::set_filter(log::Filter::parse("info"));
}

// The demand channel keeps just its latest value, so after the new link only 160 W (0xa0) is
// written and 150 W never is.
TEST(TrainerControlTask, LinkDownSilencesUntilTheNextLinkUp) {
  log::Capture capture;
  ControlHarness h;
  h.send(TrainerControlEvent::link_up(h.link));
  h.send(TrainerControlEvent::link_down());
  EXPECT_EQ(capture.find(target, "trainer connection ended").size(), 1U);
  h.set_demand(TrainerDemand::power(150));
  h.set_demand(TrainerDemand::power(160));
  // Well past the 5 s retry wait seen in the tests below, so a retry without a link would show up
  // as a write.
  h.rt.advance(30s);
  EXPECT_EQ(h.link->writes, (std::vector<std::string>{"00", "07"}));
  h.send(TrainerControlEvent::link_up(h.link));
  EXPECT_EQ(h.link->writes, (std::vector<std::string>{"00", "07", "00", "07", "05a000"}));
}

TEST(TrainerControlTask, HangingWriteIsAbandonedAndTimesOut) {
  log::set_filter(log::Filter::parse("trace"));
  log::Capture capture;
  ControlHarness h;
  h.link->hang_next = 1;
  h.send(TrainerControlEvent::link_up(h.link));
  EXPECT_EQ(h.link->writes, std::vector<std::string>{"00"});
  h.rt.advance(1s);
  EXPECT_EQ(capture.find(target, "control point write did not return").size(), 1U);
  // Abandoning the write is not yet a timeout of the command; that is counted when the session's
  // own deadline passes.
  EXPECT_EQ(h.status->get().counters.request_control.timed_out, 0U);
  h.rt.advance(1ms);  // the session's deadline: 1 s + 1 ns after the issue
  EXPECT_EQ(h.status->get().counters.request_control.timed_out, 1U);
  EXPECT_EQ(h.status->get().state.kind, ControlState::Kind::WaitingToRetry);
  h.rt.advance(5s);
  EXPECT_EQ(h.link->writes, (std::vector<std::string>{"00", "00", "07"}));
  log::set_filter(log::Filter::parse("info"));
}

// Unlike a hanging write, a failed one moves the session on at once: the failure is counted before
// the clock has advanced.
TEST(TrainerControlTask, FailedWriteStepsTheSession) {
  ControlHarness h;
  h.link->fail_next = 1;
  h.send(TrainerControlEvent::link_up(h.link));
  EXPECT_EQ(h.status->get().counters.request_control.write_failed, 1U);
  EXPECT_EQ(h.status->get().state.kind, ControlState::Kind::WaitingToRetry);
  h.rt.advance(5s);
  EXPECT_EQ(h.link->writes, (std::vector<std::string>{"00", "00", "07"}));
}

TEST(TrainerControlTask, ClosingTheDemandSenderEndsTheTaskWhileALinkIsHeld) {
  ControlHarness h;
  h.send(TrainerControlEvent::link_up(h.link));
  EXPECT_FALSE(h.task.is_finished());
  h.demand.reset();
  h.rt.run_until_idle();
  EXPECT_TRUE(h.task.is_finished());
}

TEST(TrainerControlTask, ClosingTheControlChannelEndsTheTask) {
  ControlHarness h;
  h.demand.reset();  // without a link the demand channel is not watched
  h.rt.run_until_idle();
  EXPECT_FALSE(h.task.is_finished());
  h.control.reset();
  h.link.reset();  // the link holds a sender too
  h.rt.run_until_idle();
  EXPECT_TRUE(h.task.is_finished());
}

TEST(TrainerControlTask, RepeatedNotesAreQuietened) {
  log::set_filter(log::Filter::parse("trace"));
  log::Capture capture;
  ControlHarness h;
  h.link->results[0x05] = 0x02;  // target power: op code not supported
  h.send(TrainerControlEvent::link_up(h.link));
  // The note names the op code and result but not the watts, so three different demands give the
  // same note: one warning and two quietened lines.
  for (std::uint16_t w : {100, 200, 300}) h.set_demand(TrainerDemand::power(w));
  const auto notes = capture.find(target, "trainer control point");
  ASSERT_EQ(notes.size(), 3U);
  EXPECT_EQ(notes[0].level, log::Level::Warn);
  EXPECT_EQ(notes[0].field("note"), "5 rejected: OpCodeNotSupported");
  EXPECT_EQ(notes[1].level, log::Level::Debug);
  EXPECT_EQ(notes[2].level, log::Level::Debug);
  h.send(TrainerControlEvent::link_down());
  const auto ended = capture.find(target, "trainer connection ended");
  ASSERT_EQ(ended.size(), 1U);
  EXPECT_EQ(ended[0].field("quietened"), "2");
  EXPECT_TRUE(ended[0].field("counters"));
  // The note book starts afresh with the next connection.
  h.send(TrainerControlEvent::link_up(h.link));
  h.set_demand(TrainerDemand::power(400));
  // (the held demand is written again after control is regained, then the new one)
  const auto again = capture.find(target, "trainer control point");
  // The capture runs on across connections: three earlier notes, one for the held 300 W and one
  // for the new 400 W make five.
  ASSERT_EQ(again.size(), 5U);
  EXPECT_EQ(again[3].level, log::Level::Warn);
  EXPECT_EQ(again[4].level, log::Level::Debug);
  // The owner can end the recorded connection with a reason.
  h.send(TrainerControlEvent::end_connection(ConnectionEndReason::RideFinished));
  const auto by_owner = capture.find(target, "trainer connection ended");
  ASSERT_EQ(by_owner.size(), 2U);
  EXPECT_EQ(by_owner[1].field("reason"), "0");
  log::set_filter(log::Filter::parse("info"));
}

// Op codes appear in decimal, so simulation (0x11) reads as 17. An unexpected acknowledgement
// names no op code, even though a command is passed in.
TEST(CommandResultNote, Texts) {
  EXPECT_EQ(command_result_note({CommandResult::Kind::Rejected, ControlCommand::set_simulation(1.0F),
                                 ResultCode::from_byte(9), {}}),
            "17 rejected: Unknown(9)");
  EXPECT_EQ(command_result_note({CommandResult::Kind::TimedOut, ControlCommand::start_or_resume(), {}, {}}),
            "7 timed out");
  EXPECT_EQ(command_result_note({CommandResult::Kind::WriteFailed, ControlCommand::request_control(), {}, {}}),
            "0 write failed");
  EXPECT_EQ(command_result_note({CommandResult::Kind::UnexpectedAcknowledgement, ControlCommand::request_control(),
                                 {}, {}}),
            "unexpected acknowledgement");
}

}  // namespace
}  // namespace quillmost::hardware
