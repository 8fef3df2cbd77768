#pragma once
// The friend actions: one directory call each on behalf of the signed-in
// rider, answered with the directory's reply or a reason word. The client
// keeps no friendship data; the actions that change friendships or the
// rider's own entry wake the feed after the directory accepted them.
//
//   auto outcome = post_friends_request(identity, base, RequestTarget{HandleTarget{"ana"}}, social_here(feed));
//   if (outcome) wake_social(feed);

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "online/request.hpp"
#include "online/rider_name.hpp"
#include "social/errors.hpp"
#include "social/feed.hpp"
#include "social/records.hpp"

namespace quillmost::social {

// Whom a request goes to: an object with exactly one member, `handle` (a
// text, sent as it is) or `rider` (a ride's rider id, non-negative whole).
struct HandleTarget {
  std::string handle;
};
struct RiderTarget {
  std::uint64_t rider = 0;
};
struct RequestTarget {
  std::variant<HandleTarget, RiderTarget> target;
};
std::expected<RequestTarget, json::Error> json_read(json::Tag<RequestTarget>, const json::Node& node);
void json_write(json::ValueWriter& w, const RequestTarget& target);
constexpr std::string_view json_typescript(json::Tag<RequestTarget>) {
  return "{ handle: string } | { rider: number }";
}

// The call with its request fields and its reply read as the record; a
// failure or an unreadable reply is the reason word.
std::expected<Outcome, ReasonError> post_expecting_outcome(online::DirectoryIdentity& identity, std::string_view base,
                                                           std::string_view path, const nlohmann::json& fields);
std::expected<void, ReasonError> post_expecting_empty(online::DirectoryIdentity& identity, std::string_view base,
                                                      std::string_view path, const nlohmann::json& fields);

// A `rider` target needs a ride in progress ("rider_unknown" otherwise,
// nothing sent): the directory finds the other rider by the ride they share.
std::expected<Outcome, ReasonError> post_friends_request(online::DirectoryIdentity& identity, std::string_view base,
                                                         const RequestTarget& target,
                                                         const std::optional<RidePlace>& here);
std::expected<void, ReasonError> post_friends_respond(online::DirectoryIdentity& identity, std::string_view base,
                                                      const std::string& public_id, bool accept);
std::expected<void, ReasonError> post_friends_remove(online::DirectoryIdentity& identity, std::string_view base,
                                                     const std::string& public_id);
std::expected<std::vector<SearchResult>, ReasonError> post_friends_search(online::DirectoryIdentity& identity,
                                                                          std::string_view base,
                                                                          const std::string& prefix);

std::expected<Profile, ReasonError> post_friends_handle(online::DirectoryIdentity& identity, std::string_view base,
                                                        const std::string& handle);
std::expected<Invite, ReasonError> post_friends_invite(online::DirectoryIdentity& identity, std::string_view base);
std::expected<Outcome, ReasonError> post_friends_redeem(online::DirectoryIdentity& identity, std::string_view base,
                                                        const std::string& code);
// The name as the directory stored it, validated; one that fails the
// validation is an unreadable reply.
std::expected<online::RiderName, ReasonError> post_profile(online::DirectoryIdentity& identity, std::string_view base,
                                                           const std::string& given_name,
                                                           const std::string& family_name, const std::string& country);

}  // namespace quillmost::social
