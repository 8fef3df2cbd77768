#pragma once
// The rider's Strava and Garmin links. The links live on the server; the
// client asks their status, starts a link (opening the service's
// authorisation page, https only, in the browser) and removes it.

#include "common/json_record.hpp"
#include "store/ride_directory.hpp"
#include "store/errors.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost::store {

enum class LinkService { Strava, Garmin };

// The three directory calls of one service.
class LinkCalls {
 public:
  virtual ~LinkCalls() = default;
  virtual DirectoryResult<nlohmann::json> status() = 0;
  virtual DirectoryResult<nlohmann::json> link() = 0;
  virtual DirectoryResult<nlohmann::json> unlink() = 0;
};

// The calls over the directory: "strava", "strava/link", "strava/unlink"
// (or the "garmin" ones), each with an empty request; 10, 10 and 20 s.
class DirectoryLinkCalls final : public LinkCalls {
 public:
  DirectoryLinkCalls(LinkService service, DirectoryCall call) : service_(service), call_(std::move(call)) {}
  DirectoryResult<nlohmann::json> status() override;
  DirectoryResult<nlohmann::json> link() override;
  DirectoryResult<nlohmann::json> unlink() override;

 private:
  DirectoryResult<nlohmann::json> call(std::string_view suffix, std::chrono::milliseconds timeout);
  LinkService service_;
  DirectoryCall call_;
};

struct LinkStatus {
  bool available = false;
  bool connected = false;
  std::optional<std::string> athlete_name;  // Strava only
  friend bool operator==(const LinkStatus&, const LinkStatus&) = default;
};
// Never fails: a failed call is "not available".
LinkStatus read_link_status(LinkService service, LinkCalls& calls);

// As the interface gets them (only written): Strava's status with its
// athlete (null when none), Garmin's without.
constexpr auto json_record(json::Tag<LinkStatus>) {
  using S = LinkStatus;
  return json::record<S>("LinkStatus", {},  //
                         json::field("available", &S::available),
                         json::field("connected", &S::connected),
                         json::field("athlete_name", &S::athlete_name));
}
struct GarminLinkStatus {
  bool available = false;
  bool connected = false;
};
constexpr auto json_record(json::Tag<GarminLinkStatus>) {
  using S = GarminLinkStatus;
  return json::record<S>("GarminLinkStatus", {},  //
                         json::field("available", &S::available),
                         json::field("connected", &S::connected));
}

// "sign_in", "unreachable", or a refusal's reason.
std::string link_error_code(const DirectoryFailure& failure);

// Opens an https address in the browser; answers the opener's error text.
using BrowserOpener = std::function<HistoryResult<void>(std::string_view url)>;
// The authorisation address ("unreadable_answer" unless it begins with
// "https://"), opened in the browser.
HistoryResult<void> connect_link(LinkCalls& calls, const BrowserOpener& open);
HistoryResult<void> disconnect_link(LinkCalls& calls);

}  // namespace quillmost::store
