#pragma once
// The kit screen's items view: every catalogue item with the rider's standing
// on it (owned, buyable by level, veiled, what is still lacking). The
// directory's "items" and "progress" are asked afresh each time; when either
// fails the view falls back to the compiled-in catalogue with only the
// starter kit, carrying the failure's text.
//
//   nlohmann::ordered_json view = items_view_json(build_items_view(identity, base));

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
#include "common/json_tagged.hpp"
#include "online/calls.hpp"
#include "online/errors.hpp"
#include "online/records.hpp"
#include "progression/revealed.hpp"

namespace quillmost::progression {

// What the per-item rules need of the directory's progress.
struct RiderStanding {
  std::map<online::FeatMeasure, std::uint64_t> feat_progress;  // the four measures only
  std::uint64_t xp = 0;
  std::uint64_t cols = 0;
  std::uint8_t rider_level = 0;
};
RiderStanding standing_of(const online::Progress& progress);

// What the rider still lacks for an item.
struct AskRiderLevel {
  std::uint8_t level = 0;
  std::uint64_t km = 0;  // still to ride, at 20 XP to the kilometre
  double progress = 0;
  bool operator==(const AskRiderLevel&) const = default;
};
struct AskColsShort {
  std::uint64_t cols = 0;  // missing; climbing_m is the same number
  double progress = 0;
  bool operator==(const AskColsShort&) const = default;
};
struct AskFeat {
  online::FeatMeasure measure = online::FeatMeasure::DistanceKm;
  std::uint64_t goal = 0;
  std::optional<std::uint64_t> have;
  double progress = 0;
  bool operator==(const AskFeat&) const = default;
};
using ItemAsk = std::variant<AskRiderLevel, AskColsShort, AskFeat>;

constexpr auto json_record(json::Tag<AskRiderLevel>) {
  using A = AskRiderLevel;
  return json::record<A>("AskRiderLevel", {}, json::field("level", &A::level), json::field("km", &A::km),
                         json::field("progress", &A::progress));
}
// `climbing_m` repeats `cols`: the same number under the interface's other word.
constexpr auto json_record(json::Tag<AskColsShort>) {
  using A = AskColsShort;
  return json::record<A>("AskColsShort", {}, json::field("cols", &A::cols), json::field("climbing_m", &A::cols),
                         json::field("progress", &A::progress));
}
constexpr auto json_record(json::Tag<AskFeat>) {
  using A = AskFeat;
  return json::record<A>("AskFeat", {}, json::field("measure", &A::measure), json::field("goal", &A::goal),
                         json::field("have", &A::have), json::field("progress", &A::progress));
}
// Tagged by "kind".
inline constexpr std::array<std::string_view, 3> item_ask_names = {"rider_level", "cols_short", "feat"};
void json_write(json::ValueWriter& w, const ItemAsk& ask);
std::string json_typescript(json::Tag<ItemAsk>);
constexpr json::RefersTo<ItemAsk> json_typescript_refers(json::Tag<ItemAsk>) { return {}; }

struct ItemView {
  std::string id;
  online::Rarity rarity = online::Rarity::Club;
  std::uint64_t price = 0;
  std::uint8_t min_rider_level = 0;
  std::optional<online::Feat> feat;
  bool owned = false;
  bool unlocked = false;
  bool retired = false;
  std::optional<ItemAsk> ask;
  bool veiled = false;
  bool is_new = false;  // written "new"
};
constexpr auto json_record(json::Tag<ItemView>) {
  using I = ItemView;
  return json::record<I>("ItemView", {}, json::field("id", &I::id), json::field("rarity", &I::rarity),
                         json::field("price", &I::price), json::field("min_rider_level", &I::min_rider_level),
                         json::field("feat", &I::feat), json::field("owned", &I::owned),
                         json::field("unlocked", &I::unlocked), json::field("retired", &I::retired),
                         json::field("ask", &I::ask), json::field("veiled", &I::veiled),
                         json::field("new", &I::is_new));
}

struct ItemsShown {
  std::uint64_t cols = 0;
  std::uint8_t rider_level = 0;
  std::vector<ItemView> items;
  std::vector<online::Rarity> completed_sets;
};
constexpr auto json_record(json::Tag<ItemsShown>) {
  using S = ItemsShown;
  return json::record<S>("ItemsShown", {}, json::field("cols", &S::cols), json::field("rider_level", &S::rider_level),
                         json::field("items", &S::items), json::field("completed_sets", &S::completed_sets));
}
struct ItemsStarterOnly {
  std::string message;
  std::vector<ItemView> items;
};
constexpr auto json_record(json::Tag<ItemsStarterOnly>) {
  using S = ItemsStarterOnly;
  return json::record<S>("ItemsStarterOnly", {}, json::field("message", &S::message), json::field("items", &S::items));
}
// Tagged by "state".
using ItemsView = std::variant<ItemsShown, ItemsStarterOnly>;
inline constexpr std::array<std::string_view, 2> items_view_names = {"shown", "starter_only"};
void json_write(json::ValueWriter& w, const ItemsView& view);
std::string json_typescript(json::Tag<ItemsView>);
constexpr json::RefersTo<ItemsView> json_typescript_refers(json::Tag<ItemsView>) { return {}; }

std::optional<ItemAsk> ask_of(const online::CatalogueItem& item, const RiderStanding& standing);
bool is_veiled(const online::CatalogueItem& item, const RiderStanding& standing);
ItemView item_view_of(const online::CatalogueItem& item, const std::vector<std::string>& owned,
                      const RiderStanding& standing);
ItemView starter_view_of(const online::CatalogueItem& item);

// The compiled-in catalogue with the starter kit, and the failure's text.
ItemsView starter_only(const online::DirectoryError& error);
ItemsView merge_item_catalogue(const std::vector<online::CatalogueItem>& items,
                               const std::expected<online::Progress, online::DirectoryError>& progress);

// "items", then "progress"; the first failure gives the fall-back.
ItemsView build_items_view(online::DirectoryIdentity& identity, std::string_view base);

// The owned items the account has not revealed yet marked new (never a stock
// item); a starter-only view or no account is answered unchanged. The first
// view of an account seeds its revealed set.
ItemsView mark_new_items(ItemsView view, RevealedStore& store, const std::optional<std::string>& account);

nlohmann::ordered_json items_view_json(const ItemsView& view);

}  // namespace quillmost::progression
