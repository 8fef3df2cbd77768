#pragma once
// The route editor's preview: a rider without a trainer moves along a
// processed filmed route at the speed the route maker sets, and every tick
// the interface gets a "snapshot" event shaped like a running ride's, so the
// editor's ride view can follow it.
//
//   auto cursor = route_editor::preview_route_profile(folder / "r1.ride.json");
//   if (!cursor) return cursor.error();                      // its text for the interface
//   auto controls = route_editor::new_preview_controls(speed_kmh);
//   route_editor::start_preview_thread(std::move(*cursor), controls, std::chrono::milliseconds(100), emit);
//   ...
//   controls.stop();
//
// Every tick moves the preview on by 0.1 s of riding whatever the tick's
// length, so the preview runs at real time with a 100 ms tick.

#include "common/async/clock.hpp"
#include "common/errors.hpp"
#include "route_editor/preview_controls.hpp"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillmost::route_editor {

// The preview rider on the route's height profile. Owned by the preview
// loop; a new preview starts from a new cursor.
struct PreviewCursor {
  std::vector<std::pair<double, double>> points;  // (distance_m, elevation_m), distances increasing
  double position_m = 0;
  double speed_ms = 0;
  double elapsed_s = 0;
  friend bool operator==(const PreviewCursor&, const PreviewCursor&) = default;
};

// The route's length: the last point's distance. A profile with no points,
// or whose last distance is negative or not finite, gives no stretch to ride
// and counts as 0 m long, so the rider stays at the start.
double preview_length_m(const PreviewCursor& cursor);

// Moves the rider to `distance_m` clamped onto the route; a distance that is
// not finite changes nothing. At the route's end the rider stands still.
void seek_preview_position(PreviewCursor& cursor, double distance_m);

// Rides on for `dt_s` seconds at `speed_kmh`. A speed that is not above zero
// and finite stands the rider still; the rider stops at the route's end and
// stays there until a jump moves it back.
void advance_preview(PreviewCursor& cursor, double dt_s, double speed_kmh);

// The "snapshot" payload of the cursor: the preview rider (id 1) and, with
// `check`, up to three standing riders 20, 40 and 60 m ahead (ids 2 to 4)
// while those places lie on the route.
nlohmann::json preview_payload(const PreviewCursor& cursor, bool check);

// Sends one event to the interface; false when it could not be delivered.
using PreviewEmit = std::function<bool(std::string_view event, const nlohmann::json& payload)>;

// The preview loop: until the controls are stopped (looked at at the top of
// each tick and again, under the controls' lock, as the frame is sent: no
// frame goes out after `stop` returns), takes the speed, then any pending
// jump, moves the cursor, sends the "snapshot" event and sleeps `tick` on
// `clock`. A send that fails ends the loop quietly.
asio::awaitable<void> preview_frame(PreviewCursor cursor, PreviewControls controls, async::Duration tick,
                                    async::Clock& clock, PreviewEmit emit);

// Why a preview could not start; the text goes to the interface as it is.
struct PreviewError {
  std::string text;
  const std::string& message() const { return text; }
  friend bool operator==(const PreviewError&, const PreviewError&) = default;
};
static_assert(RiderFacingError<PreviewError>);

// The starting cursor of a route's preview from its ride profile file: the
// profile's points as (distance_m, elevation_m) in file order, at 0 m,
// standing, at 0 s. Errors: "{path}: {system message}; the light stage has
// not made the package yet" for a file that cannot be read, "{path}: {the
// ride-profile reader's text}" for one that is not a ride profile.
std::expected<PreviewCursor, PreviewError> preview_route_profile(const std::filesystem::path& ride_profile);

// Runs preview_frame on a detached thread of its own ("route-preview") on the
// program's clock. The thread holds its own copies of the controls and of
// `emit`, and ends when the controls are stopped or an event cannot be sent.
std::expected<void, PreviewError> start_preview_thread(PreviewCursor cursor, PreviewControls controls,
                                                       async::Duration tick, PreviewEmit emit);

}  // namespace quillmost::route_editor
