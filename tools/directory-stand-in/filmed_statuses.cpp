// The server's work on a filmed route, moved on by a test: the queue, the
// stages of processing, a job that fails with its code, and the route ready
// to finish.
#include "tools/directory-stand-in/filmed.hpp"

#include <array>
#include <string_view>

namespace quillmost::directory_stand_in {

namespace {

constexpr std::array<std::string_view, 7> stage_names = {"plan", "reconstruct", "fuse", "layers", "privacy", "encode", "light"};
// What a processing that has just begun says is left.
constexpr double processing_time_s = 600.0;

// Stages before `at` are done, `at` is in the given state, the rest wait.
nlohmann::json stages_at(std::size_t at, const std::string& state, double fraction) {
  nlohmann::json stages = nlohmann::json::array();
  for (std::size_t i = 0; i < stage_names.size(); ++i) {
    nlohmann::json stage{{"stage", stage_names[i]}, {"state", i < at ? "done" : i == at ? state : "pending"}};
    if (i == at && state == "running") stage["fraction"] = fraction;
    stages.push_back(stage);
  }
  return stages;
}

FilmedAnswer refused(int status, const std::string& reason, const std::string& message) {
  return FilmedAnswer{status, {{"error", {{"reason", reason}, {"message", message}}}}};
}

}  // namespace

FilmedAnswer FilmedRoutes::move(const nlohmann::json& request) {
  if (!request.is_object()) return refused(400, "bad_request", "The request is not a JSON object.");
  const auto id = request.value("route_id", std::string());
  const auto found = routes_.find(id);
  if (found == routes_.end()) return refused(404, "unknown_route", "There is no such route.");
  Route& route = found->second;
  const auto to = request.value("to", std::string());
  const double fraction = request.value("fraction", 0.5);
  if (to == "waiting") {
    route.status = {{"is", "waiting"}, {"position", 1}};
    route.stages = stages_at(0, "pending", 0);
  } else if (to == "processing") {
    // The fraction falls in the stage it names, the stages before it done.
    const auto at = std::min<std::size_t>(static_cast<std::size_t>(fraction * stage_names.size()), stage_names.size() - 1);
    route.status = {{"is", "processing"}, {"fraction", fraction}, {"time_left_s", processing_time_s * (1 - fraction)}, {"taking_longer", false}};
    route.stages = stages_at(at, "running", fraction * stage_names.size() - static_cast<double>(at));
  } else if (to == "failed") {
    const auto failure = request.value("failure", std::string("stage_failed:fuse"));
    std::size_t at = 2;
    for (std::size_t i = 0; i < stage_names.size(); ++i)
      if (failure == "stage_failed:" + std::string(stage_names[i])) at = i;
    route.status = {{"is", "job_failed"}, {"failure", failure}};
    route.stages = stages_at(at, "failed", 0);
  } else if (to == "ready") {
    if (const auto video = request.find("video"); video != request.end()) {
      if (!video->is_object() || !video->contains("url") || !(*video)["url"].is_string() ||
          !video->contains("expires_at_s") || !(*video)["expires_at_s"].is_number_integer())
        return refused(400, "bad_request", "A package's video is {\"url\", \"expires_at_s\"}.");
      route.video = {{"url", (*video)["url"]}, {"expires_at_s", (*video)["expires_at_s"]}};
    }
    route.status = {{"is", "ready_to_finish"}};
    route.stages = stages_at(stage_names.size(), "done", 0);
  } else {
    return refused(400, "bad_request", "Move a route to waiting, processing, failed or ready.");
  }
  return FilmedAnswer{200, {{"route", view(id, route)}}};
}

}  // namespace quillmost::directory_stand_in
