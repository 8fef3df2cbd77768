/*
 * Reads rarities, feats and catalogue items so that an unfamiliar rarity or feat doesn't cost the
 * rider the whole answer. The strict enumeration readers pass errors on; the tolerant readers wrap
 * them and turn those errors into a dropped entry or an empty optional. The item reader combines
 * both styles: its required members can still fail the item, its rarity and feat cannot through an
 * unknown value.
 */
#include "online/records.hpp"

#include <utility>

namespace quillmost::online {

std::string_view rarity_name(Rarity rarity) { return json::name_of(rarity); }
std::string_view feat_measure_name(FeatMeasure measure) { return json::name_of(measure); }
std::string_view segment_kind_name(SegmentKind kind) { return json::name_of(kind); }
std::string_view window_name(Window window) { return json::name_of(window); }
std::string_view metric_name(Metric metric) { return json::name_of(metric); }

std::expected<Rarity, json::Error> rarity_from_value(const json::Node& node) { return json::read<Rarity>(node); }

std::expected<FeatMeasure, json::Error> feat_measure_from_value(const json::Node& node) {
  return json::read<FeatMeasure>(node);
}

std::expected<std::vector<Rarity>, json::Error> read_known_rarities(const json::Node& node) {
  if (node.kind() != json::Kind::Array) return std::unexpected(json::invalid_type(node, "a sequence"));
  std::vector<Rarity> sets;
  for (const json::Node& item : node.items()) {
    // An entry that fails to read is skipped, while order and repeats are kept: ["club", "mythic",
    // 3, "club"] gives Club, Club.
    if (auto rarity = rarity_from_value(item)) sets.push_back(*rarity);
  }
  return sets;
}

std::expected<std::optional<Rarity>, json::Error> read_tolerant_rarity(const json::Node& node) {
  if (node.is_null()) return std::optional<Rarity>{};
  auto rarity = rarity_from_value(node);
  if (!rarity) return std::optional<Rarity>{};
  return std::optional<Rarity>{*rarity};
}

namespace {

struct FeatOutcome {
  std::optional<Feat> feat;
  // Tells a feat that failed to read from a null one; both leave the optional empty, but only the
  // failed one retires the item.
  bool unreadable = false;
};

std::expected<FeatOutcome, json::Error> tolerant_feat(const json::Node& node) {
  if (node.is_null()) return FeatOutcome{};
  auto feat = json::read<Feat>(node);
  if (!feat) return FeatOutcome{std::nullopt, true};
  return FeatOutcome{*feat, false};
}

}  // namespace

std::expected<CatalogueItem, json::Error> json_read(json::Tag<CatalogueItem>, const json::Node& node) {
  json::RecordReader r(node, "struct CatalogueItemWire", {.array_form = false});
  CatalogueItem item;
  FeatOutcome feat;
  r.required("id", item.id);
  r.required("price", item.price);
  r.required("min_rider_level", item.min_rider_level);
  r.required("starter", item.starter);
  r.required("retired", item.retired);
  r.keep_default_with("rarity", item.rarity, read_tolerant_rarity);
  r.keep_default_with("feat", feat, tolerant_feat);
  item.feat = feat.feat;
  // Must come after "retired" has been read, or that read would overwrite it.
  if (feat.unreadable) item.retired = true;
  return r.finish(json::UnknownMembers::Skip, std::move(item));
}

}  // namespace quillmost::online
