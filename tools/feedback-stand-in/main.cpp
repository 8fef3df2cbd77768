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

#include "common/testing/temp_dir.hpp"
#include "transport/test_authority.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace {

httplib::Server* running = nullptr;
const std::set<std::string> kAnswers = {"created", "too-many", "down"};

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
};

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  std::string dir_arg;
  Service service;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      std::cout << "usage: quillmost-feedback [--port N] [--dir FOLDER] [--answer created|too-many|down]\n";
      return 0;
    }
    if (i + 1 >= argc) return 2;
    std::string v = argv[++i];
    if (a == "--port") {
      port = std::atoi(v.c_str());
    } else if (a == "--dir") {
      dir_arg = v;
    } else if (a == "--answer" && kAnswers.contains(v)) {
      service.answer = v;
    } else {
      std::cerr << "quillmost-feedback: unknown argument " << a << "\n";
      return 2;
    }
  }
  std::optional<quillmost::testing::TempDir> own_dir;
  quillmost::transport::testing::TestPki pki;
  try {
    std::filesystem::path dir = dir_arg;
    if (dir.empty()) dir = own_dir.emplace("quillmost-feedback").path();
    std::filesystem::create_directories(dir);
    pki = quillmost::transport::testing::make_test_pki(dir, "DNS:localhost,IP:127.0.0.1");
  } catch (const std::exception& e) {
    std::cerr << "quillmost-feedback: could not make the authority: " << e.what() << "\n";
    return 1;
  }
  httplib::SSLServer server(pki.server_cert.c_str(), pki.server_key.c_str());
  server.Post("/api/v1/ingest", [&](const httplib::Request& q, httplib::Response& r) { service.ingest(q, r); });
  server.Get("/stand-in/requests", [&](const httplib::Request&, httplib::Response& r) {
    std::lock_guard lock(service.mutex);
    r.set_content(service.requests.dump(), "application/json");
  });
  server.Post("/stand-in/answer", [&](const httplib::Request& q, httplib::Response& r) {
    if (!kAnswers.contains(q.body)) {
      r.status = 400;
      return;
    }
    std::lock_guard lock(service.mutex);
    service.answer = q.body;
  });
  int bound = port == 0 ? server.bind_to_any_port("127.0.0.1") : (server.bind_to_port("127.0.0.1", port) ? port : -1);
  if (!server.is_valid() || bound <= 0) {
    std::cerr << "quillmost-feedback: could not serve on 127.0.0.1:" << port << "\n";
    return 1;
  }
  running = &server;
  std::signal(SIGTERM, [](int) { running->stop(); });
  std::signal(SIGINT, [](int) { running->stop(); });
  std::cout << "feedback https://127.0.0.1:" << bound << "\n"
            << "authority " << pki.ca_cert.string() << "\n"
            << "ready" << std::endl;
  server.listen_after_bind();
  return 0;
}
