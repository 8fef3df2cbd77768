/*
 * Checks the item rules at their boundaries, then the JSON text, the fetch path and the new marks.
 * The rule tests call ask_of, is_veiled and item_view_of directly on hand-built items and
 * standings, so no directory is involved. Two tests start a DirectoryProcess and go through
 * build_items_view, once with good answers and once with a fault on each path. The last test runs
 * several views against one RevealedStore, so the order of its calls matters.
 */
#include "progression/items_view.hpp"

#include <gtest/gtest.h>

#include "common/testing/temp_dir.hpp"
#include "online/testing/directory.hpp"

namespace quillmost::progression {
namespace {

using online::CatalogueItem;
using online::FeatMeasure;
using online::Rarity;

// An item without a feat, so only level and price can be lacking. Passing nullopt as rarity
// exercises the default that depends on the starter flag.
CatalogueItem bought(std::uint64_t price, std::uint8_t level, std::optional<Rarity> rarity = Rarity::Pro) {
  return CatalogueItem{.id = "jersey-x", .price = price, .min_rider_level = level, .starter = false,
                       .retired = false, .rarity = rarity, .feat = std::nullopt};
}
// Price 0 and level 1 leave the feat as the only hurdle. The goal is not divisible by four, which
// makes the quarter boundary in the veil test meaningful.
CatalogueItem everesting() {
  return CatalogueItem{.id = "jersey-everesting", .price = 0, .min_rider_level = 1, .starter = false,
                       .retired = false, .rarity = Rarity::Legend,
                       .feat = online::Feat{FeatMeasure::RideClimbingM, 8849}};
}
// Leaves feat_progress empty, so a feat ask reports no count until a test fills one in.
RiderStanding standing(std::uint8_t level, std::uint64_t xp, std::uint64_t cols) {
  return RiderStanding{.feat_progress = {}, .xp = xp, .cols = cols, .rider_level = level};
}

TEST(ItemsView, AsksWhatTheRiderLacks) {
  // Level not reached: 15000 XP needed for level 6, 11000 missing.
  auto level_ask = ask_of(bought(900, 6), standing(3, 4000, 0));
  ASSERT_TRUE(level_ask && std::holds_alternative<AskRiderLevel>(*level_ask));
  const auto& level = std::get<AskRiderLevel>(*level_ask);
  EXPECT_EQ(level.level, 6);
  EXPECT_EQ(level.km, 550U);
  EXPECT_NEAR(level.progress, 4000.0 / 15000.0, 1e-12);
  // One XP more does not save a kilometre: 10999 missing still rounds up to 550, as does 10981 in
  // the next check. At 4021 XP, 10979 are missing and the result drops to 549.
  EXPECT_EQ(ask_of(bought(900, 6), standing(3, 4001, 0)).value(), (ItemAsk{AskRiderLevel{6, 550, 4001.0 / 15000}}));
  EXPECT_EQ(ask_of(bought(900, 6), standing(3, 4019, 0)).value(), (ItemAsk{AskRiderLevel{6, 550, 4019.0 / 15000}}));
  EXPECT_EQ(ask_of(bought(900, 6), standing(3, 4021, 0)).value(), (ItemAsk{AskRiderLevel{6, 549, 4021.0 / 15000}}));

  // Level 3 meets the minimum exactly, so the check moves on to the price: 900 - 300 leaves 600
  // missing.
  EXPECT_EQ(ask_of(bought(900, 3), standing(3, 4000, 300)).value(), (ItemAsk{AskColsShort{600, 300.0 / 900}}));
  // Having exactly the price is enough; nothing is lacking.
  EXPECT_EQ(ask_of(bought(900, 3), standing(3, 4000, 900)), std::nullopt);

  auto rider = standing(3, 0, 0);
  // Without a recorded count, have stays nullopt while the progress is computed as if it were 0.
  EXPECT_EQ(ask_of(everesting(), rider).value(), (ItemAsk{AskFeat{FeatMeasure::RideClimbingM, 8849, std::nullopt, 0}}));
  rider.feat_progress[FeatMeasure::RideClimbingM] = 2000;
  EXPECT_EQ(ask_of(everesting(), rider).value(), (ItemAsk{AskFeat{FeatMeasure::RideClimbingM, 8849, 2000, 2000.0 / 8849}}));
  // A count beyond the goal still yields an ask, with its progress capped at 1.0.
  rider.feat_progress[FeatMeasure::RideClimbingM] = 9000;
  EXPECT_EQ(std::get<AskFeat>(ask_of(everesting(), rider).value()).progress, 1.0);
}

TEST(ItemsView, LegendItemsAreVeiledUntilAQuarterIsThere) {
  auto rider = standing(3, 0, 0);
  EXPECT_TRUE(is_veiled(everesting(), rider));
  // 4 * 2212 = 8848 is one short of 8849, so the item stays veiled; 4 * 2213 = 8852 passes.
  rider.feat_progress[FeatMeasure::RideClimbingM] = 2212;
  EXPECT_TRUE(is_veiled(everesting(), rider));
  rider.feat_progress[FeatMeasure::RideClimbingM] = 2213;
  EXPECT_FALSE(is_veiled(everesting(), rider));
  // The largest possible count takes the saturating branch of four_times.
  rider.feat_progress[FeatMeasure::RideClimbingM] = std::numeric_limits<std::uint64_t>::max();
  EXPECT_FALSE(is_veiled(everesting(), rider));

  const auto legend = bought(20000, 12, Rarity::Legend);  // level 12 at 66000 XP
  // Without a feat the quarter is measured in XP: 4 * 16499 = 65996 is below 66000, while 4 *
  // 16500 meets it exactly, and equality lifts the veil.
  EXPECT_TRUE(is_veiled(legend, standing(4, 16499, 0)));
  EXPECT_FALSE(is_veiled(legend, standing(4, 16500, 0)));
  // A missing rarity is not Legend, so even a rider with no XP sees this item unveiled.
  EXPECT_FALSE(is_veiled(bought(20000, 12, std::nullopt), standing(1, 0, 0)));
}

TEST(ItemsView, OwnedAndRetiredItemsAskNothing) {
  auto retired = bought(900, 6);
  retired.retired = true;
  const auto rider = standing(1, 0, 0);
  const auto owned = item_view_of(retired, {"jersey-x"}, rider);
  EXPECT_TRUE(owned.owned);
  EXPECT_TRUE(owned.retired);
  EXPECT_EQ(owned.ask, std::nullopt);
  // At level 1 this level 6 item would ask for a level; being retired is what silences it.
  const auto not_owned = item_view_of(retired, {}, rider);
  EXPECT_FALSE(not_owned.owned);
  EXPECT_EQ(not_owned.ask, std::nullopt);
  EXPECT_FALSE(not_owned.veiled);
  // Even level 50 does not unlock a feat item.
  EXPECT_FALSE(item_view_of(everesting(), {}, standing(50, 0, 0)).unlocked);

  auto starter = bought(0, 1, std::nullopt);
  starter.starter = true;
  // With no rarity given, a starter shows as Stock and any other item as Club.
  EXPECT_EQ(item_view_of(starter, {}, rider).rarity, Rarity::Stock);
  EXPECT_EQ(item_view_of(bought(1, 1, std::nullopt), {}, rider).rarity, Rarity::Club);
}

// Compares the whole text, so key order counts as well as values. The item is veiled because 4 *
// 2000 = 8000 is below 8849.
TEST(ItemsView, WritesAnItemInItsOrder) {
  auto rider = standing(3, 0, 0);
  rider.feat_progress[FeatMeasure::RideClimbingM] = 2000;
  EXPECT_EQ(items_view_json(ItemsShown{.cols = 5, .rider_level = 3, .items = {item_view_of(everesting(), {}, rider)},
                                       .completed_sets = {Rarity::Club}})
                .dump(),
            R"({"state":"shown","cols":5,"rider_level":3,"items":[{"id":"jersey-everesting","rarity":"legend",)"
            R"("price":0,"min_rider_level":1,"feat":{"measure":"ride_climbing_m","goal":8849},"owned":false,)"
            R"("unlocked":false,"retired":false,"ask":{"kind":"feat","measure":"ride_climbing_m","goal":8849,)"
            R"("have":2000,"progress":0.22601423889705052},"veiled":true,"new":false}],"completed_sets":["club"]})");
}

// The progress answer carries a measure named unknown, which must not disturb the view. jersey-a
// meets its level but is 600 cols short; jersey-b has no rarity and becomes stock through its
// starter flag.
TEST(ItemsView, AgainstTheDirectoryStandIn) {
  online::testing::DirectoryProcess directory(
      {"--items",
       R"([{"id": "jersey-a", "price": 900, "min_rider_level": 3, "starter": false, "retired": false, "rarity": "pro"},
           {"id": "jersey-b", "price": 0, "min_rider_level": 1, "starter": true, "retired": false}])",
       "--progress",
       R"({"xp": 4000, "rider_level": 3, "cols": 300, "owned": ["jersey-b"], "sets": ["stock"],
           "feat_progress": {"distance_km": 5, "unknown": 1}})"});
  online::testing::FakeIdentity identity(directory.http_client());
  const auto view = items_view_json(build_items_view(identity, directory.base_url()));
  EXPECT_EQ(view["state"], "shown");
  EXPECT_EQ(view["cols"], 300);
  ASSERT_EQ(view["items"].size(), 2U);
  EXPECT_EQ(view["items"][0]["ask"]["kind"], "cols_short");
  EXPECT_EQ(view["items"][1]["rarity"], "stock");
  EXPECT_EQ(view["items"][1]["owned"], true);
  EXPECT_EQ(view["completed_sets"], nlohmann::ordered_json::parse(R"(["stock"])"));
}

