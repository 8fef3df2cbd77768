/*
 * Sends JSON requests to the directory and turns each answer into a typed record, a plain JSON
 * value or a DirectoryError. Calls that hold a DirectoryIdentity go through signed_post, except
 * the plain admission, which repeats those steps around admission_reply. Calls that are handed a
 * bare token go through typed_call and leave the token cache to their caller. An error found at
 * one step is returned at once as std::unexpected, so later steps do not run, and no call is tried
 * twice.
 */
#include "online/calls.hpp"

namespace quillmost::online {

namespace {

using transport::HttpClient;
using transport::HttpResponse;

// Steps 1, 3 and 5 of a call: the token, the POST, and forgetting the token
// when the directory no longer takes it.
std::expected<HttpResponse, DirectoryError> signed_post(DirectoryIdentity& identity, const std::string& url,
                                                        const nlohmann::json& request,
                                                        std::chrono::milliseconds timeout) {
  // Asked for anew on each call, so a token forgotten by the previous call is not reused from
  // here.
  auto token = identity.current_id_token();
  if (!token) return std::unexpected(token.error());
  auto answer = post_to_directory(identity.http(), url, *token, this_client_version, request, timeout);
  // SignIn alone drops the token: after Unreachable or Refused it stays cached, as those outcomes
  // say nothing against it. The error is still returned, so a caller that wants another attempt
  // has to make the call again.
  if (!answer && answer.error().kind() == DirectoryError::Kind::SignIn) identity.forget_id_token();
  return answer;
}

// T selects the reader, read_reply<T>, and so what counts as a readable answer. Without an
// identity at hand, a SignIn error passes through untouched, and the caller has to forget the
// token.
template <class T>
std::expected<T, DirectoryError> typed_call(const HttpClient& http, std::string_view url, std::string_view id_token,
                                            std::string_view client_version, const nlohmann::json& request) {
  auto answer = post_to_directory(http, url, id_token, client_version, request, ordinary_timeout);
  if (!answer) return std::unexpected(answer.error());
  return read_reply<T>(*answer);
}

// Joins base and path into the address and shares signed_post with the fetch functions, but
// matches the answer to no record, so a missing member is left for the caller to notice.
std::expected<nlohmann::json, DirectoryError> generic_call(DirectoryIdentity& identity, std::string_view base,
                                                           std::string_view path, const nlohmann::json& request,
                                                           std::chrono::milliseconds timeout) {
  auto answer = signed_post(identity, directory_call_url(base, path), request, timeout);
  if (!answer) return std::unexpected(answer.error());
  return reply_as_json(*answer);
}

}  // namespace

// Posts to the url exactly as given, with no call path appended. The request object alone tells
// the two admissions apart: empty for the plain one, a join_friend member for the other.
std::expected<Granted, DirectoryError> admission_reply(const HttpClient& http, std::string_view url,
                                                       std::string_view id_token, std::string_view client_version,
                                                       const nlohmann::json& request) {
  return typed_call<Granted>(http, url, id_token, client_version, request);
}

std::expected<Granted, DirectoryError> directory_request_from_shell(DirectoryIdentity& identity,
                                                                    std::string_view session_url) {
  auto token = identity.current_id_token();
  if (!token) return std::unexpected(token.error());
  // Has to follow the token check, since it reads *token. When there is no token the function has
  // already returned and the remembered names stay as they were.
  identity.remember_names_from(*token);
  auto granted = admission_reply(identity.http(), session_url, *token, this_client_version, nlohmann::json::object());
  // admission_reply sees the token but not the identity, so the forgetting that signed_post does
  // elsewhere is repeated here.
  if (!granted && granted.error().kind() == DirectoryError::Kind::SignIn) identity.forget_id_token();
  return granted;
}

std::expected<Granted, DirectoryError> join_friend_admission(const HttpClient& http, std::string_view url,
                                                             std::string_view id_token,
                                                             std::string_view client_version,
                                                             std::string_view friend_id) {
  // The inner pair begins with a string, which makes nlohmann::json build an object instead of an
  // array. The id is sent as a JSON string even when it is all digits: 77 goes out as "77".
  return admission_reply(http, url, id_token, client_version, nlohmann::json{{"join_friend", friend_id}});
}

std::expected<RideEarning, DirectoryError> earned_ride_reply(const HttpClient& http, std::string_view url,
                                                             std::string_view id_token,
                                                             std::string_view client_version,
                                                             std::string_view lease) {
  return typed_call<RideEarning>(http, url, id_token, client_version, nlohmann::json{{"lease", lease}});
}

std::expected<ItemsReply, DirectoryError> items_reply(const HttpClient& http, std::string_view url,
                                                      std::string_view id_token, std::string_view client_version) {
  // An empty object, not a default-constructed json, which would be null: the request is a set of
  // members to which the client version and ID token are added before sending.
  return typed_call<ItemsReply>(http, url, id_token, client_version, nlohmann::json::object());
}

std::expected<Progress, DirectoryError> progress_reply(const HttpClient& http, std::string_view url,
                                                       std::string_view id_token, std::string_view client_version) {
  return typed_call<Progress>(http, url, id_token, client_version, nlohmann::json::object());
}

std::expected<Purchased, DirectoryError> purchase_reply(const HttpClient& http, std::string_view url,
                                                        std::string_view id_token, std::string_view client_version,
                                                        std::string_view item_id, std::string_view purchase_id) {
  // Two pairs that each begin with a string become one object with two members, not an array of
  // arrays.
  return typed_call<Purchased>(http, url, id_token, client_version,
                               nlohmann::json{{"item_id", item_id}, {"purchase_id", purchase_id}});
}

std::expected<AccountReply, DirectoryError> account_reply(const HttpClient& http, std::string_view url,
                                                          std::string_view id_token,
                                                          std::string_view client_version) {
  return typed_call<AccountReply>(http, url, id_token, client_version, nlohmann::json::object());
}

// Takes its base from directory_base_url() instead of a parameter, unlike the other two fetch
// functions, so a caller cannot point a single call elsewhere.
std::expected<AccountReply, DirectoryError> fetch_account(DirectoryIdentity& identity) {
  auto answer = signed_post(identity, directory_call_url(directory_base_url(), "account"),
                            nlohmann::json::object(), ordinary_timeout);
  if (!answer) return std::unexpected(answer.error());
  // Runs after signed_post has dealt with the token, so an answer that cannot be read leaves the
  // cached token in place.
  return read_reply<AccountReply>(*answer);
}

std::expected<Progress, DirectoryError> fetch_progress(DirectoryIdentity& identity, std::string_view base) {
  auto answer = signed_post(identity, directory_call_url(base, "progress"), nlohmann::json::object(), ordinary_timeout);
  if (!answer) return std::unexpected(answer.error());
  return read_reply<Progress>(*answer);
}

std::expected<ItemsReply, DirectoryError> fetch_items(DirectoryIdentity& identity, std::string_view base) {
  auto answer = signed_post(identity, directory_call_url(base, "items"), nlohmann::json::object(), ordinary_timeout);
  if (!answer) return std::unexpected(answer.error());
  return read_reply<ItemsReply>(*answer);
}

// The request is taken by value, so a braced list can be written at the call. It lives until
// generic_call, which holds it by reference, has returned.
std::expected<nlohmann::json, DirectoryError> call_directory(DirectoryIdentity& identity, nlohmann::json request,
                                                             std::string_view base, std::string_view path) {
  return generic_call(identity, base, path, request, ordinary_timeout);
}

std::expected<nlohmann::json, DirectoryError> call_directory_timed(DirectoryIdentity& identity,
                                                                   std::string_view base, std::string_view path,
                                                                   const nlohmann::json& request,
                                                                   std::chrono::milliseconds timeout) {
  // The time-out is handed on to the POST alone; fetching the ID token beforehand is not counted
  // against it.
  return generic_call(identity, base, path, request, timeout);
}

std::expected<nlohmann::json, DirectoryError> call_directory_long(DirectoryIdentity& identity,
                                                                  std::string_view base, std::string_view path,
                                                                  const nlohmann::json& request) {
  return generic_call(identity, base, path, request, long_timeout);
}

}  // namespace quillmost::online
