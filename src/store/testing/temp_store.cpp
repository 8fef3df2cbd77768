/*
 * Fixtures for tests and benchmarks that do not depend on a test framework: a temporary ride
 * database, made-up rides, SQL shortcuts and a fake ride directory. Failures in the store helpers
 * end in fail, which prints and aborts, so their callers get usable values without checking. The
 * fake directory instead returns the failure a test has set.
 */
#include "store/testing/temp_store.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quillmost::store::testing {

namespace {
// The helpers serve benchmarks too, which have no test framework: a fault
// in a fixture stops the run with what failed.
[[noreturn]] void fail(std::string_view what, std::string_view why) {
  // A string_view need not end in a null character, so its length is passed as the precision.
  std::fprintf(stderr, "store test fixture: %.*s: %.*s\n", int(what.size()), what.data(), int(why.size()), why.data());
  std::abort();
}
}  // namespace

TempStore::TempStore() {
  StoreResult<RideStore> opened = open_ride_store(file());
  if (!opened) fail("opening the test's ride database", opened.error().message());
  store_.emplace(std::move(*opened));
}

// The row is inserted, finished, then read back, because the uid is taken from the stored row.
FinishedRide finished_ride(RideStore& store, std::string name, std::int64_t started_at_unix_s) {
  auto id = insert_ride(store, std::move(name), started_at_unix_s, std::nullopt);
  if (!id) fail("adding a ride row", id.error().message());
  if (auto finished = finish_ride_row(store, *id, RideTotals{}); !finished) {
    fail("finishing a ride row", finished.error().message());
  }
  auto row = select_ride_by_id(store, *id);
  // An outer failure is a read error; an empty inner value means that the row is absent.
  if (!row || !*row) fail("reading a ride row back", row ? "it is not there" : row.error().message());
  return {*id, (**row).uid};
}

std::vector<RideSample> synthetic_samples(std::uint32_t seconds, std::uint32_t seed) {
  std::vector<RideSample> samples;
  samples.reserve(seconds);
  std::uint32_t state = seed * 2654435761u + 1;
  double distance = 0.0;
  for (std::uint32_t t = 0; t < seconds; ++t) {
    state = state * 1664525u + 1013904223u;
    RideSample s;
    s.t_s = t;
    // Each value draws on other bits of the state. Power stays within about 90 to 409 watts: 150,
    // plus 0 to 199, plus a slow swing of 60 either way.
    s.power_w = static_cast<std::uint16_t>(150 + (state >> 24) % 200 + 60 * std::sin(t / 300.0));
    s.cadence_rpm = static_cast<std::uint8_t>(70 + (state >> 16) % 30);
    s.speed_ms = 7.0 + ((state >> 8) % 400) / 100.0;
    distance += s.speed_ms;
    s.distance_m = distance;
    // The route is a 12000 metre loop, so a ridden distance of 12500 gives 500.
    s.route_distance_m = std::fmod(distance, 12000.0);
    s.elevation_m = 100.0 + 40.0 * std::sin(distance / 2000.0);
    // Second 0 and every 97th after it have no heart rate, so gaps are covered too.
    if (t % 97 != 0) s.heart_rate_bpm = static_cast<std::uint8_t>(120 + (state >> 20) % 50);
    samples.push_back(s);
  }
  return samples;
}

void exec(RideStore& store, const char* sql) {
  sql::Result<void> r = store.connection().execute_batch(sql);
  if (!r) fail(sql, r.error().text);
}

std::int64_t query_int(RideStore& store, const char* sql) {
  sql::Result<sql::Statement> s = store.connection().prepare(sql);
  if (!s) fail(sql, s.error().text);
  sql::Result<bool> row = s->step();
  if (!row) fail(sql, row.error().text);
  if (!*row) fail(sql, "no row");
  return s->column_int64(0);
}

DirectoryResult<std::vector<StoredRideEntry>> FakeRideDirectory::list(std::uint32_t limit,
                                                                      std::optional<std::int64_t> before) {
  // Recorded before the failure is looked at, so failed calls count as well.
  calls.push_back("list");
  if (failure) return std::unexpected(*failure);
  std::vector<StoredRideEntry> page;
  for (const StoredRideEntry& e : entries) {
    // The bound is exclusive, and skipped entries do not use up the limit. Entries keep the order
    // the test gave them.
    if (before && e.summary.started_at_unix_s >= *before) continue;
    if (page.size() == limit) break;
    page.push_back(e);
  }
  return page;
}

DirectoryResult<StoredRide> FakeRideDirectory::get(std::string_view uid) {
  calls.push_back("get " + std::string(uid));
  if (failure) return std::unexpected(*failure);
  auto found = rides.find(std::string(uid));
  if (found == rides.end()) {
    return std::unexpected(DirectoryFailure{.kind = DirectoryFailure::Kind::Refused, .reason = "not_found"});
  }
  return found->second;
}

DirectoryResult<bool> FakeRideDirectory::delete_ride(std::string_view uid) {
  calls.push_back("delete " + std::string(uid));
  if (failure) return std::unexpected(*failure);
  auto found = deleted.find(std::string(uid));
  // An unknown uid answers false, whereas get refuses it as not_found.
  return found != deleted.end() && found->second;
}

}  // namespace quillmost::store::testing
