// quillmost-rehearsal: until the application exists, shows that the finished
// modules work as one, the way a ride will use them, and says what happens in
// plain lines:
//   1. opens the Bluetooth central, searches for a trainer, a heart-rate strap
//      and a shifter, and pairs what it finds;
//   2. takes control of the trainer: a target power, then a gradient;
//   3. starts the stand-in session server, joins it with the rider's record
//      and rides: one Input frame with the trainer's power per snapshot;
//   4. on the same snapshots plays a built-in workout and says the ERG target
//      it would set;
//   5. releases the devices, stops the server and exits 0 (non-zero with the
//      reason when something failed).
// See options.hpp for the command line.

#include <asio/ip/tcp.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/async/async.hpp"
#include "common/errors.hpp"
#include "common/log.hpp"
#include "hardware/click_shifter_link.hpp"
#include "hardware/device_search.hpp"
#include "hardware/heart_rate.hpp"
#include "hardware/held_trainer.hpp"
#include "tools/rehearsal/error.hpp"
#include "tools/rehearsal/options.hpp"
#include "platform/ble/open_central.hpp"
#include "protocol/frame.hpp"
#include "protocol/messages.hpp"
#include "protocol/sim_bridge.hpp"
#include "tools/rehearsal/server_process.hpp"
#include "sim/rider.hpp"
#include "transport/session_stream.hpp"
#include "transport/tcp.hpp"
#include "workout/library.hpp"
#include "workout/player.hpp"

namespace {

// Set by the signal handler and polled by the waits and by run. Nothing is cancelled at the moment
// of the signal: each loop sees the flag at its next wake and winds down in the normal way.
std::atomic<bool> interrupted{false};

// Does no more than an atomic store, because printing, locking or releasing devices is not allowed
// inside a signal handler.
void on_interrupt(int) { interrupted.store(true); }

}  // namespace

namespace quillmost::rehearsal {
namespace {

using namespace std::chrono_literals;
namespace ble = platform::ble;
namespace hw = hardware;
using async::Duration;
using async::Instant;

constexpr std::uint16_t target_power_w = 200;
constexpr float grade_pct = 4.0F;
// At that rate a device gets about two chances to be heard before the search closes.
constexpr Duration search_span = 2500ms;  // the devices advertise about once a second
// Pairing a trainer scans for it again (4 s), so the phases start some 7 s in.
constexpr Duration cleanup_reserve = 1500ms;
// Also the floor when the time asked for has run out: each trainer phase lasts at least this long
// and the ride at least twice as long, so a very short rehearsal runs past its limit.
constexpr Duration shortest_phase = 1500ms;  // long enough for a reading to be shown
// The timeout message in join_session spells out "5 s" itself, so the two change together.
constexpr Duration connect_limit = 5s;
// Covers the whole wait for Joined, not each frame on its own.
constexpr Duration join_limit = 5s;
// As the ride engine: a server that sends this many frames without Joined is
// not going to answer the Join.
constexpr int most_frames_before_joined = 512;
constexpr auto server_ready_limit = std::chrono::milliseconds(10000);
// Session time runs this many times faster than the clock on the wall, so that
// the first blocks of the workout pass within a short rehearsal.
constexpr int session_time_scale = 100;
constexpr const char* road = "default-loop";
// Must be an id that builtin_workouts() returns; run checks this with an invariant before it
// rides.
constexpr const char* workout_id = "builtin:anaerobic-attacks";
// The FTP the workout's targets are worked out from when the rider has none.
constexpr std::uint16_t default_ftp_w = 200;
// The most ticks the workout player takes in one call.
constexpr std::uint64_t player_ticks_per_call = 10;
// The ride loop wakes at least this often to see the deadline and the
// interrupt, even when the server is silent.
constexpr Duration read_slice = 250ms;

// Built on first use instead of at program start, so it comes after main has called log::init().
const log::Logger& rehearsal_log() {
  static const log::Logger logger("quillmost_rehearsal");
  return logger;
}

// Plain lines on standard output, each with the seconds since the start.
class Out {
 public:
  // The zero of the printed times is the moment of construction, which is why run builds this
  // before it does anything slow. The clock is held by reference and must outlive this object.
  explicit Out(async::Clock& clock) : clock_(clock), start_(clock.now()) {}

  template <class... A>
  void line(fmt::format_string<A...> format, A&&... args) {
    // Formatting happens before the lock is taken, so the lock covers just the write and two
    // callers cannot mix their lines.
    const std::string text = fmt::format(format, std::forward<A>(args)...);
    const double seconds = std::chrono::duration<double>(clock_.now() - start_).count();
    std::lock_guard lock(mutex_);
    fmt::print("[{:5.1f} s] {}\n", seconds, text);
    // Without the flush, lines sent to a pipe or a file would sit in the buffer and not appear as
    // the steps happen.
    std::fflush(stdout);
  }

