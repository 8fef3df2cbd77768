#pragma once
// For tests of the ride store and of its users: a ride database in a
// temporary folder, and made-up rides.

#include "common/testing/temp_dir.hpp"
#include "store/ride_directory.hpp"
#include "store/ride_rows.hpp"
#include "store/ride_samples.hpp"
#include "store/ride_store.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <optional>
#include <vector>

namespace quillmost::store::testing {

// rides.sqlite opened (and so migrated) in a fresh temporary folder.
class TempStore {
 public:
  TempStore();
  RideStore& store() { return *store_; }
  const std::filesystem::path& folder() const { return dir_.path(); }
  std::filesystem::path file() const { return dir_.path() / "rides.sqlite"; }

 private:
  quillmost::testing::TempDir dir_{"store-test"};
  std::optional<RideStore> store_;
};

// A ride of `seconds` one-second samples, t_s 0 to seconds - 1, with power,
// cadence, speed and heart rate that vary from second to second (the same
// for the same seed), distance and route distance that grow, and a hill.
std::vector<RideSample> synthetic_samples(std::uint32_t seconds, std::uint32_t seed = 1);

// A finished ride row with empty totals, started at `started_at_unix_s`;
// its id and uid. A failure stops the run.
struct FinishedRide {
  RideId id;
  std::string uid;
};
FinishedRide finished_ride(RideStore& store, std::string name, std::int64_t started_at_unix_s);

// Runs a statement on the store's connection; an error stops the run.
void exec(RideStore& store, const char* sql);
// The single integer a query answers.
std::int64_t query_int(RideStore& store, const char* sql);

// A directory that answers what the test put in it and counts its calls.
class FakeRideDirectory : public RideDirectory {
 public:
  std::vector<StoredRideEntry> entries;            // list() pages through these
  std::map<std::string, StoredRide> rides;         // get()
  std::optional<DirectoryFailure> failure;         // every call fails with it
  std::map<std::string, bool> deleted;             // delete_ride(): what it answers
  std::vector<std::string> calls;                  // "list", "get u", "delete u"

  DirectoryResult<std::vector<StoredRideEntry>> list(std::uint32_t limit,
                                                     std::optional<std::int64_t> before) override;
  DirectoryResult<StoredRide> get(std::string_view uid) override;
  DirectoryResult<bool> delete_ride(std::string_view uid) override;
};

}  // namespace quillmost::store::testing
