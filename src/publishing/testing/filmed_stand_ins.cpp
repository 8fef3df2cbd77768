#include "publishing/testing/filmed_stand_ins.hpp"

#include <chrono>
#include <stdexcept>

namespace quillmost::publishing::testing {

FilmedStandIns::FilmedStandIns(std::uint64_t piece_bytes, std::vector<std::string> directory_args) {
  // Storage has to run first because its base URL is an argument of the directory. The two clients
  // come last, since they need the directory's CA certificate.
  storage_ = std::make_unique<transport::testing::StandInProcess>(STORAGE_STAND_IN_PATH, "storage");
  std::vector<std::string> args = {"--storage", storage_->base_url(), "--piece-bytes", std::to_string(piece_bytes),
                                   "--route-maker"};
  args.insert(args.end(), directory_args.begin(), directory_args.end());
  directory_ = std::make_unique<online::testing::DirectoryProcess>(std::move(args));
  identity_ = std::make_unique<online::testing::FakeIdentity>(storage_->http_also_trusting(directory_->ca_pem()));
  http_ = std::make_unique<transport::HttpClient>(storage_->http_also_trusting(directory_->ca_pem()));
}

nlohmann::json FilmedStandIns::move(const nlohmann::json& request) const {
  // The stand-in's own calls sit beside its API, not under /v1.
  std::string root = base();
  if (const auto at = root.rfind("/v1/"); at != std::string::npos) root.resize(at);
  constexpr auto limit = std::chrono::seconds(10);
  auto answer = http_->send(transport::HttpRequest::post_json(root + "/stand-in/filmed", request.dump(), limit));
  if (!answer || answer->status != 200) throw std::runtime_error("the directory stand-in did not move the route: " + request.dump());
  return nlohmann::json::parse(answer->body);
}

std::vector<nlohmann::json> FilmedStandIns::filmed_calls() const {
  std::vector<nlohmann::json> calls;
  for (const auto& call : directory_->calls()) {
    // Recorded paths carry no leading slash, so the prefix is "filmed/".
    if (!call["path"].get<std::string>().starts_with("filmed/")) continue;
    calls.push_back({{"path", call["path"]}, {"body", nlohmann::json::parse(call["body"].get<std::string>())}});
  }
  return calls;
}

nlohmann::json FilmedStandIns::stored() const { return storage_->get_json("/stand-in/pieces"); }

void FilmedStandIns::fault(const std::string& piece, const std::string& kind, int status, int delay_ms) const {
  storage_->post_text("/stand-in/fault",
                      nlohmann::json{{"piece", piece}, {"kind", kind}, {"status", status}, {"delay_ms", delay_ms}}.dump());
}

}  // namespace quillmost::publishing::testing
