/*
 * Tests the catalogue from two sides. The shipped texts are loaded as they are and compared with
 * known ids, prices, levels and positions, so an edit to those texts can call for an edit here.
 * The loader's rules are tested on a small fixture instead: promise_ok, rarities_ok and items_ok
 * are joined into one JSON text, and the with_ helpers swap or extend one piece so that a case
 * shows just what it changes. Broken texts are matched by error kind or message, accepted ones by
 * loading, and resolved prices by value.
 */
#include "progression/items.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_map>

namespace quillmost::progression {
namespace {

// Loads the real texts through the public loader, so each check in it also runs on the shipped
// data. The expected numbers are the resolved ones, after rarity defaults and exceptions have been
// combined.
TEST(ShippedCatalogue, LoadsWithItsResolvedPricesAndLevels) {
  auto catalogue = load_items_catalogue(shipped_items_json(), shipped_items_lock());
  ASSERT_TRUE(catalogue) << catalogue.error().message();
  // Adding an item changes this count and the one in the wire test below; adding it at the end
  // also changes the last id.
  ASSERT_EQ(catalogue->items.size(), 98U);
  EXPECT_EQ(catalogue->items.front().id, "jersey-zembrane-red");
  EXPECT_EQ(catalogue->items.back().id, "frame-fade");

  // The pointers refer into catalogue->items, which is not changed after this, so they stay valid
  // for the whole test.
  std::unordered_map<std::string, const CatalogueItem*> by_id;
  for (const auto& item : catalogue->items) by_id[item.id] = &item;
  struct Case {
    const char* id;
    std::uint64_t price;
    std::uint8_t level;
  };
  // The rows mix free items at level 1 with priced ones from level 1 up to 20.
  for (const Case& c : {Case{"jersey-summit-dots", 5000, 7}, Case{"jersey-mountain-king", 6000, 10},
                        Case{"jersey-maglia-nera", 15000, 12}, Case{"helmet-laurel", 20000, 15},
                        Case{"jersey-arc-en-ciel", 24000, 20}, Case{"jersey-everesting", 0, 1},
                        Case{"jersey-alpha-tester", 0, 1}, Case{"skin-tone-4", 0, 1}, Case{"bike-aero", 250, 1},
                        Case{"shoe-gold-soles", 4000, 6}, Case{"frame-fade", 900, 3}}) {
    // Fatal on purpose: operator[] would insert a null pointer for an unknown id, and the next
    // line would dereference it.
    ASSERT_TRUE(by_id.contains(c.id)) << c.id;
    EXPECT_EQ(by_id[c.id]->price, c.price) << c.id;
    EXPECT_EQ(by_id[c.id]->min_rider_level, c.level) << c.id;
  }

  // Every kit slot but the retired one has a starter, and only sleeves are retired.
  std::set<ItemSlot> starter_slots;
  for (const auto& item : catalogue->items) {
    if (item.starter) starter_slots.insert(item.slot);
    // Compares two booleans, so it fails both for a sleeve still on offer and for a retired item
    // of another slot.
    EXPECT_EQ(item.retired, item.slot == ItemSlot::Sleeve) << item.id;
  }
  // A sleeve starter may or may not exist, so the slot is taken out before counting. ItemSlot has
  // ten values, which leaves nine that need a starter.
  starter_slots.erase(ItemSlot::Sleeve);
  EXPECT_EQ(starter_slots.size(), 9U);

  // The lock lists the same ids in the same order: the item numbers.
  const auto ids = shipped_ids(shipped_items_lock());
  // Must be fatal, as the loop indexes both lists by the same counter.
  ASSERT_EQ(ids.size(), catalogue->items.size());
  // Kits travel as item numbers, so a line moved in either text alone would make a number point at
  // another item. The message prints i + 1, the item number itself.
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], catalogue->items[i].id) << "item " << i + 1;
}

