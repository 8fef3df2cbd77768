/*
 * Checks the social records through their JSON text: what they read from, how they are written
 * back, which input is refused and when two views count as equal. Except for the empty reply, the
 * cases go through `read`, which parses the text and hands it to the same `json::read_value` that
 * `read_reply` uses.
 */
#include "social/records.hpp"

#include <gtest/gtest.h>

#include <string>

#include "social/testing/json_text.hpp"

namespace quillmost::social {
namespace {

// Text that is not JSON makes `parse` throw, so an error returned from here comes from reading the
// record, not from parsing.
template <class T>
std::expected<T, json::Error> read(std::string_view text) {
  return json::read_value<T>(nlohmann::json::parse(text));
}

constexpr std::string_view riding_json =
    R"({"state":"riding","host":"h","road":"r","road_name":"Lakeside","rider_id":7,"distance_m":1200,)"
    R"("road_total_m":5000.5,"power_w":250,"ride_s":600})";

TEST(Records, AProfileOfOnlyItsIdIsWrittenWithEveryKey) {
  const auto profile = read<Profile>(R"({"public_id":"p1","extra":{"deep":[1]}})");
  ASSERT_TRUE(profile) << profile.error().message();
  // The absent optionals must still appear as null and `extra` must be gone; the keys follow the
  // field order in `json_record`.
  EXPECT_EQ(json::write_compact(*profile), R"({"public_id":"p1","handle":null,"display_name":null,"country":null})");
  const auto missing = read<Profile>(R"({"handle":"ana"})");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("missing field `public_id`"), std::string::npos)
      << missing.error().message();
}

TEST(Records, PresencesReadByTheirStateAndAnyOtherStateIsTheHub) {
  struct Case {
    std::string_view text;
    std::string_view written;  // empty: refused
    std::string_view error;
  };
  // `distance_m` goes in as 1200 and comes out as 1200.0 because the field is a double. 4294967296
  // is 2^32, one more than the 32 bits of `power_w` hold, and -1 has no unsigned value; both are
  // refused, not wrapped.
  const Case cases[] = {
      {riding_json,
       R"({"state":"riding","host":"h","road":"r","road_name":"Lakeside","rider_id":7,"distance_m":1200.0,)"
       R"("road_total_m":5000.5,"power_w":250,"ride_s":600})",
       ""},
      {R"({"state":"offline"})", R"({"state":"offline","last_ride_at":null})", ""},
      {R"({"state":"offline","last_ride_at":17})", R"({"state":"offline","last_ride_at":17})", ""},
      {R"({"state":"hub","extra":1})", R"({"state":"hub"})", ""},
      {R"({"state":"sailing"})", R"({"state":"hub"})", ""},
      {R"({"state":"riding","host":"h","road":"r","road_name":"n","rider_id":7,"distance_m":1,"road_total_m":2,)"
       R"("power_w":250})",
       "", "missing field `ride_s`"},
      {R"({"state":"riding","host":"h","road":"r","road_name":"n","rider_id":7,"distance_m":1,"road_total_m":2,)"
       R"("power_w":-1,"ride_s":1})",
       "", "invalid value"},
      {R"({"state":"riding","host":"h","road":"r","road_name":"n","rider_id":7,"distance_m":1,"road_total_m":2,)"
       R"("power_w":4294967296,"ride_s":1})",
       "", "invalid value"},
      {R"({"host":"h"})", "", "missing field `state`"},
      {R"({"state":5})", "", "invalid type"},
      {R"(["riding"])", "", "invalid type"},
  };
  for (const Case& c : cases) {
    const auto presence = read<PresenceRecord>(c.text);
    // An empty `written` selects the refusal branch, which looks for `error` anywhere in the
    // message, so the rest of the wording may change.
    if (c.written.empty()) {
      ASSERT_FALSE(presence) << c.text;
      EXPECT_NE(presence.error().message().find(c.error), std::string::npos) << presence.error().message();
    } else {
      ASSERT_TRUE(presence) << c.text << ": " << presence.error().message();
      EXPECT_EQ(testing::compact(*presence), c.written) << c.text;
    }
  }
}

TEST(Records, ASnapshotNeedsEveryListAndSkipsUnknownKeysAtAnyDepth) {
  const std::string friend_json = R"({"profile":{"public_id":"f","x":1},"since":3,"presence":)" +
                                  std::string(riding_json) + R"(,"y":[true]})";
  // Unknown keys sit at three depths: `x` in the profile, `y` in the friend and `z` in the
  // snapshot.
  const auto snapshot = read<SocialSnapshot>(R"({"me":{"public_id":"me"},"friends":[)" + friend_json +
                                             R"(],"incoming":[],"outgoing":[{"profile":{"public_id":"o"},"at":9}],"z":0})");
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  ASSERT_EQ(snapshot->friends.size(), 1U);
  EXPECT_EQ(std::get<Riding>(snapshot->friends[0].presence.value).rider_id, 7U);
  EXPECT_EQ(snapshot->outgoing[0].at, 9U);
  // An empty list passes above, but a list whose key is missing is refused.
  const auto without_incoming = read<SocialSnapshot>(R"({"me":{"public_id":"me"},"friends":[],"outgoing":[]})");
  ASSERT_FALSE(without_incoming);
  EXPECT_NE(without_incoming.error().message().find("missing field `incoming`"), std::string::npos);
}

TEST(Records, ViewsAreEqualOnlyMemberByMemberInOrder) {
  const auto a = read<Friend>(R"({"profile":{"public_id":"a"},"since":1,"presence":)" + std::string(riding_json) + "}");
  const auto b = read<Friend>(R"({"profile":{"public_id":"b"},"since":1,"presence":{"state":"hub"}})");
  ASSERT_TRUE(a && b);
  const SocialView view{.me = {.public_id = "me"}, .friends = {*a, *b}, .incoming = {}, .outgoing = {}, .friends_here = {}};
  // Each changed view starts as a copy of `view` and differs in one respect, so a failed check
  // below points to that one.
  SocialView reordered = view;
  std::swap(reordered.friends[0], reordered.friends[1]);
  SocialView more_power = view;
  std::get<Riding>(more_power.friends[0].presence.value).power_w += 1;
  // The next two views differ only in the sign of a zero. Comparing doubles treats 0.0 and -0.0 as
  // equal, so they are checked against each other and not against `view`, whose distance is 1200.
  SocialView negative_zero = view;
  std::get<Riding>(negative_zero.friends[0].presence.value).distance_m = 0.0;
  SocialView positive_zero = view;
  std::get<Riding>(positive_zero.friends[0].presence.value).distance_m = -0.0;
  SocialView hub_as_offline = view;
  hub_as_offline.friends[1].presence.value = Offline{};
  SocialView handle_set = view;
  handle_set.me.handle = "";

  EXPECT_EQ(view, SocialView(view));
  EXPECT_NE(view, reordered);
  EXPECT_NE(view, more_power);
  EXPECT_EQ(negative_zero, positive_zero);
  EXPECT_NE(view, hub_as_offline);
  EXPECT_NE(view, handle_set);  // an empty handle is not an absent one
  // The searched text is 19 characters long, so finding it at size minus 19 means the output ends
  // with it: the empty list is written, and written last.
  EXPECT_EQ(json::write_compact(view).rfind(R"(,"friends_here":[]})"), json::write_compact(view).size() - 19);
}

TEST(Records, EmptyIsAnyObjectAndNothingElse) {
  for (const char* text : {"{}", R"({"ok":true})"}) EXPECT_TRUE(reads_as_empty(nlohmann::json::parse(text))) << text;
  // A null reply is refused as well, since `is_object` holds for objects alone.
  for (const char* text : {"[]", R"("done")", "1", "true", "null"}) {
    EXPECT_FALSE(reads_as_empty(nlohmann::json::parse(text))) << text;
  }
}

}  // namespace
}  // namespace quillmost::social
