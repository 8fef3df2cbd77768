/*
 * Moves a rider along a height profile and sends one frame per tick. `preview_route_profile` turns
 * a file into a cursor, `start_preview_thread` hands that cursor to `preview_frame` on a thread of
 * its own, and each turn of the loop either jumps or rides, then builds its payload from the
 * result. The cursor belongs to the loop alone and needs no lock, as commands reach it only
 * through the controls. Profile points have to increase in distance, because the slope lookup
 * bisects them.
 */
#include "route_editor/preview.hpp"

#include "catalogue/ride_profile.hpp"
#include "common/state_file.hpp"
#include "footage/report/package_status.hpp"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <thread>

namespace quillmost::route_editor {

namespace {

// Every tick rides 0.1 s, whatever the tick's length.
constexpr double tick_ride_s = 0.1;
constexpr double check_rider_spacing_m = 20.0;
constexpr int check_riders = 3;

// JSON has no NaN or infinity, so such a value becomes null in the payload itself.
nlohmann::json number(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr); }

// The percent slope of the profile segment under `distance_m`: the first
// segment before the profile's start, the last one after its end, 0 for a
// profile of fewer than two points or a segment that does not run forwards.
double gradient_pct(const std::vector<std::pair<double, double>>& points, double distance_m) {
  const std::size_t n = points.size();
  // e: how many points lie at or before the rider (by bisection; points run
  // by increasing distance).
  std::size_t lo = 0;
  std::size_t hi = n;
  // Throughout, the points before `lo` are at or before the rider and those from `hi` on are
  // beyond.
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (points[mid].first <= distance_m) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  const std::size_t e = lo;
  // `i` is the end point of the segment. With points at 0, 50 and 100 m, a rider at 50 has e = 2
  // and takes the segment from 50 to 100; at 100, e = 3 is capped to 2. The `max` keeps `n - 1`
  // from wrapping round for an empty profile.
  const std::size_t i = e == 0 ? 1 : std::min(e, std::max<std::size_t>(n, 2) - 1);
  if (i >= n) return 0.0;
  const auto& [d0, h0] = points[i - 1];
  const auto& [d1, h1] = points[i];
  // Written as a negation so that a NaN distance also ends here, as does a zero-length segment
  // that would divide by zero.
  if (!(d1 > d0)) return 0.0;
  return (h1 - h0) * 100.0 / (d1 - d0);
}

nlohmann::json rider(int id, double distance_m, double speed_ms, double gradient) {
  return nlohmann::json{{"id", id},        {"distance_m", number(distance_m)}, {"speed_ms", number(speed_ms)},
                        {"gradient", number(gradient)}, {"power_w", 0},      {"cadence_rpm", 0},
                        {"offset", 0.35}};
}

}  // namespace

double preview_length_m(const PreviewCursor& cursor) {
  if (cursor.points.empty()) return 0.0;
  const double last = cursor.points.back().first;
  return std::isfinite(last) && last > 0 ? last : 0.0;
}

void seek_preview_position(PreviewCursor& cursor, double distance_m) {
  if (!std::isfinite(distance_m)) return;
  const double length = preview_length_m(cursor);
  // `std::clamp` needs its lower bound not to exceed the upper one, which holds because the length
  // is never negative.
  cursor.position_m = std::clamp(distance_m, 0.0, length);
  // Short of the end the old speed is kept, so the frame after a jump shows the speed of the tick
  // before it.
  if (cursor.position_m >= length) cursor.speed_ms = 0.0;
}

void advance_preview(PreviewCursor& cursor, double dt_s, double speed_kmh) {
  cursor.elapsed_s += dt_s;
  // 36 km/h gives 10 m/s, which is 1 m in a step of 0.1 s.
  const double v = speed_kmh > 0 && std::isfinite(speed_kmh) ? speed_kmh / 3.6 : 0.0;
  const double length = preview_length_m(cursor);
  cursor.position_m = std::min(cursor.position_m + dt_s * v, length);
  cursor.speed_ms = cursor.position_m >= length ? 0.0 : v;
}

