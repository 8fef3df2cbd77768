#pragma once
// The running ride: the session that build_session gathers from the joined
// connection, the lent trainer and the signals, and run_session_loop, which
// turns every server snapshot carrying the rider into one ride step until the
// rider stops, the server finishes the rider, the connection is lost for
// good or an error ends it.
//
// The devices are only lent: the trainer is wrapped in a RelayTrainer whose
// hub re-broadcasts its readings, the heart-rate and shifter hubs live as
// long as the process and a ride only subscribes to them.

#include <asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/async/broadcast.hpp"
#include "common/async/clock.hpp"
#include "common/async/queue.hpp"
#include "common/async/task.hpp"
#include "common/async/watch.hpp"
#include "hardware/click_shifter.hpp"
#include "hardware/demand.hpp"
#include "hardware/heart_rate.hpp"
#include "hardware/held_trainer.hpp"
#include "protocol/messages.hpp"
#include "ride/errors.hpp"
#include "ride/gears.hpp"
#include "ride/join.hpp"
#include "store/ride_samples.hpp"
#include "workout/player.hpp"
#include "workout/view.hpp"

namespace quillmost::ride {

inline constexpr std::chrono::seconds watchdog_span{2};
inline constexpr std::chrono::milliseconds reconnecting_after{5001};
inline constexpr std::uint8_t no_heart_rate_monitor = 255;

// Commands reach a running ride only through these.
struct RideControl {
  struct WorkoutControl {
    std::uint8_t kind = 0;
    std::int8_t steps = 0;
  };
  struct Difficulty {
    float factor = 1.0F;
  };
  struct RideOn {
    std::uint64_t rider_id = 0;
  };
  struct Shift {
    bool harder = false;
  };
  std::variant<WorkoutControl, Difficulty, RideOn, Shift> value;
};

using ControlSender = async::QueueSender<RideControl>;
using ControlReceiver = async::QueueReceiver<RideControl>;

using store::RideSample;

struct SessionOutcome {
  std::vector<RideSample> samples;
  std::optional<std::vector<workout::BlockRecord>> block_records;
  std::optional<workout::RampOutcome> ramp;
  std::vector<protocol::ServerMessage::SegmentTimed> segment_times;
};

// How the loop ended: what was ridden, always, and the error that ended it
// when one did (the ride is recorded either way, then the error answered).
struct LoopEnd {
  SessionOutcome outcome;
  std::optional<RideClientError> error;
};

struct HeartRateView {
  std::optional<std::uint8_t> bpm;
  bool monitor_paired = false;
};

// What the loop knows of each rider, by rider id: values the server sends
// now and then, kept while the rider is in the snapshots, and this step's
// zones.
struct RiderMaps {
  std::map<std::uint64_t, std::string> names;
  std::map<std::uint64_t, std::uint16_t> ftps;
  std::map<std::uint64_t, protocol::KitChoiceWire> kits;
  std::map<std::uint64_t, std::uint8_t> levels;
  std::map<std::uint64_t, std::array<std::uint8_t, 2>> countries;
  std::map<std::uint64_t, std::pair<std::uint32_t, std::uint8_t>> ridden_and_w_per_kg;
  std::map<std::uint64_t, std::uint8_t> set_marks;
  std::map<std::uint64_t, std::uint8_t> zones;
};

// What one ride step publishes.
struct SessionView {
  std::uint64_t tick = 0;
  std::uint64_t own_rider_id = 0;
  double distance_ridden_m = 0.0;
  std::optional<std::uint16_t> average_power_w;
  std::uint8_t draft_cut = 0;
  std::uint16_t draft_saved_w = 0;
  HeartRateView heart_rate;
  std::optional<std::uint8_t> rider_level_reached;
  std::vector<protocol::RiderStateWire> riders;
  std::vector<std::uint64_t> ride_ons_received;
  std::optional<GearsView> gears;
  std::optional<float> trainer_limit;
  std::optional<workout::WorkoutView> workout;
  protocol::RideProgressWire progress;
  RiderMaps maps;
};

using SnapshotPublisher = std::function<void(const SessionView&, std::uint64_t own_rider_id)>;

// The ride's hub around the lent trainer.
struct TrainerHub {
  async::BroadcastSender<hardware::TrainerReading> readings = async::broadcast<hardware::TrainerReading>(64);
  std::mutex mutex;
  std::optional<hardware::TrainerReading> latest;
  std::atomic<bool> muted{false};
};

std::shared_ptr<TrainerHub> new_trainer_hub();

// The interface through which the engine drives the trainer lent to a ride.
using EngineTrainer = hardware::TrainerHandle;

// The trainer as the ride sees it.
class RelayTrainer {
 public:
  RelayTrainer(std::shared_ptr<EngineTrainer> trainer, std::shared_ptr<TrainerHub> hub,
               async::Executor executor)
      : trainer_(std::move(trainer)), hub_(std::move(hub)), executor_(std::move(executor)) {}

