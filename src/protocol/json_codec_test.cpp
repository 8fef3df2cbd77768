/*
 * Pins down how messages look as JSON and which JSON is accepted back. Client messages are
 * compared with exact text, since key order, null handling and number format are all part of what
 * is checked. Server messages are mostly tested by reading hand-written text, covering defaults,
 * unknown keys and a list of refused inputs. Two round-trip tests then send messages of both
 * directions through the frame encoder and decoder and compare the results with defaulted
 * equality, so a field lost on either side shows up. The small helpers json_of, rider and read
 * keep each case to one expression.
 */
#include "protocol/json_codec.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/log.hpp"
#include "protocol/frame.hpp"

namespace quillmost::protocol {
namespace {

// The writer fills a string that the caller supplies; this wrapper turns that into a value usable
// inside EXPECT_EQ and in failure output.
std::string json_of(const ClientMessage& m) {
  std::string out;
  write_client_message_json(m, out);
  return out;
}

std::string json_of(const ServerMessage& m) {
  std::string out;
  write_server_message_json(m, out);
  return out;
}

// The name holds quotes and a non-ASCII letter so that escaping and UTF-8 pass-through are
// exercised. The nine kit items are all different, so two swapped keys cannot go unnoticed.
RiderWire rider() {
  RiderWire r;
  r.name = "Ana \"the\" Løper";
  r.rider_kg = 75;
  r.bike_kg = 8;
  r.cda = 0.32;
  r.crr = 0.004;
  r.drivetrain_eff = 0.975;
  r.ftp_w = 250;
  r.kit = KitChoiceWire{1, 2, 3, 4, 5, 6, 7, 8, 9};
  return r;
}

// ---- client messages ----

TEST(ClientMessageJson, InputIsCompactWithKeysInOrder) {
  // The raw string is compared whole: an added space or a changed key order fails the test.
  EXPECT_EQ(json_of(ClientMessage::Input{250, 90, 1200}),
            R"({"Input":{"power_w":250,"cadence_rpm":90,"tick":1200}})");
  EXPECT_EQ(json_of(ClientMessage::RideOn{42}), R"({"RideOn":{"target":42}})");
  // Messages without fields are written as a bare string, not as an object with an empty body.
  EXPECT_EQ(json_of(ClientMessage::Go{}), R"("Go")");
  EXPECT_EQ(json_of(ClientMessage::Leave{}), R"("Leave")");
}

TEST(ClientMessageJson, InputFitsTheStartBuffer) {
  // Each field is at its widest: 65535, 255 and 2^64-1, which has 20 digits. In the compact form
  // that makes 73 characters of JSON. The 5 bytes taken off are the part of the frame that is not
  // JSON.
  const auto frame = encode_client_message(ClientMessage::Input{65535, 255, ~std::uint64_t{0}});
  EXPECT_LE(frame.size() - 5, json_start_capacity);
}

TEST(ClientMessageJson, JoinWithoutOptionals) {
  ClientMessage::Join j;
  j.rider = rider();
  // An absent ftp_w is still written, as null, whereas the absent pacer_id, session_token, ticket
  // and tow_to are left out altogether.
  j.rider.ftp_w.reset();
  j.route = "default-loop";
  // Whole-valued doubles keep a fraction, so 75 becomes 75.0, while integer fields such as ftp_w
  // and the kit items do not.
  EXPECT_EQ(json_of(j),
            R"({"Join":{"rider":{"name":"Ana \"the\" Løper","rider_kg":75.0,"bike_kg":8.0,"cda":0.32,)"
            R"("crr":0.004,"drivetrain_eff":0.975,"ftp_w":null,"kit":{"jersey":1,"shorts":2,"sock":3,)"
            R"("shoe":4,"helmet":5,"glasses":6,"skin":7,"frame":8,"bike":9}},"route":"default-loop",)"
            R"("protocol_version":23}})");
}

TEST(ClientMessageJson, JoinWithEveryOptionalKeepsDeclaredOrder) {
  ClientMessage::Join j;
  j.rider = rider();
  // JSON has no NaN, so the writer has to put something else in its place; null is expected.
  j.rider.bike_kg = std::numeric_limits<double>::quiet_NaN();
  j.route = "filmed/alpe";
  j.pacer_id = "steady";
  j.session_token = "tok";
  j.ticket = "tic";
  j.tow_to = 7;
  // Only fragments are searched for here, because the rider's other fields are already compared in
  // full by the test above.
  const std::string text = json_of(j);
  EXPECT_NE(text.find(R"("bike_kg":null)"), std::string::npos) << text;
  // protocol_version sits between pacer_id and session_token, as it is declared in Join. The
  // closing braces are included to show that nothing follows tow_to.
  EXPECT_NE(text.find(R"(,"route":"filmed/alpe","pacer_id":"steady","protocol_version":23,)"
                      R"("session_token":"tok","ticket":"tic","tow_to":7}})"),
            std::string::npos)
      << text;
}

TEST(ClientMessageJson, EveryMessageRoundTripsThroughAFrame) {
  ClientMessage::Join full;
  full.rider = rider();
  full.route = "filmed/alpe";
  full.pacer_id = "steady";
  full.session_token = "tok";
  full.ticket = "tic";
  full.tow_to = 7;
  // The second Join leaves out ftp_w and the other optionals, so absent values are checked to come
  // back absent and not as zero or an empty string.
  ClientMessage::Join bare;
  bare.rider = rider();
  bare.rider.ftp_w.reset();
  bare.route = "r";
  const ClientMessage messages[] = {full, bare, ClientMessage::Input{250, 90, 1200}, ClientMessage::RideOn{5},
                                    ClientMessage::Go{}, ClientMessage::Leave{}};
  // The comparison is by defaulted equality, so NaN has no place in these messages: it never
  // equals itself and the check would fail even after a perfect round trip.
  for (const auto& m : messages) {
    auto back = decode_client_frame(encode_client_message(m));
    // Stops the test before the dereference below, which is undefined when decoding failed.
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, m) << json_of(m);
  }
}