TEST(ItemsView, FallsBackToTheStarterKit) {
  // Each path fails in turn, covering both ways into the fallback: build_items_view itself for
  // items, and merge_item_catalogue for progress.
  for (const char* path : {"items", "progress"}) {
    online::testing::DirectoryProcess directory({"--fault", "unavailable", "--fault-path", path,
                                                 "--refusal-message", "Down for a moment."});
    online::testing::FakeIdentity identity(directory.http_client());
    const auto view = build_items_view(identity, directory.base_url());
    ASSERT_TRUE(std::holds_alternative<ItemsStarterOnly>(view)) << path;
    const auto& fallback = std::get<ItemsStarterOnly>(view);
    EXPECT_FALSE(fallback.message.empty());
    // The size of the compiled-in catalogue; adding or removing a shipped item means changing this
    // number.
    ASSERT_EQ(fallback.items.size(), 98U);
    for (const ItemView& item : fallback.items) {
      // Holds only while the shipped starter items are exactly those shown as Stock.
      EXPECT_EQ(item.owned, item.rarity == Rarity::Stock) << item.id;
      EXPECT_EQ(item.ask, std::nullopt) << item.id;
    }
  }
}

TEST(ItemsView, OwnedItemsArriveNewUntilRevealedStockNever) {
  testing::TempDir dir;
  RevealedStore store(dir.path() / "revealed.json");
  const auto item = [](std::string id, Rarity rarity) {
    return CatalogueItem{.id = std::move(id), .price = 0, .min_rider_level = 1, .starter = false, .retired = false,
                         .rarity = rarity, .feat = std::nullopt};
  };
  const std::vector<CatalogueItem> items{item("sock-stock", Rarity::Stock), item("jersey-club", Rarity::Club),
                                         item("helmet-pro", Rarity::Pro), item("sock-new-stock", Rarity::Stock)};
  // Runs one view for the given owned list and account and returns the ids marked new. All calls
  // share the store, so each sees what earlier ones left there.
  const auto view_owning = [&](std::vector<std::string> owned, std::optional<std::string> account) {
    online::Progress progress{.xp = 0, .rider_level = 1, .xp_to_next = 1000, .cols = 0, .owned = std::move(owned),
                              .sets = {}, .feat_progress = {}};
    auto view = mark_new_items(merge_item_catalogue(items, progress), store, account);
    std::vector<std::string> fresh;
    for (const ItemView& v : std::get<ItemsShown>(view).items) {
      if (v.is_new) fresh.push_back(v.id);
    }
    return fresh;
  };
  using Ids = std::vector<std::string>;
  EXPECT_EQ(view_owning({"sock-stock", "jersey-club"}, "sub"), Ids{});  // the first view seeds
  // Without an account nothing is marked and nothing is seeded, which is why helmet-pro can still
  // be new in the next call.
  EXPECT_EQ(view_owning({"sock-stock", "jersey-club", "helmet-pro", "sock-new-stock"}, std::nullopt), Ids{});
  // Two items have arrived since the seeding, but sock-new-stock is Stock and so is not marked.
  EXPECT_EQ(view_owning({"sock-stock", "jersey-club", "helmet-pro", "sock-new-stock"}, "sub"), Ids{"helmet-pro"});
  mark_item_revealed(store, "sub", "helmet-pro");
  EXPECT_EQ(view_owning({"sock-stock", "jersey-club", "helmet-pro", "sock-new-stock"}, "sub"), Ids{});

  const auto fallback = mark_new_items(starter_only(online::DirectoryError::sign_in()), store, "other");
  EXPECT_TRUE(std::holds_alternative<ItemsStarterOnly>(fallback));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "revealed.json.tmp"));
}

}  // namespace
}  // namespace quillmost::progression
