#include "online/records.hpp"

#include <array>
#include <utility>

namespace quillmost::online {

namespace {

using json::Node;
using json::RecordReader;
using json::UnknownMembers;

// Directory records are objects only.
constexpr json::RecordOptions object_only{.array_form = false};

constexpr std::array<std::pair<std::string_view, Rarity>, 5> rarity_names = {{
    {"stock", Rarity::Stock},
    {"club", Rarity::Club},
    {"pro", Rarity::Pro},
    {"grand_tour", Rarity::GrandTour},
    {"legend", Rarity::Legend},
}};
constexpr std::array<std::pair<std::string_view, FeatMeasure>, 4> feat_measure_names = {{
    {"distance_km", FeatMeasure::DistanceKm},
    {"climbing_m", FeatMeasure::ClimbingM},
    {"ride_climbing_m", FeatMeasure::RideClimbingM},
    {"streak_days", FeatMeasure::StreakDays},
}};
constexpr std::array<std::pair<std::string_view, SegmentKind>, 2> segment_kind_names = {{
    {"climb", SegmentKind::Climb},
    {"sprint", SegmentKind::Sprint},
}};
constexpr std::array<std::pair<std::string_view, Window>, 2> window_names = {{
    {"season", Window::Season},
    {"all", Window::All},
}};
constexpr std::array<std::pair<std::string_view, Metric>, 3> metric_names = {{
    {"xp", Metric::Xp},
    {"distance", Metric::Distance},
    {"climbing", Metric::Climbing},
}};

// A tolerant rarity: absent, null or unreadable is none, without a trace.
std::expected<std::optional<Rarity>, json::Error> tolerant_rarity(const Node& node) {
  if (node.is_null()) return std::optional<Rarity>{};
  auto rarity = rarity_from_value(node);
  if (!rarity) return std::optional<Rarity>{};
  return std::optional<Rarity>{*rarity};
}

struct FeatOutcome {
  std::optional<Feat> feat;
  bool unreadable = false;
};

std::expected<FeatOutcome, json::Error> tolerant_feat(const Node& node) {
  if (node.is_null()) return FeatOutcome{};
  auto feat = json::read<Feat>(node);
  if (!feat) return FeatOutcome{std::nullopt, true};
  return FeatOutcome{*feat, false};
}

// The list must be an array; entries that do not name a rarity are dropped.
std::expected<std::vector<Rarity>, json::Error> tolerant_sets(const Node& node) {
  if (node.kind() != json::Kind::Array) return std::unexpected(json::invalid_type(node, "a sequence"));
  std::vector<Rarity> sets;
  for (const Node& item : node.items()) {
    if (auto rarity = rarity_from_value(item)) sets.push_back(*rarity);
  }
  return sets;
}

}  // namespace

std::expected<RefusalBody, json::Error> json_read(json::Tag<RefusalBody>, const Node& node) {
  RecordReader r(node, "struct RefusalBody", object_only);
  RefusalBody body;
  r.required("reason", body.reason);
  r.defaulted("message", body.message, std::string());
  return r.finish(UnknownMembers::Skip, std::move(body));
}

std::expected<Refusal, json::Error> json_read(json::Tag<Refusal>, const Node& node) {
  RecordReader r(node, "struct Refusal", object_only);
  Refusal refusal;
  r.required("error", refusal.error);
  r.defaulted("client_download_url", refusal.client_download_url, std::string());
  return r.finish(UnknownMembers::Skip, std::move(refusal));
}

std::expected<Road, json::Error> json_read(json::Tag<Road>, const Node& node) {
  RecordReader r(node, "struct Road", object_only);
  Road road;
  r.required("id", road.id);
  r.required("name", road.name);
  r.required("host", road.host);
  r.required("port", road.port);
  return r.finish(UnknownMembers::Skip, std::move(road));
}

std::expected<JoinFriend, json::Error> json_read(json::Tag<JoinFriend>, const Node& node) {
  RecordReader r(node, "struct JoinFriend", object_only);
  JoinFriend join;
  r.required("road", join.road);
  r.required("rider_id", join.rider_id);
  r.required("name", join.name);
  return r.finish(UnknownMembers::Skip, std::move(join));
}

std::expected<Granted, json::Error> json_read(json::Tag<Granted>, const Node& node) {
  RecordReader r(node, "struct Granted", object_only);
  Granted granted;
  r.required("ticket", granted.ticket);
  r.required("roads", granted.roads);
  r.required("client_download_url", granted.client_download_url);
  r.optional("lease", granted.lease);
  r.optional("join_friend", granted.join_friend);
  r.optional("profile", granted.profile);
  return r.finish(UnknownMembers::Skip, std::move(granted));
}

std::string_view rarity_name(Rarity rarity) { return json::enum_name(rarity_names, rarity).value_or(""); }
std::string_view feat_measure_name(FeatMeasure measure) { return json::enum_name(feat_measure_names, measure).value_or(""); }
std::string_view segment_kind_name(SegmentKind kind) { return json::enum_name(segment_kind_names, kind).value_or(""); }
std::string_view window_name(Window window) { return json::enum_name(window_names, window).value_or(""); }
std::string_view metric_name(Metric metric) { return json::enum_name(metric_names, metric).value_or(""); }

std::expected<Rarity, json::Error> rarity_from_value(const Node& node) {
  return json::read_enum<Rarity>(node, rarity_names);
}

std::expected<FeatMeasure, json::Error> feat_measure_from_value(const Node& node) {
  return json::read_enum<FeatMeasure>(node, feat_measure_names);
}

std::expected<Feat, json::Error> json_read(json::Tag<Feat>, const Node& node) {
  RecordReader r(node, "struct Feat");
  Feat feat;
  r.required_with("measure", feat.measure, feat_measure_from_value);
  r.required("goal", feat.goal);
  return r.finish(UnknownMembers::Skip, std::move(feat));
}

std::expected<RideEarning, json::Error> json_read(json::Tag<RideEarning>, const Node& node) {
  RecordReader r(node, "struct RideEarning", object_only);
  RideEarning earning;
  r.required("lease", earning.lease);
  r.required("xp", earning.xp);
  r.required("cols", earning.cols);
  r.required("boost_xp", earning.boost_xp);
  r.required("ride_ons", earning.ride_ons);
  r.required("capped", earning.capped);
  r.required("paused", earning.paused);
  r.required("closed", earning.closed);
  r.defaulted("feat_items", earning.feat_items, std::vector<std::string>());
  return r.finish(UnknownMembers::Skip, std::move(earning));
}

std::expected<Progress, json::Error> json_read(json::Tag<Progress>, const Node& node) {
  RecordReader r(node, "struct Progress", object_only);
  Progress progress;
  r.required("xp", progress.xp);
  r.required("rider_level", progress.rider_level);
  r.optional("xp_to_next", progress.xp_to_next);
  r.required("cols", progress.cols);
  r.required("owned", progress.owned);
  r.defaulted_with("sets", progress.sets, std::vector<Rarity>(), tolerant_sets);
  r.defaulted("feat_progress", progress.feat_progress, std::map<std::string, std::uint64_t>());
  return r.finish(UnknownMembers::Skip, std::move(progress));
}

std::expected<CatalogueItem, json::Error> json_read(json::Tag<CatalogueItem>, const Node& node) {
  RecordReader r(node, "struct CatalogueItemWire", object_only);
  CatalogueItem item;
  FeatOutcome feat;
  r.required("id", item.id);
  r.required("price", item.price);
  r.required("min_rider_level", item.min_rider_level);
  r.required("starter", item.starter);
  r.required("retired", item.retired);
  r.defaulted_with("rarity", item.rarity, std::nullopt, tolerant_rarity);
  r.defaulted_with("feat", feat, FeatOutcome{}, tolerant_feat);
  item.feat = feat.feat;
  if (feat.unreadable) item.retired = true;
  return r.finish(UnknownMembers::Skip, std::move(item));
}

std::expected<ItemsReply, json::Error> json_read(json::Tag<ItemsReply>, const Node& node) {
  RecordReader r(node, "struct ItemsReply", object_only);
  ItemsReply reply;
  r.required("items", reply.items);
  return r.finish(UnknownMembers::Skip, std::move(reply));
}

std::expected<Purchased, json::Error> json_read(json::Tag<Purchased>, const Node& node) {
  RecordReader r(node, "struct Purchased", object_only);
  Purchased purchased;
  r.required("item_id", purchased.item_id);
  r.required("cols", purchased.cols);
  r.required("owned", purchased.owned);
  return r.finish(UnknownMembers::Skip, std::move(purchased));
}

std::expected<Account, json::Error> json_read(json::Tag<Account>, const Node& node) {
  RecordReader r(node, "struct Account", object_only);
  Account account;
  r.defaulted("route_maker", account.route_maker, false);
  return r.finish(UnknownMembers::Skip, std::move(account));
}

std::expected<AccountReply, json::Error> json_read(json::Tag<AccountReply>, const Node& node) {
  RecordReader r(node, "struct AccountReply", object_only);
  AccountReply reply;
  r.required("account", reply.account);
  return r.finish(UnknownMembers::Skip, std::move(reply));
}

std::expected<SegmentKind, json::Error> json_read(json::Tag<SegmentKind>, const Node& node) {
  return json::read_enum<SegmentKind>(node, segment_kind_names);
}

std::expected<Window, json::Error> json_read(json::Tag<Window>, const Node& node) {
  return json::read_enum<Window>(node, window_names);
}

std::expected<Metric, json::Error> json_read(json::Tag<Metric>, const Node& node) {
  return json::read_enum<Metric>(node, metric_names);
}

}  // namespace quillmost::online
