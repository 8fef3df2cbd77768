#include <fstream>
#include <stdexcept>

#include "common/state_file.hpp"
#include "online/testing/directory.hpp"

namespace quillmost::online::testing {

DirectoryProcess::DirectoryProcess(std::vector<std::string> args) {
  const auto record = dir_.path() / "calls.jsonl";
  args.insert(args.end(), {"--record", record.string()});
  process::Command command{.program = DIRECTORY_STAND_IN_PATH, .args = std::move(args)};
  command.stdout_to = process::Output::pipe();
  command.stderr_to = process::Output::file(dir_.path() / "directory.log");
  auto child = process::Child::spawn(command);
  if (!child) throw std::runtime_error(child.error().message());
  child_.emplace(std::move(*child));

  process::LineReader lines(child_->stdout_fd());
  // One deadline covers the whole start, so a child that keeps printing lines gets no extra time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string ca_path;
  while (true) {
    auto line = lines.next(deadline);
    if (!line) throw std::runtime_error("quillmost-directory did not start");
    // The prefix is cut by length: "address=" has 8 characters, "ca=" has 3.
    if (line->starts_with("address=")) base_url_ = line->substr(8);
    if (line->starts_with("ca=")) ca_path = line->substr(3);
    if (*line == "ready") break;
  }
  ca_pem_ = json::read_whole_file(ca_path).value_or("");
  if (base_url_.empty() || ca_pem_.empty()) throw std::runtime_error("quillmost-directory gave no address or authority");
}

DirectoryProcess::~DirectoryProcess() {
  // Runs before the members are destroyed, so the child is told to stop while dir_ still exists.
  if (child_) child_->terminate(std::chrono::seconds(5));
}

transport::HttpClient DirectoryProcess::http_client() const {
  transport::TlsClientConfig config = transport::tls_client_config();
  auto added = config.add_anchors_pem(ca_pem_);
  if (!added) throw std::runtime_error("the directory's authority does not parse: " + added.error().text);
  return transport::HttpClient(std::move(config));
}

std::vector<nlohmann::json> DirectoryProcess::calls() const {
  std::vector<nlohmann::json> calls;
  std::ifstream in(dir_.path() / "calls.jsonl", std::ios::binary);
  for (std::string line; std::getline(in, line);) calls.push_back(nlohmann::json::parse(line));
  return calls;
}

}  // namespace quillmost::online::testing
