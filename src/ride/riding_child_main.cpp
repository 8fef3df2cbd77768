// ride-riding-child <data folder> <session server> [finish after ms]: rides a
// workout on a local session server with the simulated trainer, recorded into
// <data folder>/rides.sqlite, as the program does. It writes on standard
// output "server <pid>" once the ride runs, "second <n>" as each second of
// the ride clock begins, and "finished" once the ride is recorded when asked
// to finish; then it waits to be killed. The crash tests kill it.
#include <fmt/format.h>

#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>

#include "common/async/runtime.hpp"
#include "ride/ride_start.hpp"
#include "ride/simulated.hpp"
#include "ride/store_recorder.hpp"
#include "store/ride_store.hpp"

using namespace quillmost;

namespace {

int fail(const std::string& why) {
  fmt::print(stderr, "ride-riding-child: {}\n", why);
  return 3;
}

void say(const std::string& line) {
  fmt::print("{}\n", line);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fputs("usage: ride-riding-child <data folder> <session server> [finish after ms]\n", stderr);
    return 2;
  }
  std::optional<int> finish_after_ms;
  if (argc == 4) {
    int ms = 0;
    const std::string_view text = argv[3];
    if (std::from_chars(text.data(), text.data() + text.size(), ms).ec != std::errc{} || ms < 0) {
      return fail("the finish time is a whole number of milliseconds");
    }
    finish_after_ms = ms;
  }
  const std::filesystem::path data = argv[1];
  auto opened = store::open_ride_store(data / "rides.sqlite");
  if (!opened) return fail(opened.error().message());
  auto db = std::make_shared<store::RideStore>(std::move(*opened));

  async::Runtime runtime(async::Runtime::Options{.worker_threads = 2, .blocking_threads = 1});
  auto state = std::make_shared<ride::RideSessionState>(runtime.clock(), runtime.executor(),
                                                        std::make_shared<ride::StoreRecorder>(std::make_shared<store::RideDatabase>(db)));
  state->local_server_path = argv[2];
  state->catalogue_dirs = {data / "catalogue"};

  // The ride clock starts at the first step after Go: the seconds are
  // counted from the first tick seen once Go was sent.
  auto go_sent = std::make_shared<std::atomic<bool>>(false);
  auto first_tick = std::make_shared<std::optional<std::uint64_t>>();
  auto start = ride::simulated_workout_start(state, [go_sent, first_tick](const ride::SessionView& view, std::uint64_t) {
    if (!go_sent->load()) return;
    if (!*first_tick) *first_tick = view.tick;
    const std::uint64_t since = view.tick - **first_tick;
    if (since % 20 == 0) say(fmt::format("second {}", since / 20));
  });
  if (!start) return fail("the built-in library has no workout");

  auto started = runtime.block_on(ride::start_ride_session(std::move(*start)));
  if (!started) return fail(started.error().message());
  if (!*started) return fail(started->error().message());
  state->running_ride.with([&](std::optional<ride::RunningRide>& running) {
    say(fmt::format("server {}", running->local_server->child().pid()));
    go_sent->store(true);
    running->go.send(true);
  });
  if (finish_after_ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(*finish_after_ms));
    auto recorded = runtime.block_on(ride::finish_and_record_ride(state));
    if (!recorded) return fail(recorded.error().message());
    if (!*recorded) return fail(recorded->error().message());
    say("finished");
  }
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
