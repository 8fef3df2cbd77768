// quillmost-ride: rides one short ride through the ride engine, the way the
// application will once its ride commands exist, and prints what happened.
//
//   quillmost-ride [--seconds N]     (default 20; at most 3600)
//
// The ride runs on the local session server (quillmost-server beside this
// program) with the simulated trainer and a built-in workout; it is recorded
// into rides.sqlite in a temporary data folder, which is removed at the end.
// Exit status 0 when the ride was recorded, 1 with the reason otherwise.

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>

#include "common/async/runtime.hpp"
#include "common/temp_dir.hpp"
#include "ride/ride_start.hpp"
#include "ride/simulated.hpp"
#include "ride/store_recorder.hpp"
#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"
#include "store/ride_store.hpp"

namespace quillmost::ride_demo {
namespace {

using namespace std::chrono_literals;

// On Linux /proc/self/exe links to the running program, so the server beside it is found whatever
// the working directory is. If the link cannot be read, the working directory is used instead.
std::filesystem::path own_folder() {
  std::error_code error;
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::current_path() : self.parent_path();
}

// Gives back the exit status, so a caller can report and leave in one statement.
int fail(const std::string& why) {
  fmt::print(stderr, "quillmost-ride: {}\n", why);
  return 1;
}

// Leaves by returning and never by exit(), so its locals are destroyed on the failure paths too
// and the temporary folder goes with them.
int run(int argc, char** argv) {
  int seconds = 20;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--seconds" && i + 1 < argc) {
      const std::string_view value = argv[++i];
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
      // The end check refuses trailing text such as "20s", and a number too large for an int is
      // reported through error.
      if (error != std::errc{} || end != value.data() + value.size() || seconds < 1 || seconds > 3600) {
        return fail("--seconds takes a whole number from 1 to 3600");
      }
    } else {
      return fail(fmt::format("unknown argument {} (quillmost-ride [--seconds N])", arg));
    }
  }

  // Declared before the store, the runtime and the state, and therefore destroyed after them: the
  // folder has to outlast whatever may still have the database open.
  const TempDir data("quillmost-ride");
  auto opened = store::open_ride_store(data.path() / "rides.sqlite");
  if (!opened) return fail(opened.error().message());
  // Shared because the recorder writes through it while this function reads the finished ride back
  // from it further down.
  auto db = std::make_shared<store::RideStore>(std::move(*opened));

  async::Runtime runtime(async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1});
  // Takes its clock and executor from the runtime, so it has to come after it and be destroyed
  // before it.
  auto state = std::make_shared<ride::RideSessionState>(runtime.clock(), runtime.executor(),
                                                        std::make_shared<ride::StoreRecorder>(std::make_shared<store::RideDatabase>(db)));
  state->local_server_path = own_folder() / ride::local_server_name;
  state->catalogue_dirs = {data.path() / "catalogue"};

  auto start = ride::simulated_workout_start(state, [](const ride::SessionView& view, std::uint64_t) {
    // Prints on multiples of 100 only, so ticks 100 and 200 give a line and 150 does not. The
    // target is added only while the workout has one.
    if (view.tick % 100 == 0) {
      fmt::print("tick {:6}: {:7.1f} m ridden{}\n", view.tick, view.distance_ridden_m,
                 view.workout && view.workout->target_w ? fmt::format(", target {} W", *view.workout->target_w) : "");
      // Output to a pipe or file is buffered in blocks; flushing shows the progress while the ride
      // is still going on.
      std::fflush(stdout);
    }
  });
  if (!start) return fail("the built-in library has no workout");
  // Copied now, because start is moved into the ride before the last use of its contents would be
  // possible.
  const std::string workout_name = start->workout->name;

  fmt::print("starting a local ride of {} s with the workout \"{}\"\n", seconds, workout_name);
  auto started = runtime.block_on(ride::start_ride_session(std::move(*start)));
  // The result is nested, and both layers have to hold a value before the ride's route can be read
  // through them.
  if (!started) return fail(started.error().message());
  if (!*started) return fail(started->error().message());
  fmt::print("joined the road \"{}\" ({} points)\n", (*started)->route.name, (*started)->route.points.size());
  // Joining does not set the ride going; this signal does. It must follow a successful start,
  // since running is dereferenced here.
  state->running_ride.with([](auto& running) { running->go.send(true); });
  // Only this thread sleeps. The ride goes on using the runtime's own threads, and the requested
  // seconds count from the signal above.
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  auto recorded = runtime.block_on(ride::finish_and_record_ride(state));
  if (!recorded) return fail(recorded.error().message());
  if (!*recorded) return fail(recorded->error().message());

  const ride::RecordedRide& ride = **recorded;
  // Looks the ride up by its id in the store, so success also shows that the row was really
  // written. A failed query and an absent row give the same message.
  auto row = store::select_ride_by_id(*db, store::RideId{ride.id});
  if (!row || !*row) return fail("the recorded ride could not be read back");
  const auto& s = ride.summary;
  fmt::print("recorded ride {} \"{}\" in {}:\n", ride.id, (*row)->name, (data.path() / "rides.sqlite").string());
  fmt::print("  {} s, {:.0f} m, {:.0f} m climbed\n", s.duration_s, s.distance_m, s.elevation_gain_m);
  // Normalised power is optional, and its part of the line is left out when the summary has none.
  fmt::print("  power: {} W average, {} W at most{}; cadence {} rpm\n", s.average_power_w, s.max_power_w,
             s.normalised_power_w ? fmt::format(", {} W normalised", *s.normalised_power_w) : "",
             s.average_cadence_rpm);
  fmt::print("  {} samples, {} workout blocks\n", ride.samples.size(), ride.blocks.size());
  for (const auto& best : ride.power_bests) {
    fmt::print("  best {} s: {} W from second {}\n", best.duration_s, best.power_w, best.start_t_s);
  }
  return 0;
}

}  // namespace
}  // namespace quillmost::ride_demo

int main(int argc, char** argv) { return quillmost::ride_demo::run(argc, argv); }
