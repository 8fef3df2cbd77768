/*
 * Answers the app's calls about filmed routes from a map of routes keyed by id. Creating a route
 * declares its parts, the upload calls address their pieces and mark parts as sent, and the status
 * then decides which actions are taken. Processing finishes only through move(), which works on
 * the same map, so a route cannot be submitted until move() has set it to ready_to_finish.
 * Refusals are ordinary answers with an error body and leave the route as it was.
 */
#include "tools/directory-stand-in/filmed.hpp"

#include <chrono>

namespace quillmost::directory_stand_in {

namespace {

// The signed video addresses it hands out last an hour.
constexpr std::int64_t video_address_life_s = 3600;
// A quota far above any test's footage.
constexpr std::uint64_t quota_limit_bytes = 50'000'000'000;
constexpr double queue_wait_s = 120.0;

FilmedAnswer refusal(int status, const std::string& reason, const std::string& message) {
  return FilmedAnswer{status, {{"error", {{"reason", reason}, {"message", message}}}}};
}

// Unix seconds from the wall clock, since both the creation time and the video expiry leave the
// program as absolute times.
std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

nlohmann::json FilmedRoutes::view(const std::string& id, const Route& route) const {
  return {{"route_id", id}, {"name", route.name}, {"status", route.status}, {"created_at", route.created_at},
          {"stages", route.stages}};
}

// While pieces are missing the route is uploading; once every part is
// declared it is ready to process.
void FilmedRoutes::settle(Route& route) const {
  // Any later status is kept, so a part declared again while the route is processing does not
  // throw it back to uploading.
  if (route.status.value("is", "") != "uploading") return;
  std::uint64_t total = 0;
  std::uint64_t done = 0;
  for (const auto& part : route.parts) {
    total += part.bytes;
    if (part.uploaded) done += part.bytes;
  }
  // Progress is weighed by bytes, not by parts: with parts of 30 and 10 bytes and only the first
  // sent, the fraction is 0.75. A route with no parts, or only empty ones, has 0 == 0 and is ready
  // at once, which also keeps the division below from having a zero divisor.
  if (done == total) {
    route.status = {{"is", "ready_to_process"}};
  } else {
    route.status = {{"is", "uploading"}, {"fraction", static_cast<double>(done) / static_cast<double>(total)}};
  }
}

// The request must be a JSON object, because value() throws on anything else; Directory::handle
// checks that first and holds its lock during the call. Create and list are answered before the
// route lookup because they need no existing route.
FilmedAnswer FilmedRoutes::answer(const std::string& call, const nlohmann::json& request) {
  if (call == "create") {
    Route route;
    route.name = request.value("name", "");
    route.recipe = request.value("recipe", nlohmann::json());
    // The route takes the name its recipe now gives it.
    if (route.recipe.is_object() && route.recipe.contains("name") && route.recipe["name"].is_string() &&
        !route.recipe["name"].get_ref<const std::string&>().empty()) {
      route.name = route.recipe["name"].get<std::string>();
    }
    route.created_at = now_s();
    // Has to be set before settle() runs, which acts only on a route that is uploading.
    route.status = {{"is", "uploading"}, {"fraction", 0.0}};
    nlohmann::json parts = nlohmann::json::array();
    std::uint32_t number = 0;
    for (const auto& given : request.value("parts", nlohmann::json::array())) {
      Part part{given.value("file_name", ""), given.value("bytes", std::uint64_t{0}), given.value("sha256", ""), 0, false};
      // Rounds up so that a short last piece is counted: 25 bytes in pieces of 10 give (25 + 9) /
      // 10 = 3. An empty part has no pieces.
      part.pieces = static_cast<std::uint32_t>(part.bytes == 0 ? 0 : (part.bytes + piece_bytes_ - 1) / piece_bytes_);
      // A part another route already sent is reused.
      for (const auto& [id, other] : routes_)
        for (const auto& kept : other.parts)
          if (kept.uploaded && kept.sha256 == part.sha256) part.uploaded = true;
      parts.push_back({{"part", ++number}, {"pieces", part.pieces}, {"reused", part.uploaded}});
      route.parts.push_back(part);
    }
    const std::string id = "filmed-" + std::to_string(++made_);
    // When every part is reused the route is ready to process straight away, with no upload call.
    settle(route);
    routes_[id] = route;
    return FilmedAnswer{200, {{"route_id", id}, {"piece_bytes", piece_bytes_}, {"parts", parts}}};
  }
  const std::string id = request.value("route_id", "");
  if (call == "list") {
    nlohmann::json listed = nlohmann::json::array();
    std::uint64_t used = 0;
    // The map orders ids as text, so filmed-10 is listed before filmed-2.
    for (const auto& [route_id, route] : routes_) {
      listed.push_back(view(route_id, route));
      // Counts declared sizes, whether or not the part has been uploaded.
      for (const auto& part : route.parts) used += part.bytes;
    }
    return FilmedAnswer{200, {{"routes", listed},
                              {"quota", {{"used_bytes", used}, {"limit_bytes", quota_limit_bytes}}},
                              {"queue", {{"wait_s", queue_wait_s}}}}};
  }
  const auto found = routes_.find(id);
  if (found == routes_.end()) return refusal(404, "unknown_route", "There is no such route.");
  Route& route = found->second;
  if (call == "upload_urls") {
    const auto part_number = request.value("part", 0u);
    // Part numbers start at 1, as create hands them out, so 0 also stands for a missing number.
    if (part_number == 0 || part_number > route.parts.size()) return refusal(400, "unknown_part", "There is no such part.");
    const Part& part = route.parts[part_number - 1];
    nlohmann::json urls = nlohmann::json::array();
    const auto from = request.value("from", 1u);
    const auto count = request.value("count", 0u);
    // Piece numbers start at 1 too. The range is cut at the part's last piece, and a request
    // without a count gets an empty list.
    for (std::uint32_t n = from; n < from + count && n <= part.pieces; ++n) {
      const std::uint64_t start = piece_bytes_ * (n - 1);
      urls.push_back({{"number", n},
                      {"bytes", std::min(piece_bytes_, part.bytes - start)},
                      {"url", storage_ + "/pieces/" + id + "/" + std::to_string(part_number) + "/" + std::to_string(n)}});
    }
    return FilmedAnswer{200, {{"urls", urls}}};
  }
  if (call == "part_uploaded") {
    const auto part_number = request.value("part", 0u);
    if (part_number == 0 || part_number > route.parts.size()) return refusal(400, "unknown_part", "There is no such part.");
    // The client's word is enough: no piece is checked here. Repeating the call changes nothing,
    // since settle() adds the bytes up afresh.
    route.parts[part_number - 1].uploaded = true;
    settle(route);
    return FilmedAnswer{200, nlohmann::json::object()};
  }
  if (call == "get") return FilmedAnswer{200, {{"route", view(id, route)}}};
  if (call == "video") {
    // An address given through move() is answered as it stands, with its own expiry; otherwise one
    // under the storage address is made up, its hour counted from this call.
    if (route.video.is_object()) return FilmedAnswer{200, route.video};
    return FilmedAnswer{200, {{"url", storage_ + "/videos/" + id + "/master.m3u8"},
                              {"expires_at_s", now_s() + video_address_life_s}}};
  }
  if (call == "process") {
    // A failed job is retried by processing it again.
    const auto is = route.status.value("is", "");
    if (is != "ready_to_process" && is != "job_failed") return refusal(409, "not_ready", "The route is not ready.");
    route.status = {{"is", "processing"}, {"fraction", 0.0}, {"taking_longer", false}};
    // Clears the stages of an earlier attempt, so a retried job does not still show its failed
    // stage; move() fills them in again.
    route.stages = nlohmann::json::array();
    return FilmedAnswer{200, {{"route", view(id, route)}}};
  }
  if (call == "stop") {
    route.status = {{"is", "ready_to_process"}};
    return FilmedAnswer{200, {{"route", view(id, route)}}};
  }
  if (call == "submit") {
    if (route.status.value("is", "") != "ready_to_finish") return refusal(409, "not_processed", "Process the route first.");
    route.status = {{"is", "submitted"}};
    return FilmedAnswer{200, {{"route", view(id, route)}}};
  }
  if (call == "update") {
    route.recipe = request.value("recipe", nlohmann::json());
    // The route takes the name its recipe now gives it.
    if (route.recipe.is_object() && route.recipe.contains("name") && route.recipe["name"].is_string() &&
        !route.recipe["name"].get_ref<const std::string&>().empty()) {
      route.name = route.recipe["name"].get<std::string>();
    }
    // A processed route is made again from the new recipe, until a test
    // moves it to ready with the new package.
    const auto is = route.status.value("is", "");
    // In any other status only the recipe and name change, so an edit made while uploading leaves
    // the upload progress alone.
    if (is == "ready_to_finish" || is == "out_of_date") route.status = {{"is", "updating"}, {"fraction", 0.0}};
    // The answer names no route: the client asks for it again.
    return FilmedAnswer{200, {{"route", nullptr}}};
  }
  return refusal(404, "unknown_call", "The directory has no call filmed/" + call + ".");
}

}  // namespace quillmost::directory_stand_in
