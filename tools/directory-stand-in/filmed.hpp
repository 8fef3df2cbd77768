#pragma once
// The directory's filmed-route calls ("filmed/create", "filmed/upload_urls",
// "filmed/part_uploaded", "filmed/get", "filmed/list", "filmed/video", the
// actions and "filmed/update"), kept in memory: routes made here, their
// parts, pieces addressed at the storage stand-in, and a status that the
// actions move along.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace quillmost::directory_stand_in {

struct FilmedAnswer {
  int status = 200;
  nlohmann::json body;
};

class FilmedRoutes {
 public:
  // Pieces are addressed at `storage` + "/pieces/<route>/<part>/<n>".
  FilmedRoutes(std::string storage, std::uint64_t piece_bytes) : storage_(std::move(storage)), piece_bytes_(piece_bytes) {}

  // The call's answer (path without "filmed/").
  FilmedAnswer answer(const std::string& call, const nlohmann::json& request);

  // The server's work on a route, as a test drives it (filmed_statuses.cpp):
  // {"route_id", "to": "waiting" | "processing" | "failed" | "ready",
  // "failure": a job's failure code, "fraction": 0 to 1, "video": the
  // processed package's signed playlist {"url", "expires_at_s"} (with
  // "ready": what "filmed/video" answers from then on)}; answers the view.
  FilmedAnswer move(const nlohmann::json& request);

 private:
  struct Part {
    std::string file_name;
    std::uint64_t bytes = 0;
    std::string sha256;
    std::uint32_t pieces = 0;
    bool uploaded = false;
  };
  struct Route {
    std::string name;
    nlohmann::json recipe;
    std::vector<Part> parts;
    nlohmann::json status;
    nlohmann::json stages = nlohmann::json::array();
    std::int64_t created_at = 0;
    nlohmann::json video;  // the processed package's address, once there is one
  };
  nlohmann::json view(const std::string& id, const Route& route) const;
  void settle(Route& route) const;

  std::string storage_;
  std::uint64_t piece_bytes_;
  std::map<std::string, Route> routes_;
  std::uint64_t made_ = 0;
};

}  // namespace quillmost::directory_stand_in
