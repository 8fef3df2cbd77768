/*
 * Feeds JSON texts to the record readers and compares either the whole resulting record or the
 * start of the error message. Each test hands a list of cases to one shared template, which parses
 * the body as the record type under test. Together the cases pin down which members may be absent
 * or null, which number widths hold, and where an unknown value is tolerated instead of failing
 * the answer. The last test also checks the functions that turn enumerators back into their wire
 * names.
 */
#include "online/records.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace quillmost::online {
namespace {

// One reading case: the body, and either the record it reads as or the start
// of the reader's message.
template <class T>
struct Case {
  std::string body;
  // Empty marks a case that must fail; error is compared only then.
  std::optional<T> record;
  std::string error = {};
};

// The ASSERT macros return from this function, not from the calling test, so a failure skips the
// remaining cases of one call while later check calls in the same test still run.
template <class T>
void check(const std::vector<Case<T>>& cases) {
  for (const auto& c : cases) {
    auto read = json::read_text<T>(c.body);
    if (c.record) {
      // The streamed error() is evaluated only when the assertion fails, which matters because
      // error() may not be called on a result that holds a value.
      ASSERT_TRUE(read.has_value()) << c.body << "\n" << read.error().message();
      EXPECT_EQ(*read, *c.record) << c.body;
    } else {
      ASSERT_FALSE(read.has_value()) << c.body;
      EXPECT_TRUE(read.error().message().starts_with(c.error)) << c.body << "\n" << read.error().message();
    }
  }
}

TEST(RefusalRecord, Reads) {
  // An absent message or download link reads as an empty string, but an absent reason fails.
  // Unknown members are skipped whatever they hold, even null, whereas null for the known reason
  // is an error. A bare array is refused because record_rules turns the array form off.
  check<Refusal>({
      {R"({"error":{"reason":"x"}})", Refusal{{"x", ""}, ""}},
      {R"({"error":{"reason":"x","message":"m","extra":[1]},"client_download_url":"u","more":null})",
       Refusal{{"x", "m"}, "u"}},
      {R"({"client_download_url":"u"})", std::nullopt, "missing field `error`"},
      {R"({"error":{"message":"m"}})", std::nullopt, "missing field `reason`"},
      {R"({"error":{"reason":"x","reason":"y"}})", std::nullopt, "duplicate field `reason`"},
      {R"({"error":{"reason":null}})", std::nullopt, "invalid type: null"},
      {R"(["x"])", std::nullopt, "invalid type: sequence"},
  });
}

const Road loop_road{"r1", "Loop", "127.0.0.1", 3025};

TEST(GrantedRecord, Reads) {
  const char* road = R"({"id":"r1","name":"Loop","host":"127.0.0.1","port":3025})";
  const auto with_road = [&](std::string port) {
    return std::string(R"({"ticket":"t","client_download_url":"u","roads":[{"id":"r1","name":"Loop","host":"h","port":)") +
           port + "}]}";
  };
  // A port must be a whole JSON number from 0 to 65535: 70000 and -1 are integers outside that
  // range, while 3025.5 and the quoted "3025" are of the wrong type, so the messages differ.
  const std::vector<std::string> keep = {with_road("70000"), with_road("-1"), with_road("3025.5"), with_road("\"3025\"")};
  Granted minimal{"t", {}, "u", std::nullopt, std::nullopt, std::nullopt};
  // The rider id is 2^64 - 1, the largest 64-bit value; a detour through a double would round it
  // to 2^64 and lose it.
  Granted full{"t", {loop_road}, "u", "L", JoinFriend{loop_road, 18446744073709551615u, "Ann"},
               RiderName{"Ann", "Lee", "DE"}};
  // The lease, friend and profile read as none whether absent or null. A profile that is present
  // must still pass the rider-name check: " Ann " is trimmed to "Ann", but country "XK" makes the
  // whole answer fail instead of leaving the profile empty.
  check<Granted>({
      {R"({"ticket":"t","roads":[],"client_download_url":"u"})", minimal},
      {R"({"ticket":"t","roads":[],"client_download_url":"u","lease":null,"join_friend":null,"profile":null})",
       minimal},
      {(std::string(R"({"unknown":{"deep":[1,{"x":2}]},"ticket":"t","roads":[)") + road +
        R"(],"client_download_url":"u","lease":"L","join_friend":{"road":)" + road +
        R"(,"rider_id":18446744073709551615,"name":"Ann","x":1},"profile":{"given_name":" Ann ","family_name":"Lee","country":"DE","y":2}})"),
       full},
      {R"({"roads":[],"client_download_url":"u"})", std::nullopt, "missing field `ticket`"},
      {R"({"ticket":"t","client_download_url":"u"})", std::nullopt, "missing field `roads`"},
      {R"({"ticket":"t","roads":[]})", std::nullopt, "missing field `client_download_url`"},
      {keep[0], std::nullopt, "invalid value: integer `70000`, expected u16"},
      {keep[1], std::nullopt, "invalid value: integer `-1`, expected u16"},
      {keep[2], std::nullopt, "invalid type: floating point `3025.5`, expected u16"},
      {keep[3], std::nullopt, "invalid type: string \"3025\", expected u16"},
      {R"({"ticket":"t","roads":[],"client_download_url":"u","profile":{"given_name":"Ann","family_name":"Lee","country":"XK"}})",
       std::nullopt, "not a valid rider name"},
      {R"({"ticket":"t","ticket":"t","roads":[],"client_download_url":"u"})", std::nullopt,
       "duplicate field `ticket`"},
      {R"({"ticket":"t","roads":[],"client_download_url":"u"} {})", std::nullopt, "trailing characters"},
  });
}

const CatalogueItem helmet_item{"helmet", 100, 3, false, false, std::nullopt, std::nullopt};

// The extra text lands directly after the last member, so it must be empty or begin with a comma.
std::string item(const std::string& extra) {
  return R"({"items":[{"id":"helmet","price":100,"min_rider_level":3,"starter":false,"retired":false)" + extra +
         "}]}";
}

TEST(ItemsRecord, RarityAndFeatAreReadTolerantly) {
  const auto with = [](std::function<void(CatalogueItem&)> change) {
    CatalogueItem i = helmet_item;
    change(i);
    return ItemsReply{{i}};
  };
  // The cases below refer to these bodies by index, so inserting one in the middle shifts the
  // expectations of those after it.
  const std::vector<std::string> keep = {
      item(""),
      item(R"(,"rarity":"legend","feat":{"measure":"climbing_m","goal":1000,"note":1})"),
      item(R"(,"rarity":{"pro":null},"feat":["streak_days",7])"),
      item(R"(,"rarity":"mythic")"),
      item(R"(,"rarity":5)"),
      item(R"(,"rarity":{"pro":1})"),
      item(R"(,"feat":{"measure":"watts","goal":1})"),
      item(R"(,"feat":{"measure":"climbing_m"})"),
      item(R"(,"feat":{"measure":"climbing_m","goal":-1})"),
      item(R"(,"feat":{"measure":"climbing_m","goal":1,"goal":2})"),
      item(R"(,"feat":null,"rarity":null)"),
      R"({"items":[{"id":"x","price":1,"starter":false,"retired":false}]})",
      R"({"items":[{"id":"x","price":1,"min_rider_level":256,"starter":false,"retired":false}]})",
      R"({"items":[]})",
  };
  // Bodies 3 to 5 hold unreadable rarities and yield the plain helmet, as if none were given.
  // Bodies 6 to 9 hold feats with an unknown measure, a missing goal, a negative goal and a
  // repeated goal; each drops the feat and turns retired from false to true. A null feat, body 10,
  // leaves retired alone. Required members stay strict: a level of 256 doesn't fit eight bits and
  // fails the whole reply.
  check<ItemsReply>({
      {keep[0], ItemsReply{{helmet_item}}},
      {keep[1], with([](auto& i) {
         i.rarity = Rarity::Legend;
         i.feat = Feat{FeatMeasure::ClimbingM, 1000};
       })},
      {keep[2], with([](auto& i) {
         i.rarity = Rarity::Pro;
         i.feat = Feat{FeatMeasure::StreakDays, 7};
       })},
      {keep[3], ItemsReply{{helmet_item}}},
      {keep[4], ItemsReply{{helmet_item}}},
      {keep[5], ItemsReply{{helmet_item}}},
      // A feat nobody can earn retires the item.
      {keep[6], with([](auto& i) { i.retired = true; })},
      {keep[7], with([](auto& i) { i.retired = true; })},
      {keep[8], with([](auto& i) { i.retired = true; })},
      {keep[9], with([](auto& i) { i.retired = true; })},
      {keep[10], ItemsReply{{helmet_item}}},
      {keep[11], std::nullopt, "missing field `min_rider_level`"},
      {keep[12], std::nullopt, "invalid value: integer `256`, expected u8"},
      {keep[13], ItemsReply{}},
  });
}

TEST(ProgressRecord, Reads) {
  Progress minimal{10, 2, std::nullopt, 5, {"a"}, {}, {}};
  // The body lists five sets; "mythic" and 3 are dropped, and the repeated club stays, leaving
  // Club, Pro, Club. The progress map accepts keys that name no feat measure, such as "other".
  Progress full{10, 2, 90, 5, {"a", "b"}, {Rarity::Club, Rarity::Pro, Rarity::Club},
                {{"distance_km", 120}, {"other", 1}}};
  // Tolerance covers the entries of "sets", not its shape: a lone string instead of an array
  // fails. A negative count in the progress map also fails the whole record.
  check<Progress>({
      {R"({"xp":10,"rider_level":2,"cols":5,"owned":["a"]})", minimal},
      {R"({"xp":10,"rider_level":2,"xp_to_next":90,"cols":5,"owned":["a","b"],
           "sets":["club","mythic",3,{"pro":null},"club"],"feat_progress":{"distance_km":120,"other":1}})",
       full},
      {R"({"xp":10,"rider_level":2,"cols":5,"owned":["a"],"sets":"club"})", std::nullopt,
       "invalid type: string \"club\", expected a sequence"},
      {R"({"xp":10,"rider_level":2,"cols":5,"owned":["a"],"feat_progress":{"distance_km":-1}})", std::nullopt,
       "invalid value: integer `-1`, expected u64"},
      {R"({"xp":10,"rider_level":2,"cols":5})", std::nullopt, "missing field `owned`"},
  });
}

