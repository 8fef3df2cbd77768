/*
 * Sends the friend actions and the rider's name to the directory and reads back typed answers.
 * Each action builds its request fields and goes through post_expecting or post_expecting_empty,
 * which both reach the directory by way of call. Their failures come back as a ReasonError: a
 * directory error through reason_of, a reply of the wrong shape as "unreachable". Nothing here
 * keeps state or wakes the feed. The reader and writer of RequestTarget, which says whom a friend
 * request is for, sit here as well.
 */
#include "social/friends.hpp"

#include <utility>

#include "online/calls.hpp"

namespace quillmost::social {

namespace {

// The error types differ, so the result is unpacked here: a directory error becomes its reason
// word, and a reply is moved out whole.
std::expected<nlohmann::json, ReasonError> call(online::DirectoryIdentity& identity, std::string_view base,
                                                std::string_view path, const nlohmann::json& fields) {
  auto reply = online::call_directory(identity, fields, base, path);
  if (!reply) return std::unexpected(reason_of(reply.error()));
  return std::move(*reply);
}

// The `profile` member of "profile"'s reply, before its validation.
struct Saved {
  nlohmann::json profile;
};
// The profile stays raw JSON at this step: the outer shape is checked under social_rules, and the
// name by its own reader afterwards.
constexpr auto json_record(json::Tag<Saved>) {
  return json::record<Saved>("Saved", social_rules, json::field("profile", &Saved::profile));
}

}  // namespace

// Reads an object whose one key names the kind: {"handle":"a"} or {"rider":7}. The node's kind is
// checked before its members are counted, and the count before front(), so a string, {} and two
// keys at once are refused first. {"rider":-1} passes these checks and fails in the unsigned read.
std::expected<RequestTarget, json::Error> json_read(json::Tag<RequestTarget>, const json::Node& node) {
  static constexpr std::array<std::string_view, 2> variants = {"handle", "rider"};
  if (node.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(node, "enum RequestTarget"));
  if (node.members().size() != 1) {
    return std::unexpected(json::invalid_value(node, "map with a single key"));
  }
  const json::Member& only = node.members().front();
  if (only.key == "handle") {
    QUILLMOST_TRY(handle, json::read<std::string>(only.value));
    return RequestTarget{HandleTarget{std::move(handle)}};
  }
  if (only.key == "rider") {
    QUILLMOST_TRY(rider, json::read<std::uint64_t>(only.value));
    return RequestTarget{RiderTarget{rider}};
  }
  return std::unexpected(json::unknown_variant(only.key, variants, node.start()));
}

void json_write(json::ValueWriter& w, const RequestTarget& target) {
  if (const auto* handle = std::get_if<HandleTarget>(&target.target)) {
    w.value(nlohmann::json{{"handle", handle->handle}});
  } else {
    // std::get throws if the variant holds anything else, so a further kind of target needs its
    // own branch here.
    w.value(nlohmann::json{{"rider", std::get<RiderTarget>(target.target).rider}});
  }
}

// A failed call's reason goes straight back through QUILLMOST_TRY; a reply that arrives but
// doesn't read as T gets a reason made here.
template <class T>
std::expected<T, ReasonError> post_expecting(online::DirectoryIdentity& identity, std::string_view base,
                                             std::string_view path, const nlohmann::json& fields) {
  QUILLMOST_TRY(reply, call(identity, base, path, fields));
  auto read = read_reply<T>(reply);
  if (!read) return std::unexpected(unreadable_reply());
  return std::move(*read);
}

std::expected<Outcome, ReasonError> post_expecting_outcome(online::DirectoryIdentity& identity, std::string_view base,
                                                           std::string_view path, const nlohmann::json& fields) {
  return post_expecting<Outcome>(identity, base, path, fields);
}

std::expected<void, ReasonError> post_expecting_empty(online::DirectoryIdentity& identity, std::string_view base,
                                                      std::string_view path, const nlohmann::json& fields) {
  QUILLMOST_TRY(reply, call(identity, base, path, fields));
  // The directory has already answered without an error at this point, so "unreachable" doesn't
  // prove that the action had no effect.
  if (!reads_as_empty(reply)) return std::unexpected(unreadable_reply());
  return {};
}

std::expected<Outcome, ReasonError> post_friends_request(online::DirectoryIdentity& identity, std::string_view base,
                                                         const RequestTarget& target,
                                                         const std::optional<RidePlace>& here) {
  if (const auto* handle = std::get_if<HandleTarget>(&target.target)) {
    return post_expecting_outcome(identity, base, "friends/request", nlohmann::json{{"handle", handle->handle}});
  }
  // The request names a rider by host, road and id, so without a ride here the directory isn't
  // called. A handle target has returned above and needs no ride. Rider 7 on host-1 and road-1
  // goes out as {"rider":{"host":"host-1","road":"road-1","rider_id":7}}.
  if (!here) return std::unexpected(ReasonError{"rider_unknown"});
  const nlohmann::json rider{{"host", here->host},
                             {"road", here->road},
                             {"rider_id", std::get<RiderTarget>(target.target).rider}};
  return post_expecting_outcome(identity, base, "friends/request", nlohmann::json{{"rider", rider}});
}

std::expected<void, ReasonError> post_friends_respond(online::DirectoryIdentity& identity, std::string_view base,
                                                      const std::string& public_id, bool accept) {
  return post_expecting_empty(identity, base, "friends/respond",
                              nlohmann::json{{"public_id", public_id}, {"accept", accept}});
}

std::expected<void, ReasonError> post_friends_remove(online::DirectoryIdentity& identity, std::string_view base,
                                                     const std::string& public_id) {
  return post_expecting_empty(identity, base, "friends/remove", nlohmann::json{{"public_id", public_id}});
}

std::expected<std::vector<SearchResult>, ReasonError> post_friends_search(online::DirectoryIdentity& identity,
                                                                          std::string_view base,
                                                                          const std::string& prefix) {
  QUILLMOST_TRY(results, post_expecting<Results>(identity, base, "friends/search", nlohmann::json{{"prefix", prefix}}));
  return std::move(results.results);
}

std::expected<Profile, ReasonError> post_friends_handle(online::DirectoryIdentity& identity, std::string_view base,
                                                        const std::string& handle) {
  QUILLMOST_TRY(me, post_expecting<Me>(identity, base, "friends/handle", nlohmann::json{{"handle", handle}}));
  return std::move(me.me);
}

std::expected<Invite, ReasonError> post_friends_invite(online::DirectoryIdentity& identity, std::string_view base) {
  // The fields are an explicit empty object, because a default-made nlohmann::json is null.
  return post_expecting<Invite>(identity, base, "friends/invite", nlohmann::json::object());
}

std::expected<Outcome, ReasonError> post_friends_redeem(online::DirectoryIdentity& identity, std::string_view base,
                                                        const std::string& code) {
  return post_expecting_outcome(identity, base, "friends/redeem", nlohmann::json{{"code", code}});
}

std::expected<online::RiderName, ReasonError> post_profile(online::DirectoryIdentity& identity, std::string_view base,
                                                           const std::string& given_name,
                                                           const std::string& family_name,
                                                           const std::string& country) {
  // The directory speaks the upper-case code ("DE"); a page that picked "de"
  // meant the same country.
  std::string code = country;
  // Shifts ASCII letters by hand, free of the locale that std::toupper follows: the d of "de" is
  // 100 - 97 + 65 = 68, which is D. Other bytes stay as they are.
  for (char& c : code) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  const nlohmann::json fields{{"given_name", given_name}, {"family_name", family_name}, {"country", code}};
  QUILLMOST_TRY(saved, post_expecting<Saved>(identity, base, "profile", fields));
  // The caller gets the name from the reply, not the fields sent above. A profile that doesn't
  // read as a RiderName ends as a failure although the directory answered the call.
  auto name = json::read_value<online::RiderName>(saved.profile);
  if (!name) return std::unexpected(unreadable_reply());
  return std::move(*name);
}

}  // namespace quillmost::social
