#pragma once
// Starting a ride and finishing it.
//
// start_ride_session decides where the ride runs (a session server given by
// the caller, or a local session server process it starts), connects and
// joins, checks the server's road, spawns the ride runner, records the ride's
// row and publishes the running ride into RideSessionState.
// finish_and_record_ride takes the running ride out, stops it, waits for the
// runner, ends the local server, releases the trainer and writes the ride's
// record.
//
//   auto started = co_await start_ride_session(std::move(start));
//   ...
//   auto recorded = co_await finish_and_record_ride(state);

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/task.hpp"
#include "common/async/watch.hpp"
#include "common/guarded.hpp"
#include "common/process.hpp"
#include "devices/lending.hpp"
#include "hardware/held_trainer.hpp"
#include "ride/errors.hpp"
#include "ride/join.hpp"
#include "ride/records.hpp"
#include "ride/recorder.hpp"
#include "catalogue/route_list.hpp"
#include "ride/sample_keeper.hpp"
#include "ride/route_files.hpp"
#include "ride/session.hpp"
#include "ride/snapshot_event.hpp"
#include "sim/pacer.hpp"

namespace quillmost::ride {

// The loopback port every ride start on this machine binds as its lock (the
// state's start_lock_port, which tests move aside).
inline constexpr std::uint16_t machine_start_lock_port = 47878;
inline constexpr std::chrono::seconds start_lock_limit{60};
inline constexpr std::chrono::seconds listen_limit{30};
inline constexpr std::chrono::milliseconds start_poll{10};
inline constexpr const char* local_server_name = "quillmost-server";

// The local session server process; dropping it kills the process (SIGKILL:
// nothing of a ride that is over needs it, and one that hangs must not hold
// the finish) and waits for it.
class LocalServer {
 public:
  explicit LocalServer(process::Child child) : child_(std::move(child)) {}
  process::Child& child() { return child_; }

 private:
  process::Child child_;
};

// The server's arguments, in order.
std::vector<std::string> local_server_args(std::uint16_t port, double time_scale, const RouteChoice& route,
                                           const std::vector<std::string>& pacers);
std::expected<LocalServer, SessionStartError> start_local_server(const std::filesystem::path& program,
                                                                 std::uint16_t port, double time_scale,
                                                                 const RouteChoice& route,
                                                                 const std::vector<std::string>& pacers);

struct RunningRide {
  std::optional<LocalServer> local_server;  // first: it goes last, after the tasks
  ControlSender control;
  async::WatchSender<bool> go;
  std::optional<async::Task<LoopEnd>> runner;
  std::optional<async::WatchSender<bool>> stop;
  std::optional<async::Task<void>> shifter_relay;
  bool has_workout = false;
  std::shared_ptr<SampleKeeper> keeper;
  // The watches the commands hand to the interface's events: the ride ended,
  // and the session is reclaiming the rider.
  async::WatchReceiver<bool> ride_ended;
  async::WatchReceiver<bool> reconnecting;
};

// The ride's managed state, shared by the commands.
struct RideSessionState {
  RideSessionState(async::Clock& clock, async::Executor executor, std::shared_ptr<RideRecorder> recorder)
      : clock(clock), executor(std::move(executor)), recorder(std::move(recorder)) {}

  async::Clock& clock;
  async::Executor executor;
  std::filesystem::path local_server_path;
  // Where the world catalogue is searched, in order (beside the program).
  std::vector<std::filesystem::path> catalogue_dirs;
  // Each route's pictures for the route list, made once per process.
  catalogue::RoadCache road_cache;
  std::uint16_t start_lock_port = machine_start_lock_port;

  // Every step it takes runs inside `recorder->exclusive`, which holds the
  // ride database's lock.
  std::shared_ptr<RideRecorder> recorder;

  // The ride that runs; its row and plan are set while it is published.
  Guarded<std::optional<RunningRide>> running_ride;
  Guarded<std::optional<RideRowId>> ride_row;
  Guarded<std::optional<workout::Workout>> workout_plan;
  async::WatchSender<bool> riding = async::watch<bool>(false).first;
  Guarded<bool> ride_running{false};
  Guarded<std::optional<std::string>> update_notice;
  Guarded<std::optional<async::Instant>> last_finished_at;
  // The held trainer the start borrowed; the finish (or the ride's end) gives it back.
  Guarded<std::optional<devices::RideLoan>> lent_trainer;
  // The lease of the running ride, as its admission gave it.
  Guarded<std::optional<std::string>> ride_lease;
  // The go flag and clock of the latest ride start (each start renews them).
  Guarded<RideClock> ride_clock;
  // Each road's pacers for the group board, computed the first time the road
  // is shown and kept while the program runs.
  std::mutex route_pacers_mutex;
  std::map<std::string, std::shared_ptr<const std::vector<sim::BuiltInPacer>>, std::less<>> route_pacers;

  HeartRateHub heart_rate_hub;
  ShifterHub shifter_hub = async::broadcast<hardware::ShifterEvent>(64);
};

// A session server given to the ride: the road the directory admitted.
struct SessionRoad {
  transport::ServerAddress address;
  std::string route_id;
  std::optional<std::string> pacer_id;
  std::optional<std::string> ticket;
  std::optional<std::uint64_t> tow_to;
};

struct SessionTarget {
  using Remote = SessionRoad;
  struct Local {
    RouteChoice route;
    std::optional<std::string> pacer_id;
    std::vector<std::string> pacers;  // the ones the local server rides
  };
  std::variant<Remote, Local> value;
};

struct SessionStart {
  SessionTarget target;
  protocol::RiderWire rider;  // validated by the caller, with the kit
  std::uint16_t ftp_w = 0;
  std::shared_ptr<EngineTrainer> trainer;
  float difficulty = 1.0F;
  GearsSetting gears;
  std::optional<std::string> ride_name;
  std::optional<workout::Workout> workout;
  std::optional<std::string> workout_id;
  SnapshotPublisher publish;
  std::shared_ptr<RideSessionState> state;
  TlsConfigSource tls_config;  // empty: the built-in trust anchors
};

struct RideStarted {
  protocol::RouteWire route;
  std::vector<protocol::PacerRosterEntryWire> pacers;
  std::optional<WorkoutSummary> workout;
  bool admin = false;
  async::WatchReceiver<bool> ride_ended;
};

asio::awaitable<std::expected<RideStarted, SessionStartError>> start_ride_session(SessionStart start);

struct RecordedRide {
  RideRowId id = 0;
  RideTotals summary;
  std::vector<RideSample> samples;
  std::vector<RideBlockRow> blocks;
  std::vector<protocol::ServerMessage::SegmentTimed> segment_times;
  std::vector<PowerBest> power_bests;
  std::optional<workout::RampOutcome> ramp;
};

asio::awaitable<std::expected<RecordedRide, SessionStartError>> finish_and_record_ride(
    std::shared_ptr<RideSessionState> state);

// The block rows of a ride from the workout player's records.
std::vector<RideBlockRow> ride_block_rows(const std::vector<workout::BlockRecord>& records,
                                          const std::optional<workout::Workout>& plan, std::uint64_t ride_length_s);
FtpTestRow ftp_test_row(const std::variant<workout::RampValid, workout::RampInvalid>& verdict);

}  // namespace quillmost::ride
