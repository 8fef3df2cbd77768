/*
 * Plays the social side of the directory from JSON values held in memory: friends, requests,
 * invitations, the rider's profile and leaderboards. The constructor seeds a fixed cast of riders,
 * and answer() picks the reply by path, changing the lists as it goes, so a later "friends" call
 * shows what earlier calls did. A reply is either the answer's body or an object with the single
 * key "refused"; an empty optional means the path is not one of these. The leaderboards are fixed
 * rows that do not depend on the lists.
 */
#include "tools/directory-stand-in/social.hpp"

#include <algorithm>
#include <utility>

#include "online/rider_name.hpp"

namespace quillmost::directory_stand_in {

namespace {

// When the stand-in's invitations stop being valid: a fixed instant, since
// the client passes it on without reading it.
constexpr std::uint64_t invite_expires_at = 1'900'000'000;
// The ride id of the friend riding on the granted road.
constexpr std::uint64_t friend_rider_id = 42;

// Handle, name and country are passed as JSON so that each may be null, as for a rider who has not
// set one.
nlohmann::json profile(std::string_view id, nlohmann::json handle, nlohmann::json name, nlohmann::json country) {
  return {{"public_id", id}, {"handle", std::move(handle)}, {"display_name", std::move(name)},
          {"country", std::move(country)}};
}

// A refusal travels as an ordinary return value; the "refused" key is what tells it from an
// answer, so no answer body may use that key at its top level.
nlohmann::json refused(int status, std::string_view reason, std::string_view message) {
  return {{"refused", {{"status", status}, {"reason", reason}, {"message", message}}}};
}

nlohmann::json offline() { return {{"state", "offline"}, {"last_ride_at", nullptr}}; }

// Removes each entry with this id and tells whether there was one. erase() returns the iterator
// after the removed element, so the loop steps forward itself only when it keeps an entry.
bool erase_by_id(nlohmann::json& list, const std::string& public_id) {
  const auto before = list.size();
  for (auto it = list.begin(); it != list.end();) {
    it = (*it)["profile"]["public_id"] == public_id ? list.erase(it) : it + 1;
  }
  return list.size() != before;
}

// The list is const, and reading a missing key of a const JSON object is undefined, so every entry
// put into these lists needs a profile with a public_id.
bool listed(const nlohmann::json& list, const std::string& public_id) {
  return std::any_of(list.begin(), list.end(), [&](const auto& e) { return e["profile"]["public_id"] == public_id; });
}

nlohmann::json entry(std::uint64_t rank, std::string_view alias, nlohmann::json country, std::int64_t value, bool you) {
  return {{"rank", rank}, {"alias", alias}, {"country", std::move(country)}, {"value", value}, {"you", you}};
}

}  // namespace

// The riders are filled in first because the friend and the incoming request copy theirs from that
// list. Their positions matter: 0 is the friend, 3 has asked, 4 is the one met on a ride and 5
// comes with an invitation, so a new rider belongs at the end.
SocialWorld::SocialWorld(std::string session_host, std::string road_id, std::string road_name)
    : host_(std::move(session_host)), road_id_(std::move(road_id)), road_name_(std::move(road_name)) {
  // Kept apart from riders_, so neither a search nor a friend request can find the rider's own
  // profile.
  me_ = profile("p-me", "rider", "Stand-in Rider", "NL");
  riders_ = {profile("p-eve", "eve", "Eve", "DE"),
             profile("p-ana", "ana", "Ana", "PT"),
             profile("p-anton", "anton", nullptr, nullptr),
             // A name that looks like markup: the interface must show it as text.
             profile("p-bo", "bo", "<b>Bo</b> <img src=x onerror=alert(1)>", "SE"),
             profile("p-cy", nullptr, "Cy", "FR"),
             profile("p-dee", "dee", "Dee", "IE")};
  friends_.push_back({{"profile", riders_[0]},
                      {"since", 1000},
                      {"presence",
                       {{"state", "riding"}, {"host", host_}, {"road", road_id_}, {"road_name", road_name_},
                        {"rider_id", friend_rider_id}, {"distance_m", 1520.5}, {"road_total_m", 12000.0},
                        {"power_w", 231}, {"ride_s", 640}}}});
  incoming_.push_back({{"profile", riders_[3]}, {"at", 2000}});
}

// Exact match only. A null handle never equals a string, so Cy cannot be found this way.
std::optional<nlohmann::json> SocialWorld::rider_with_handle(const std::string& handle) const {
  for (const auto& rider : riders_) {
    if (rider["handle"] == handle) return rider;
  }
  return std::nullopt;
}

std::optional<nlohmann::json> SocialWorld::rider_with_id(const std::string& public_id) const {
  for (const auto& rider : riders_) {
    if (rider["public_id"] == public_id) return rider;
  }
  return std::nullopt;
}

bool SocialWorld::is_friend(const std::string& public_id) const { return listed(friends_, public_id); }

nlohmann::json SocialWorld::snapshot() const {
  return {{"me", me_}, {"friends", friends_}, {"incoming", incoming_}, {"outgoing", outgoing_}};
}

// The request is expected to be a JSON object: value() throws on other kinds, and also when a
// field is there with a type that does not convert to that of its default.
std::optional<nlohmann::json> SocialWorld::answer(const std::string& path, const nlohmann::json& request) {
  if (path == "friends") return snapshot();
  if (path == "presence/hub") return nlohmann::json::object();
  if (path == "leaderboards") return leaderboards(request);
  if (path == "friends/request") {
    std::optional<nlohmann::json> other;
    // A string handle decides alone: if nobody has it, the call is refused even when a "rider"
    // object came too. That object counts only without such a handle, and only when its host and
    // road are the granted ones.
    if (const auto handle = request.find("handle"); handle != request.end() && handle->is_string()) {
      other = rider_with_handle(handle->get<std::string>());
    } else if (const auto rider = request.find("rider"); rider != request.end() && rider->is_object()) {
      // The rider next to us on our ride is Cy, whatever the number.
      if (rider->value("host", "") == host_ && rider->value("road", "") == road_id_) other = riders_[4];
    }
    if (!other) return refused(404, "unknown_rider", "Nobody has that handle.");
    const std::string id = (*other)["public_id"];
    // Checked before adding, so asking twice leaves a single outgoing entry.
    if (is_friend(id) || listed(outgoing_, id)) return nlohmann::json{{"outcome", "already"}, {"profile", *other}};
    // The size is read before the entry goes in, so the first request gets 3000 and the next 3001.
    outgoing_.push_back({{"profile", *other}, {"at", 3000 + outgoing_.size()}});
    return nlohmann::json{{"outcome", "sent"}, {"profile", *other}};
  }
  if (path == "friends/respond") {
    const std::string id = request.value("public_id", "");
    if (!listed(incoming_, id)) return refused(404, "no_request", "That rider has not asked you.");
    // The request is gone whether it is accepted or not; a missing "accept" counts as no.
    erase_by_id(incoming_, id);
    if (request.value("accept", false)) {
      // The lookup is dereferenced unchecked, which holds because incoming_ is filled only from
      // riders_. An incoming entry for anyone else would break it.
      friends_.push_back({{"profile", *rider_with_id(id)}, {"since", 4000}, {"presence", offline()}});
    }
    return nlohmann::json::object();
  }
  if (path == "friends/remove") {
    if (!erase_by_id(friends_, request.value("public_id", ""))) {
      return refused(404, "not_friends", "You are not friends.");
    }
    return nlohmann::json{{"removed", true}};
  }
  if (path == "friends/search") {
    const std::string prefix = request.value("prefix", "");
    nlohmann::json results = nlohmann::json::array();
    for (const auto& rider : riders_) {
      // The null test has to come first, as get<std::string>() throws on null. The prefix "an"
      // finds ana and anton. Friends are listed as well; "requested" speaks only of outgoing
      // requests.
      if (!rider["handle"].is_string() || !rider["handle"].get<std::string>().starts_with(prefix)) continue;
      results.push_back({{"profile", rider}, {"requested", listed(outgoing_, rider["public_id"])}});
    }
    return nlohmann::json{{"results", results}};
  }
  if (path == "friends/handle") {
    me_["handle"] = request.value("handle", "");
    return nlohmann::json{{"me", me_}};
  }
  if (path == "friends/invite") {
    // The counter goes up before it is used, so each call hands out a different code.
    return nlohmann::json{{"code", "INVITE-" + std::to_string(++invites_)}, {"expires_at", invite_expires_at}};
  }
  if (path == "friends/redeem") {
    // Codes are not remembered, so anything beginning with "INVITE-" is accepted, and it leads to
    // Dee each time. A second redeem answers "already" unless she was removed in between.
    if (!request.value("code", "").starts_with("INVITE-")) return refused(404, "invalid_code", "That code is not valid.");
    const nlohmann::json dee = riders_[5];
    if (is_friend(dee["public_id"])) return nlohmann::json{{"outcome", "already"}, {"profile", dee}};
    friends_.push_back({{"profile", dee}, {"since", 5000}, {"presence", {{"state", "hub"}}}});
    return nlohmann::json{{"outcome", "friends"}, {"profile", dee}};
  }
  if (path == "profile") {
    // A country that is not one of the upper-case codes, or a name of
    // nothing but blanks, is refused as the directory refuses it.
    const auto& codes = online::country_codes();
    const std::string country = request.value("country", "");
    // A missing field counts as blank, just like one of spaces and tabs only; " Ana" does not.
    const auto blank = [&](const char* key) {
      return request.value(key, "").find_first_not_of(" \t") == std::string::npos;
    };
    // binary_search needs the codes in ascending order. A missing country is looked up as an empty
    // string.
    if (!std::binary_search(codes.begin(), codes.end(), country) || blank("given_name") || blank("family_name")) {
      return refused(422, "name_invalid", "That name cannot be saved.");
    }
    // Kept as the directory would, with the blanks the rider typed.
    saved_profile_ = nlohmann::json{{"given_name", request.value("given_name", "")},
                                    {"family_name", request.value("family_name", "")},
                                    {"country", request.value("country", "")}};
    // The saved name does not touch me_, so the "friends" snapshot keeps its display name.
    return nlohmann::json{{"profile", *saved_profile_}};
  }
  return std::nullopt;
}

// Answers two questions: with a string "segments" it lists that road's segments, otherwise it
// gives one board.
nlohmann::json SocialWorld::leaderboards(const nlohmann::json& request) const {
  const nlohmann::json season{{"kind", "season"}, {"id", "season-1"}, {"name", "Winter"}, {"start", 1700000000},
                              {"end", 1710000000}};
  if (const auto road = request.find("segments"); road != request.end() && road->is_string()) {
    const std::string id = *road;
    if (id != road_id_) return refused(404, "unknown", "No such road.");
    // One segment has best values and the other an empty object, so a client meets both cases.
    return nlohmann::json{
        {"road", {{"id", id}, {"name", road_name_}}},
        {"season", season},
        {"segments",
         {{{"id", "seg-climb"}, {"name", "The Wall"}, {"kind", "climb"}, {"length_m", 850.0},
           {"average_gradient_pct", 6.2}, {"best", {{"season", 183000}, {"all", 171500}}}},
          {{"id", "seg-sprint"}, {"name", "Harbour Sprint"}, {"kind", "sprint"}, {"length_m", 300},
           {"average_gradient_pct", 0.1}, {"best", nlohmann::json::object()}}}}};
  }
  // Anything but "all", a missing window included, means the season.
  nlohmann::json window = request.value("window", "") == "all"
                              ? nlohmann::json{{"kind", "all"}, {"id", "all"}, {"name", nullptr}}
                              : season;
  nlohmann::json board{{"window", std::move(window)}};
  // The board echoes what was asked for, and a segment wins over a metric when both are sent.
  if (request.contains("segment")) board["segment"] = request["segment"];
  if (request.contains("metric") && !request.contains("segment")) board["metric"] = request["metric"];
  board["top"] = {entry(1, "Eve", "DE", 9000, false), entry(2, "<i>Ana</i>", nullptr, 8500, false)};
  // The same row stands in the neighbourhood below; rank 12 and value 4000 must be changed in both
  // places.
  board["you"] = entry(12, "Stand-in Rider", "NL", 4000, true);
  board["neighbourhood"] = {entry(11, "Cy", "FR", 4100, false), entry(12, "Stand-in Rider", "NL", 4000, true)};
  return board;
}

}  // namespace quillmost::directory_stand_in
