// quillmost-feedback: a stand-in for the feedback service's ingest call
// (POST /api/v1/ingest) over HTTPS on 127.0.0.1, with an authority it makes
// in --dir.
//
//   quillmost-feedback [--port N] [--dir FOLDER] [--answer created|too-many|down]
//
// It answers 201 (created), 429 (too-many) or 503 with a body (down); prints
// "feedback <base>", "authority <ca.pem>" and "ready", then serves until
// SIGTERM.
//   GET  /stand-in/requests   what it was sent: [{user_agent, content_type, body}]
//   POST /stand-in/answer     body MODE: how later reports are answered

#include "transport/testing/stand_in_server.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <mutex>
#include <set>
#include <string>

namespace quillmost::feedback_stand_in {
namespace {

const std::set<std::string> answers = {"created", "too-many", "down"};

struct Service {
  std::mutex mutex;
  std::string answer = "created";
  nlohmann::json requests = nlohmann::json::array();

  void ingest(const httplib::Request& q, httplib::Response& r) {
    std::lock_guard lock(mutex);
    requests.push_back({{"user_agent", q.get_header_value("User-Agent")},
                        {"content_type", q.get_header_value("Content-Type")},
                        {"body", q.body}});
    if (answer == "too-many") {
      r.status = 429;
    } else if (answer == "down") {
      r.status = 503;
      r.set_content("down for upkeep", "text/plain");
    } else {
      r.status = 201;
    }
  }

  void recorded(httplib::Response& r) {
    std::lock_guard lock(mutex);
    r.set_content(requests.dump(), "application/json");
  }

  void set_answer(const httplib::Request& q, httplib::Response& r) {
    if (!answers.contains(q.body)) {
      r.status = 400;
      return;
    }
    std::lock_guard lock(mutex);
    answer = q.body;
  }
};

}  // namespace
}  // namespace quillmost::feedback_stand_in

int main(int argc, char** argv) {
  namespace stand_in = quillmost::transport::testing;
  const stand_in::StandInProgram program{
      .name = "quillmost-feedback",
      .word = "feedback",
      .usage = "usage: quillmost-feedback [--port N] [--dir FOLDER] [--answer created|too-many|down]\n"};
  stand_in::StandInOptions common;
  quillmost::feedback_stand_in::Service service;
  const auto own = [&](const std::string& flag, const std::string& value) {
    if (flag != "--answer" || !quillmost::feedback_stand_in::answers.contains(value)) return false;
    service.answer = value;
    return true;
  };
  if (auto exit = stand_in::read_stand_in_command_line(program, argc, argv, common, own)) return *exit;
  return stand_in::serve_stand_in(program, common, [&](httplib::SSLServer& server, const std::string&) {
    server.Post("/api/v1/ingest", [&](const httplib::Request& q, httplib::Response& r) { service.ingest(q, r); });
    server.Get("/stand-in/requests", [&](const httplib::Request&, httplib::Response& r) { service.recorded(r); });
    server.Post("/stand-in/answer", [&](const httplib::Request& q, httplib::Response& r) { service.set_answer(q, r); });
  });
}