 private:
  async::Clock& clock_;
  Instant start_;
  std::mutex mutex_;
};

// What the devices said last, shared between their followers and the phases.
struct Live {
  // Mutable so that the const readers below can lock it.
  mutable std::mutex mutex;
  // Empty until the trainer has sent its first reading.
  std::optional<hw::TrainerReading> reading;
  // Tells "nothing received yet" from "received, but without a pulse": in the second case this is
  // true while heart_rate is empty.
  bool heart_rate_seen = false;
  hw::PublishedHeartRate heart_rate;

  // Returns a copy made under the lock. Before the first reading it gives the zero reading, so the
  // ride can send Input frames from its first snapshot on.
  hw::TrainerReading reading_or_zero() const {
    std::lock_guard lock(mutex);
    return reading.value_or(hw::zero_reading());
  }

  // Holds the lock for both halves, so the line shows one consistent state. A speed of 10 m/s is
  // shown as 36.0 km/h (times 3.6); a trainer that reports no speed gets "no speed".
  std::string text() const {
    std::lock_guard lock(mutex);
    std::string trainer = "trainer: no reading yet";
    if (reading) {
      trainer = fmt::format("trainer: {} W, {} rpm, {}", reading->power_w, reading->cadence_rpm,
                            reading->speed_ms ? fmt::format("{:.1f} km/h", *reading->speed_ms * 3.6) : "no speed");
    }
    std::string heart = "heart rate: none yet";
    if (heart_rate_seen) heart = heart_rate ? fmt::format("heart rate: {} bpm", *heart_rate) : "heart rate: no contact";
    return trainer + "; " + heart;
  }
};

// A null pointer means the device was not paired. After a successful search_and_pair the trainer
// is set, while the strap and the shifter may still be null; a default Devices has all three null
// and release then does nothing.
struct Devices {
  std::shared_ptr<hw::HeldTrainer> trainer;
  std::shared_ptr<hw::HeartRateLink> heart_rate;
  std::shared_ptr<hw::ShifterHandle> shifter;
};

// Stores each reading in Live until the stream closes. The receiver and the pointer are taken by
// value, so the coroutine owns them for as long as it runs.
asio::awaitable<void> follow_trainer(hw::ReadingsReceiver readings, std::shared_ptr<Live> live) {
  for (;;) {
    auto got = co_await readings.recv();
    if (got) {
      // Locked after the wait and let go before the next one: holding a mutex across a suspension
      // could block the other users of Live.
      std::lock_guard lock(live->mutex);
      live->reading = *got;
    } else if (got.error().closed) {
      // Only a closed stream ends the follower; after another error it goes back to waiting for
      // the next reading.
      co_return;
    }
  }
}

// Works as follow_trainer does, with one addition: an item without a pulse still marks the strap
// as seen, so that Live can say "no contact" instead of "none yet".
asio::awaitable<void> follow_heart_rate(hw::HeartRateReceiver beats, std::shared_ptr<Live> live) {
  for (;;) {
    auto got = co_await beats.recv();
    if (got) {
      std::lock_guard lock(live->mutex);
      live->heart_rate_seen = true;
      live->heart_rate = *got;
    } else if (got.error().closed) {
      co_return;
    }
  }
}

// Prints events as they come instead of keeping them in Live, since a press is a moment and not a
// state. It shares ownership of Out because it runs beside the phases.
asio::awaitable<void> follow_shifter(hw::ShifterReceiver events, std::shared_ptr<Out> out) {
  for (;;) {
    auto got = co_await events.recv();
    if (got) {
      // The meaning of value depends on the kind: a percentage for Battery, otherwise a button
      // code.
      if (got->kind == hw::ShifterEventKind::Battery) {
        out->line("shifter: battery {} %", got->value);
      } else if (got->value == hw::click_press_harder) {
        out->line("shifter: pressed + (harder)");
      } else if (got->value == hw::click_press_easier) {
        out->line("shifter: pressed - (easier)");
      } else {
        out->line("shifter: pressed button {}", got->value);
      }
    } else if (got.error().closed) {
      co_return;
    }
  }
}

// Waits `span` (less when interrupted), calling `each_second` once a second.
// The caller keeps `each_second` alive across the wait (a named object: no
// temporary lives across a suspension).
asio::awaitable<void> hold_for(async::Clock& clock, Duration span, const std::function<void()>& each_second) {
  // Both times are fixed from the start of the wait. A span of 2.5 s therefore reports at about 1
  // s and 2 s and ends at 2.5 s without a third report.
  const Instant end = clock.now() + span;
  Instant next_report = clock.now() + 1s;
  while (clock.now() < end && !interrupted.load()) {
    // Sleeps until the nearest of the end, the next report and 100 ms from now. The last one
    // bounds how long an interrupt goes unnoticed.
    const Instant wake = std::min({end, next_report, clock.now() + Duration(100ms)});
    co_await clock.sleep_until(wake);
    if (clock.now() >= next_report) {
      // An empty function is allowed and means a silent wait; the device search uses it so.
      if (each_second) each_second();
      // Steps from the planned time, not from the current one, so late wakes do not add up.
      next_report += 1s;
    }
  }
}

const char* kind_text(hw::DeviceKind kind) {
  switch (kind) {
    case hw::DeviceKind::Trainer: return "trainer";
    case hw::DeviceKind::HeartRate: return "heart-rate strap";
    case hw::DeviceKind::Shifter: return "shifter";
  }
  // Reached only for a value outside the three cases above.
  return "device";
}

// Step 1: one search per kind side by side, then pairing of the first of each.
asio::awaitable<std::expected<Devices, RehearsalError>> search_and_pair(ble::Central& central, async::Clock& clock,
                                                                     Out& out, bool virtual_devices) {
  // The order matters: searches and chosen use the same indices, and the pairing below relies on 0
  // for the trainer, 1 for the strap and 2 for the shifter.
  const std::vector<hw::DeviceKind> kinds{hw::DeviceKind::Trainer, hw::DeviceKind::HeartRate,
                                          hw::DeviceKind::Shifter};
  std::vector<hw::DeviceSearch> searches;
  for (const hw::DeviceKind kind : kinds) {
    searches.push_back(hw::new_device_search(kind));
    // All three searches are started before the wait below, so they share one search span instead
    // of taking one each.
    auto started = co_await hw::start_search(searches.back(), central, clock);
    if (!started) {
      co_return std::unexpected(RehearsalError(fmt::format(
          "could not search for devices: {}{}", started.error().message(),
          virtual_devices ? "" : " (QUILLMOST_BLUETOOTH=virtual rides the virtual devices instead)")));
    }
  }
  out.line("searching for a trainer, a heart-rate strap and a shifter for {:.1f} s",
           std::chrono::duration<double>(search_span).count());
  const std::function<void()> quiet;
  co_await hold_for(clock, search_span, quiet);
  // Nothing is paired yet at this point, so an error loses no device that would need releasing.
  // run prints it as "stopped early" and still exits as interrupted.
  if (interrupted.load()) co_return std::unexpected(RehearsalError("the search was interrupted"));

  // One slot per kind, left empty when no usable device turned up.
  std::vector<std::optional<hw::SearchEntry>> chosen(kinds.size());
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const auto entries = hw::search_entries(searches[i], clock.now());
    if (entries.empty()) out.line("found no {}", kind_text(kinds[i]));
    for (const hw::SearchEntry& entry : entries) {
      out.line("found {}: {} ({}{}{})", kind_text(kinds[i]), entry.name, entry.id,
               entry.signal_bars ? fmt::format(", signal {}/4", *entry.signal_bars) : "",
               entry.locked ? ", locked" : "");
      // The first unlocked entry wins. With a locked device first and two open ones after it, all
      // three are printed and the second is taken.
      if (!chosen[i] && !entry.locked) chosen[i] = entry;
    }
  }
  // The chosen entries are copies, so they stay valid. The searches go before pairing because
  // pairing the trainer starts a scan of its own.
  searches.clear();  // ends their scans

