#include "transport/testing/stand_in_process.hpp"

#include <chrono>
#include <stdexcept>

#include "common/testing/files.hpp"
#include "transport/tls.hpp"

namespace quillmost::transport::testing {

using namespace std::chrono_literals;

// How long a stand-in may take to make its authority and bind its port.
constexpr auto ready_limit = 10s;
// How long one call to the stand-in may take.
constexpr auto call_limit = 5s;

StandInProcess::StandInProcess(const std::filesystem::path& program, std::string base_word,
                               std::vector<std::string> args) {
  process::Command command{.program = program, .args = {"--port", "0", "--dir", dir_.path().string()}};
  for (auto& a : args) command.args.push_back(std::move(a));
  command.stdout_to = process::Output::pipe();
  command.stderr_to = process::Output::file(dir_.path() / "stand-in.log");
  auto child = process::Child::spawn(command);
  if (!child) throw std::runtime_error(child.error().message());
  child_.emplace(std::move(*child));
  process::LineReader lines(child_->stdout_fd());
  std::string authority;
  // One deadline covers all the lines together, so a child that keeps printing cannot extend the
  // wait.
  const auto deadline = std::chrono::steady_clock::now() + ready_limit;
  const std::string base_prefix = base_word + " ";
  const std::string authority_prefix = "authority ";
  while (true) {
    auto line = lines.next(deadline);
    if (!line) throw std::runtime_error(program.filename().string() + " did not get ready");
    if (line->starts_with(base_prefix)) base_url_ = line->substr(base_prefix.size());
    if (line->starts_with(authority_prefix)) authority = line->substr(authority_prefix.size());
    if (*line == "ready") break;
    // Address and authority lines are kept too, so said() can find them as well; "ready" is not.
    said_.push_back(*line);
  }
  ca_pem_ = quillmost::testing::read_text(authority);
  // Needs ca_pem_ to be filled already, because the client's anchors are read from it.
  http_ = std::make_unique<HttpClient>(http_also_trusting(""));
}

std::string StandInProcess::said(std::string_view word) const {
  const std::string prefix = std::string(word) + " ";
  for (const auto& line : said_) {
    // The first matching line wins. The space in the prefix keeps "key" from matching a line that
    // starts with "keys".
    if (line.starts_with(prefix)) return line.substr(prefix.size());
  }
  return {};
}

StandInProcess::~StandInProcess() {
  if (child_) child_->terminate(2s);
}

HttpClient StandInProcess::http_also_trusting(std::string_view other_ca_pem) const {
  TlsClientConfig tls = tls_client_config();
  if (!tls.add_anchors_pem(ca_pem_)) throw std::runtime_error("the stand-in's authority does not parse");
  if (!other_ca_pem.empty() && !tls.add_anchors_pem(other_ca_pem)) {
    throw std::runtime_error("the other authority does not parse");
  }
  return HttpClient(std::move(tls));
}

nlohmann::json StandInProcess::get_json(std::string_view path) const {
  auto answer = http_->send(HttpRequest::get(url(path), call_limit));
  if (!answer || answer->status != 200) throw std::runtime_error("the stand-in did not answer " + std::string(path));
  return nlohmann::json::parse(answer->body);
}

void StandInProcess::post_text(std::string_view path, const std::string& body) const {
  auto request = HttpRequest::get(url(path), call_limit);
  // The GET request serves as a base for its address and time limit; method and body are then
  // replaced.
  request.method = HttpMethod::Post;
  request.body = HttpBody{"text/plain", body};
  auto answer = http_->send(request);
  if (!answer || answer->status >= 400) throw std::runtime_error("the stand-in refused " + std::string(path));
}

}  // namespace quillmost::transport::testing
