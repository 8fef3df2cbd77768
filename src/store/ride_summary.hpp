#pragma once
// The numbers that describe a ride, computed from its one-second samples:
// the summary, the normalised power, the power bests and the power profile.
// Pure functions, no database.
//
// Roundings go to the nearest integer with halves away from zero; clamps
// come after rounding and before a value is narrowed to its field.

#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"

#include <optional>
#include <span>
#include <vector>

namespace quillmost::store {

// Duration is the last sample's t_s (not last minus first), distance the
// last sample's; climbing sums the rises between consecutive samples;
// averages count every sample (cadence 0 included), heart-rate figures only
// the samples that carry one. No samples: all zero, optionals absent.
RideTotals round_ride_summary(std::span<const RideSample> samples);

// The fourth-power mean of the 30-sample rolling mean, to the power 0.25;
// absent with fewer than 30 samples.
std::optional<std::uint16_t> normalised_power(std::span<const RideSample> samples);

// The best average power over each best duration (5 s to 1 h): seconds
// without a sample count as 0 W, a later sample of the same second replaces
// an earlier one, of equal windows the earlier is kept, and a duration whose
// best rounds to 0 W or is longer than the ride has no entry.
//
// The windows are swept over the samples themselves, so the cost follows the
// number of samples, not the span of seconds they claim: a downloaded ride
// whose seconds run from 0 to 4e9 costs what its few samples cost.
std::vector<PowerBest> ride_record_summary(std::span<const RideSample> samples);

// The in-memory twin of ride_power_profile: at most 60 slice means.
PowerProfile sample_power_profile(std::span<const RideSample> samples);

}  // namespace quillmost::store
