/*
 * Turns the directory's catalogue and progress answers into per-item views, and those into JSON.
 * build_items_view fetches both and hands them to merge_item_catalogue, which reduces the progress
 * to one RiderStanding and runs each item through item_view_of, where ask_of and is_veiled judge
 * it. A failed fetch ends in starter_only, which needs no rider data. New marks come from
 * mark_new_items, a separate pass over a finished view.
 */
#include "progression/items_view.hpp"

#include <set>

#include <algorithm>
#include <limits>

#include "common/overload.hpp"
#include "progression/items.hpp"
#include "progression/levels.hpp"

namespace quillmost::progression {

namespace {

using online::FeatMeasure;
using online::Rarity;

constexpr std::uint64_t xp_per_km = 20;

// A whole of zero counts as fully met, which avoids dividing by zero; a surplus is capped, so 9000
// of 8849 gives 1.0.
double share(std::uint64_t part, std::uint64_t whole) {
  if (whole == 0) return 1.0;
  return std::min(1.0, static_cast<double>(part) / static_cast<double>(whole));
}

// Saturates instead of wrapping: 2^62 times four would wrap to 0 and veil an item whose goal is
// long met.
std::uint64_t four_times(std::uint64_t n) {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  return n > most / 4 ? most : 4 * n;
}

std::optional<std::uint64_t> count_of(const RiderStanding& standing, FeatMeasure measure) {
  auto found = standing.feat_progress.find(measure);
  if (found == standing.feat_progress.end()) return std::nullopt;
  return found->second;
}

Rarity shown_rarity(const online::CatalogueItem& item) {
  return item.rarity.value_or(item.starter ? Rarity::Stock : Rarity::Club);
}

}  // namespace

// Looks up four measures by name, so other keys in the answer are dropped and a measure it lacks
// stays absent rather than becoming 0.
RiderStanding standing_of(const online::Progress& progress) {
  RiderStanding standing{.feat_progress = {}, .xp = progress.xp, .cols = progress.cols,
                         .rider_level = progress.rider_level};
  for (FeatMeasure measure :
       {FeatMeasure::DistanceKm, FeatMeasure::ClimbingM, FeatMeasure::RideClimbingM, FeatMeasure::StreakDays}) {
    auto found = progress.feat_progress.find(std::string(online::feat_measure_name(measure)));
    if (found != progress.feat_progress.end()) standing.feat_progress[measure] = found->second;
  }
  return standing;
}

// The order decides which single lack is reported: feat, then level, then price. A feat item gets
// an AskFeat even once its goal is reached, and its level and price are not looked at.
std::optional<ItemAsk> ask_of(const online::CatalogueItem& item, const RiderStanding& standing) {
  if (item.feat) {
    const auto have = count_of(standing, item.feat->measure);
    return AskFeat{item.feat->measure, item.feat->goal, have, share(have.value_or(0), item.feat->goal)};
  }
  if (standing.rider_level < item.min_rider_level) {
    const std::uint64_t need = xp_for_level(item.min_rider_level);
    // Level and XP are separate values; if XP already covers the need while the level lags,
    // missing is 0 instead of an unsigned wrap.
    const std::uint64_t missing = standing.xp < need ? need - standing.xp : 0;
    // Rounds up to whole kilometres: 10999 missing XP gives 11018 / 20 = 550.
    return AskRiderLevel{item.min_rider_level, (missing + xp_per_km - 1) / xp_per_km, share(standing.xp, need)};
  }
  if (standing.cols >= item.price) return std::nullopt;
  return AskColsShort{item.price - standing.cols, share(standing.cols, item.price)};
}

// Reads the raw rarity, so an item without one is not veiled. Multiplying the rider's count avoids
// the rounding that dividing the goal by four would bring.
bool is_veiled(const online::CatalogueItem& item, const RiderStanding& standing) {
  if (item.rarity != Rarity::Legend) return false;
  if (item.feat) return four_times(count_of(standing, item.feat->measure).value_or(0)) < item.feat->goal;
  return four_times(standing.xp) < xp_for_level(item.min_rider_level);
}

// An empty ask has three causes: owned, retired, or nothing lacking. unlocked ignores the price
// and stays false for feat items, even owned ones.
ItemView item_view_of(const online::CatalogueItem& item, const std::vector<std::string>& owned,
                      const RiderStanding& standing) {
  ItemView view{.id = item.id,
                .rarity = shown_rarity(item),
                .price = item.price,
                .min_rider_level = item.min_rider_level,
                .feat = item.feat,
                .owned = std::ranges::find(owned, item.id) != owned.end(),
                .unlocked = !item.feat && standing.rider_level >= item.min_rider_level,
                .retired = item.retired,
                .ask = std::nullopt,
                .veiled = false,
                .is_new = false};
  if (!view.owned && !item.retired) {
    view.ask = ask_of(item, standing);
    view.veiled = is_veiled(item, standing);
  }
  return view;
}

ItemView starter_view_of(const online::CatalogueItem& item) {
  return ItemView{.id = item.id,
                  .rarity = shown_rarity(item),
                  .price = item.price,
                  .min_rider_level = item.min_rider_level,
                  .feat = item.feat,
                  .owned = item.starter,
                  .unlocked = item.starter && !item.feat,
                  .retired = item.retired,
                  .ask = std::nullopt,
                  .veiled = false,
                  .is_new = false};
}

ItemsView starter_only(const online::DirectoryError& error) {
  ItemsStarterOnly view{.message = online::directory_error_text(error), .items = {}};
  for (const online::CatalogueItem& item : load_shipped_items()) view.items.push_back(starter_view_of(item));
  return view;
}

ItemsView merge_item_catalogue(const std::vector<online::CatalogueItem>& items,
                               const std::expected<online::Progress, online::DirectoryError>& progress) {
  if (!progress) return starter_only(progress.error());
  const RiderStanding standing = standing_of(*progress);
  ItemsShown view{.cols = progress->cols, .rider_level = progress->rider_level, .items = {},
                  .completed_sets = progress->sets};
  view.items.reserve(items.size());
  for (const online::CatalogueItem& item : items) view.items.push_back(item_view_of(item, progress->owned, standing));
  return view;
}

ItemsView build_items_view(online::DirectoryIdentity& identity, std::string_view base) {
  auto items = online::fetch_items(identity, base);
  if (!items) return starter_only(items.error());
  return merge_item_catalogue(items->items, online::fetch_progress(identity, base));
}

// Only reads the revealed set after seeding it; showing an item does not reveal it, so it stays
// new in later views until mark_item_revealed is called.
ItemsView mark_new_items(ItemsView view, RevealedStore& store, const std::optional<std::string>& account) {
  auto* shown = std::get_if<ItemsShown>(&view);
  if (shown == nullptr || !account) return view;
  std::vector<std::string> owned;
  for (const ItemView& item : shown->items) {
    if (item.owned) owned.push_back(item.id);
  }
  // The list includes owned stock items; they are filtered out only when the mark is set below.
  const std::set<std::string> fresh = seed_revealed_items(store, *account, owned);
  for (ItemView& item : shown->items) item.is_new = item.rarity != Rarity::Stock && fresh.contains(item.id);
  return view;
}

// The names stand in the order of the variant's alternatives, so a change to one order needs the
// same change in the other.
void json_write(json::ValueWriter& w, const ItemAsk& ask) { json::write_tagged(w, "kind", item_ask_names, ask); }
std::string json_typescript(json::Tag<ItemAsk>) { return json::tagged_typescript<ItemAsk>("kind", item_ask_names); }

void json_write(json::ValueWriter& w, const ItemsView& view) { json::write_tagged(w, "state", items_view_names, view); }
std::string json_typescript(json::Tag<ItemsView>) {
  return json::tagged_typescript<ItemsView>("state", items_view_names);
}

nlohmann::ordered_json items_view_json(const ItemsView& view) { return json::to_ordered_json(view); }

}  // namespace quillmost::progression
