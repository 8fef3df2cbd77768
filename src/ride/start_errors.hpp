#pragma once
// Why a ride could not start, in one sentence for the rider with the
// technical text beneath it (`RideError`), and what a route id names before
// a ride begins (`resolve_route`: the built-in test route or a road of the
// installed catalogue).
//
//   RideError e = ride_start_failed("this instance is full");  // "This ride is full right now. ..."
//   auto road = resolve_route(dirs, "scripted-loop");           // {gpx path, "Scripted Loop"}

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/json_record.hpp"
#include "online/errors.hpp"
#include "ride/errors.hpp"
#include "online/records.hpp"

namespace quillmost::ride {

// The version every detail line ends with.
inline constexpr std::string_view client_version = "0.17.1";
inline constexpr std::string_view detail_suffix = " (Zembrane 0.17.1)";

struct RideError {
  std::string sentence;
  std::string detail;
  // The page shows the sentence; the detail goes beneath it.
  std::string message() const { return sentence; }
  friend bool operator==(const RideError&, const RideError&) = default;
};
static_assert(RiderFacingError<RideError>);

constexpr auto json_record(json::Tag<RideError>) {
  return json::record<RideError>("RideError", json::RecordRules{}, json::field("sentence", &RideError::sentence),
                                 json::field("detail", &RideError::detail));
}

// The sentences that are not in the fragment table.
inline constexpr std::string_view road_not_open_text = "This road isn't open for live riding right now.";
inline constexpr std::string_view filmed_not_yours_sentence =
    "This route can't be ridden: it isn't one of yours, or it isn't there any more.";
inline constexpr std::string_view filmed_not_loaded_sentence =
    "Your route couldn't be loaded for riding just now. Please try again in a moment.";

// The numbered sentences (0 to 11; 11 is the fallback).
std::string_view ride_sentence(std::size_t number);

RideError ride_start_failed(std::string_view failure);
RideError ride_error_from_directory(const online::DirectoryError& error);
RideError directory_ride_error(const online::DirectoryError& error, std::string_view route_id);
RideError filmed_route_start_error(std::string_view failure, std::string_view route_id);
// The ride error of a failed look-up of the rider's server route by its
// code: "sign_in" as a missing sign-in, "malformed"/"unknown_route" as a
// route that is not the rider's, anything else as an unreachable directory.
RideError filmed_route_ride_error(std::string_view code, std::string_view route_id);
std::string hide_route_id(std::string_view text, std::string_view route_id);

// What a route id names: the road's file and its display name.
struct RoadDescription {
  std::filesystem::path path;
  std::string name;
};

inline constexpr std::string_view test_route_id = "scripted-loop";
inline constexpr std::string_view test_route_name = "Scripted Loop";

// The built-in test route's GPX text.
std::string test_route_gpx();

// The test route's file is written once per process, into a folder of our
// own under `temp_root` (the system's temporary folder), under a name no one
// can guess beforehand.
std::expected<RoadDescription, RideCommandError> resolve_route(std::span<const std::filesystem::path> catalogue_dirs,
                                                          std::string_view route_id,
                                                          const std::filesystem::path& temp_root);

// The road of a filmed route: the first offered road's server under the
// filmed id and the route's name.
std::expected<online::Road, RideCommandError> granted_filmed_road(const online::Granted& granted,
                                                             std::string_view filmed_id, std::string name);

}  // namespace quillmost::ride