  Devices devices;
  // The trainer is the one device the rehearsal cannot do without. A missing strap or shifter, or
  // one that fails to pair, is only reported below.
  if (!chosen[0]) {
    co_return std::unexpected(RehearsalError("no trainer was found: wake it up (pedal) and run the rehearsal again"));
  }
  auto trainer = co_await hw::pair_trainer(central, clock, chosen[0]->id);
  if (!trainer) {
    co_return std::unexpected(RehearsalError(fmt::format("could not pair the trainer {}: {}", chosen[0]->name, trainer.error().message())));
  }
  devices.trainer = *trainer;
  out.line("paired the trainer {}: {}", chosen[0]->name,
           hw::capabilities_json(devices.trainer->capabilities()));

  // Returns the devices and not an error, because the trainer is already held and run can release
  // only what it is given.
  if (interrupted.load()) co_return devices;
  if (chosen[1]) {
    auto strap = co_await hw::open_heart_rate_monitor(central, clock, chosen[1]->id);
    if (strap) {
      devices.heart_rate = *strap;
      out.line("paired the heart-rate strap {}", devices.heart_rate->device_name());
    } else {
      out.line("skipping the heart-rate strap: {}", strap.error().message());
    }
  } else {
    out.line("skipping the heart-rate strap: none was found");
  }

