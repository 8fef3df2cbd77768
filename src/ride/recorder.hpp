#pragma once
// What the ride engine writes into the ride database: the row of a ride as
// it starts, and its samples, blocks, power bests, summary and test result
// as it is recorded. Every value is a bound parameter; each failure answers
// the database error's text, which the engine puts after its own prefix.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ride/session.hpp"

namespace quillmost::ride {

using RideRowId = std::int64_t;

struct RideBlockRow {
  std::uint64_t block_index = 0;
  std::uint64_t started_t_s = 0;
  std::uint64_t extent_s = 0;
  std::uint32_t pedalled_s = 0;
  std::uint32_t in_target_s = 0;
  std::optional<std::uint16_t> average_power_w;
  std::uint16_t target_from_w = 0;
  std::uint16_t target_to_w = 0;
  std::uint16_t intensity_pct = 0;
  bool skipped = false;
  bool resting = false;
  friend bool operator==(const RideBlockRow&, const RideBlockRow&) = default;
};

struct PowerBest {
  std::uint32_t duration_s = 0;
  std::uint16_t power_w = 0;
  std::uint32_t start_t_s = 0;
  friend bool operator==(const PowerBest&, const PowerBest&) = default;
};

struct RideTotals {
  std::uint32_t duration_s = 0;
  double distance_m = 0.0;
  double elevation_gain_m = 0.0;
  std::uint16_t average_power_w = 0;
  std::uint16_t max_power_w = 0;
  std::uint8_t average_cadence_rpm = 0;
  std::optional<std::uint16_t> normalised_power_w;
  std::optional<std::uint8_t> average_heart_rate_bpm;
  std::optional<std::uint8_t> max_heart_rate_bpm;
  friend bool operator==(const RideTotals&, const RideTotals&) = default;
};

struct FtpTestRow {
  std::string protocol = "ramp";
  std::optional<std::uint16_t> ftp_w;
  std::optional<std::uint16_t> effort_w;
  std::optional<std::uint16_t> effort_s;
  std::optional<std::string> invalid;
  friend bool operator==(const FtpTestRow&, const FtpTestRow&) = default;
};

struct RideWorkoutPair {
  std::string name;
  std::uint16_t ftp_w = 0;
};

class RideRecorder {
 public:
  using Failure = std::string;
  virtual ~RideRecorder() = default;
  virtual std::expected<RideRowId, Failure> insert_ride(std::string_view name, std::uint64_t started_at_unix_s,
                                                        const std::optional<RideWorkoutPair>& workout) = 0;
  virtual std::expected<void, Failure> set_ride_numbers(RideRowId id, std::optional<std::uint16_t> ftp_w,
                                                        double rider_kg) = 0;
  virtual std::expected<void, Failure> set_ride_sha256(RideRowId id, std::string_view hash) = 0;
  virtual std::expected<void, Failure> set_ride_workout_plan(RideRowId id, std::string_view plan_json) = 0;
  virtual std::expected<void, Failure> insert_ride_sample(RideRowId id, const RideSample& sample) = 0;
  virtual std::expected<void, Failure> insert_ride_block(RideRowId id, const RideBlockRow& block) = 0;
  virtual std::expected<void, Failure> insert_power_bests(RideRowId id, std::span<const PowerBest> bests) = 0;
  virtual std::expected<void, Failure> finish_ride_row(RideRowId id, const RideTotals& totals) = 0;
  virtual std::expected<void, Failure> set_ride_ftp_test(RideRowId id, const FtpTestRow& test) = 0;
  // The ride's summary and power bests, from its samples.
  virtual RideTotals summarize(std::span<const RideSample> samples) = 0;
  virtual std::vector<PowerBest> power_bests(std::span<const RideSample> samples) = 0;
};

}  // namespace quillmost::ride