nlohmann::json preview_payload(const PreviewCursor& cursor, bool check) {
  const double gradient = gradient_pct(cursor.points, cursor.position_m);
  nlohmann::json riders = nlohmann::json::array();
  riders.push_back(rider(1, cursor.position_m, cursor.speed_ms, gradient));
  if (check) {
    const double length = preview_length_m(cursor);
    for (int k = 1; k <= check_riders; ++k) {
      const double ahead_m = cursor.position_m + check_rider_spacing_m * k;
      // On a 100 m route a rider at 70 m gets one at 90 m; 110 and 130 m are off the route.
      if (length >= ahead_m) riders.push_back(rider(k + 1, ahead_m, 0.0, gradient_pct(cursor.points, ahead_m)));
    }
  }
  return nlohmann::json{{"t", number(cursor.elapsed_s)},
                        {"self_id", 1},
                        {"distance_ridden_m", number(cursor.position_m)},
                        {"average_power_w", nullptr},
                        {"draft_cut", nullptr},
                        {"draft_saved_w", nullptr},
                        {"riders", std::move(riders)}};
}

asio::awaitable<void> preview_frame(PreviewCursor cursor, PreviewControls controls, async::Duration tick,
                                    async::Clock& clock, PreviewEmit emit) {
  while (!controls.stopped()) {
    const double speed_kmh = controls.speed_kmh();
    // A jump takes the place of riding for this tick, even when its distance is ignored, but the
    // time still moves on.
    if (const auto seek = controls.take_seek()) {
      seek_preview_position(cursor, *seek);
      cursor.elapsed_s += tick_ride_s;
    } else {
      advance_preview(cursor, tick_ride_s, speed_kmh);
    }
    // `emit` runs while the sending lock is held, so it must not call `stop` on these controls:
    // that takes the same non-recursive mutex.
    const bool sent = controls.send_unless_stopped([&] {
      try {
        return emit("snapshot", preview_payload(cursor, controls.check()));
      } catch (const std::exception&) {
        return false;  // an emitter that throws has not delivered
      }
    });
    if (!sent) co_return;
    co_await clock.sleep_for(tick);
  }
}

std::expected<PreviewCursor, PreviewError> preview_route_profile(const std::filesystem::path& ride_profile) {
  auto text = json::read_whole_file(ride_profile);
  if (!text) return std::unexpected(PreviewError{footage::package_file_unreadable(ride_profile, text.error())});
  auto profile = catalogue::ride_profile_from_json(*text);
  if (!profile) return std::unexpected(PreviewError{ride_profile.string() + ": " + profile.error().message()});
  PreviewCursor cursor;
  cursor.points.reserve(profile->points.size());
  for (const auto& point : profile->points) cursor.points.emplace_back(point.distance_m, point.elevation_m);
  return cursor;
}

std::expected<void, PreviewError> start_preview_thread(PreviewCursor cursor, PreviewControls controls,
                                                       async::Duration tick, PreviewEmit emit) {
  try {
    // The lambda is mutable so that its captures can be moved on into the coroutine.
    std::thread([cursor = std::move(cursor), controls = std::move(controls), tick, emit = std::move(emit)]() mutable {
      pthread_setname_np(pthread_self(), "route-preview");
      asio::io_context context(1);
      asio::co_spawn(context,
                     preview_frame(std::move(cursor), std::move(controls), tick, async::SteadyClock::instance(),
                                   std::move(emit)),
                     asio::detached);
      // Returns once the coroutine has ended and no work is left, which also ends the thread.
      context.run();
    }).detach();
  } catch (const std::system_error& error) {
    // `std::thread` throws this when the system can't start another thread.
    return std::unexpected(PreviewError{std::string("the preview could not start: ") + error.what()});
  }
  return {};
}

}  // namespace quillmost::route_editor