// Checks the copy into the online form, which load_shipped_items fills field by field: a field
// forgotten there would keep its default and show up here.
TEST(ShippedCatalogue, WireItemsCarryTheResolvedValues) {
  const auto items = load_shipped_items();
  ASSERT_EQ(items.size(), 98U);
  // Index 11 is item number 12, since numbers start at 1. The id is checked first so that a
  // shifted list is recognised before its values confuse.
  const auto& summit = items[11];
  EXPECT_EQ(summit.id, "jersey-summit-dots");
  EXPECT_EQ(summit.price, 5000U);
  EXPECT_EQ(summit.min_rider_level, 7);
  EXPECT_EQ(summit.rarity, Rarity::GrandTour);
  // The feat item of the sample: it proves that measure and goal survive the copy.
  const auto& everesting = items[77];
  EXPECT_EQ(everesting.id, "jersey-everesting");
  // Fatal, because the next two lines dereference the optional.
  ASSERT_TRUE(everesting.feat);
  EXPECT_EQ(everesting.feat->measure, FeatMeasure::RideClimbingM);
  EXPECT_EQ(everesting.feat->goal, 8849U);
  EXPECT_TRUE(items[1].retired);
  EXPECT_TRUE(items[0].starter);
}

// A small catalogue that loads; each case below breaks one piece of it.
constexpr const char* promise_ok =
    R"("promise": {"regular_week": {"distance_km": 90, "climbing_m": 1020},
                  "own_everything_weeks": {"at_least": 100, "at_most": 170}})";
// Prices rise strictly and levels never fall, as the loader demands. The club price of 250 is also
// the base of the percentage test.
constexpr const char* rarities_ok =
    R"("rarities": {"club": {"price": 250, "min_rider_level": 1}, "pro": {"price": 900, "min_rider_level": 3},
                   "grand_tour": {"price": 4000, "min_rider_level": 6},
                   "legend": {"price": 20000, "min_rider_level": 12}})";
// Two starters and one sold item. jersey-blue writes no exceptions, so it takes the pro default of
// 900 at level 3.
constexpr const char* items_ok =
    R"("items": [{"id": "jersey-red", "slot": "jersey", "rarity": "stock", "starter": true},
                {"id": "skin-tone-1", "slot": "skin", "rarity": "stock", "starter": true},
                {"id": "jersey-blue", "slot": "jersey", "rarity": "pro"}])";

// Each piece is a whole member with its key, such as "items": [...], without outer braces or a
// trailing comma.
std::string file(const std::string& promise, const std::string& rarities, const std::string& items) {
  return "{" + promise + ", " + rarities + ", " + items + "}";
}
// Takes just the object and adds the key, as with_promise does below.
std::string with_rarities(const std::string& rarities) { return file(promise_ok, "\"rarities\": " + rarities, items_ok); }
std::string with_promise(const std::string& promise) { return file("\"promise\": " + promise, rarities_ok, items_ok); }
// The good items followed by one more line.
std::string with_item(const std::string& line) {
  // Works on a copy, since items_ok is shared by all cases.
  std::string items = items_ok;
  // The last ] closes the items array, so the new line becomes its last element. The percentage
  // test relies on that when it reads items.back().
  items.insert(items.rfind(']'), ", " + line);
  return file(promise_ok, rarities_ok, items);
}

// Leaves out jersey-blue, so each fixture that loads with this lock also shows that an unlisted
// item is accepted.
constexpr const char* lock_ok = "# comment\njersey-red\nskin-tone-1\n";

// Guards the cases below: if the unbroken fixture failed, a broken one could fail for the wrong
// reason.
TEST(ItemsCatalogue, GoodFixtureLoads) {
  auto catalogue = load_items_catalogue(file(promise_ok, rarities_ok, items_ok), lock_ok);
  ASSERT_TRUE(catalogue) << catalogue.error().message();
  EXPECT_EQ(catalogue->items.size(), 3U);
  EXPECT_EQ(catalogue->items[2].price, 900U);
  EXPECT_EQ(catalogue->rarities.size(), 4U);
}

// An empty error means that the case must be Unreadable with whatever reason the JSON reader or
// the rarity names give; otherwise the whole message must match.
struct Broken {
  const char* what;
  std::string json;
  std::string lock;
  std::string error;  // the error's text form
};

