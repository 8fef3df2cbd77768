/*
 * Checks the JSON text a ride upload becomes and the reading of stored rides back from JSON. The
 * writing tests start from bare_upload and compare two writers: encode_ride_upload with its fixed
 * key order, and ride_upload_to_json with sorted keys, whose texts must have the same length. The
 * reading tests start from entry_json, change one key at a time and match error messages word for
 * word, going from an entry to a whole ride to a single block.
 */
#include "store/wire.hpp"

#include "common/json_write.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillmost::store {
namespace {

using nlohmann::json;

// Leaves the optional fields unset, so the tests see them written as null rather than left out.
// The distance is a whole number on purpose: it must come out as 1000.0, not 1000.
RideUpload bare_upload() {
  RideUpload u;
  u.uid = "0d5e";
  u.summary.name = "Lunch ride";
  u.summary.started_at_unix_s = 1700000000;
  u.summary.duration_s = 3600;
  u.summary.distance_m = 1000.0;
  u.summary.elevation_gain_m = 12.5;
  u.samples_gz = "H4sI";
  return u;
}

TEST(RideUploadWriting, EveryKeyIsWrittenInBothOrdersWithTheSameBytes) {
  RideUpload u = bare_upload();
  std::string text = encode_ride_upload(u);
  EXPECT_TRUE(text.starts_with(R"({"uid":"0d5e","name":"Lunch ride","started_at_unix_s":1700000000,)"
                               R"("duration_s":3600,"distance_m":1000.0,"elevation_gain_m":12.5,"average_power_w":null,)"))
      << text;
  EXPECT_NE(text.find(R"("workout_plan":null,)"), std::string::npos);
  EXPECT_TRUE(text.ends_with(R"("ftp_w":null,"rider_kg":null,"lease":null,"blocks":[],"samples_gz":"H4sI"})")) << text;

  json generic = ride_upload_to_json(u);
  EXPECT_EQ(generic.size(), 27u);
  std::string sorted = quillmost::json::write_compact(generic);
  EXPECT_TRUE(sorted.starts_with(R"({"average_cadence_rpm":null,)")) << sorted;
  // The same keys and values in another order take the same number of bytes. A key missing from
  // one writer, or 1000 against 1000.0, shows up here as a different length.
  EXPECT_EQ(sorted.size(), text.size());
}

TEST(RideUploadWriting, FloatsBlocksAndPlansTakeTheirForms) {
  RideUpload u = bare_upload();
  // JSON has no form for NaN, so it must become null; a zero keeps its fraction as 0.0.
  u.summary.distance_m = std::numeric_limits<double>::quiet_NaN();
  u.summary.elevation_gain_m = 0.0;
  u.rider_kg = 72.0;
  // The keys are given out of order at both levels. nlohmann's default object sorts its keys, so
  // the plan is written a before z and b before y even by the fixed-order writer, while the array
  // keeps its order.
  u.summary.workout_plan = json::parse(R"({"z":1,"a":[1.5,{"y":true,"b":null}]})");
  // Blocks are filled by position: the nullopt is the average power and the last two flags are
  // skipped and resting, as the expected text below spells out.
  u.blocks.push_back(RideBlock{0, 0, 300, 290, 250, std::nullopt, 100, 150, 55, false, true});
  u.blocks.push_back(RideBlock{1, 300, 600, 600, 580, 251, 240, 260, 95, true, false});
  std::string text = encode_ride_upload(u);
  EXPECT_NE(text.find(R"("distance_m":null,"elevation_gain_m":0.0,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("rider_kg":72.0,)"), std::string::npos);
  EXPECT_NE(text.find(R"("workout_plan":{"a":[1.5,{"b":null,"y":true}],"z":1},)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"({"block_index":0,"started_t_s":0,"extent_s":300,"pedalled_s":290,"in_target_s":250,)"
                      R"("average_power_w":null,"target_from_w":100,"target_to_w":150,"intensity_pct":55,)"
                      R"("skipped":false,"resting":true})"),
            std::string::npos)
      << text;
  std::string sorted = quillmost::json::write_compact(ride_upload_to_json(u));
  // Sorted, average_power_w comes first in a block, so 251 next to index 1 picks out the second
  // block.
  EXPECT_NE(sorted.find(R"({"average_power_w":251,"block_index":1,)"), std::string::npos) << sorted;
  EXPECT_EQ(sorted.size(), text.size());
}

// Leaves out kind, source and has_power to bring out their defaults, gives the distance as an
// integer that must read as a double, and carries an unknown key that must be ignored.
json entry_json() {
  return json::parse(R"({"uid":"u1","sample_count":3600,"uploaded_at_unix_s":1700000100,"analysis":{"tss":55},
    "name":"Ride","started_at_unix_s":1700000000,"duration_s":3600,"distance_m":30000,"elevation_gain_m":100.5,
    "average_power_w":200,"extra":{"ignored":true}})");
}

TEST(StoredRideEntryReading, DefaultsApplyOnlyToAbsentKeys) {
  auto e = read_stored_ride_entry(entry_json());
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->uid, "u1");
  EXPECT_EQ(e->kind, "indoor");
  EXPECT_EQ(e->source, "app");
  EXPECT_TRUE(e->has_power);
  EXPECT_EQ(e->summary.distance_m, 30000.0);
  EXPECT_EQ(e->summary.average_power_w, 200);
  EXPECT_EQ(e->analysis, json::parse(R"({"tss":55})"));