TEST(RideEarningAndPurchaseRecords, Read) {
  // The four counters hold 1 to 4, so two swapped fields would show up in the comparison. Only
  // feat_items may be absent, giving an empty list. The value 1e400 exceeds what a double can hold
  // and is rejected as out of range.
  check<RideEarning>({
      {R"({"lease":"L","xp":1,"cols":2,"boost_xp":3,"ride_ons":4,"capped":true,"paused":false,"closed":true})",
       RideEarning{"L", 1, 2, 3, 4, true, false, true, {}}},
      {R"({"lease":"L","xp":1,"cols":2,"boost_xp":3,"ride_ons":4,"capped":true,"paused":false,"closed":true,"feat_items":["f"]})",
       RideEarning{"L", 1, 2, 3, 4, true, false, true, {"f"}}},
      {R"({"lease":"L","xp":1,"cols":2,"boost_xp":3,"ride_ons":4,"capped":true,"paused":false})", std::nullopt,
       "missing field `closed`"},
      {R"({"xp":1,"cols":2,"boost_xp":3,"ride_ons":4,"capped":true,"paused":false,"closed":true})", std::nullopt,
       "missing field `lease`"},
      {R"({"lease":"L","xp":1e400,"cols":2,"boost_xp":3,"ride_ons":4,"capped":true,"paused":false,"closed":true})",
       std::nullopt, "number out of range"},
  });
  check<Purchased>({
      {R"({"item_id":"i","cols":7,"owned":["i"]})", Purchased{"i", 7, {"i"}}},
      {R"({"item_id":"i","cols":7})", std::nullopt, "missing field `owned`"},
  });
}

