#pragma once
// The records the friends feed and the friend actions exchange with the
// directory and the interface. Readers skip keys they do not know; an
// optional member that is missing or null is absent and is written null.
// Equality is member by member (lists in order), which is how the feed tells
// a changed view from the one it kept.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "common/json_tagged.hpp"

namespace quillmost::social {

inline constexpr json::RecordRules social_rules{.array_form = false, .unknown = json::UnknownMembers::Skip};

struct Profile {
  std::string public_id;
  std::optional<std::string> handle;
  std::optional<std::string> display_name;
  std::optional<std::string> country;
  friend bool operator==(const Profile&, const Profile&) = default;
};
constexpr auto json_record(json::Tag<Profile>) {
  return json::record<Profile>("Profile", social_rules, json::field("public_id", &Profile::public_id),
                               json::field("handle", &Profile::handle),
                               json::field("display_name", &Profile::display_name),
                               json::field("country", &Profile::country));
}

struct Riding {
  std::string host;
  std::string road;
  std::string road_name;
  std::uint64_t rider_id = 0;
  double distance_m = 0;
  double road_total_m = 0;
  std::uint32_t power_w = 0;
  std::uint64_t ride_s = 0;
  friend bool operator==(const Riding&, const Riding&) = default;
};
constexpr auto json_record(json::Tag<Riding>) {
  return json::record<Riding>("Riding", social_rules, json::field("host", &Riding::host),
                              json::field("road", &Riding::road), json::field("road_name", &Riding::road_name),
                              json::field("rider_id", &Riding::rider_id),
                              json::field("distance_m", &Riding::distance_m),
                              json::field("road_total_m", &Riding::road_total_m),
                              json::field("power_w", &Riding::power_w), json::field("ride_s", &Riding::ride_s));
}
struct Offline {
  std::optional<std::uint64_t> last_ride_at;
  friend bool operator==(const Offline&, const Offline&) = default;
};
constexpr auto json_record(json::Tag<Offline>) {
  return json::record<Offline>("Offline", social_rules, json::field("last_ride_at", &Offline::last_ride_at));
}
struct Hub {
  friend bool operator==(const Hub&, const Hub&) = default;
};

// Where a friend is now, tagged by `state`. Any state other than "riding"
// and "offline" reads as the hub, so a state the directory adds later still
// reads; hence a reader of its own.
using Presence = std::variant<Riding, Offline, Hub>;

struct PresenceRecord {
  Presence value;
  friend bool operator==(const PresenceRecord&, const PresenceRecord&) = default;
};
std::expected<PresenceRecord, json::Error> json_read(json::Tag<PresenceRecord>, const json::Node& node);
inline constexpr std::array<std::string_view, 3> presence_names = {"riding", "offline", "hub"};
void json_write(json::ValueWriter& w, const PresenceRecord& presence);
std::string json_typescript(json::Tag<PresenceRecord>);
constexpr json::RefersTo<Presence> json_typescript_refers(json::Tag<PresenceRecord>) { return {}; }

struct Friend {
  Profile profile;
  std::uint64_t since = 0;
  PresenceRecord presence;
  friend bool operator==(const Friend&, const Friend&) = default;
};
constexpr auto json_record(json::Tag<Friend>) {
  return json::record<Friend>("Friend", social_rules, json::field("profile", &Friend::profile),
                              json::field("since", &Friend::since), json::field("presence", &Friend::presence));
}

struct Pending {
  Profile profile;
  std::uint64_t at = 0;
  friend bool operator==(const Pending&, const Pending&) = default;
};
constexpr auto json_record(json::Tag<Pending>) {
  return json::record<Pending>("Pending", social_rules, json::field("profile", &Pending::profile),
                               json::field("at", &Pending::at));
}

// The directory's answer to "friends".
struct SocialSnapshot {
  Profile me;
  std::vector<Friend> friends;
  std::vector<Pending> incoming;
  std::vector<Pending> outgoing;
  friend bool operator==(const SocialSnapshot&, const SocialSnapshot&) = default;
};
constexpr auto json_record(json::Tag<SocialSnapshot>) {
  return json::record<SocialSnapshot>(
      "SocialSnapshot", social_rules, json::field("me", &SocialSnapshot::me),
      json::field("friends", &SocialSnapshot::friends), json::field("incoming", &SocialSnapshot::incoming),
      json::field("outgoing", &SocialSnapshot::outgoing));
}

// The directory's answer to "friends/handle".
struct Me {
  Profile me;
};
constexpr auto json_record(json::Tag<Me>) {
  return json::record<Me>("Me", social_rules, json::field("me", &Me::me));
}

// What the interface sees of the friends: the snapshot and the ride ids of
// the friends riding on this machine's host and road. Only written.
struct SocialView {
  Profile me;
  std::vector<Friend> friends;
  std::vector<Pending> incoming;
  std::vector<Pending> outgoing;
  std::vector<std::uint64_t> friends_here;
  friend bool operator==(const SocialView&, const SocialView&) = default;
};
constexpr auto json_record(json::Tag<SocialView>) {
  return json::record<SocialView>(
      "SocialView", social_rules, json::field("me", &SocialView::me), json::field("friends", &SocialView::friends),
      json::field("incoming", &SocialView::incoming), json::field("outgoing", &SocialView::outgoing),
      json::field("friends_here", &SocialView::friends_here));
}

// The answer of a friend request or a redeemed invitation; `outcome` is the
// directory's word, passed on as it is.
struct Outcome {
  std::string outcome;
  Profile profile;
};
constexpr auto json_record(json::Tag<Outcome>) {
  return json::record<Outcome>("Outcome", social_rules, json::field("outcome", &Outcome::outcome),
                               json::field("profile", &Outcome::profile));
}

struct SearchResult {
  Profile profile;
  bool requested = false;
};
constexpr auto json_record(json::Tag<SearchResult>) {
  return json::record<SearchResult>("SearchResult", social_rules, json::field("profile", &SearchResult::profile),
                                    json::field("requested", &SearchResult::requested));
}
struct Results {
  std::vector<SearchResult> results;
};
constexpr auto json_record(json::Tag<Results>) {
  return json::record<Results>("Results", social_rules, json::field("results", &Results::results));
}

struct Invite {
  std::string code;
  std::uint64_t expires_at = 0;
};
constexpr auto json_record(json::Tag<Invite>) {
  return json::record<Invite>("Invite", social_rules, json::field("code", &Invite::code),
                              json::field("expires_at", &Invite::expires_at));
}

// "Empty": any object, whatever its members; anything else is unreadable.
bool reads_as_empty(const nlohmann::json& reply);

// A reply read as a record; the reader's text when it does not read.
template <class T>
std::expected<T, json::Error> read_reply(const nlohmann::json& reply) {
  return json::read_value<T>(reply);
}

}  // namespace quillmost::social
