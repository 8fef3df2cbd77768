#include "publishing/testing/filmed_stand_ins.hpp"

namespace quillmost::publishing::testing {

FilmedStandIns::FilmedStandIns(std::uint64_t piece_bytes, std::vector<std::string> directory_args) {
  storage_ = std::make_unique<transport::testing::StandInProcess>(STORAGE_STAND_IN_PATH, "storage");
  std::vector<std::string> args = {"--storage", storage_->base_url(), "--piece-bytes", std::to_string(piece_bytes),
                                   "--route-maker"};
  args.insert(args.end(), directory_args.begin(), directory_args.end());
  directory_ = std::make_unique<online::testing::DirectoryProcess>(std::move(args));
  identity_ = std::make_unique<online::testing::FakeIdentity>(storage_->http_also_trusting(directory_->ca_pem()));
}

std::vector<nlohmann::json> FilmedStandIns::filmed_calls() const {
  std::vector<nlohmann::json> calls;
  for (const auto& call : directory_->calls()) {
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
