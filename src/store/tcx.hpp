#pragma once
// A ride as a Training Center Database v2 (TCX) document, for other tools to
// read: one lap per workout block (and one for the seconds after the
// workout), or one lap for a ride without blocks; one trackpoint per sample
// with time, altitude, distance, heart rate, cadence and power.
//
// The document follows the published schema's element order, so tools that
// validate it take it: Notes (the ride's name) comes after the laps; an
// activity always has a lap and a lap without samples has no Track (the
// schema wants at least one of each inside); a heart rate of 0, which the
// schema cannot hold, is left out as if the monitor had sent nothing; a
// cadence of 255 is written as the schema's highest, 254.

#include "store/errors.hpp"
#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::store {

// UTC as YYYY-MM-DDTHH:MM:SSZ; times before year 1 or after 9999 are held at
// those years' ends.
std::string tcx_timestamp(std::int64_t unix_s);
// &, ", ', < and > as entities; everything else unchanged.
std::string xml_escape(std::string_view text);
// The ride's name as a safe file name, "ride" when nothing is left, then
// ".tcx"; a later copy of that name (2, 3, ...) gets " (copy)" before ".tcx".
std::string tcx_file_name(std::string_view name, unsigned copy = 1);
// How many copies of one name an export tries before it gives up.
inline constexpr unsigned most_tcx_copies = 10000;

std::string write_tcx(std::string_view name, std::int64_t started_at_unix_s, std::span<const RideSample> samples,
                      std::span<const RideBlockRow> blocks);
std::string write_tcx_single_lap(std::string_view name, std::int64_t started_at_unix_s,
                                 std::span<const RideSample> samples);

// What the export reads, under the ride-session lock.
struct TcxRide {
  std::string name;
  std::int64_t started_at_unix_s = 0;
  std::vector<RideSample> samples;
  std::vector<RideBlockRow> blocks;
};
// "no ride with id N", or the store's error text.
HistoryResult<TcxRide> load_tcx_ride(RideStore& store, RideId id);

// Writes the ride's document into `folder` (which must exist) under the
// first of its file names that no file has yet, created only when it does
// not exist, so an export never replaces an earlier one; answers the path. A
// failed write removes its own partly written file. Failure: "could not save
// {path}: {system error}".
HistoryResult<std::filesystem::path> save_tcx_file(const TcxRide& ride, const std::filesystem::path& folder);

}  // namespace quillmost::store
