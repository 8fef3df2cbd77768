/*
 * Pins down which route records are readable, what each status means for the interface, and the
 * exact JSON that is written. Most checks go through view_of, which takes a record from text to
 * the written view, so reading, status facts and writing are tested together. The tables hold one
 * record or status per row and print it on failure, so a broken row can be found from the message.
 */
#include "publishing/server_route.hpp"

#include <gtest/gtest.h>

namespace quillmost::publishing {
namespace {

nlohmann::json parsed(std::string_view text) { return nlohmann::json::parse(text); }
// What the interface receives, in its written order.
nlohmann::ordered_json received(std::string_view text) { return nlohmann::ordered_json::parse(text); }

// Returns either the error's code or the written view as one string, so a test can compare both
// outcomes the same way.
std::string view_of(std::string_view record, std::optional<std::string> path = std::nullopt) {
  auto view = server_route_view(parsed(record), std::move(path));
  if (!view) return view.error().message();
  return server_route_view_json(*view).dump();
}

TEST(ServerRoute, ReadsLenientlyWhatItDoesNotUseAndStrictlyWhatItNeeds) {
  struct Case {
    const char* record;
    bool readable;
  };
  // The rows come in near pairs that mark the limits. A null position is accepted but a null
  // taking_longer, reason, stages or name is not. An unknown status such as "paused" reads, while
  // a stage in state "paused" does not. Updating may lack its fraction, uploading may not. The
  // last created_at is one above the signed 64-bit maximum. Near the end are the array form and a
  // stage name given as an object with null.
  const Case cases[] = {
      {R"({"route_id":"r","status":{"is":"submitted"}})", true},
      {R"({"route_id":"r","status":{"fraction":1,"is":"paused"},"colour":"red"})", true},
      {R"({"route_id":"r","status":{"is":"waiting"}})", true},
      {R"({"route_id":"r","status":{"is":"waiting","position":null}})", true},
      {R"({"route_id":"r","status":{"is":"waiting","position":-1}})", false},
      {R"({"route_id":"r","status":{"is":"waiting","position":4294967296}})", false},
      {R"({"route_id":"r","status":{"is":"processing","fraction":0.5}})", true},
      {R"({"route_id":"r","status":{"is":"processing"}})", false},
      {R"({"route_id":"r","status":{"is":"processing","fraction":0.5,"taking_longer":null}})", false},
      {R"({"route_id":"r","status":{"is":"updating"}})", true},
      {R"({"route_id":"r","status":{"is":"uploading"}})", false},
      {R"({"route_id":"r","status":{"is":"refused","reason":null}})", false},
      {R"({"route_id":"r","status":"ready_to_finish"})", false},
      {R"({"route_id":"r","status":{"fraction":1}})", false},
      {R"({"route_id":"r","status":{"is":"expired"},"created_at":-5})", true},
      {R"({"route_id":"r","status":{"is":"expired"},"created_at":1.0})", false},
      {R"({"route_id":"r","status":{"is":"expired"},"created_at":9223372036854775808})", false},
      {R"({"route_id":"r","status":{"is":"expired"},"stages":[{"stage":"render","state":"done"}]})", false},
      {R"({"route_id":"r","status":{"is":"expired"},"stages":[{"stage":"fuse","state":"paused"}]})", false},
      {R"({"route_id":"r","status":{"is":"expired"},"stages":null})", false},
      {R"({"route_id":"r","status":{"is":"expired"},"name":null})", false},
      {R"({"status":{"is":"expired"}})", false},
      {R"({"route_id":"r"})", false},
      {R"(["r","n",["waiting",3],7,[["fuse","done",0.5]]])", true},
      {R"({"route_id":"r","status":{"is":"expired"},"stages":[{"stage":{"fuse":null},"state":"done"}]})", true},
      {R"("r")", false},
  };
  for (const auto& c : cases) {
    // Each row is checked twice: once on the reader itself, and once through the view, where any
    // fault must have become "unreadable".
    EXPECT_EQ(route_view_in_from_value(parsed(c.record)).has_value(), c.readable) << c.record;
    EXPECT_EQ(view_of(c.record) == "unreadable", !c.readable) << c.record;
  }
}

TEST(ServerRoute, StatusDecidesWhereItOpensItsFreshnessAndWhetherItRides) {
  struct Case {
    const char* status;
    const char* opens;
    const char* freshness;
    bool rideable;
  };
  // Every status appears, with updating both with and without a fraction to show that the missing
  // one is written as null. The last row, "paused", stands for any unrecognised name and gets the
  // facts of Unknown.
  const Case cases[] = {
      {R"({"is":"uploading","fraction":0.1})", "trim", "null", false},
      {R"({"is":"checking_the_video"})", "trim", "null", false},
      {R"({"is":"refused","reason":"no_gps"})", "processing", "null", false},
      {R"({"is":"ready_to_process"})", "trim", "null", false},
      {R"({"is":"waiting","position":2})", "processing", "null", false},
      {R"({"is":"processing","fraction":0.5})", "processing", "null", false},
      {R"({"is":"job_failed","failure":"worker_lost"})", "processing", R"({"state":"failed","failure":"worker_lost"})", false},
      {R"({"is":"ready_to_finish"})", "finish", R"({"state":"up_to_date"})", true},
      {R"({"is":"out_of_date"})", "finish", R"({"state":"out_of_date"})", true},
      {R"({"is":"updating"})", "finish", R"({"state":"updating","fraction":null})", true},
      {R"({"is":"updating","fraction":0.25})", "finish", R"({"state":"updating","fraction":0.25})", true},
      {R"({"is":"process_again"})", "check", "null", false},
      {R"({"is":"submitted"})", "finish", R"({"state":"up_to_date"})", true},
      {R"({"is":"expired"})", "processing", "null", false},
      {R"({"is":"paused"})", "processing", "null", false},
  };
  for (const auto& c : cases) {
    const auto view = received(view_of(std::string(R"({"route_id":"r","status":)") + c.status + "}"));
    EXPECT_EQ(view["opens"], c.opens) << c.status;
    // Compared as text, so the order of the members counts, with the "state" tag first. An absent
    // freshness dumps as null.
    EXPECT_EQ(view["freshness"].dump(), c.freshness) << c.status;
    EXPECT_EQ(view["rideable"], c.rideable) << c.status;
  }
}

TEST(ServerRoute, WritesEveryMemberInOrderWithAbsentValuesAsTheInterfaceExpects) {
  // Compares the whole text, so a moved, renamed or missing member fails. It also shows the two
  // ways of writing an absent value: time_left_s is null, while the plan stage simply lacks its
  // fraction and took_s. The integer fraction 1 comes back as 1.0.
  EXPECT_EQ(view_of(R"({"route_id":"r","name":"Col","created_at":7,"status":{"is":"processing","fraction":0.5},
                      "stages":[{"stage":"plan","state":"pending"},{"stage":"fuse","state":"done","fraction":1,"took_s":12.5}]})",
                    "/routes/a/a.recipe.json"),
            R"({"route_id":"r","name":"Col","status":{"is":"processing","fraction":0.5,"time_left_s":null,"taking_longer":false},)"
            R"("created_at":7,"stages":[{"stage":"plan","state":"pending"},{"stage":"fuse","state":"done","fraction":1.0,"took_s":12.5}],)"
            R"("path":"/routes/a/a.recipe.json","opens":"processing","freshness":null,"rideable":false})");
  // What is written may differ from what was given: a missing position appears as null, members
  // that are not part of the status disappear, and an unrecognised name becomes "unknown" without
  // its fraction.
  const std::pair<const char*, const char*> statuses[] = {
      {R"({"is":"waiting"})", R"({"is":"waiting","position":null})"},
      {R"({"is":"paused","fraction":1})", R"({"is":"unknown"})"},
      {R"({"is":"refused","reason":"no_gps","extra":1})", R"({"is":"refused","reason":"no_gps"})"},
      {R"({"is":"uploading","fraction":1})", R"({"is":"uploading","fraction":1.0})"},
  };
  for (const auto& [given, written] : statuses) {
    const auto view = received(view_of(std::string(R"({"route_id":"r","status":)") + given + "}"));
    EXPECT_EQ(view["status"].dump(), written) << given;
    // These records give only an id and a status, so the rest must show the defaults: no path, an
    // empty name and a creation time of 0.
    EXPECT_EQ(view["path"], nullptr);
    EXPECT_EQ(view["name"], "");
    EXPECT_EQ(view["created_at"], 0);
  }
}

}  // namespace
}  // namespace quillmost::publishing
