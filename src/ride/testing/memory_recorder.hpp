#pragma once
// A ride recorder that keeps everything in memory, for the engine's tests:
// it records what was written and can be told to fail one statement.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ride/recorder.hpp"

namespace quillmost::ride::testing {

class MemoryRecorder final : public RideRecorder {
 public:
  struct Row {
    std::string name;
    std::uint64_t started_at_unix_s = 0;
    std::optional<RideWorkoutPair> workout;
    std::optional<std::uint16_t> ftp_w;
    double rider_kg = 0.0;
    std::optional<std::string> ride_sha256;
    std::optional<std::string> workout_plan;
    std::vector<RideSample> samples;
    std::vector<RideBlockRow> blocks;
    std::vector<PowerBest> power_bests;
    std::optional<RideTotals> totals;  // present once finished
    std::optional<FtpTestRow> ftp_test;
  };

  std::map<RideRowId, Row> rows;
  // The statement that fails ("insert_ride", "insert_ride_sample", ...).
  std::optional<std::string> fail;
  // Runs inside insert_ride, to make something happen while a start records.
  std::function<void()> on_insert;

  std::expected<RideRowId, Failure> insert_ride(std::string_view name, std::uint64_t started_at_unix_s,
                                                const std::optional<RideWorkoutPair>& workout) override;
  std::expected<void, Failure> set_ride_numbers(RideRowId id, std::optional<std::uint16_t> ftp_w, double rider_kg) override;
  std::expected<void, Failure> set_ride_sha256(RideRowId id, std::string_view hash) override;
  std::expected<void, Failure> set_ride_workout_plan(RideRowId id, std::string_view plan_json) override;
  std::expected<void, Failure> insert_ride_samples(RideRowId id, std::span<const RideSample> samples) override;
  std::expected<void, Failure> insert_ride_blocks(RideRowId id, std::span<const RideBlockRow> blocks) override;
  std::expected<void, Failure> insert_power_bests(RideRowId id, std::span<const PowerBest> bests) override;
  std::expected<void, Failure> finish_ride_row(RideRowId id, const RideTotals& totals) override;
  std::expected<void, Failure> set_ride_ftp_test(RideRowId id, const FtpTestRow& test) override;
  std::expected<void, Failure> keep_ride_progress(RideRowId id, std::span<const RideSample> samples,
                                                  const std::vector<RideBlockRow>* blocks) override;
  std::expected<void, Failure> delete_ride(RideRowId id) override;

 private:
  std::expected<void, Failure> check(std::string_view statement) const;
};

}  // namespace quillmost::ride::testing