TEST(ClientMessageJson, JoinDebugTextRedactsCredentials) {
  ClientMessage::Join j;
  j.rider = rider();
  j.route = "r";
  j.session_token = "s3cret-token";
  j.ticket = "t1cket-value";
  // Wrapping the Join takes the path through the variant overload; the later call with a plain
  // Join reaches the other overload directly.
  const std::string text = debug_text(ClientMessage(j));
  // Searching for a fragment of the value also catches text that prints the credential only in
  // part.
  EXPECT_EQ(text.find("s3cret"), std::string::npos);
  EXPECT_EQ(text.find("t1cket"), std::string::npos);
  EXPECT_NE(text.find("session_token: <redacted>"), std::string::npos) << text;
  EXPECT_NE(text.find("ticket: <redacted>"), std::string::npos) << text;
  j.session_token.reset();
  // An absent token reads "none", so a log still tells whether one was sent.
  EXPECT_NE(debug_text(j).find("session_token: none"), std::string::npos);

  // Joined carries its token as a plain string and not as an optional, so it takes a different
  // route to the same redaction.
  ServerMessage::Joined joined;
  joined.session_token = "s3cret-token";
  EXPECT_EQ(debug_text(ServerMessage(joined)).find("s3cret"), std::string::npos);
}

// ---- kits ----

