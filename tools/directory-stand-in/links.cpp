/*
 * Keeps one connected flag for each service: authorise() turns it on, and answer() reports it or,
 * on unlink, turns it off.
 */
#include "tools/directory-stand-in/links.hpp"

namespace quillmost::directory_stand_in {

std::optional<nlohmann::json> AccountLinks::answer(const std::string& path, const std::string& base) {
  for (const std::string service : {"strava", "garmin"}) {
    // A reference, so that the unlink below changes the member itself and not a copy.
    bool& connected = service == "strava" ? strava_ : garmin_;
    if (path == service) {
      nlohmann::json status{{"connected", connected}};
      if (service == "strava" && connected) status["athlete_name"] = athlete_name_;
      return status;
    }
    // Asking for the address connects nothing yet; the flag waits for authorise().
    if (path == service + "/link") return nlohmann::json{{"authorize_url", base + "/stand-in/link/" + service}};
    if (path == service + "/unlink") {
      connected = false;
      return nlohmann::json::object();
    }
  }
  return std::nullopt;
}

bool AccountLinks::authorise(const std::string& service) {
  if (service == "strava") strava_ = true;
  else if (service == "garmin") garmin_ = true;
  else return false;
  return true;
}

}  // namespace quillmost::directory_stand_in
