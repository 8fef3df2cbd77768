// quillmost-usage: a stand-in for the usage-report endpoint (POST /api/send)
// over HTTPS on 127.0.0.1, with an authority it makes in --dir.
//
//   quillmost-usage [--port N] [--dir FOLDER] [--answer MODE]
//
// MODE: normal ({"cache":"token-N"}), error (500), not-json, no-cache
// ({"cache":5}), stall (answers after 30 s). It prints "usage <base>",
// "authority <ca.pem>" and "ready", then serves until SIGTERM.
//   GET  /stand-in/requests   what it was sent: [{user_agent, cache, body}]
//   POST /stand-in/answer     body MODE: how later reports are answered

#include "transport/testing/stand_in_server.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>

namespace quillmost::usage_stand_in {
namespace {

bool known_answer(const std::string& a) {
  return a == "normal" || a == "error" || a == "not-json" || a == "no-cache" || a == "stall";
}

class Endpoint {
 public:
  explicit Endpoint(std::string answer) : answer_(std::move(answer)) {}

  void send(const httplib::Request& q, httplib::Response& r) {
    std::string answer;
    int n;
    {
      std::lock_guard lock(mutex_);
      nlohmann::json entry = {{"user_agent", q.get_header_value("User-Agent")}, {"body", q.body}};
      entry["cache"] = q.has_header("x-umami-cache") ? nlohmann::json(q.get_header_value("x-umami-cache"))
                                                     : nlohmann::json(nullptr);
      requests_.push_back(std::move(entry));
      answer = answer_;
      n = static_cast<int>(requests_.size());
    }
    if (answer == "stall") std::this_thread::sleep_for(std::chrono::seconds(30));
    if (answer == "error") {
      r.status = 500;
      r.set_content("{\"error\":\"down\"}", "application/json");
    } else if (answer == "not-json") {
      r.set_content("<html>no</html>", "text/html");
    } else if (answer == "no-cache") {
      r.set_content("{\"cache\":5}", "application/json");
    } else {
      r.set_content(nlohmann::json{{"cache", "token-" + std::to_string(n)}}.dump(), "application/json");
    }
  }

  void requests(httplib::Response& r) {
    std::lock_guard lock(mutex_);
    r.set_content(requests_.dump(), "application/json");
  }

  void set_answer(const httplib::Request& q, httplib::Response& r) {
    if (!known_answer(q.body)) {
      r.status = 400;
      return;
    }
    std::lock_guard lock(mutex_);
    answer_ = q.body;
  }

 private:
  std::mutex mutex_;
  std::string answer_;
  nlohmann::json requests_ = nlohmann::json::array();
};

}  // namespace
}  // namespace quillmost::usage_stand_in

int main(int argc, char** argv) {
  namespace stand_in = quillmost::transport::testing;
  const stand_in::StandInProgram program{
      .name = "quillmost-usage",
      .word = "usage",
      .usage = "usage: quillmost-usage [--port N] [--dir FOLDER] [--answer normal|error|not-json|no-cache|stall]\n"};
  stand_in::StandInOptions common;
  std::string answer = "normal";
  const auto own = [&](const std::string& flag, const std::string& value) {
    if (flag != "--answer" || !quillmost::usage_stand_in::known_answer(value)) return false;
    answer = value;
    return true;
  };
  if (auto exit = stand_in::read_stand_in_command_line(program, argc, argv, common, own)) return *exit;
  quillmost::usage_stand_in::Endpoint endpoint(answer);
  return stand_in::serve_stand_in(program, common, [&](httplib::SSLServer& server, const std::string&) {
    server.Post("/api/send", [&](const httplib::Request& q, httplib::Response& r) { endpoint.send(q, r); });
    server.Get("/stand-in/requests", [&](const httplib::Request&, httplib::Response& r) { endpoint.requests(r); });
    server.Post("/stand-in/answer",
                [&](const httplib::Request& q, httplib::Response& r) { endpoint.set_answer(q, r); });
  });
}