  // Subscribes to the hub and starts one relay from the real trainer into it.
  hardware::ReadingsReceiver subscribe();
  asio::awaitable<std::expected<void, hardware::TrainerError>> send(hardware::TrainerDemand demand) {
    co_return co_await trainer_->set_demand(demand);
  }
  hardware::TrainerCapabilities status() const { return trainer_->capabilities(); }
  const std::shared_ptr<TrainerHub>& hub() const { return hub_; }

 private:
  std::shared_ptr<EngineTrainer> trainer_;
  std::shared_ptr<TrainerHub> hub_;
  async::Executor executor_;
  async::TaskSet relays_;
};

asio::awaitable<void> relay_trainer_readings(hardware::ReadingsReceiver real, std::shared_ptr<TrainerHub> hub);

// The hubs the process keeps for the held heart-rate monitor and shifter.
struct HeartRateHub {
  hardware::HeartRateSender readings = async::broadcast<hardware::PublishedHeartRate>(64);
  async::WatchSender<std::uint8_t> paired = async::watch<std::uint8_t>(no_heart_rate_monitor).first;
};
using ShifterHub = async::BroadcastSender<hardware::ShifterEvent>;

struct HeartRateFeed {
  hardware::HeartRateReceiver readings;
  async::WatchReceiver<std::uint8_t> paired;
};
HeartRateFeed subscribe_heart_rate(const HeartRateHub& hub);

class SampleKeeper;

// Everything the loop runs on.
struct Session {
  async::Clock* clock = nullptr;
  SessionParams params;
  protocol::RouteWire route;
  std::uint64_t own_rider_id = 0;
  std::optional<std::string> session_token;
  bool admin = false;
  std::optional<transport::SessionReader> reader;
  std::optional<transport::SessionWriter> writer;
  std::shared_ptr<RelayTrainer> trainer;
  hardware::ReadingsReceiver readings;
  HeartRateFeed heart_rate;
  std::optional<workout::WorkoutPlayer> player;
  ControlReceiver control;
  async::WatchReceiver<bool> stop;
  async::WatchReceiver<bool> go;
  async::WatchSender<bool> reconnecting;
  SnapshotPublisher publish;
  // Keeps the samples on disk as they are taken; none for a step run alone.
  std::shared_ptr<SampleKeeper> keeper;
};

struct BuiltSession {
  std::unique_ptr<Session> session;
  ControlSender control;
};

// Gathers the session; the stop signal is a placeholder (set, its sender
// gone) until attach_stop_signal, and the go signal one that never changes
// until attach_go_signal.
BuiltSession build_session(async::Clock& clock, SessionParams params, std::shared_ptr<RelayTrainer> trainer,
                           JoinedSession joined, HeartRateFeed heart_rate, SnapshotPublisher publish);
// The same without a connection (no reader or writer): for a ride step run
// on its own, which writes nothing itself.
BuiltSession gather_session(async::Clock& clock, SessionParams params, std::shared_ptr<RelayTrainer> trainer,
                            protocol::ServerMessage::Joined joined, HeartRateFeed heart_rate,
                            SnapshotPublisher publish);
async::WatchSender<bool> attach_stop_signal(Session& session);
async::WatchSender<bool> attach_go_signal(Session& session);

// Relays the shifter's presses into the ride's control channel until either
// side closes.
asio::awaitable<void> relay_shifter_presses(async::BroadcastReceiver<hardware::ShifterEvent> presses,
                                            ControlSender control);

// The running ride. The session is owned by the loop for its whole run.
asio::awaitable<LoopEnd> run_session_loop(std::unique_ptr<Session> session);

}  // namespace quillmost::ride
