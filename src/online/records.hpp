#pragma once
// The directory's answer records. Every record is a JSON object whose keys
// may come in any order; unknown keys are skipped with their values, a key
// given twice, a missing required member, a null where none is allowed or a
// number outside its width makes the whole answer unreadable. Reading never
// half-succeeds.
//
//   auto granted = json::read_text<Granted>(body);   // errors end in " at line L column C"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json_record.hpp"
#include "online/rider_name.hpp"

namespace quillmost::online {

// ---------------------------------------------------------------------------
// Refusals and the session admission

struct RefusalBody {
  std::string reason;
  std::string message;  // empty when the directory gave none
  friend bool operator==(const RefusalBody&, const RefusalBody&) = default;
};

// The body of an error status on any call.
struct Refusal {
  RefusalBody error;
  std::string client_download_url;  // empty when the directory gave none
  friend bool operator==(const Refusal&, const Refusal&) = default;
};

// A live road and its session server.
struct Road {
  std::string id;
  std::string name;
  std::string host;
  std::uint16_t port = 0;
  friend bool operator==(const Road&, const Road&) = default;
};

struct JoinFriend {
  Road road;
  std::uint64_t rider_id = 0;
  std::string name;
  friend bool operator==(const JoinFriend&, const JoinFriend&) = default;
};

// The admission of the session call.
struct Granted {
  std::string ticket;
  std::vector<Road> roads;
  std::string client_download_url;
  std::optional<std::string> lease;
  std::optional<JoinFriend> join_friend;
  std::optional<RiderName> profile;  // passed the rider-name check
  friend bool operator==(const Granted&, const Granted&) = default;
};

// Directory records are objects only.
inline constexpr json::RecordRules record_rules{.array_form = false, .unknown = json::UnknownMembers::Skip};

constexpr auto json_record(json::Tag<RefusalBody>) {
  return json::record<RefusalBody>("RefusalBody", record_rules,  //
                                   json::field("reason", &RefusalBody::reason),
                                   json::field("message", &RefusalBody::message, json::defaulted));
}

constexpr auto json_record(json::Tag<Refusal>) {
  return json::record<Refusal>("Refusal", record_rules,  //
                               json::field("error", &Refusal::error),
                               json::field("client_download_url", &Refusal::client_download_url, json::defaulted));
}

constexpr auto json_record(json::Tag<Road>) {
  return json::record<Road>("Road", record_rules,  //
                            json::field("id", &Road::id),
                            json::field("name", &Road::name),
                            json::field("host", &Road::host),
                            json::field("port", &Road::port));
}

constexpr auto json_record(json::Tag<JoinFriend>) {
  return json::record<JoinFriend>("JoinFriend", record_rules,  //
                                  json::field("road", &JoinFriend::road),
                                  json::field("rider_id", &JoinFriend::rider_id),
                                  json::field("name", &JoinFriend::name));
}

constexpr auto json_record(json::Tag<Granted>) {
  return json::record<Granted>("Granted", record_rules,  //
                               json::field("ticket", &Granted::ticket),
                               json::field("roads", &Granted::roads),
                               json::field("client_download_url", &Granted::client_download_url),
                               json::field("lease", &Granted::lease),
                               json::field("join_friend", &Granted::join_friend),
                               json::field("profile", &Granted::profile));
}

// ---------------------------------------------------------------------------
// Progression and items

enum class Rarity { Stock, Club, Pro, GrandTour, Legend };
enum class FeatMeasure { DistanceKm, ClimbingM, RideClimbingM, StreakDays };

constexpr auto json_enum(json::Tag<Rarity>) {
  return json::enumeration<Rarity>("Rarity", {{"stock", Rarity::Stock},
                                              {"club", Rarity::Club},
                                              {"pro", Rarity::Pro},
                                              {"grand_tour", Rarity::GrandTour},
                                              {"legend", Rarity::Legend}});
}
constexpr auto json_enum(json::Tag<FeatMeasure>) {
  return json::enumeration<FeatMeasure>("FeatMeasure", {{"distance_km", FeatMeasure::DistanceKm},
                                                        {"climbing_m", FeatMeasure::ClimbingM},
                                                        {"ride_climbing_m", FeatMeasure::RideClimbingM},
                                                        {"streak_days", FeatMeasure::StreakDays}});
}

std::string_view rarity_name(Rarity rarity);
std::string_view feat_measure_name(FeatMeasure measure);

// A name as a string, or {"name": null}.
std::expected<Rarity, json::Error> rarity_from_value(const json::Node& node);
std::expected<FeatMeasure, json::Error> feat_measure_from_value(const json::Node& node);

struct Feat {
  FeatMeasure measure = FeatMeasure::DistanceKm;
  std::uint64_t goal = 0;
  friend bool operator==(const Feat&, const Feat&) = default;
};
// {"measure", "goal"} (unknown keys skipped) or [measure, goal].
constexpr auto json_record(json::Tag<Feat>) {
  return json::record<Feat>("Feat", {.array_form = true, .unknown = json::UnknownMembers::Skip},
                            json::field("measure", &Feat::measure),  //
                            json::field("goal", &Feat::goal));
}

// What one ride earned (the call "ride").
struct RideEarning {
  std::string lease;
  std::uint64_t xp = 0;
  std::uint64_t cols = 0;
  std::uint64_t boost_xp = 0;
  std::uint64_t ride_ons = 0;
  bool capped = false;
  bool paused = false;
  bool closed = false;
  std::vector<std::string> feat_items;
  friend bool operator==(const RideEarning&, const RideEarning&) = default;
};

// The rider's progress (the call "progress").
struct Progress {
  std::uint64_t xp = 0;
  std::uint8_t rider_level = 0;
  std::optional<std::uint64_t> xp_to_next;
  std::uint64_t cols = 0;
  std::vector<std::string> owned;
  std::vector<Rarity> sets;  // unknown entries dropped
  std::map<std::string, std::uint64_t> feat_progress;
  friend bool operator==(const Progress&, const Progress&) = default;
};

// One catalogue item. A rarity or feat this client cannot read is left out;
// an unreadable feat also retires the item, as nobody could earn it.
struct CatalogueItem {
  std::string id;
  std::uint64_t price = 0;
  std::uint8_t min_rider_level = 0;
  bool starter = false;
  bool retired = false;
  std::optional<Rarity> rarity;
  std::optional<Feat> feat;
  friend bool operator==(const CatalogueItem&, const CatalogueItem&) = default;
};

// The item catalogue (the call "items").
struct ItemsReply {
  std::vector<CatalogueItem> items;
  friend bool operator==(const ItemsReply&, const ItemsReply&) = default;
};

// The outcome of a purchase (the call "items/purchase").
struct Purchased {
  std::string item_id;
  std::uint64_t cols = 0;
  std::vector<std::string> owned;
  friend bool operator==(const Purchased&, const Purchased&) = default;
};

constexpr auto json_record(json::Tag<RideEarning>) {
  using E = RideEarning;
  return json::record<E>("RideEarning", record_rules,  //
                         json::field("lease", &E::lease),
                         json::field("xp", &E::xp),
                         json::field("cols", &E::cols),
                         json::field("boost_xp", &E::boost_xp),
                         json::field("ride_ons", &E::ride_ons),
                         json::field("capped", &E::capped),
                         json::field("paused", &E::paused),
                         json::field("closed", &E::closed),
                         json::field("feat_items", &E::feat_items, json::defaulted));
}

// Must be an array; entries that do not name a rarity are dropped.
std::expected<std::vector<Rarity>, json::Error> read_known_rarities(const json::Node& node);

constexpr auto json_record(json::Tag<Progress>) {
  using P = Progress;
  return json::record<P>("Progress", record_rules,  //
                         json::field("xp", &P::xp),
                         json::field("rider_level", &P::rider_level),
                         json::field("xp_to_next", &P::xp_to_next),
                         json::field("cols", &P::cols),
                         json::field("owned", &P::owned),
                         json::field("sets", &P::sets, json::defaulted).reading(read_known_rarities),
                         json::field("feat_progress", &P::feat_progress, json::defaulted));
}

// Absent, null or unreadable is none, without a trace.
std::expected<std::optional<Rarity>, json::Error> read_tolerant_rarity(const json::Node& node);

// The declaration gives the writer and the interface's type; the reader is
// written out below it because an unreadable feat also retires the item.
constexpr auto json_record(json::Tag<CatalogueItem>) {
  using I = CatalogueItem;
  return json::record<I>("CatalogueItem", {.array_form = false, .unknown = json::UnknownMembers::Skip,
                                           .expecting = "struct CatalogueItemWire"},
                         json::field("id", &I::id),
                         json::field("price", &I::price),
                         json::field("min_rider_level", &I::min_rider_level),
                         json::field("starter", &I::starter),
                         json::field("retired", &I::retired),
                         json::field("rarity", &I::rarity).reading(read_tolerant_rarity),
                         json::field("feat", &I::feat));
}
std::expected<CatalogueItem, json::Error> json_read(json::Tag<CatalogueItem>, const json::Node& node);

constexpr auto json_record(json::Tag<ItemsReply>) {
  return json::record<ItemsReply>("ItemsReply", record_rules, json::field("items", &ItemsReply::items));
}

constexpr auto json_record(json::Tag<Purchased>) {
  return json::record<Purchased>("Purchased", record_rules,  //
                                 json::field("item_id", &Purchased::item_id),
                                 json::field("cols", &Purchased::cols),
                                 json::field("owned", &Purchased::owned));
}

// ---------------------------------------------------------------------------
// Account

struct Account {
  bool route_maker = false;
  friend bool operator==(const Account&, const Account&) = default;
};

// The answer of the call "account".
struct AccountReply {
  Account account;
  friend bool operator==(const AccountReply&, const AccountReply&) = default;
};

constexpr auto json_record(json::Tag<Account>) {
  return json::record<Account>("Account", record_rules,
                               json::field("route_maker", &Account::route_maker, json::defaulted));
}

constexpr auto json_record(json::Tag<AccountReply>) {
  return json::record<AccountReply>("AccountReply", record_rules, json::field("account", &AccountReply::account));
}

// ---------------------------------------------------------------------------
// Leaderboard enumerations, read strictly: an unknown name makes the whole
// answer unreadable. The leaderboard records themselves belong to the
// leaderboards.

enum class SegmentKind { Climb, Sprint };
enum class Window { Season, All };
enum class Metric { Xp, Distance, Climbing };

std::string_view segment_kind_name(SegmentKind kind);
std::string_view window_name(Window window);
std::string_view metric_name(Metric metric);

constexpr auto json_enum(json::Tag<SegmentKind>) {
  return json::enumeration<SegmentKind>("SegmentKind", {{"climb", SegmentKind::Climb}, {"sprint", SegmentKind::Sprint}});
}
constexpr auto json_enum(json::Tag<Window>) {
  return json::enumeration<Window>("Window", {{"season", Window::Season}, {"all", Window::All}});
}
constexpr auto json_enum(json::Tag<Metric>) {
  return json::enumeration<Metric>("Metric",
                                   {{"xp", Metric::Xp}, {"distance", Metric::Distance}, {"climbing", Metric::Climbing}});
}

}  // namespace quillmost::online
