#pragma once
// The stand-in directory's account links (Strava and Garmin): each link's
// status, the address of its authorisation page, and the unlink. Visiting the
// authorisation page (GET /stand-in/link/<service>) connects the account, as
// finishing the service's consent in the browser does.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace quillmost::directory_stand_in {

class AccountLinks {
 public:
  explicit AccountLinks(std::string athlete_name) : athlete_name_(std::move(athlete_name)) {}

  // The answer to "strava", "strava/link", "strava/unlink" and the Garmin
  // equivalents, or none when the path is not one of them. `base` is the
  // stand-in's own address, which the authorisation page lives at. Not
  // thread-safe: the caller holds its lock.
  std::optional<nlohmann::json> answer(const std::string& path, const std::string& base);

  // The authorisation page was visited: false for an unknown service.
  bool authorise(const std::string& service);

 private:
  std::string athlete_name_;
  bool strava_ = false;
  bool garmin_ = false;
};

}  // namespace quillmost::directory_stand_in
