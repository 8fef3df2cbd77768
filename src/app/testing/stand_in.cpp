#include "app/testing/stand_in.hpp"

#include "transport/tls.hpp"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <future>
#include <stdexcept>

namespace quillmost::app::testing {

using namespace std::chrono_literals;

StandIn::StandIn(const std::filesystem::path& program, std::string base_word, std::vector<std::string> args) {
  char pattern[] = "/tmp/quillmost-stand-in-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("no temporary folder");
  dir_ = pattern;
  process::Command command{.program = program, .args = {"--port", "0", "--dir", dir_.string()}};
  for (auto& a : args) command.args.push_back(std::move(a));
  command.stdout_to = process::Output::pipe();
  command.stderr_to = process::Output::file(dir_ / "stand-in.log");
  auto child = process::Child::spawn(command);
  if (!child) throw std::runtime_error(child.error().message());
  child_.emplace(std::move(*child));
  process::LineReader lines(child_->stdout_fd());
  std::string authority;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  const std::string base_prefix = base_word + " ";
  while (true) {
    auto line = lines.next(deadline);
    if (!line) throw std::runtime_error("the stand-in did not get ready");
    if (line->starts_with(base_prefix)) base_url_ = line->substr(base_prefix.size());
    if (line->starts_with("authority ")) authority = line->substr(10);
    if (*line == "ready") break;
    said_.push_back(*line);
  }
  std::ifstream in(authority);
  std::stringstream pem;
  pem << in.rdbuf();
  transport::TlsClientConfig tls = transport::tls_client_config();
  if (!tls.add_anchors_pem(pem.str())) throw std::runtime_error("the stand-in's authority does not parse");
  http_ = std::make_unique<transport::HttpClient>(std::move(tls));
}

std::string StandIn::said(const std::string& word) const {
  for (const auto& line : said_) {
    if (line.starts_with(word + " ")) return line.substr(word.size() + 1);
  }
  return {};
}

StandIn::~StandIn() {
  if (child_) child_->terminate(2s);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

nlohmann::json StandIn::get_json(const std::string& path) const {
  auto answer = http_->send(transport::HttpRequest::get(url(path), 5s));
  if (!answer || answer->status != 200) throw std::runtime_error("the stand-in did not answer " + path);
  return nlohmann::json::parse(answer->body);
}

void StandIn::post_text(const std::string& path, const std::string& body) const {
  auto request = transport::HttpRequest::get(url(path), 5s);
  request.method = transport::HttpMethod::post;
  request.body = transport::HttpBody{"text/plain", body};
  auto answer = http_->send(request);
  if (!answer || answer->status >= 400) throw std::runtime_error("the stand-in refused " + path);
}

std::optional<TestBus> TestBus::start() {
  process::Command command{.program = "dbus-daemon",
                           .args = {"--session", "--nofork", "--print-address=1", "--address=unix:tmpdir=/tmp"}};
  command.stdout_to = process::Output::pipe();
  command.end_with_parent = true;
  command.stderr_to = process::Output::null();
  auto child = process::Child::spawn(command);
  if (!child) return std::nullopt;
  process::LineReader lines(child->stdout_fd());
  auto address = lines.next(std::chrono::steady_clock::now() + 5s);
  if (!address) return std::nullopt;
  TestBus bus;
  bus.address = *address;
  bus.daemon.emplace(std::move(*child));
  return bus;
}

shell::Outcome call_command(shell::Dispatcher& dispatcher, std::string name, const std::string& args) {
  std::promise<shell::Outcome> answer;
  auto future = answer.get_future();
  dispatcher.invoke(shell::Call::with_json(std::move(name), *json::from_value(*json::parse_value(args))),
                    [&answer](shell::Outcome o) { answer.set_value(std::move(o)); });
  return future.get();
}

}  // namespace quillmost::app::testing
