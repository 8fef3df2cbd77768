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

#include "common/testing/temp_dir.hpp"
#include "transport/test_authority.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace {

httplib::Server* running = nullptr;

struct Options {
  int port = 0;
  std::string dir;
  std::string answer = "normal";
};

void usage(std::ostream& out) {
  out << "usage: quillmost-usage [--port N] [--dir FOLDER] [--answer normal|error|not-json|no-cache|stall]\n";
}

bool known_answer(const std::string& a) {
  return a == "normal" || a == "error" || a == "not-json" || a == "no-cache" || a == "stall";
}

std::optional<Options> parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    std::string v = argv[++i];
    if (a == "--port") {
      try {
        o.port = std::stoi(v);
      } catch (const std::exception&) {
        return std::nullopt;
      }
    } else if (a == "--dir") {
      o.dir = v;
    } else if (a == "--answer" && known_answer(v)) {
      o.answer = v;
    } else {
      return std::nullopt;
    }
  }
  return o;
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

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--help" || std::string_view(argv[i]) == "-h") {
      usage(std::cout);
      return 0;
    }
  }
  auto options = parse_options(argc, argv);
  if (!options) {
    usage(std::cerr);
    return 2;
  }
  std::optional<quillmost::testing::TempDir> own_dir;
  std::filesystem::path dir = options->dir;
  quillmost::transport::testing::TestPki pki;
  try {
    if (dir.empty()) {
      own_dir.emplace("quillmost-usage");
      dir = own_dir->path();
    }
    std::filesystem::create_directories(dir);
    pki = quillmost::transport::testing::make_test_pki(dir, "DNS:localhost,IP:127.0.0.1");
  } catch (const std::exception& e) {
    std::cerr << "quillmost-usage: could not make the authority: " << e.what() << "\n";
    return 1;
  }
  httplib::SSLServer server(pki.server_cert.c_str(), pki.server_key.c_str());
  if (!server.is_valid()) {
    std::cerr << "quillmost-usage: the server certificate does not load\n";
    return 1;
  }
  Endpoint endpoint(options->answer);
  server.Post("/api/send", [&](const httplib::Request& q, httplib::Response& r) { endpoint.send(q, r); });
  server.Get("/stand-in/requests", [&](const httplib::Request&, httplib::Response& r) { endpoint.requests(r); });
  server.Post("/stand-in/answer", [&](const httplib::Request& q, httplib::Response& r) { endpoint.set_answer(q, r); });
  int port = options->port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", options->port) ? options->port : -1);
  if (port <= 0) {
    std::cerr << "quillmost-usage: could not bind 127.0.0.1:" << options->port << "\n";
    return 1;
  }
  running = &server;
  std::signal(SIGTERM, [](int) { running->stop(); });
  std::signal(SIGINT, [](int) { running->stop(); });
  std::cout << "usage https://127.0.0.1:" << port << "\n"
            << "authority " << pki.ca_cert.string() << "\n"
            << "ready" << std::endl;
  server.listen_after_bind();
  return 0;
}
