/*
 * Asks the directory for a service's link status, starts a link and removes one.
 * DirectoryLinkCalls turns each step into a path and a time-out, while the free functions work on
 * the LinkCalls interface and read the JSON answers. Reading the status swallows failures;
 * connecting and disconnecting turn them into codes.
 */
#include "store/links.hpp"

#include <fmt/format.h>

namespace quillmost::store {

using namespace std::chrono_literals;

DirectoryResult<nlohmann::json> DirectoryLinkCalls::call(std::string_view suffix, std::chrono::milliseconds timeout) {
  const std::string_view base = service_ == LinkService::Strava ? "strava" : "garmin";
  // The status call has no suffix and must not gain a slash: "strava", not "strava/".
  const std::string path = suffix.empty() ? std::string(base) : fmt::format("{}/{}", base, suffix);
  return call_(path, nlohmann::json::object(), timeout);
}

DirectoryResult<nlohmann::json> DirectoryLinkCalls::status() { return call("", 10s); }
DirectoryResult<nlohmann::json> DirectoryLinkCalls::link() { return call("link", 10s); }
DirectoryResult<nlohmann::json> DirectoryLinkCalls::unlink() { return call("unlink", 20s); }

LinkStatus read_link_status(LinkService service, LinkCalls& calls) {
  DirectoryResult<nlohmann::json> answer = calls.status();
  if (!answer) return LinkStatus{};
  // Any answer makes the service available, but a body that is not an object leaves it
  // unconnected.
  LinkStatus status{.available = true};
  if (!answer->is_object()) return status;
  auto connected = answer->find("connected");
  // The type is checked first because get<bool> throws on another type; the string "yes" counts as
  // not connected.
  status.connected = connected != answer->end() && connected->is_boolean() && connected->get<bool>();
  if (service == LinkService::Strava) {
    auto name = answer->find("athlete_name");
    if (name != answer->end() && name->is_string() && !name->get<std::string>().empty()) {
      status.athlete_name = name->get<std::string>();
    }
  }
  return status;
}

// Written by hand: the athlete's name is a member of Strava's status only.
std::string link_error_code(const DirectoryFailure& failure) {
  switch (failure.kind) {
    case DirectoryFailure::Kind::SignIn: return "sign_in";
    case DirectoryFailure::Kind::Unreachable: return "unreachable";
    case DirectoryFailure::Kind::Refused: return failure.reason;
  }
  return "unreachable";
}

HistoryResult<void> connect_link(LinkCalls& calls, const BrowserOpener& open) {
  DirectoryResult<nlohmann::json> answer = calls.link();
  if (!answer) return std::unexpected(RideHistoryError::coded(link_error_code(answer.error())));
  if (!answer->is_object()) return std::unexpected(RideHistoryError::coded("unreadable_answer"));
  auto url = answer->find("authorize_url");
  // The checks run left to right: the iterator must be valid and hold a string before it is read.
  if (url == answer->end() || !url->is_string() || !url->get<std::string>().starts_with("https://")) {
    return std::unexpected(RideHistoryError::coded("unreadable_answer"));
  }
  return open(url->get<std::string>());
}

HistoryResult<void> disconnect_link(LinkCalls& calls) {
  DirectoryResult<nlohmann::json> answer = calls.unlink();
  if (!answer) return std::unexpected(RideHistoryError::coded(link_error_code(answer.error())));
  // The body is ignored; an answer without a failure counts as done.
  return {};
}

}  // namespace quillmost::store
