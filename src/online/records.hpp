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

#include "common/json.hpp"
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

std::expected<RefusalBody, json::Error> json_read(json::Tag<RefusalBody>, const json::Node& node);
std::expected<Refusal, json::Error> json_read(json::Tag<Refusal>, const json::Node& node);
std::expected<Road, json::Error> json_read(json::Tag<Road>, const json::Node& node);
std::expected<JoinFriend, json::Error> json_read(json::Tag<JoinFriend>, const json::Node& node);
std::expected<Granted, json::Error> json_read(json::Tag<Granted>, const json::Node& node);

// ---------------------------------------------------------------------------
// Progression and items

enum class Rarity { Stock, Club, Pro, GrandTour, Legend };
enum class FeatMeasure { DistanceKm, ClimbingM, RideClimbingM, StreakDays };

std::string_view rarity_name(Rarity rarity);
std::string_view feat_measure_name(FeatMeasure measure);

// A name as a string, or {"name": null}.
std::expected<Rarity, json::Error> rarity_from_value(const json::Node& node);
std::expected<FeatMeasure, json::Error> feat_measure_from_value(const json::Node& node);
// So that records declared elsewhere read them as members.
inline std::expected<Rarity, json::Error> json_read(json::Tag<Rarity>, const json::Node& node) {
  return rarity_from_value(node);
}

struct Feat {
  FeatMeasure measure = FeatMeasure::DistanceKm;
  std::uint64_t goal = 0;
  friend bool operator==(const Feat&, const Feat&) = default;
};
// {"measure", "goal"} (unknown keys skipped) or [measure, goal].
std::expected<Feat, json::Error> json_read(json::Tag<Feat>, const json::Node& node);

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

std::expected<RideEarning, json::Error> json_read(json::Tag<RideEarning>, const json::Node& node);
std::expected<Progress, json::Error> json_read(json::Tag<Progress>, const json::Node& node);
std::expected<CatalogueItem, json::Error> json_read(json::Tag<CatalogueItem>, const json::Node& node);
std::expected<ItemsReply, json::Error> json_read(json::Tag<ItemsReply>, const json::Node& node);
std::expected<Purchased, json::Error> json_read(json::Tag<Purchased>, const json::Node& node);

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

std::expected<Account, json::Error> json_read(json::Tag<Account>, const json::Node& node);
std::expected<AccountReply, json::Error> json_read(json::Tag<AccountReply>, const json::Node& node);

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

std::expected<SegmentKind, json::Error> json_read(json::Tag<SegmentKind>, const json::Node& node);
std::expected<Window, json::Error> json_read(json::Tag<Window>, const json::Node& node);
std::expected<Metric, json::Error> json_read(json::Tag<Metric>, const json::Node& node);

}  // namespace quillmost::online