  if (chosen[2]) {
    auto shifter = co_await hw::pair_click(central, clock, chosen[2]->id);
    if (shifter) {
      devices.shifter = *shifter;
      const auto battery = devices.shifter->battery_pct();
      out.line("paired the shifter {}{}", devices.shifter->device_name(),
               battery ? fmt::format(" (battery {} %)", *battery) : "");
    } else {
      out.line("skipping the shifter: {}", shifter.error().message());
    }
  } else {
    out.line("skipping the shifter: none was found");
  }
  co_return devices;
}

// Step 2: a target power, then a gradient.
asio::awaitable<std::expected<void, RehearsalError>> drive_trainer(hw::HeldTrainer& trainer, const Live& live, Out& out,
                                                                async::Clock& clock, Duration erg_span,
                                                                Duration grade_span) {
  // Kept as a named object in this coroutine's frame, as hold_for requires, and used for both
  // phases. It reads Live afresh at each call.
  const std::function<void()> report = [&] { out.line("{}", live.text()); };
  auto power = co_await trainer.set_demand(hw::TrainerDemand::power(target_power_w));
  if (!power) co_return std::unexpected(RehearsalError("could not set the target power: " + power.error().message()));
  out.line("trainer: holding {} W (ERG) for {:.1f} s", target_power_w, std::chrono::duration<double>(erg_span).count());
  co_await hold_for(clock, erg_span, report);
  // An interrupt counts as success here; run looks at the flag itself before it starts the server.
  if (interrupted.load()) co_return std::expected<void, RehearsalError>{};

  auto grade = co_await trainer.set_demand(hw::TrainerDemand::grade(grade_pct));
  if (!grade) co_return std::unexpected(RehearsalError("could not set the gradient: " + grade.error().message()));
  out.line("trainer: riding a {:.1f} % gradient for {:.1f} s", grade_pct,
           std::chrono::duration<double>(grade_span).count());
  // The gradient is not undone afterwards: the trainer keeps it through the session ride, until
  // release lets the trainer go.
  co_await hold_for(clock, grade_span, report);
  co_return std::expected<void, RehearsalError>{};
}

// Drops needless decimals: 955 gives "95.5 %" and 1000 gives "100 %".
std::string percent_text(std::uint16_t permille) { return fmt::format("{:g} %", permille / 10.0); }

// Describes a block in one phrase. For example, 300 seconds from 500 to 750 permille gives "300 s,
// 50 % to 75 % of FTP"; equal ends give a single percentage.
std::string block_text(const workout::WorkoutBlock& block) {
  std::string extent;
  if (const auto* seconds = std::get_if<workout::Seconds>(&block.extent)) {
    extent = fmt::format("{} s", seconds->value);
  } else {
    // Whatever is not Seconds is read as Metres. A further kind of extent would make std::get
    // throw, so it needs its own branch here.
    extent = fmt::format("{} m", std::get<workout::Metres>(block.extent).value);
  }
  // Stands for a target that is neither a power nor a free ride; a new kind of target would be
  // shown under this text too.
  std::string target = "maximum effort";
  if (const auto* power = workout::power_target(block)) {
    target = power->from_permille == power->to_permille
                 ? percent_text(power->from_permille) + " of FTP"
                 : percent_text(power->from_permille) + " to " + percent_text(power->to_permille) + " of FTP";
  } else if (std::holds_alternative<workout::FreeRide>(block.target)) {
    target = "free ride";
  }
  return extent + ", " + target;
}

// Demands other than an ERG target or a gradient floor fall through to the last line. The floor is
// kept in hundredths of a percent, so 250 is shown as "2.50 %".
std::string demand_text(const workout::WorkoutDemand& demand) {
  if (const auto* erg = std::get_if<workout::Erg>(&demand)) return fmt::format("ERG target {} W", erg->watts);
  if (const auto* floor = std::get_if<workout::GradeFloor>(&demand)) {
    return fmt::format("no ERG target, gradient at least {:.2f} %", floor->hundredths / 100.0);
  }
  return "no ERG target";
}

// Whole seconds, rounded down, as minutes and two-digit seconds: 125 s gives "2:05". Hours are not
// split off, so 3600 s gives "60:00".
std::string clock_text(std::uint64_t ticks) {
  const std::uint64_t seconds = ticks / workout::ticks_per_second;
  return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

// A session joined: the stream and the server's answer.
struct JoinedSession {
  // Owns the connection; ride_session moves it out again when it splits it into a reader and a
  // writer.
  transport::SessionStream stream;
  protocol::ServerMessage::Joined joined;
};

// Step 3: connects to the session server, sends Join with the rider's record
// and waits for Joined.
asio::awaitable<std::expected<JoinedSession, RehearsalError>> join_session(std::uint16_t port,
                                                                        const sim::RiderModel& model, Out& out,
                                                                        async::Clock& clock) {
  using protocol::ServerMessage;
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  const std::string address = fmt::format("127.0.0.1:{}", port);
  // Two results are nested here: the outer one fails when the time runs out, the inner one when
  // the connection itself fails. That is why two checks follow and the stream is taken out with
  // two dereferences.
  auto connected = co_await async::with_timeout(clock, connect_limit, transport::connect_tcp(endpoint));
  if (!connected) co_return std::unexpected(RehearsalError(fmt::format("could not connect to {} within 5 s", address)));
  if (!*connected) {
    co_return std::unexpected(RehearsalError(fmt::format("could not connect to {}: {}", address, connected->error().message())));
  }
  transport::SessionStream stream = std::move(**connected);
  out.line("session: connected to {}", address);

  protocol::ClientMessage::Join join;
  join.rider = protocol::rider_wire(model, protocol::KitChoiceWire{1, 1, 1, 1, 1, 1, 1, 1, 1});
  join.route = road;
  // A named object, so the bytes stay alive while the send below is suspended. The other frames in
  // this file are built the same way.
  const auto join_frame = protocol::encode_client_message(protocol::ClientMessage(join));
  auto sent = co_await transport::send_frame(stream, join_frame);
  if (!sent) co_return std::unexpected(RehearsalError("could not send Join: " + sent.error().message()));
  out.line("session: sent Join for {} ({} kg, bike {} kg, FTP {} W) on {}", model.name, model.rider_kg, model.bike_kg,
           model.ftp_w.value_or(0), road);

  // Fixed once before the loop, so a server that keeps sending other frames cannot stretch the
  // wait.
  const Instant join_deadline = clock.now() + join_limit;
  for (int frames = 0; frames < most_frames_before_joined; ++frames) {
    // The layers, from the outside: the deadline, the transport's result, and an optional frame
    // that is empty when the server has closed the connection. The three checks below peel them
    // off in that order, and decoding takes the frame itself.
    auto got = co_await async::with_deadline(clock, join_deadline, transport::recv_frame(stream));
    if (!got) co_return std::unexpected(RehearsalError("the server sent no Joined in reply to the Join"));
    if (!*got) co_return std::unexpected(RehearsalError("transport error: " + got->error().message()));
    if (!**got) co_return std::unexpected(RehearsalError("the session server closed the connection before Joined"));
    auto message = protocol::decode_frame((***got).bytes());
    if (!message) co_return std::unexpected(RehearsalError("protocol error: " + message.error().message()));
    if (const auto* reply = message->as<ServerMessage::Joined>()) {
      out.line("session: joined as rider {} on {} ({} points, {}), {} rider(s) in the session", reply->rider_id,
               reply->route.name, reply->route.points.size(), reply->route.loops ? "a loop" : "one way",
               reply->rider_count);
      // The reply is copied, because it points into a message that dies with this pass of the
      // loop. Frames after Joined are left unread for the ride.
      co_return JoinedSession{std::move(stream), *reply};
    }
    // Before Joined an Error means the Join was refused and ends the attempt. Other messages are
    // skipped and merely count towards the frame limit.
    if (const auto* error = message->as<ServerMessage::Error>()) {
      co_return std::unexpected(RehearsalError("the session server refused the Join: " + error->message));
    }
  }
  // The number in the text repeats most_frames_before_joined and has to change with it.
  co_return std::unexpected(RehearsalError("the session server sent 512 frames without Joined"));
}

// Step 4: the workout played on the session's ticks, with what has been
// shown of it.
class WorkoutOnTicks {
 public:
  // demand_ is worked out from player_, so player_ must stay declared before it: members are
  // initialised in the order of their declaration.
  WorkoutOnTicks(const workout::LibraryEntry& chosen, std::uint16_t ftp_w)
      : player_(workout::start_workout_player(chosen.workout, ftp_w, true, chosen.ramp_test)),
        demand_(workout::workout_demand(player_)) {}

  // Plays the ticks since the last snapshot that carried the rider, a
  // player's call at a time, and says when a block starts or the workout
  // ends.
  void advance(std::uint64_t ticks, double distance_m, const workout::TickInput& input, Out& out) {
    // No time has passed on the rider's first snapshot, or when the tick did not move forward. The
    // player is then called with a step of 0, so the demand is refreshed while played_ticks_ stays
    // as it is.
    if (ticks == 0) demand_ = workout::advance_workout_player(player_, distance_m, 0, input);
    while (ticks > 0 && !player_.complete) {
      // Splits the ticks into calls the player accepts: 25 become 10, 10 and 5, all with the same
      // distance and input. Once the workout is complete the loop stops, and the ticks left over
      // are not counted.
      const auto step = static_cast<std::uint32_t>(std::min<std::uint64_t>(ticks, player_ticks_per_call));
      demand_ = workout::advance_workout_player(player_, distance_m, step, input);
      ticks -= step;
      played_ticks_ += step;
    }
    if (player_.complete && !shown_complete_) {
      shown_complete_ = true;
      out.line("workout: complete after {}", clock_text(played_ticks_));
    } else if (!player_.complete && shown_block_ != player_.current &&
               player_.current < player_.workout.blocks.size()) {
      // Remembers the block last announced, so each start is said once. If several blocks pass
      // within one snapshot, only the one reached at the end is shown. The index counts from 0,
      // the printed number from 1.
      shown_block_ = player_.current;
      out.line("workout: block {}/{} at {}: {}; {}", player_.current + 1, player_.workout.blocks.size(),
               clock_text(played_ticks_), block_text(player_.workout.blocks[player_.current]), demand_text(demand_));
    }
  }

  std::string progress_text() const {
    return fmt::format("{} into '{}', {}", clock_text(played_ticks_), player_.workout.name, demand_text(demand_));
  }

 private:
  workout::WorkoutPlayer player_;
  workout::WorkoutDemand demand_;
  // Empty at first, so that block 0 counts as new and is announced too.
  std::optional<std::size_t> shown_block_;
  bool shown_complete_ = false;
  // Ticks handed to the player, not the session's own tick: the workout's time starts at the
  // rider's first snapshot.
  std::uint64_t played_ticks_ = 0;
};

// What the ride has seen and sent so far.
struct RideCounts {
  std::uint64_t snapshots = 0;
  std::uint64_t inputs = 0;
  // Tick of the last snapshot that carried the rider; empty before the first one.
  std::optional<std::uint64_t> last_tick;
  std::optional<protocol::RiderStateWire> own;

  std::string text() const {
    return fmt::format("{} snapshots, {} Input frames{}", snapshots, inputs,
                       own ? fmt::format("; rider at {:.0f} m, {:.1f} km/h, {} W", own->distance_m,
                                         own->speed_ms * 3.6, own->power_w)
                           : "");
  }
};

// One snapshot: when it carries the rider, plays the workout on its ticks
// and answers with an Input frame of the trainer's power.
asio::awaitable<std::expected<void, RehearsalError>> ride_snapshot(const protocol::ServerMessage::Snapshot& snapshot,
                                                                std::uint64_t rider_id, const Live& live,
                                                                transport::SessionWriter& writer,
                                                                WorkoutOnTicks& workout, RideCounts& counts,
                                                                Out& out) {
  // Counts all snapshots, those without the rider included, so it can run ahead of the number of
  // Input frames.
  ++counts.snapshots;
  const auto mine = std::find_if(snapshot.riders.begin(), snapshot.riders.end(),
                                 [&](const protocol::RiderStateWire& r) { return r.id == rider_id; });
  // Not a failure. last_tick stays as it was, so the gap is made up later: with the rider seen at
  // 100, missing at 103 and back at 106, the workout then plays 6 ticks.
  if (mine == snapshot.riders.end()) co_return std::expected<void, RehearsalError>{};
  counts.own = *mine;
  // Read once, so the workout and the Input frame work from the same power and cadence even if a
  // new reading arrives in between.
  const hw::TrainerReading reading = live.reading_or_zero();
  std::uint64_t ticks = 0;
  // The comparison guards the unsigned subtraction: a repeated or older tick gives 0 instead of a
  // huge number. The first snapshot only sets the starting point.
  if (counts.last_tick && snapshot.tick > *counts.last_tick) ticks = snapshot.tick - *counts.last_tick;
  counts.last_tick = snapshot.tick;
  workout.advance(ticks, mine->distance_m,
                  workout::TickInput{.power_w = reading.power_w, .cadence_rpm = reading.cadence_rpm}, out);
  // Raised before the frame is built, because the frame carries this count as its tick: the first
  // Input has 1. It is not the snapshot's tick.
  ++counts.inputs;
  const auto input_frame = protocol::encode_client_message(protocol::ClientMessage(protocol::ClientMessage::Input{
      .power_w = reading.power_w, .cadence_rpm = reading.cadence_rpm, .tick = counts.inputs}));
  auto input_sent = co_await transport::send_frame(writer, input_frame);
  if (!input_sent) co_return std::unexpected(RehearsalError("could not send Input: " + input_sent.error().message()));
  co_return std::expected<void, RehearsalError>{};
}

// Steps 3 and 4: join the session server and ride it, stepping the workout
// player on every snapshot that carries the rider.
asio::awaitable<std::expected<void, RehearsalError>> ride_session(std::uint16_t port, const sim::RiderModel& model,
                                                               const workout::LibraryEntry& chosen, const Live& live,
                                                               Out& out, async::Clock& clock, Duration span) {
  using protocol::ServerMessage;
  QUILLMOST_CO_TRY(session, co_await join_session(port, model, out, clock));
  const std::uint64_t rider_id = session.joined.rider_id;

  const auto go_frame = protocol::encode_client_message(protocol::ClientMessage(protocol::ClientMessage::Go{}));
  auto go_sent = co_await transport::send_frame(session.stream, go_frame);
  // Only reported, as the ride can go on from here; if the connection itself is gone, the loop
  // below ends with the transport's error.
  if (!go_sent) out.line("session: could not send Go: {}", go_sent.error().message());
  // The stream is moved from here, so session.stream must not be used after this line. The loop
  // reads through one half and answers through the other.
  auto [reader, writer] = transport::split_session_stream(std::move(session.stream));

  WorkoutOnTicks workout(chosen, model.ftp_w.value_or(default_ftp_w));
  out.line("workout: playing '{}' ({} blocks) on the session's ticks, session time at {}x; its ERG targets are "
           "shown, the trainer keeps its gradient",
           chosen.workout.name, chosen.workout.blocks.size(), session_time_scale);
  RideCounts counts;
  const Instant end = clock.now() + span;
  Instant next_report = clock.now() + 1s;
  bool finished = false;
  while (clock.now() < end && !interrupted.load() && !finished) {
    // The same pattern as hold_for, but the wait is a read, which also ends as soon as a frame
    // arrives.
    const Instant wake = std::min({end, next_report, clock.now() + read_slice});
    auto got = co_await async::with_deadline(clock, wake, transport::recv_frame(reader));
    // Running out of time is normal here: it only means no frame came in this slice, and the loop
    // goes on to the report and its end conditions.
    if (got) {
      if (!*got) co_return std::unexpected(RehearsalError("transport error: " + got->error().message()));
      if (!**got) co_return std::unexpected(RehearsalError("the session server closed the connection"));
      auto message = protocol::decode_frame((***got).bytes());
      if (!message) co_return std::unexpected(RehearsalError("protocol error: " + message.error().message()));
      if (const auto* snapshot = message->as<ServerMessage::Snapshot>()) {
        auto ridden = co_await ride_snapshot(*snapshot, rider_id, live, writer, workout, counts, out);
        if (!ridden) co_return ridden;
      } else if (const auto* done = message->as<ServerMessage::Finished>()) {
        // Finished names a rider, and other riders in the session may finish first; only our own
        // ends the ride.
        if (done->rider_id == rider_id) {
          out.line("session: the server says the ride is finished");
          finished = true;
        }
      } else if (const auto* error = message->as<ServerMessage::Error>()) {
        // Unlike in join_session, an Error during the ride is shown and the ride continues.
        out.line("session: the server reported an error: {}", error->message);
      } else if (const auto* ride_on = message->as<ServerMessage::RideOnReceived>()) {
        out.line("session: ride on from rider {}", ride_on->from);
      }
    }
    // Outside the frame handling, so the progress lines come whether the server is silent or busy.
    if (clock.now() >= next_report) {
      next_report += 1s;
      out.line("session: {}", counts.text());
      out.line("workout: {}", workout.progress_text());
    }
  }

  // Reached when the time is up, after an interrupt and after Finished alike. The error returns
  // above skip it. A failed Leave is only printed, since the ride itself is done.
  const auto leave_frame = protocol::encode_client_message(protocol::ClientMessage(protocol::ClientMessage::Leave{}));
  auto left = co_await transport::send_frame(writer, leave_frame);
  if (!left) out.line("session: could not send Leave: {}", left.error().message());
  out.line("session: left after {} snapshots and {} Input frames", counts.snapshots, counts.inputs);
  co_return std::expected<void, RehearsalError>{};
}

// Takes its own copy of the pointers, so the devices stay alive through the waits. Each device has
// up to 3 s, about 9 s in all, and one that does not answer in time is reported without holding up
// the next.
asio::awaitable<void> release(Devices devices, Out& out, async::Clock& clock) {
  if (devices.shifter) {
    auto done = co_await async::with_timeout(clock, 3s, devices.shifter->disconnect());
    out.line("{}", done ? "released the shifter" : "the shifter did not let go within 3 s");
  }
  if (devices.heart_rate) {
    auto done = co_await async::with_timeout(clock, 3s, devices.heart_rate->disconnect());
    out.line("{}", done ? "released the heart-rate strap" : "the heart-rate strap did not let go within 3 s");
  }
  if (devices.trainer) {
    auto done = co_await async::with_timeout(clock, 3s, devices.trainer->release());
    out.line("{}", done ? "released the trainer" : "the trainer did not let go within 3 s");
  }
}

// Time the phases may still use, with the cleanup set aside and never below zero: 10 s before the
// deadline gives 8.5 s, 1 s before it gives 0. Callers apply their own minimum on top.
Duration left_until(async::Clock& clock, Instant deadline) {
  return std::max(async::saturating_elapsed(deadline, clock.now()) - cleanup_reserve, Duration::zero());
}

// The unwrapped value of a task run with block_on, or the failure's text.
template <class T>
std::expected<T, RehearsalError> outcome(std::expected<std::expected<T, RehearsalError>, async::TaskError> result) {
  // The outer error means the task did not run to its end; the inner one is the step's own
  // failure. Both become one RehearsalError, so run needs a single check.
  if (!result) return std::unexpected(RehearsalError("the rehearsal's task ended: " + result.error().message()));
  return std::move(*result);
}

// Runs the steps in order and returns the exit code: 0 when they worked, 1 on a failure, 130 after
// an interrupt. The first failure's text is kept and skips the later steps, but not the release of
// the devices.
int run(const Options& options) {
  // Declared first and so destroyed last: the clock, the central and the tasks below depend on it.
  async::Runtime runtime;
  async::Clock& clock = runtime.clock();
  const auto out = std::make_shared<Out>(clock);
  const auto live = std::make_shared<Live>();
  // Set before the search, so searching and pairing use up part of the time asked for.
  const Instant deadline = clock.now() + options.seconds;
  const char* bluetooth = std::getenv("QUILLMOST_BLUETOOTH");
  const bool virtual_devices =
      ble::backend_from(bluetooth ? std::optional<std::string_view>(bluetooth) : std::nullopt) ==
      ble::Backend::Virtual;
  // The command line's path wins over the one fixed at build time.
  const std::string server_path = options.session_server.value_or(QUILLMOST_SESSION_SERVER_PATH);

  // Empty means that nothing has failed so far.
  std::string failure;
  {
    // The virtual shifter is pressed every few seconds so that presses show.
    auto central = ble::open_central(runtime.executor(), clock, ble::VirtualOptions{.click_press_every = 4s});
    out->line("rehearsal for {} s on {}", options.seconds.count(),
              virtual_devices ? "the virtual devices (QUILLMOST_BLUETOOTH=virtual)" : "this machine's Bluetooth");
    // Declared after the central, so the device handles are destroyed before it.
    Devices devices;
    std::vector<async::Task<void>> followers;
    // The record Join carries, checked as every ride checks it.
    const auto rider = sim::validate_rider_model("Rehearsal Rider", 75.0, 8.5, 0.32, 0.004, 0.976, 250);
    QUILLMOST_INVARIANT(rider.has_value(), "the rehearsal's rider record is valid");

    auto paired = outcome(runtime.block_on(search_and_pair(*central, clock, *out, virtual_devices)));
    if (!paired) {
      failure = paired.error().message();
    } else {
      devices = *paired;
      followers.push_back(runtime.spawn(follow_trainer(devices.trainer->subscribe_trainer_readings(), live)));
      if (devices.heart_rate) {
        followers.push_back(runtime.spawn(follow_heart_rate(devices.heart_rate->subscribe_readings(), live)));
      }
      if (devices.shifter) followers.push_back(runtime.spawn(follow_shifter(devices.shifter->subscribe_events(), out)));

      const Duration rest = left_until(clock, deadline);
      // A sixth of the remaining time for each trainer phase leaves about two thirds for the ride:
      // with 30 s left, 5 s, 5 s and some 20 s. Below 9 s the shortest phase takes over.
      const Duration erg_span = std::max(Duration(rest / 6), Duration(shortest_phase));
      const Duration grade_span = std::max(Duration(rest / 6), Duration(shortest_phase));
      auto driven =
          outcome(runtime.block_on(drive_trainer(*devices.trainer, *live, *out, clock, erg_span, grade_span)));
      if (!driven) failure = driven.error().message();
    }

    if (failure.empty() && !interrupted.load()) {
      out->line("starting the session server {}", server_path);
      // Port 0 lets the system choose a free port, so a second rehearsal or another server does
      // not clash; the real number is read from server->port() below.
      auto server = ServerProcess::start(
          server_path, {"--port", "0", "--time-scale", std::to_string(session_time_scale)}, server_ready_limit);
      if (!server) {
        failure = server.error().message();
      } else {
        out->line("session server listening on 127.0.0.1:{} (process {})", server->port(), server->pid());
        // Must stay in scope through the ride: chosen is an iterator into it, and ride_session
        // gets a reference to that entry.
        const auto entries = workout::builtin_workouts();
        const auto chosen = std::find_if(entries.begin(), entries.end(),
                                         [](const workout::LibraryEntry& e) { return e.id == workout_id; });
        QUILLMOST_INVARIANT(chosen != entries.end(), "the built-in library carries the rehearsal's workout");
        // Worked out anew after the server's start, which may have taken a while. At least 3 s, so
        // that some snapshots are ridden even when the time is already up.
        const Duration span = std::max(left_until(clock, deadline), Duration(2 * shortest_phase));
        auto ridden = outcome(
            runtime.block_on(ride_session(server->port(), *rider, *chosen, *live, *out, clock, span)));
        if (!ridden) failure = ridden.error().message();
        // Runs after a failed ride as well as a good one, so the server is stopped before the
        // devices are released.
        out->line("session server stopped ({})", server->stop());
      }
    }

    // The followers' handles go first, then the devices they listen to. This part is reached
    // whether the steps worked, failed or were interrupted.
    followers.clear();
    auto released = runtime.block_on(release(devices, *out, clock));
    // Recorded only when nothing failed earlier, so that the first cause is the one reported.
    if (!released && failure.empty()) failure = "releasing the devices ended: " + released.error().message();
  }

  // Checked before the failure, because an interrupt often causes one; the text is then printed as
  // a side note. 130 is the shell's usual code for a program ended by Ctrl-C (128 + 2), used here
  // for SIGTERM too.
  if (interrupted.load()) {
    if (!failure.empty()) out->line("stopped early: {}", failure);
    out->line("interrupted: everything started is released and stopped");
    return 130;
  }
  if (!failure.empty()) {
    rehearsal_log().error("rehearsal failed", {{"error", failure}});
    std::fprintf(stderr, "rehearsal failed: %s\n", failure.c_str());
    return 1;
  }
  out->line("rehearsal finished: every step worked");
  return 0;
}

}  // namespace
}  // namespace quillmost::rehearsal

int main(int argc, char** argv) {
  quillmost::log::init();
  std::signal(SIGINT, on_interrupt);
  std::signal(SIGTERM, on_interrupt);
  // With the default action, writing to a connection the server has closed could end the process
  // at once, with the devices still held. Ignored, the write fails with an error the code can
  // report.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> args(argv + 1, argv + argc);
  auto options = quillmost::rehearsal::parse_options(args);
  if (!options) {
    std::fprintf(stderr, "quillmost-rehearsal: %s\n%s", options.error().message().c_str(),
                 quillmost::rehearsal::usage().c_str());
    // 2 marks a bad command line, apart from 1 for a rehearsal that failed.
    return 2;
  }
  if (options->help) {
    std::fputs(quillmost::rehearsal::usage().c_str(), stdout);
    return 0;
  }
  return quillmost::rehearsal::run(*options);
}