  struct Case {
    const char* name;
    const char* key;
    json value;  // discarded() removes the key
    const char* error;  // empty: reads
  };
  // Null and absent are told apart: a null kind is an error although an absent one reads as
  // indoor, and a null analysis reads although an absent one is an error. A count of 12.0 is
  // refused even though it is whole.
  const Case cases[] = {
      {"has_power false", "has_power", false, ""},
      {"kind null", "kind", nullptr, "invalid type: null, expected a string"},
      {"duplicate_of null", "duplicate_of", nullptr, ""},
      {"analysis null", "analysis", nullptr, ""},
      {"analysis absent", "analysis", json::value_t::discarded, "missing field `analysis`"},
      {"sample_count 12.0", "sample_count", 12.0, "invalid type: floating point `12.0`, expected u32"},
      {"sample_count negative", "sample_count", -1, "invalid value: integer `-1`, expected u32"},
      {"rider_kg 72", "rider_kg", 72, ""},
      {"uid absent", "uid", json::value_t::discarded, "missing field `uid`"},
      {"name absent", "name", json::value_t::discarded, "missing field `name`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json v = entry_json();
    // The discarded value marks removal because null is itself one of the tested values.
    if (c.value.is_discarded()) {
      v.erase(c.key);
    } else {
      v[c.key] = c.value;
    }
    auto read = read_stored_ride_entry(v);
    if (*c.error) {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), c.error);
    } else {
      ASSERT_TRUE(read) << read.error().message();
    }
  }
  EXPECT_FALSE(read_stored_ride_entry(json::array()));
  EXPECT_EQ(read_stored_ride_entry(json::array()).error().message(),
            "invalid type: sequence, expected struct StoredRideEntry");
  json with_kg = entry_json();
  with_kg["rider_kg"] = 72;
  EXPECT_EQ(read_stored_ride_entry(with_kg)->rider_kg, 72.0);
}

TEST(StoredRideReading, ReportsItsOwnKeysFirstAndReadsBlocksInBothForms) {
  json ride = entry_json();
  auto none = read_stored_ride(ride);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "missing field `blocks`");
  ride["blocks"] = json::array();
  ride["samples_gz"] = "H4sI";
  // The ride is one flat object, so once blocks and samples_gz are present, the entry's missing
  // uid is what gets reported.
  ride.erase("uid");
  EXPECT_EQ(read_stored_ride(ride).error().message(), "missing field `uid`");
  ride["uid"] = "u1";

  json object_block = json::parse(R"({"block_index":2,"started_t_s":10,"extent_s":20,"pedalled_s":20,
    "in_target_s":15,"average_power_w":null,"target_from_w":100,"target_to_w":120,"intensity_pct":60,
    "skipped":false,"resting":false,"unknown":1})");
  // The same block by position, in the order of the object's keys above; the object's unknown key
  // must make no difference to the comparison.
  json array_block = json::parse(R"([2,10,20,20,15,null,100,120,60,false,false])");
  ride["blocks"] = json::array({object_block, array_block});
  auto read = read_stored_ride(ride);
  ASSERT_TRUE(read) << read.error().message();
  ASSERT_EQ(read->blocks.size(), 2u);
  EXPECT_EQ(read->blocks[0], read->blocks[1]);
  EXPECT_EQ(read->samples_gz, "H4sI");
  EXPECT_EQ(read->entry.uid, "u1");

  json short_block = json::parse(R"([2,10,20,20,15,null,100,120,60,false])");
  auto too_short = read_ride_block(short_block);
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error().message(), "invalid length 10, expected struct RideBlock with 11 elements");
  json long_block = array_block;
  // Twelve elements fail as ten do: the array form needs exactly 11.
  long_block.push_back(1);
  EXPECT_FALSE(read_ride_block(long_block));
  EXPECT_FALSE(read_stored_ride(json::array()));
}

}  // namespace
}  // namespace quillmost::store
