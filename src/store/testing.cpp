/*
 * Fixtures for the store's tests that report through GoogleTest: a temporary ride database,
 * repeatable made-up rides, and shortcuts for running SQL on the store's connection.
 */
#include "store/testing.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace quillmost::store::testing {

TempStore::TempStore() {
  StoreResult<RideStore> opened = open_ride_store(file());
  // Without an opened store, store() would dereference an empty optional, so the failure is
  // recorded and the run stops.
  if (!opened) {
    ADD_FAILURE() << opened.error().message();
    std::abort();
  }
  store_.emplace(std::move(*opened));
}

std::vector<RideSample> synthetic_samples(std::uint32_t seconds, std::uint32_t seed) {
  std::vector<RideSample> samples;
  samples.reserve(seconds);
  std::uint32_t state = seed * 2654435761u + 1;
  double distance = 0.0;
  for (std::uint32_t t = 0; t < seconds; ++t) {
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same ride on every platform.
    state = state * 1664525u + 1013904223u;
    RideSample s;
    s.t_s = t;
    s.power_w = static_cast<std::uint16_t>(150 + (state >> 24) % 200 + 60 * std::sin(t / 300.0));
    s.cadence_rpm = static_cast<std::uint8_t>(70 + (state >> 16) % 30);
    s.speed_ms = 7.0 + ((state >> 8) % 400) / 100.0;
    distance += s.speed_ms;
    s.distance_m = distance;
    s.route_distance_m = std::fmod(distance, 12000.0);
    s.elevation_m = 100.0 + 40.0 * std::sin(distance / 2000.0);
    if (t % 97 != 0) s.heart_rate_bpm = static_cast<std::uint8_t>(120 + (state >> 20) % 50);
    samples.push_back(s);
  }
  return samples;
}

void exec(RideStore& store, const char* sql) {
  sql::Result<void> r = store.connection().execute_batch(sql);
  // ASSERT_TRUE leaves only this function; the calling test carries on.
  ASSERT_TRUE(r) << sql << ": " << r.error().text;
}

std::int64_t query_int(RideStore& store, const char* sql) {
  sql::Result<sql::Statement> s = store.connection().prepare(sql);
  EXPECT_TRUE(s) << sql;
  // EXPECT_TRUE does not stop, so -1 is returned before the missing result is touched.
  if (!s) return -1;
  sql::Result<bool> row = s->step();
  EXPECT_TRUE(row && *row) << sql;
  if (!row || !*row) return -1;
  return s->column_int64(0);
}

}  // namespace quillmost::store::testing
