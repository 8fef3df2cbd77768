#include "transport/testing/stand_in_server.hpp"

#include <csignal>
#include <exception>
#include <filesystem>
#include <iostream>
#include <string_view>

#include "transport/testing/test_authority.hpp"

namespace quillmost::transport::testing {

namespace {

// The server the signal handlers stop, and the flag they raise first; one
// per program.
httplib::Server* running = nullptr;
// Null when the program has no handlers that need to be told about the stop.
std::atomic<bool>* stop_flag = nullptr;

constexpr int highest_port = 65535;

}  // namespace

std::optional<int> read_stand_in_command_line(const StandInProgram& program, int argc, char** argv,
                                              StandInOptions& options, const OwnFlag& own) {
  // A pass of its own, so that help is found even where a flag's value would stand, as in "--port
  // --help".
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << program.usage;
      return 0;
    }
  }
  const auto wrong = [&] {
    std::cerr << program.usage;
    return 2;
  };
  for (int i = 1; i < argc; i += 2) {
    // With "--port 0 --dir", argc is 4 and the last flag sits at index 3, so it has no value and
    // the line is refused.
    if (i + 1 >= argc) return wrong();
    const std::string flag = argv[i];
    const std::string value = argv[i + 1];
    if (flag == "--port") {
      try {
        std::size_t used = 0;
        options.port = std::stoi(value, &used);
        // stoi stops at the first character that is no digit: "80x" gives 80 with 2 of 3
        // characters used, and is refused. Text without a number, or one too large for an int,
        // throws and is refused below.
        if (used != value.size() || options.port < 0 || options.port > highest_port) return wrong();
      } catch (const std::exception&) {
        return wrong();
      }
    } else if (flag == "--dir") {
      options.dir = value;
    } else if (flag == "--cert") {
      options.cert = value;
    } else if (flag == "--key") {
      options.key = value;
    } else if (!own(flag, value)) {
      return wrong();
    }
  }
  if (options.cert.empty() != options.key.empty()) return wrong();
  return std::nullopt;
}

int serve_stand_in(const StandInProgram& program, const StandInOptions& options,
                   const std::function<void(httplib::SSLServer& server, const std::string& base)>& routes) {
  // Adapts the simpler form to the full one: no extra lines before "ready" and no flag to raise.
  return serve_stand_in(
      program, options,
      [&](httplib::SSLServer& server, const std::string& base) {
        routes(server, base);
        return std::vector<std::string>{};
      },
      nullptr);
}

int serve_stand_in(const StandInProgram& program, const StandInOptions& options,
                   const std::function<std::vector<std::string>(httplib::SSLServer& server, const std::string& base)>& routes,
                   std::atomic<bool>* stopping) {
  // Declared out here so that a temporary folder lasts until serving ends; clients read the
  // authority's file from it after "ready".
  std::optional<TempDir> own_dir;
  TestPki pki;
  if (options.cert.empty()) {
    try {
      std::filesystem::path dir = options.dir;
      if (dir.empty()) dir = own_dir.emplace().path();
      std::filesystem::create_directories(dir);
      pki = make_test_pki(dir, "DNS:localhost,IP:127.0.0.1");
    } catch (const std::exception& e) {
      std::cerr << program.name << ": could not make the authority: " << e.what() << "\n";
      return 1;
    }
  } else {
    // ca_cert stays empty on this path, which is why no "authority" line is printed for a given
    // certificate.
    pki.server_cert = options.cert;
    pki.server_key = options.key;
  }
  httplib::SSLServer server(pki.server_cert.c_str(), pki.server_key.c_str());
  if (!server.is_valid()) {
    std::cerr << program.name << ": the server certificate does not load\n";
    return 1;
  }
  const int port = options.port == 0 ? server.bind_to_any_port("127.0.0.1")
                                     : (server.bind_to_port("127.0.0.1", options.port) ? options.port : -1);
  if (port <= 0) {
    std::cerr << program.name << ": could not bind 127.0.0.1:" << options.port << "\n";
    return 1;
  }
  const std::string base = "https://127.0.0.1:" + std::to_string(port);
  std::vector<std::string> said;
  if (program.announce) {
    auto announced = program.announce(base, pki.ca_cert);
    if (!announced) {
      std::cerr << program.name << ": " << announced.error() << "\n";
      return 1;
    }
    said = std::move(*announced);
  } else {
    said.push_back(program.word + " " + base);
    if (!pki.ca_cert.empty()) said.push_back("authority " + pki.ca_cert.string());
  }
  // Routes are added before the accept loop starts, and their lines follow the address and
  // authority.
  for (std::string& line : routes(server, base)) said.push_back(std::move(line));
  running = &server;
  stop_flag = stopping;
  const auto stop = [](int) {
    // The flag goes up before the stop, so a handler that stalls on purpose can see it and return.
    if (stop_flag != nullptr) stop_flag->store(true);
    running->stop();
  };
  std::signal(SIGTERM, stop);
  std::signal(SIGINT, stop);
  for (const std::string& line : said) std::cout << line << "\n";
  // endl flushes; output to a pipe is otherwise buffered, and a parent waiting for "ready" would
  // not see it. Connections made from here on wait in the listen queue until the loop below
  // accepts them.
  std::cout << "ready" << std::endl;
  server.listen_after_bind();
  return 0;
}

}  // namespace quillmost::transport::testing