TEST(ItemsCatalogue, EachBrokenFileGivesItsKind) {
  const std::string lock = lock_ok;
  // Some rows break several rules and so pin the order of checks. The club rows with level 0 or 51
  // lack the other three rarities, yet the level is reported, because club is checked before pro
  // is looked up. The last row pads its id with spaces, and the error shows it trimmed.
  const Broken cases[] = {
      {"not JSON", "{", lock, ""},
      {"trailing text", file(promise_ok, rarities_ok, items_ok) + " x", lock, ""},
      {"missing rarity", with_item(R"({"id": "a", "slot": "jersey"})"), lock, ""},
      {"slot twice", with_item(R"({"id": "a", "slot": "jersey", "slot": "sock", "rarity": "club"})"), lock, ""},
      {"unknown slot", with_item(R"({"id": "a", "slot": "cape", "rarity": "club"})"), lock, ""},
      {"negative price", with_rarities(R"({"club": {"price": -1, "min_rider_level": 1}})"), lock, ""},
      {"level above 255", with_item(R"({"id": "a", "slot": "jersey", "rarity": "club", "min_rider_level": 256})"),
       lock, ""},
      {"fractional percent", with_item(R"({"id": "a", "slot": "jersey", "rarity": "club", "price_percent": 1.5})"),
       lock, ""},
      {"unknown rarity key", with_rarities(R"({"mythic": {"price": 1, "min_rider_level": 1}})"), lock, ""},
      // A stock entry wins over everything else that is wrong.
      {"stock default", file(R"("promise": {"regular_week": {"distance_km": 0, "climbing_m": 0},
                                "own_everything_weeks": {"at_least": 2, "at_most": 1}})",
                             R"("rarities": {"stock": {"price": 0, "min_rider_level": 1}})", items_ok),
       lock, "RarityDefaultStock"},
      {"empty rarities", with_rarities("{}"), lock, "RarityDefaultMissing(Club)"},
      {"no legend", with_rarities(R"({"club": {"price": 250, "min_rider_level": 1},
          "pro": {"price": 900, "min_rider_level": 3}, "grand_tour": {"price": 4000, "min_rider_level": 6}})"),
       lock, "RarityDefaultMissing(Legend)"},
      {"club level 0", with_rarities(R"({"club": {"price": 250, "min_rider_level": 0}})"), lock,
       "RiderLevelOutOfRange { id: \"Club\", level: 0 }"},
      {"club level 51", with_rarities(R"({"club": {"price": 250, "min_rider_level": 51}})"), lock,
       "RiderLevelOutOfRange { id: \"Club\", level: 51 }"},
      {"pro priced like club", with_rarities(R"({"club": {"price": 250, "min_rider_level": 1},
          "pro": {"price": 250, "min_rider_level": 3}, "grand_tour": {"price": 4000, "min_rider_level": 6},
          "legend": {"price": 20000, "min_rider_level": 12}})"),
       lock, "RaritiesOutOfOrder"},
      {"legend below grand tour", with_rarities(R"({"club": {"price": 250, "min_rider_level": 1},
          "pro": {"price": 900, "min_rider_level": 3}, "grand_tour": {"price": 4000, "min_rider_level": 6},
          "legend": {"price": 20000, "min_rider_level": 5}})"),
       lock, "RaritiesOutOfOrder"},
      {"duplicate id", with_item(R"({"id": "jersey-blue", "slot": "jersey", "rarity": "club"})"), lock,
       "DuplicateId(\"jersey-blue\")"},
      {"item level 0", with_item(R"({"id": "a", "slot": "jersey", "rarity": "club", "min_rider_level": 0})"), lock,
       "RiderLevelOutOfRange { id: \"a\", level: 0 }"},
      {"club starter", with_item(R"({"id": "a", "slot": "jersey", "rarity": "club", "starter": true})"), lock,
       "StockNotStarter(\"a\")"},
      {"stock not starter", with_item(R"({"id": "a", "slot": "jersey", "rarity": "stock"})"), lock,
       "StockNotStarter(\"a\")"},
      {"starter at level 2",
       with_item(R"({"id": "a", "slot": "jersey", "rarity": "stock", "starter": true, "min_rider_level": 2})"), lock,
       "StarterNotFree(\"a\")"},
      {"starter with percent",
       with_item(R"({"id": "a", "slot": "jersey", "rarity": "stock", "starter": true, "price_percent": 100})"),
       lock, "StarterNotFree(\"a\")"},
      {"starter with feat", with_item(R"({"id": "a", "slot": "jersey", "rarity": "stock", "starter": true,
                                          "feat": {"measure": "distance_km", "goal": 5}})"),
       lock, "FeatNotEarnedOnly(\"a\")"},
      {"feat with level", with_item(R"({"id": "a", "slot": "jersey", "rarity": "legend", "min_rider_level": 20,
                                        "feat": {"measure": "distance_km", "goal": 5}})"),
       lock, "FeatNotEarnedOnly(\"a\")"},
      {"feat goal 0",
       with_item(R"({"id": "a", "slot": "jersey", "rarity": "legend", "feat": {"measure": "climbing_m", "goal": 0}})"),
       lock, "FeatGoalZero(\"a\")"},
      {"percent 49", with_item(R"({"id": "a", "slot": "jersey", "rarity": "club", "price_percent": 49})"), lock,
       "PriceOutsideRarity { id: \"a\", percent: 49 }"},
      {"percent 201", with_item(R"({"id": "a", "slot": "jersey", "rarity": "club", "price_percent": 201})"), lock,
       "PriceOutsideRarity { id: \"a\", percent: 201 }"},
      {"level below rarity", with_item(R"({"id": "a", "slot": "jersey", "rarity": "pro", "min_rider_level": 2})"),
       lock, "RiderLevelBelowRarity(\"a\")"},
      {"distance 0", with_promise(R"({"regular_week": {"distance_km": 0, "climbing_m": 10},
                                      "own_everything_weeks": {"at_least": 1, "at_most": 2}})"),
       lock, "PromiseInvalid"},
      {"negative climbing", with_promise(R"({"regular_week": {"distance_km": 1, "climbing_m": -1},
                                             "own_everything_weeks": {"at_least": 1, "at_most": 2}})"),
       lock, "PromiseInvalid"},
      {"least above most", with_promise(R"({"regular_week": {"distance_km": 1, "climbing_m": 0},
                                            "own_everything_weeks": {"at_least": 3, "at_most": 2}})"),
       lock, "PromiseInvalid"},
      {"club skin", with_item(R"({"id": "skin-x", "slot": "skin", "rarity": "club"})"), lock,
       "SkinNotStarter(\"skin-x\")"},
      {"stats", with_item(R"({"id": "a", "slot": "jersey", "rarity": "club", "stats": {"aero": 1}})"), lock,
       "StatsNotEmpty(\"a\")"},
      {"offered sleeve", with_item(R"({"id": "sleeve-a", "slot": "sleeve", "rarity": "club"})"), lock,
       "RetiredSlotOffered(\"sleeve-a\")"},
      {"lock names a stranger", file(promise_ok, rarities_ok, items_ok), lock + "  jersey-gone  \n", 
       "ShippedIdMissing(\"jersey-gone\")"},
  };
  for (const Broken& c : cases) {
    auto catalogue = load_items_catalogue(c.json, c.lock);
    // Fatal, because calling error() on a catalogue that loaded is undefined.
    ASSERT_FALSE(catalogue) << c.what;
    if (c.error.empty()) {
      // The kind alone is compared, which keeps the test free of the reader's exact wording.
      EXPECT_TRUE(catalogue.error().is<ItemsError::Unreadable>()) << c.what << ": " << catalogue.error().message();
    } else {
      EXPECT_EQ(catalogue.error().message(), c.error) << c.what;
    }
  }
}