TEST(AccountRecord, Reads) {
  // An absent route_maker reads as false, but a null one is an error: the default covers a missing
  // member, not a wrong value.
  check<AccountReply>({
      {R"({"account":{}})", AccountReply{{false}}},
      {R"({"account":{"route_maker":true,"plan":"x"},"other":1})", AccountReply{{true}}},
      {R"({"account":{"route_maker":null}})", std::nullopt, "invalid type: null, expected a boolean"},
      {R"({"account":{"route_maker":"yes"}})", std::nullopt, "invalid type: string \"yes\", expected a boolean"},
      {R"({"account":[true]})", std::nullopt, "invalid type: sequence"},
      {R"({"other":1})", std::nullopt, "missing field `account`"},
  });
}

TEST(LeaderboardEnumerations, AreReadStrictly) {
  // A name may come as a string or as a one-key object whose value is null. Case matters, so
  // "Climb" is unknown, and a second key or a non-null value is refused.
  check<SegmentKind>({
      {R"("climb")", SegmentKind::Climb},
      {R"({"sprint":null})", SegmentKind::Sprint},
      {R"("hill")", std::nullopt, "unknown variant `hill`, expected `climb` or `sprint`"},
      {R"("Climb")", std::nullopt, "unknown variant `Climb`"},
      {R"({"climb":1})", std::nullopt, "invalid type"},
      {R"({"climb":null,"sprint":null})", std::nullopt, "invalid value: map, expected map with a single key"},
      {"3", std::nullopt, "invalid type: integer `3`"},
  });
  // The record type is itself optional here, so an empty inner optional means null was read
  // successfully, while std::nullopt means the read must fail.
  check<std::optional<Metric>>({
      {"null", std::optional<Metric>{}},
      {R"("distance")", std::optional<Metric>{Metric::Distance}},
      {"7", std::nullopt, "invalid type: integer `7`"},
  });
  check<Window>({{R"("all")", Window::All}, {R"("week")", std::nullopt, "unknown variant `week`"}});
  check<std::vector<SegmentKind>>({{"[]", std::vector<SegmentKind>{}}});
  EXPECT_EQ(metric_name(Metric::Climbing), "climbing");
  EXPECT_EQ(window_name(Window::Season), "season");
  EXPECT_EQ(segment_kind_name(SegmentKind::Sprint), "sprint");
  EXPECT_EQ(rarity_name(Rarity::GrandTour), "grand_tour");
  EXPECT_EQ(feat_measure_name(FeatMeasure::RideClimbingM), "ride_climbing_m");
}

}  // namespace
}  // namespace quillmost::online
