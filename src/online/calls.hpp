#pragma once
// The directory's entry points: the session admission (plain and with a
// friend to join), the typed calls that read their answer into a record, and
// the generic calls that answer the whole body as a JSON value. All of them
// block the calling thread for at most their time-out (plus an ID-token
// refresh where they take a DirectoryIdentity).
//
// Entry points that take a DirectoryIdentity run the whole call sequence: the
// ID token first (its failure is the outcome; nothing is sent), the call's
// address from the base, the POST, the answer read, and on SignIn the cached
// token forgotten. The others take the address and token from their caller,
// who runs that sequence around them.

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "online/errors.hpp"
#include "online/records.hpp"
#include "online/request.hpp"
#include "transport/http_client.hpp"
#include "transport/server_address.hpp"

namespace quillmost::online {

// ---------------------------------------------------------------------------
// Session admission (the base address itself, 10 s)

// The plain admission. Before it is sent, the remembered display names are
// replaced by those of the token used (also when the admission then fails).
std::expected<Granted, DirectoryError> directory_request_from_shell(DirectoryIdentity& identity,
                                                                    std::string_view session_url);

// Either form of the admission, with its request object.
std::expected<Granted, DirectoryError> admission_reply(const transport::HttpClient& http, std::string_view url,
                                                       std::string_view id_token, std::string_view client_version,
                                                       const nlohmann::json& request);

// The admission that asks to join a friend's ride ({"join_friend": friend}).
std::expected<Granted, DirectoryError> join_friend_admission(const transport::HttpClient& http,
                                                             std::string_view url, std::string_view id_token,
                                                             std::string_view client_version,
                                                             std::string_view friend_id);

// A granted road's session server, with the caller's values carried along.
template <class Extra>
struct SessionTarget {
  std::string route_id;
  transport::ServerAddress address;
  Extra extra;
};

// "host:port" of the road read as a session server address (plain only to
// loopback literals); why it is not one otherwise.
template <class Extra>
std::expected<SessionTarget<Extra>, transport::ServerAddressError> road_address(const Road& road, Extra extra) {
  auto address = transport::parse_server_address(road.host + ":" + std::to_string(road.port));
  if (!address) return std::unexpected(std::move(address).error());
  return SessionTarget<Extra>{road.id, std::move(*address), std::move(extra)};
}

// ---------------------------------------------------------------------------
// Typed calls (10 s): the caller forms the address and brings the token.

std::expected<RideEarning, DirectoryError> earned_ride_reply(const transport::HttpClient& http, std::string_view url,
                                                             std::string_view id_token,
                                                             std::string_view client_version,
                                                             std::string_view lease);
std::expected<ItemsReply, DirectoryError> items_reply(const transport::HttpClient& http, std::string_view url,
                                                      std::string_view id_token, std::string_view client_version);
std::expected<Progress, DirectoryError> progress_reply(const transport::HttpClient& http, std::string_view url,
                                                       std::string_view id_token, std::string_view client_version);
std::expected<Purchased, DirectoryError> purchase_reply(const transport::HttpClient& http, std::string_view url,
                                                        std::string_view id_token, std::string_view client_version,
                                                        std::string_view item_id, std::string_view purchase_id);
std::expected<AccountReply, DirectoryError> account_reply(const transport::HttpClient& http, std::string_view url,
                                                          std::string_view id_token,
                                                          std::string_view client_version);

// The whole sequence for "account".
std::expected<AccountReply, DirectoryError> fetch_account(DirectoryIdentity& identity);
// The whole sequence for "progress" and "items" from the given base (10 s).
std::expected<Progress, DirectoryError> fetch_progress(DirectoryIdentity& identity, std::string_view base);
std::expected<ItemsReply, DirectoryError> fetch_items(DirectoryIdentity& identity, std::string_view base);

// ---------------------------------------------------------------------------
// Generic calls: the answer as it came (null, an array or an object alike).

// 10 s.
std::expected<nlohmann::json, DirectoryError> call_directory(DirectoryIdentity& identity, nlohmann::json request,
                                                             std::string_view base, std::string_view path);
// The caller's time-out.
std::expected<nlohmann::json, DirectoryError> call_directory_timed(DirectoryIdentity& identity,
                                                                   std::string_view base, std::string_view path,
                                                                   const nlohmann::json& request,
                                                                   std::chrono::milliseconds timeout);
// 60 s.
std::expected<nlohmann::json, DirectoryError> call_directory_long(DirectoryIdentity& identity,
                                                                  std::string_view base, std::string_view path,
                                                                  const nlohmann::json& request);

}  // namespace quillmost::online