// The counterpart of the broken cases: values that sit on a limit, and forms the reader lets
// through.
TEST(ItemsCatalogue, AcceptsTheBoundsAndTheLenientForms) {
  const std::string lock = lock_ok;
  // Percentages 50 and 200 and level 50 are the outer limits. A null percentage counts as absent,
  // and the unknown members colour and note are skipped. Equal levels for club and pro, and equal
  // week bounds, show that these comparisons are not strict.
  const std::string accepted[] = {
      with_item(R"({"id": "a", "slot": "jersey", "rarity": "club", "price_percent": 50})"),
      with_item(R"({"id": "a", "slot": "jersey", "rarity": "club", "price_percent": 200})"),
      with_item(R"({"id": "a", "slot": "jersey", "rarity": "club", "price_percent": null, "colour": "red"})"),
      with_item(R"({"id": "a", "slot": "jersey", "rarity": "pro", "min_rider_level": 5})"),
      with_item(R"({"id": "a", "slot": "jersey", "rarity": "club", "min_rider_level": 50})"),
      with_item(R"({"id": "a", "slot": "jersey", "rarity": "stock", "starter": true, "min_rider_level": 1})"),
      with_rarities(R"({"club": {"price": 250, "min_rider_level": 3}, "pro": {"price": 900, "min_rider_level": 3},
          "grand_tour": {"price": 4000, "min_rider_level": 6}, "legend": {"price": 20000, "min_rider_level": 50}})"),
      with_promise(R"({"regular_week": {"distance_km": 1, "climbing_m": 0},
                      "own_everything_weeks": {"at_least": 2, "at_most": 2}, "note": "x"})"),
  };
  for (const std::string& json : accepted) {
    auto catalogue = load_items_catalogue(json, lock);
    // The streamed part runs only when the expectation fails, so error() is not called on a
    // catalogue that loaded.
    EXPECT_TRUE(catalogue) << json << "\n" << catalogue.error().message();
  }
  // An item the lock does not list still loads; comments and blanks are not ids.
  EXPECT_TRUE(load_items_catalogue(file(promise_ok, rarities_ok, items_ok), "\n   # jersey-gone\r\n\n"));
}

