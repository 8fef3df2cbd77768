/*
 * Turns the catalogue's two texts into checked, resolved items, or into the first error met.
 * load_items_catalogue runs the path: parse the JSON, check the rarity table, check the lines as
 * written, check the promise, resolve prices and levels, check the resolved items, and last
 * compare with the lock. The order decides which error is reported when several apply, and later
 * steps lean on what earlier ones proved, such as a table that holds the four priced rarities.
 * load_shipped_items runs the same path on the compiled-in texts and copies the result into the
 * online form.
 */
#include "progression/items.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>
#include <string>
#include <unordered_set>
#include <utility>

#include "common/bytes.hpp"
#include "common/errors.hpp"

namespace quillmost::progression {

namespace detail {
// A const at namespace scope is internal to its file by default, so the definitions of these two
// texts must see an extern declaration or carry extern themselves to link.
extern const std::string_view items_json_text;
extern const std::string_view items_lock_text;
}  // namespace detail

namespace {

using K = ItemsKinds;

// Both ends are allowed, for a rarity's default and for an item's own level alike.
constexpr std::uint8_t lowest_level = 1;
constexpr std::uint8_t highest_level = 50;

// The rarities with a default, in the order their table is checked.
constexpr std::array<Rarity, 4> priced_rarities = {Rarity::Club, Rarity::Pro, Rarity::GrandTour, Rarity::Legend};

bool level_in_range(std::uint8_t level) { return level >= lowest_level && level <= highest_level; }

std::string in_quotes(std::string_view text) { return fmt::format("\"{}\"", text); }

// Inverts online::rarity_name by trying each rarity in turn. The match is exact, so the display
// form "Club" finds nothing.
std::optional<Rarity> rarity_named(std::string_view name) {
  for (Rarity rarity : {Rarity::Stock, Rarity::Club, Rarity::Pro, Rarity::GrandTour, Rarity::Legend}) {
    if (online::rarity_name(rarity) == name) return rarity;
  }
  return std::nullopt;
}

// The rarity table keyed by rarity; an unknown name is unreadable.
std::expected<std::map<Rarity, RarityDefault>, ItemsError> rarity_table(
    const std::map<std::string, RarityDefault>& written) {
  std::map<Rarity, RarityDefault> table;
  for (const auto& [name, value] : written) {
    auto rarity = rarity_named(name);
    if (!rarity) {
      // The same kind as text that does not parse, so a caller meets one error for an items.json
      // that cannot be read.
      return std::unexpected(K::Unreadable{fmt::format(
          "unknown variant `{}`, expected one of `stock`, `club`, `pro`, `grand_tour`, `legend`", name)});
    }
    table[*rarity] = value;
  }
  return table;
}

// Tests presence and level together, rarity by rarity, so a table with nothing but a club entry at
// level 0 reports the level and not the missing pro.
std::optional<ItemsError> check_rarity_table(const std::map<Rarity, RarityDefault>& table) {
  if (table.contains(Rarity::Stock)) return K::RarityDefaultStock{};
  for (Rarity rarity : priced_rarities) {
    auto found = table.find(rarity);
    if (found == table.end()) return K::RarityDefaultMissing{rarity};
    if (!level_in_range(found->second.min_rider_level)) {
      return K::RiderLevelOutOfRange{std::string(display_name(rarity)), found->second.min_rider_level};
    }
  }
  // The loop above proved that all four entries exist, so at() cannot throw here. The price must
  // rise strictly from one rarity to the next, while the level may stay equal: prices 250 and 250
  // fail, levels 3 and 3 pass.
  for (std::size_t i = 1; i < priced_rarities.size(); ++i) {
    const RarityDefault& lower = table.at(priced_rarities[i - 1]);
    const RarityDefault& higher = table.at(priced_rarities[i]);
    if (higher.price <= lower.price || higher.min_rider_level < lower.min_rider_level) {
      return K::RaritiesOutOfOrder{};
    }
  }
  return std::nullopt;
}

// Judges a line before defaults fill its gaps, because after resolve a written exception can no
// longer be told from one left out.
std::optional<ItemsError> check_line(const ItemLine& item, const std::map<Rarity, RarityDefault>& table) {
  const std::string& id = item.id;
  if (item.min_rider_level && !level_in_range(*item.min_rider_level)) {
    return K::RiderLevelOutOfRange{id, *item.min_rider_level};
  }
  // Starter and stock must agree both ways: a club starter and a stock item without the flag fail
  // alike.
  if (item.starter != (item.rarity == Rarity::Stock)) return K::StockNotStarter{id};
  if (item.starter) {
    // A starter may not carry a percentage at all, not even 100; a level may be written if it is
    // 1.
    if (item.price_percent || (item.min_rider_level && *item.min_rider_level != 1)) {
      return K::StarterNotFree{id};
    }
    if (item.feat) return K::FeatNotEarnedOnly{id};
  } else if (item.feat) {
    // A feat item takes no price or level exception, and this is tested before its goal.
    if (item.price_percent || item.min_rider_level) return K::FeatNotEarnedOnly{id};
    if (item.feat->goal == 0) return K::FeatGoalZero{id};
  } else if (item.price_percent && (*item.price_percent < 50 || *item.price_percent > 200)) {
    // 50 and 200 themselves are accepted.
    return K::PriceOutsideRarity{id, *item.price_percent};
  }
  // An exception may raise the rarity's level but not lower it: with a pro default of 3, an item
  // may ask for 5 but not 2. Starters find no entry, since a stock default was refused earlier,
  // and so skip the comparison.
  if (item.min_rider_level) {
    auto rarity_default = table.find(item.rarity);
    if (rarity_default != table.end() && *item.min_rider_level < rarity_default->second.min_rider_level) {
      return K::RiderLevelBelowRarity{id};
    }
  }
  return std::nullopt;
}

std::optional<ItemsError> check_promise(const CollectionPromise& promise) {
  const RegularWeek& week = promise.regular_week;
  const OwnEverythingWeeks& weeks = promise.own_everything_weeks;
  // The finite tests are needed beside the comparisons, as infinity would pass distance_km > 0.
  // Climbing may be 0 and the two week bounds may be equal.
  const bool sound = std::isfinite(week.distance_km) && week.distance_km > 0 && std::isfinite(week.climbing_m) &&
                     week.climbing_m >= 0 && std::isfinite(weeks.at_least) && std::isfinite(weeks.at_most) &&
                     weeks.at_least <= weeks.at_most;
  if (!sound) return K::PromiseInvalid{};
  return std::nullopt;
}

// The percentage of the rarity's price to the nearest multiple of 10, halves
// up (75 % of 250 is 190), in unsigned 64-bit arithmetic as the directory
// computes it, so both sides agree on every price.
std::uint64_t percent_of(std::uint64_t price, std::uint16_t percent) {
  // Price times percent counts hundredths, so dividing by 1000 counts tens, and adding 500 first
  // rounds halves up. For 75 % of 250: 18750 + 500 = 19250, which divides to 19 and gives 190.
  return (std::uint64_t{percent} * price + 500) / 1000 * 10;
}

// Starts every item at price 0 and level 1 unless a level is written, then fills in the rarity's
// values for items that are sold.
CatalogueItem resolve(ItemLine line, const std::map<Rarity, RarityDefault>& table) {
  CatalogueItem item{.id = std::move(line.id),
                     .slot = line.slot,
                     .rarity = line.rarity,
                     .price = 0,
                     .min_rider_level = line.min_rider_level.value_or(1),
                     .feat = line.feat,
                     .starter = line.starter,
                     .retired = line.retired,
                     .stats = std::move(line.stats)};
  auto rarity_default = table.find(line.rarity);
  // A feat item can belong to a priced rarity and so have a table entry; without the feat test a
  // legend feat would get the legend price.
  if (rarity_default != table.end() && !line.feat && !line.starter) {
    const RarityDefault& d = rarity_default->second;
    item.price = line.price_percent ? percent_of(d.price, *line.price_percent) : d.price;
    item.min_rider_level = line.min_rider_level.value_or(d.min_rider_level);
  }
  return item;
}

// Runs once all lines have passed check_line, so a bad line late in the file is reported before a
// club skin near its start.
std::optional<ItemsError> check_resolved(const CatalogueItem& item) {
  if (item.slot == ItemSlot::Skin && (!item.starter || item.price != 0)) {
    return K::SkinNotStarter{item.id};
  }
  if (item.starter && (item.price != 0 || item.min_rider_level != 1)) return K::StarterNotFree{item.id};
  if (!item.stats.empty()) return K::StatsNotEmpty{item.id};
  // Sleeves must be retired; an item of another slot may be.
  if (item.slot == ItemSlot::Sleeve && !item.retired) return K::RetiredSlotOffered{item.id};
  return std::nullopt;
}

}  // namespace

std::string_view display_name(Rarity rarity) {
  switch (rarity) {
    case Rarity::Stock: return "Stock";
    case Rarity::Club: return "Club";
    case Rarity::Pro: return "Pro";
    case Rarity::GrandTour: return "GrandTour";
    case Rarity::Legend: return "Legend";
  }
  return "Stock";
}

std::vector<std::string> shipped_ids(std::string_view items_lock) {
  std::vector<std::string> ids;
  while (!items_lock.empty()) {
    const auto end = items_lock.find('\n');
    const std::string_view line = bytes::trim_unicode_whitespace(items_lock.substr(0, end));
    // Without a further newline the rest becomes empty and ends the loop, so an unterminated last
    // line still counts.
    items_lock = end == std::string_view::npos ? std::string_view{} : items_lock.substr(end + 1);
    // Tested after trimming, so an indented # also starts a comment.
    if (line.empty() || line.front() == '#') continue;
    ids.emplace_back(line);
  }
  return ids;
}

std::expected<ItemsCatalogue, ItemsError> load_items_catalogue(std::string_view items_json,
                                                               std::string_view items_lock) {
  auto file = json::read_text<ItemsFile>(items_json);
  if (!file) return std::unexpected(K::Unreadable{file.error().message()});
  QUILLMOST_TRY(rarities, rarity_table(file->rarities));
  if (auto failed = check_rarity_table(rarities)) return std::unexpected(*std::move(failed));

  std::unordered_set<std::string> seen;
  seen.reserve(file->items.size());
  for (const ItemLine& line : file->items) {
    // The set keeps its own copies of the ids, which the lock check still needs after resolve has
    // taken the lines apart.
    if (!seen.insert(line.id).second) return std::unexpected(K::DuplicateId{line.id});
    if (auto failed = check_line(line, rarities)) return std::unexpected(*std::move(failed));
  }
  if (auto failed = check_promise(file->promise)) return std::unexpected(*std::move(failed));

  ItemsCatalogue catalogue{.items = {}, .promise = file->promise, .rarities = std::move(rarities)};
  catalogue.items.reserve(file->items.size());
  for (ItemLine& line : file->items) catalogue.items.push_back(resolve(std::move(line), catalogue.rarities));
  for (const CatalogueItem& item : catalogue.items) {
    if (auto failed = check_resolved(item)) return std::unexpected(*std::move(failed));
  }
  // Checked one way: an item that the lock does not list still loads.
  for (const std::string& id : shipped_ids(items_lock)) {
    if (!seen.contains(id)) return std::unexpected(K::ShippedIdMissing{id});
  }
  return catalogue;
}

std::string_view shipped_items_json() { return detail::items_json_text; }
std::string_view shipped_items_lock() { return detail::items_lock_text; }

std::vector<online::CatalogueItem> load_shipped_items() {
  auto catalogue = load_items_catalogue(shipped_items_json(), shipped_items_lock());
  // What follows uses the catalogue without another test, so this relies on invariant_failed not
  // returning.
  if (!catalogue) {
    invariant_failed(
        "the shipped item catalogue loads, which progression's and the directory's tests prove: " +
        catalogue.error().message());
  }
  std::vector<online::CatalogueItem> wire;
  wire.reserve(catalogue->items.size());
  // Slot and stats are left out; the file order is kept.
  for (const CatalogueItem& item : catalogue->items) {
    wire.push_back({.id = item.id,
                    .price = item.price,
                    .min_rider_level = item.min_rider_level,
                    .starter = item.starter,
                    .retired = item.retired,
                    .rarity = item.rarity,
                    .feat = item.feat});
  }
  return wire;
}

std::string K::sentence(const Unreadable& e) { return fmt::format("Unreadable({})", in_quotes(e.reason)); }
std::string K::sentence(const RarityDefaultStock&) { return "RarityDefaultStock"; }
// The rarity stands without quotes here, unlike in RiderLevelOutOfRange, where it shares the id
// field.
std::string K::sentence(const RarityDefaultMissing& e) {
  return fmt::format("RarityDefaultMissing({})", display_name(e.rarity));
}
std::string K::sentence(const RaritiesOutOfOrder&) { return "RaritiesOutOfOrder"; }
std::string K::sentence(const StockNotStarter& e) { return fmt::format("StockNotStarter({})", in_quotes(e.id)); }
std::string K::sentence(const FeatNotEarnedOnly& e) { return fmt::format("FeatNotEarnedOnly({})", in_quotes(e.id)); }
std::string K::sentence(const FeatGoalZero& e) { return fmt::format("FeatGoalZero({})", in_quotes(e.id)); }
// Doubled braces print as single ones: PriceOutsideRarity { id: "a", percent: 49 }.
std::string K::sentence(const PriceOutsideRarity& e) {
  return fmt::format("PriceOutsideRarity {{ id: {}, percent: {} }}", in_quotes(e.id), e.percent);
}
std::string K::sentence(const RiderLevelBelowRarity& e) {
  return fmt::format("RiderLevelBelowRarity({})", in_quotes(e.id));
}
std::string K::sentence(const PromiseInvalid&) { return "PromiseInvalid"; }
std::string K::sentence(const DuplicateId& e) { return fmt::format("DuplicateId({})", in_quotes(e.id)); }
// fmt prints a std::uint8_t as a number, so level 0 reads "level: 0".
std::string K::sentence(const RiderLevelOutOfRange& e) {
  return fmt::format("RiderLevelOutOfRange {{ id: {}, level: {} }}", in_quotes(e.id), e.level);
}
std::string K::sentence(const StarterNotFree& e) { return fmt::format("StarterNotFree({})", in_quotes(e.id)); }
std::string K::sentence(const SkinNotStarter& e) { return fmt::format("SkinNotStarter({})", in_quotes(e.id)); }
std::string K::sentence(const StatsNotEmpty& e) { return fmt::format("StatsNotEmpty({})", in_quotes(e.id)); }
std::string K::sentence(const RetiredSlotOffered& e) {
  return fmt::format("RetiredSlotOffered({})", in_quotes(e.id));
}
std::string K::sentence(const ShippedIdMissing& e) { return fmt::format("ShippedIdMissing({})", in_quotes(e.id)); }

}  // namespace quillmost::progression
