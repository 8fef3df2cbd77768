#pragma once
// `start_ride`: the directory admits the rider to a road (a live road, a
// friend's road or the rider's own filmed road), the ride is set up with the
// held trainer lent to it, the engine starts, and the ride's lease is kept.
// Any failure comes back as a `RideError`; a start the session server
// refused for this build's version also tells the page `update_required`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>


#include "common/json_record.hpp"
#include "devices/device_state.hpp"
#include "protocol/messages.hpp"
#include "ride/gears.hpp"
#include "ride/records.hpp"
#include "ride/notices.hpp"
#include "ride/ride_start.hpp"
#include "ride/start_errors.hpp"
#include "shell/binder.hpp"
#include "store/ride_report.hpp"

namespace quillmost::ride {

// The ride start's arguments, as the page sends them.
struct StartRideArgs {
  std::string route_id;
  float difficulty = 1.0F;
  GearsSetting gears;
  std::string trainer_id;
  std::string rider_name;
  double rider_mass_kg = 0.0;
  double bike_mass_kg = 0.0;
  double cda = 0.0;
  std::uint16_t ftp_w = 0;
  bool ftp_set_by_rider = false;
  protocol::KitChoiceWire kit;
  std::optional<std::string> pacer_id;
  std::optional<std::string> workout_id;
  std::optional<std::string> join_friend;
};

// The road the directory admitted, with what the start needs of the
// admission.
struct AdmittedRoad {
  online::Road road;
  std::string ticket;
  std::optional<std::string> lease;
  std::optional<std::uint64_t> tow_to;
};

// Where the social feed sees the rider of a started ride: the admitted host
// and road, or none on a filmed road (the rider's own footage, which no
// friend rides beside).
std::optional<RidePlace> feed_place(const AdmittedRoad& admitted);

// The workout of a "builtin:", "road:" or "imported:" id.
std::expected<workout::Workout, RideCommandError> find_workout(const std::string& workout_id,
                                                          const std::filesystem::path& workouts_folder);

// Everything after the admission: the checks, the set-up with the lent
// trainer, the engine's start and the lease. Answers the failure's text.
// "imported:" workouts are found in `workouts_folder` (empty: none are).
asio::awaitable<std::expected<RideStarted, RideCommandError>> start_ride_on_road(
    std::shared_ptr<RideSessionState> state, std::shared_ptr<devices::DeviceState> devices,
    std::optional<store::SharedStore> rides, AdmittedRoad admitted, StartRideArgs args, SnapshotPublisher publish,
    std::filesystem::path workouts_folder = {}, TlsConfigSource tls_config = {});

// What the page answers a started ride: its route, pacers, workout and
// whether the rider is an admin (the end of the ride is watched, not sent).
constexpr auto json_record(json::Tag<RideStarted>) {
  using S = RideStarted;
  return json::record<S>("RideStarted", {}, json::field("route", &S::route), json::field("pacers", &S::pacers),
                         json::field("workout", &S::workout), json::field("admin", &S::admin));
}
shell::Reply ride_started_reply(const RideStarted& started);

// The `update_required` event: the session server speaks a newer protocol.
struct UpdateRequired {
  std::string message;
};
constexpr auto json_record(json::Tag<UpdateRequired>) {
  return json::record<UpdateRequired>("UpdateRequired", {}, json::field("message", &UpdateRequired::message));
}

void register_start_command(shell::Registry& registry);

}  // namespace quillmost::ride