// Puts one club item with each percentage on the base price of 250 and reads the price that
// resolve gave it.
TEST(ItemsCatalogue, ResolvesPercentagesToTheNearestTenHalvesUp) {
  struct Case {
    int percent;
    std::uint64_t price;
  };
  // Exact values are 187.5, 252.5, 125, 500 and 255. The halves 125 and 255 go up to 130 and 260,
  // while 252.5 lies nearer to 250. With plain truncation 75 % would give 180.
  for (const Case& c : {Case{75, 190}, Case{101, 250}, Case{50, 130}, Case{200, 500}, Case{102, 260}}) {
    auto catalogue = load_items_catalogue(
        with_item(R"({"id": "a", "slot": "jersey", "rarity": "club", "price_percent": )" +
                  std::to_string(c.percent) + "}"),
        lock_ok);
    ASSERT_TRUE(catalogue) << catalogue.error().message();
    EXPECT_EQ(catalogue->items.back().price, c.price) << c.percent << " % of 250";
  }
}

// Both club entries would pass the table's checks, so loading alone does not tell which one was
// kept; the comparison at the end does.
TEST(ItemsCatalogue, RepeatedRarityKeepsItsLastValue) {
  auto catalogue = load_items_catalogue(
      with_rarities(R"({"club": {"price": 1, "min_rider_level": 1}, "pro": {"price": 900, "min_rider_level": 3},
          "grand_tour": {"price": 4000, "min_rider_level": 6}, "legend": {"price": 20000, "min_rider_level": 12},
          "club": {"price": 250, "min_rider_level": 2}})"),
      lock_ok);
  ASSERT_TRUE(catalogue) << catalogue.error().message();
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(catalogue->rarities.at(Rarity::Club), (RarityDefault{250, 2}));
}

// Covers a blank line, spaces around an id, a carriage return before the newline, a tab before #,
// and a last line without a newline. An empty text gives no ids rather than one empty id.
TEST(ShippedIds, TrimsLinesAndSkipsComments) {
  EXPECT_EQ(shipped_ids("# head\n\n  a  \r\n\t# not an id\nb\nc"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_TRUE(shipped_ids("").empty());
}

}  // namespace
}  // namespace quillmost::progression
