#pragma once
// One directory call: the base address, the call's address, the request
// envelope, the POST and the sorting of its outcome into an answer or a
// DirectoryError.
//
//   auto answer = post_to_directory(http, directory_call_url(directory_base_url(), "numbers"),
//                                   token, this_client_version, nlohmann::json::object(), ordinary_timeout);
//   auto value = answer ? reply_as_json(*answer) : std::unexpected(answer.error());
//
// The ID token travels only in the body; the request has no header of the
// client's own. Nothing of a body or a token is logged.

#include <nlohmann/json.hpp>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "online/errors.hpp"
#include "online/records.hpp"
#include "transport/http_client.hpp"

namespace quillmost::online {

inline constexpr std::string_view this_client_version = "0.17.1";
inline constexpr std::chrono::seconds ordinary_timeout{10};
inline constexpr std::chrono::seconds long_timeout{60};
// Directory answers are small records; a catalogue or a ride list is the
// largest, far below this.
inline constexpr std::size_t max_directory_answer_bytes = 16 * 1024 * 1024;
// The environment variable that points the client at another directory
// (a loopback stand-in in tests and trial runs).
inline constexpr const char* directory_url_variable = "QUILLMOST_DIRECTORY_URL";

// The time-out each directory path is called with (the admission's "session"
// included); nothing for a path the client does not call. Features pass it to
// the entry point their path is made through.
std::optional<std::chrono::seconds> directory_call_timeout(std::string_view path);

// The session admission's address: QUILLMOST_DIRECTORY_URL when set and not
// empty, else the address this program was built with. Asked afresh by
// every call.
std::string directory_base_url();

// The base up to its last "/", then "/" and the path; the path alone when the
// base has no "/".
std::string directory_call_url(std::string_view base, std::string_view path);

// The compact JSON body: {"client_version", "id_token"} and the members of
// `body` when it is an object (a member of the same name replaces the
// envelope's), every object's keys in ascending byte order.
std::string request_envelope(std::string_view id_token, std::string_view client_version,
                             const nlohmann::json& body);

// POSTs the envelope to `url` and answers the HTTP answer when its status is
// below 400 (a redirect included, never followed). A failure to reach the
// directory, a refusal and an unreadable refusal become their DirectoryError.
std::expected<transport::HttpResponse, DirectoryError> post_to_directory(const transport::HttpClient& http,
                                                                         std::string_view url,
                                                                         std::string_view id_token,
                                                                         std::string_view client_version,
                                                                         const nlohmann::json& body,
                                                                         std::chrono::milliseconds timeout);

// The answer's body as a JSON value (a number that does not fit a double, such
// as 1e400, makes it unreadable), or Unreachable "the directory's answer was
// unreadable: Failed to read JSON: …".
std::expected<nlohmann::json, DirectoryError> reply_as_json(const transport::HttpResponse& answer);

// The unreadable-answer error of a reading failure.
DirectoryError unreadable_answer(const json::Error& error);

// The answer's body read as a record by the directory's reading rules.
template <class T>
std::expected<T, DirectoryError> read_reply(const transport::HttpResponse& answer) {
  auto record = json::read_text<T>(answer.body);
  if (!record) return std::unexpected(unreadable_answer(record.error()));
  return std::move(*record);
}

// What a directory call needs of the rider's sign-in (the identity module's
// IdentityState provides it).
class DirectoryIdentity {
 public:
  virtual ~DirectoryIdentity() = default;
  // The rider's ID token, refreshed first when needed; its failure is the
  // call's failure and nothing is sent.
  virtual std::expected<std::string, DirectoryError> current_id_token() = 0;
  // Drops the cached ID token so that the next call fetches a fresh one.
  virtual void forget_id_token() = 0;
  // Replaces the remembered display names with those of this token's claims
  // (none when the claims cannot be decoded or give no name).
  virtual void remember_names_from(std::string_view id_token) = 0;
  // The HTTP client of the sign-in's calls: the built-in anchors in the
  // program, a test authority added in tests.
  virtual const transport::HttpClient& http() const = 0;
};

}  // namespace quillmost::online
