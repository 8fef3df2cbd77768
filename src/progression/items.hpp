#pragma once
// The item catalogue: which pieces of rider kit exist, what each costs and
// from which rider level it can be had. It is two texts compiled into the
// program, items.json (rarity table, collection promise, item lines) and
// items.lock (every id ever shipped, one a line; an id's 1-based position
// among the id lines is its item number, the number kits travel as).
//
//   auto catalogue = load_items_catalogue(items_json, items_lock);
//   if (!catalogue) show(catalogue.error().message());   // first failed check
//   std::vector<online::CatalogueItem> shipped = load_shipped_items();
//
// Loading is a pure function: nothing is cached, every call checks anew.
// After a successful load, an id names at most one item, every id of the lock
// names an item, a starter (exactly the stock items) and a feat item cost 0
// at level 1, and price and level are resolved so no caller combines a
// rarity default with an item's exceptions itself.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "common/kind_error.hpp"
#include "online/records.hpp"

namespace quillmost::progression {

using online::Feat;
using online::FeatMeasure;
using online::Rarity;

enum class ItemSlot : std::uint8_t { Jersey, Sleeve, Shorts, Sock, Shoe, Helmet, Glasses, Skin, Frame, Bike };

constexpr auto json_enum(json::Tag<ItemSlot>) {
  return json::enumeration<ItemSlot>("ItemSlot", {{"jersey", ItemSlot::Jersey},
                                                   {"sleeve", ItemSlot::Sleeve},
                                                   {"shorts", ItemSlot::Shorts},
                                                   {"sock", ItemSlot::Sock},
                                                   {"shoe", ItemSlot::Shoe},
                                                   {"helmet", ItemSlot::Helmet},
                                                   {"glasses", ItemSlot::Glasses},
                                                   {"skin", ItemSlot::Skin},
                                                   {"frame", ItemSlot::Frame},
                                                   {"bike", ItemSlot::Bike}});
}

// "Stock", "Club", "Pro", "GrandTour", "Legend": how errors name a rarity.
std::string_view display_name(Rarity rarity);

// The price and rider level of a rarity's items unless they say otherwise.
struct RarityDefault {
  std::uint64_t price = 0;
  std::uint8_t min_rider_level = 0;
  bool operator==(const RarityDefault&) const = default;
};
constexpr auto json_record(json::Tag<RarityDefault>) {
  return json::record<RarityDefault>("RarityDefault", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                     json::field("price", &RarityDefault::price),
                                     json::field("min_rider_level", &RarityDefault::min_rider_level));
}

struct RegularWeek {
  double distance_km = 0;
  double climbing_m = 0;
};
constexpr auto json_record(json::Tag<RegularWeek>) {
  return json::record<RegularWeek>("RegularWeek", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                   json::field("distance_km", &RegularWeek::distance_km),
                                   json::field("climbing_m", &RegularWeek::climbing_m));
}

struct OwnEverythingWeeks {
  double at_least = 0;
  double at_most = 0;
};
constexpr auto json_record(json::Tag<OwnEverythingWeeks>) {
  return json::record<OwnEverythingWeeks>("OwnEverythingWeeks",
                                          {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                          json::field("at_least", &OwnEverythingWeeks::at_least),
                                          json::field("at_most", &OwnEverythingWeeks::at_most));
}

// The pace of the collection: checked for being well formed, not used.
struct CollectionPromise {
  RegularWeek regular_week;
  OwnEverythingWeeks own_everything_weeks;
};
constexpr auto json_record(json::Tag<CollectionPromise>) {
  return json::record<CollectionPromise>("CollectionPromise",
                                         {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                         json::field("regular_week", &CollectionPromise::regular_week),
                                         json::field("own_everything_weeks", &CollectionPromise::own_everything_weeks));
}

// One line of items.json as written: exceptions only where an item has them.
struct ItemLine {
  std::string id;
  ItemSlot slot = ItemSlot::Jersey;
  Rarity rarity = Rarity::Stock;
  std::optional<std::uint16_t> price_percent;
  std::optional<std::uint8_t> min_rider_level;
  std::optional<Feat> feat;
  bool starter = false;
  bool retired = false;
  std::map<std::string, nlohmann::json> stats;
};
constexpr auto json_record(json::Tag<ItemLine>) {
  return json::record<ItemLine>("ItemLine", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                json::field("id", &ItemLine::id), json::field("slot", &ItemLine::slot),
                                json::field("rarity", &ItemLine::rarity),
                                json::field("price_percent", &ItemLine::price_percent),
                                json::field("min_rider_level", &ItemLine::min_rider_level),
                                json::field("feat", &ItemLine::feat),
                                json::field("starter", &ItemLine::starter, json::defaulted),
                                json::field("retired", &ItemLine::retired, json::defaulted),
                                json::field("stats", &ItemLine::stats, json::defaulted));
}

// The whole of items.json. Rarity keys are read as text so that a key given
// twice keeps its last value and an unknown name is refused by the loader.
struct ItemsFile {
  CollectionPromise promise;
  std::map<std::string, RarityDefault> rarities;
  std::vector<ItemLine> items;
};
constexpr auto json_record(json::Tag<ItemsFile>) {
  return json::record<ItemsFile>("ItemsFile", {.array_form = false, .unknown = json::UnknownMembers::Skip},
                                 json::field("promise", &ItemsFile::promise),
                                 json::field("rarities", &ItemsFile::rarities),
                                 json::field("items", &ItemsFile::items));
}

// An item line with its price and rider level resolved.
struct CatalogueItem {
  std::string id;
  ItemSlot slot = ItemSlot::Jersey;
  Rarity rarity = Rarity::Stock;
  std::uint64_t price = 0;
  std::uint8_t min_rider_level = 1;
  std::optional<Feat> feat;
  bool starter = false;
  bool retired = false;
  std::map<std::string, nlohmann::json> stats;
};

struct ItemsCatalogue {
  std::vector<CatalogueItem> items;  // in file order
  CollectionPromise promise;
  std::map<Rarity, RarityDefault> rarities;
};

struct ItemsKinds {
  struct Unreadable {
    std::string reason;
  };
  struct RarityDefaultStock {};
  struct RarityDefaultMissing {
    Rarity rarity;
  };
  struct RaritiesOutOfOrder {};
  struct StockNotStarter {
    std::string id;
  };
  struct FeatNotEarnedOnly {
    std::string id;
  };
  struct FeatGoalZero {
    std::string id;
  };
  struct PriceOutsideRarity {
    std::string id;
    std::uint16_t percent = 0;
  };
  struct RiderLevelBelowRarity {
    std::string id;
  };
  struct PromiseInvalid {};
  struct DuplicateId {
    std::string id;
  };
  // `id` is an item id, or a rarity's display name for the rarity table.
  struct RiderLevelOutOfRange {
    std::string id;
    std::uint8_t level = 0;
  };
  struct StarterNotFree {
    std::string id;
  };
  struct SkinNotStarter {
    std::string id;
  };
  struct StatsNotEmpty {
    std::string id;
  };
  struct RetiredSlotOffered {
    std::string id;
  };
  struct ShippedIdMissing {
    std::string id;
  };
  using Kind = std::variant<Unreadable, RarityDefaultStock, RarityDefaultMissing, RaritiesOutOfOrder, StockNotStarter,
                            FeatNotEarnedOnly, FeatGoalZero, PriceOutsideRarity, RiderLevelBelowRarity,
                            PromiseInvalid, DuplicateId, RiderLevelOutOfRange, StarterNotFree, SkinNotStarter,
                            StatsNotEmpty, RetiredSlotOffered, ShippedIdMissing>;
  static std::string sentence(const Unreadable& e);
  static std::string sentence(const RarityDefaultStock& e);
  static std::string sentence(const RarityDefaultMissing& e);
  static std::string sentence(const RaritiesOutOfOrder& e);
  static std::string sentence(const StockNotStarter& e);
  static std::string sentence(const FeatNotEarnedOnly& e);
  static std::string sentence(const FeatGoalZero& e);
  static std::string sentence(const PriceOutsideRarity& e);
  static std::string sentence(const RiderLevelBelowRarity& e);
  static std::string sentence(const PromiseInvalid& e);
  static std::string sentence(const DuplicateId& e);
  static std::string sentence(const RiderLevelOutOfRange& e);
  static std::string sentence(const StarterNotFree& e);
  static std::string sentence(const SkinNotStarter& e);
  static std::string sentence(const StatsNotEmpty& e);
  static std::string sentence(const RetiredSlotOffered& e);
  static std::string sentence(const ShippedIdMissing& e);
};
using ItemsError = KindError<ItemsKinds>;
static_assert(RiderFacingError<ItemsError>);

// Checks both texts in order and resolves every item; the first failed check
// is the error.
std::expected<ItemsCatalogue, ItemsError> load_items_catalogue(std::string_view items_json,
                                                               std::string_view items_lock);

// The ids of items.lock in order: index + 1 is the item number.
std::vector<std::string> shipped_ids(std::string_view items_lock);

// The compiled-in texts.
std::string_view shipped_items_json();
std::string_view shipped_items_lock();

// The compiled-in catalogue as the items view shows it. The build's tests
// load the shipped texts, so a failure here is a broken invariant.
std::vector<online::CatalogueItem> load_shipped_items();

}  // namespace quillmost::progression