TEST(KitJson, Reading) {
  // Keys that are missing leave their item at 0, so an empty object equals a default kit.
  EXPECT_EQ(read_kit_json("{}"), KitChoiceWire{});
  // The unknown key is skipped although its value is not a number, and 65535 is the largest item a
  // 16-bit field holds.
  EXPECT_EQ(read_kit_json(R"({"jersey":3,"sleeve":"long","bike":65535})"),
            (KitChoiceWire{3, 0, 0, 0, 0, 0, 0, 0, 65535}));
  // The array form assigns by position, in the order the fields are declared.
  EXPECT_EQ(read_kit_json("[1,2,3,4,5,6,7,8,9]"), (KitChoiceWire{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // An item must be a whole number from 0 to 65535: negative, too large, fractional, quoted and
  // null values are refused. So are a repeated key, an array of eight or ten items, and a bare
  // null in place of the kit.
  for (const char* bad : {R"({"jersey":-1})", R"({"jersey":70000})", R"({"jersey":1.5})",
                          R"({"jersey":"1"})", R"({"jersey":null})", R"({"jersey":1,"jersey":2})",
                          "[1,2,3,4,5,6,7,8]", "[1,2,3,4,5,6,7,8,9,10]", "null"}) {
    EXPECT_FALSE(read_kit_json(bad).has_value()) << bad;
  }
}

TEST(KitJson, SerializeKits) {
  EXPECT_EQ(serialize_kits({}), "{}");
  // Numeric ids become quoted keys, as JSON object keys are strings. The entries are searched for
  // one by one, so the test does not depend on which comes first.
  const std::string text = serialize_kits({{7, KitChoiceWire{1}}, {12, KitChoiceWire{2}}});
  EXPECT_NE(text.find(R"("7":{"jersey":1,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("12":{"jersey":2,)"), std::string::npos) << text;
  // Every field is written, even when zero or false, and tow_remaining_s comes last.
  EXPECT_EQ(write_ride_progress_json(RideProgressWire{1, 2, 3, 4, true, false, 5}),
            R"({"ride_xp":1,"ride_cols":2,"boost_percent":3,"boost_remaining_s":4,)"
            R"("earning_paused":true,"earning_capped":false,"tow_remaining_s":5})");
}

// ---- server messages ----

std::expected<ServerMessage, DecodeError> read(std::string_view text) { return read_server_message_json(text); }

// Spliced into larger texts as the value of "route". The whole numbers for distance_m and lat also
// show that a double field accepts JSON without a fraction.
const char* route_json = R"({"name":"Loop","points":[{"distance_m":0,"elevation_m":1.5,"lat":51,"lon":-0.1}],"loops":true})";

TEST(ServerMessageJson, JoinedDefaults) {
  // Only rider_id, route and pacers are given; the remaining fields must fall back to their
  // defaults.
  auto m = read(std::string(R"({"Joined":{"rider_id":4,"route":)") + route_json + R"(,"pacers":[]}})");
  ASSERT_TRUE(m.has_value()) << m.error().message();
  const auto* j = m->as<ServerMessage::Joined>();
  ASSERT_NE(j, nullptr);
  EXPECT_EQ(j->rider_id, 4U);
  EXPECT_EQ(j->route.name, "Loop");
  // An assertion and not an expectation, because points[0] is read next.
  ASSERT_EQ(j->route.points.size(), 1U);
  EXPECT_EQ(j->route.points[0], (RoutePointWire{0, 1.5, 51, -0.1}));
  EXPECT_TRUE(j->route.loops);
  EXPECT_EQ(j->session_token, "");
  EXPECT_EQ(j->ride_sha256, "");
  EXPECT_EQ(j->rider_count, 0U);
  EXPECT_FALSE(j->tow_refused.has_value());
  EXPECT_FALSE(j->admin);
}

TEST(ServerMessageJson, Refusals) {
  const std::string route = route_json;
  // Each entry breaks one rule: a required key is missing, a count is negative, a word is unknown,
  // a key is repeated, or null or a number stands where another type is needed. Further down, the
  // message is a bare string, two messages share one object, the tag has the wrong case, an
  // integer is written as 1.0, a level of 256 exceeds 8 bits, the fields come as an array, and the
  // text is empty.
  const std::string refused[] = {
      R"({"Joined":{"rider_id":4,"route":)" + route + "}}",                            // no pacers
      R"({"Joined":{"rider_id":4,"route":)" + route + R"(,"pacers":[],"rider_count":-1}})",
      R"({"Joined":{"rider_id":4,"route":)" + route + R"(,"pacers":[],"tow_refused":"later"}})",
      R"({"Joined":{"rider_id":4,"rider_id":4,"route":)" + route + R"(,"pacers":[]}})",  // key twice
      R"({"Joined":{"rider_id":4,"route":)" + route + R"(,"pacers":[],"admin":null}})",
      R"({"Error":{"reason":"x"}})",                                                 // no message
      R"({"SegmentTimed":{"segment":7,"name":"Hill","elapsed_ms":1}})",
      R"("Joined")",
      R"({"Finished":{"rider_id":1},"Joined":{}})",
      R"({"finished":{"rider_id":1}})",
      R"({"Finished":{"rider_id":1.0}})",
      R"({"RiderLevelReached":{"level":256}})",
      R"({"Finished":[1]})",
      "",
  };
  for (const auto& text : refused) {
    auto m = read(text);
    ASSERT_FALSE(m.has_value()) << text;
    // All of these must surface as the same error alternative, so callers need not tell JSON
    // faults apart by type.
    ASSERT_NE(m.error().as<decode::Undecodable>(), nullptr) << text;
    EXPECT_TRUE(m.error().message().starts_with("could not decode frame: ")) << m.error().message();
  }
}

TEST(ServerMessageJson, TowRefusalAndErrorReason) {
  // The text stops before the closing braces so that each case can append its own tow_refused and
  // close the object.
  const std::string head = std::string(R"({"Joined":{"rider_id":4,"route":)") + route_json + R"(,"pacers":[])";
  // An explicit null means the same as leaving the key out.
  EXPECT_FALSE(read(head + R"(,"tow_refused":null}})")->as<ServerMessage::Joined>()->tow_refused.has_value());
  EXPECT_EQ(read(head + R"(,"tow_refused":"gone"}})")->as<ServerMessage::Joined>()->tow_refused, TowRefusal::Gone);
  EXPECT_EQ(read(head + R"(,"tow_refused":"not_a_rider"}})")->as<ServerMessage::Joined>()->tow_refused,
            TowRefusal::NotARider);

  auto mismatch = read(R"({"Error":{"message":"old","reason":"protocol_mismatch"}})");
  ASSERT_TRUE(mismatch.has_value());
  EXPECT_EQ(mismatch->as<ServerMessage::Error>()->reason->kind, ErrorReason::Kind::ProtocolMismatch);
  // A reason this code has no name for is still accepted and kept as Other, so a new server reason
  // does not make the whole message unreadable.
  auto other = read(R"({"Error":{"message":"full","reason":"session_full"}})");
  EXPECT_EQ(other->as<ServerMessage::Error>()->reason->kind, ErrorReason::Kind::Other);
  // The reason may be null or missing; both leave the optional empty.
  EXPECT_FALSE(read(R"({"Error":{"message":"m","reason":null}})")->as<ServerMessage::Error>()->reason);
  EXPECT_FALSE(read(R"({"Error":{"message":"m"}})")->as<ServerMessage::Error>()->reason);
}

TEST(ServerMessageJson, UnknownKeysAreSkippedEverywhere) {
  // An unknown key is placed at each level: in Joined, in the route, in a point and in a pacer.
  // The nested object under "weather" shows that a whole value is skipped, not just one token.
  auto m = read(std::string(R"({"Joined":{"weather":{"rain":[1,2]},"rider_id":4,"route":)") +
                R"({"name":"L","points":[{"distance_m":0,"elevation_m":0,"lat":0,"lon":0,"x":1}],"loops":false,"y":2})" +
                R"(,"pacers":[{"id":1,"catalogue_id":"c","name":"n","w_per_kg":3,"lap_duration_s":600.5,"z":null}]}})");
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->as<ServerMessage::Joined>()->pacers[0], (PacerRosterEntryWire{1, "c", "n", 3, 600.5}));
}

TEST(ServerMessageJson, SnapshotRecords) {
  // Holds just the required keys of a rider, with no draft or progress fields in the snapshot.
  auto m = read(R"({"Snapshot":{"tick":9,"riders":[{"id":1,"distance_m":2,"speed_ms":3,"elevation_m":4,)"
                R"("gradient":5,"power_w":6,"cadence_rpm":7}]}})");
  ASSERT_TRUE(m.has_value()) << m.error().message();
  const auto* s = m->as<ServerMessage::Snapshot>();
  EXPECT_EQ(s->draft_cut, 0);
  EXPECT_EQ(s->draft_saved_w, 0);
  EXPECT_TRUE(s->progress.is_empty());
  // Comparing a whole record also proves that the fields absent from the text stayed at their
  // defaults.
  RiderStateWire expected;
  expected.id = 1;
  expected.distance_m = 2;
  expected.speed_ms = 3;
  expected.elevation_m = 4;
  expected.gradient = 5;
  expected.power_w = 6;
  expected.cadence_rpm = 7;
  EXPECT_EQ(s->riders[0], expected);

  // Ends after power_w, so each case supplies cadence_rpm itself, or leaves it out to test that it
  // is required. Inside this test the name hides the rider() function above.
  auto rider = [](std::string extra) {
    return read(R"({"Snapshot":{"tick":9,"riders":[{"id":1,"distance_m":2,"speed_ms":3,"elevation_m":4,)"
                R"("gradient":5,"power_w":6)" + extra + "}]}}");
  };
  // The JSON reader is looser than decode_snapshot_rider: a set_mark of 7 and a country without a
  // name pass here, but the binary decoder refuses both. The country travels as two character
  // codes, 68 and 69 for "DE".
  auto country = rider(R"(,"cadence_rpm":7,"country":[68,69],"set_mark":7,"name":null,"future":1)");
  ASSERT_TRUE(country.has_value()) << country.error().message();
  EXPECT_EQ(country->as<ServerMessage::Snapshot>()->riders[0].country, (std::array<std::uint8_t, 2>{'D', 'E'}));
  EXPECT_EQ(country->as<ServerMessage::Snapshot>()->riders[0].set_mark, 7);
  EXPECT_FALSE(country->as<ServerMessage::Snapshot>()->riders[0].name.has_value());
  EXPECT_FALSE(rider(R"(,"cadence_rpm":7,"country":null)")->as<ServerMessage::Snapshot>()->riders[0].country);
  EXPECT_FALSE(rider("").has_value());                                    // no cadence
  EXPECT_FALSE(rider(R"(,"cadence_rpm":7,"country":[1,2,3])").has_value());
  EXPECT_FALSE(rider(R"(,"cadence_rpm":7,"cadence_rpm":7)").has_value());
  // 65536 is one more than a 16-bit power_w can hold; it must be refused, not wrapped to 0.
  auto too_much_power = read(R"({"Snapshot":{"tick":9,"riders":[{"id":1,"distance_m":2,"speed_ms":3,)"
                             R"("elevation_m":4,"gradient":5,"power_w":65536,"cadence_rpm":7}]}})");
  EXPECT_FALSE(too_much_power.has_value());
  auto negative_id = read(R"({"Snapshot":{"tick":9,"riders":[{"id":-1,"distance_m":2,"speed_ms":3,)"
                          R"("elevation_m":4,"gradient":5,"power_w":6,"cadence_rpm":7}]}})");
  EXPECT_FALSE(negative_id.has_value());

  auto progress = [](std::string body) { return read(R"({"Snapshot":{"tick":1,"riders":[],"progress":{)" + body + "}}}"); };
  // tow_remaining_s may be missing and then reads as 0, whereas the case below shows that
  // earning_capped is required.
  auto no_tow = progress(R"("ride_xp":1,"ride_cols":2,"boost_percent":3,"boost_remaining_s":4,"earning_paused":true,"earning_capped":false)");
  ASSERT_TRUE(no_tow.has_value()) << no_tow.error().message();
  EXPECT_EQ(no_tow->as<ServerMessage::Snapshot>()->progress, (RideProgressWire{1, 2, 3, 4, true, false, 0}));
  EXPECT_FALSE(progress(R"("ride_xp":1,"ride_cols":2,"boost_percent":3,"boost_remaining_s":4,"earning_paused":true)").has_value());
}

TEST(ServerMessageJson, EveryMessageRoundTrips) {
  ServerMessage::Joined joined;
  joined.rider_id = 3;
  joined.route = RouteWire{"Loop", {{0, 1, 2, 3}, {100.5, 2, 2.5, 3.5}}, true};
  joined.pacers = {PacerRosterEntryWire{9, "steady", "Steady Eddie", 2.5, 1800}};
  joined.session_token = "t";
  joined.rider_count = 12;
  joined.ride_sha256 = "ab";
  joined.tow_refused = TowRefusal::NotARider;
  joined.admin = true;

  ServerMessage::Snapshot snapshot;
  snapshot.tick = 77;
  RiderStateWire r;
  r.id = 3;
  r.distance_m = 10.5;
  // 0.1 has no exact binary form, so the number must be written with enough digits to read back as
  // the same double. The binary snapshot would narrow it to 32 bits and change it.
  r.speed_ms = 0.1;
  r.gradient = -1.25F;
  r.offset = 0.5F;
  r.power_w = 200;
  r.cadence_rpm = 85;
  r.name = "N";
  r.ftp_w = 250;
  r.kit = KitChoiceWire{1, 1, 1, 1, 1, 1, 1, 1, 1};
  r.rider_level = 3;
  r.country = std::array<std::uint8_t, 2>{'F', 'R'};
  r.w_per_kg_tenths = 30;
  r.distance_ridden_m = 1000;
  r.set_mark = 2;
  // The second rider has no optional field set, so both presence and absence are covered in one
  // snapshot.
  snapshot.riders = {r, RiderStateWire{}};
  snapshot.draft_cut = 3;
  snapshot.draft_saved_w = 20;
  snapshot.progress = RideProgressWire{1, 2, 3, 4, false, true, 6};

  // The three Error entries cover a known reason, an unknown one whose text must be kept, and none
  // at all.
  const ServerMessage messages[] = {
      joined,
      snapshot,
      ServerMessage::Finished{5},
      ServerMessage::RideOnReceived{6},
      ServerMessage::RiderLevelReached{7},
      ServerMessage::SegmentTimed{"kom-1", "The Hill", 123456},
      ServerMessage::Error{"no", ErrorReason::protocol_mismatch()},
      ServerMessage::Error{"no", ErrorReason::from_text("busy")},
      ServerMessage::Error{"no", std::nullopt},
  };
  for (const auto& m : messages) {
    auto back = decode_frame(encode_server_message(m));
    ASSERT_TRUE(back.has_value()) << back.error().message() << "\n" << json_of(m);
    EXPECT_EQ(*back, m) << json_of(m);
  }
}

}  // namespace
}  // namespace quillmost::protocol
