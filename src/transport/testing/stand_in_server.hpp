#pragma once
// What every HTTPS stand-in program of tools/ (usage, feedback, issuer, update
// host, directory) does around its own routes: reads --port and --dir beside
// its own flags (the directory reads its own command line), makes
// an authority and a server certificate for 127.0.0.1 and localhost in the
// folder (a temporary one of its own when none is given), binds 127.0.0.1,
// says on standard output
//
//   <word> https://127.0.0.1:<port>
//   authority <folder>/ca.pem
//   ready
//
// (or the lines of its own announcement before "ready", for a stand-in whose
// users read another form) and serves until SIGTERM or SIGINT.
//
//   StandInOptions common;
//   if (auto exit = read_stand_in_command_line(program, argc, argv, common, own_flag)) return *exit;
//   return serve_stand_in(program, common, [&](httplib::SSLServer& server, const std::string& base) {
//     server.Post("/api/send", ...);
//   });

#include <httplib.h>

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::transport::testing {

// The lines a stand-in says about itself in place of "<word> <base>" and
// "authority <ca.pem>", from its base address and its authority's file
// (empty when it serves a certificate it was given); or the reason it cannot
// serve, said after "<name>: ".
using Announcement =
    std::function<std::expected<std::vector<std::string>, std::string>(const std::string& base,
                                                                       const std::filesystem::path& authority)>;

struct StandInProgram {
  std::string name;   // "quillmost-usage": the prefix of its complaints
  std::string word;   // "usage": the word before its base address
  std::string usage;  // the usage line(s), printed for --help and on a wrong command line
  Announcement announce = nullptr;  // none: the two lines above
};

struct StandInOptions {
  int port = 0;     // 0: the system chooses
  std::string dir;  // where the authority goes; empty: a temporary folder of its own
  // A certificate and key to serve instead of making an authority (both or
  // neither).
  std::string cert;
  std::string key;
};

// Takes one of the program's own flags with its value; answers false when it
// knows neither (a wrong command line).
using OwnFlag = std::function<bool(const std::string& flag, const std::string& value)>;

// Reads the command line: "--help" or "-h" anywhere prints the usage and
// answers 0; otherwise "--flag value" pairs, --port (0 to 65535), --dir and
// --cert with --key (both or neither) into `options` and every other flag
// through `own`. A flag without a value
// or that nobody takes prints the usage on standard error and answers 2.
// Nothing when the program should serve.
std::optional<int> read_stand_in_command_line(const StandInProgram& program, int argc, char** argv,
                                              StandInOptions& options, const OwnFlag& own);

// Makes the authority, binds, lets `routes` add the program's handlers (with
// the base address it announces), says where it is and serves until SIGTERM
// or SIGINT. Answers the exit code: 0 after a stop, 1 when it could not serve.
int serve_stand_in(const StandInProgram& program, const StandInOptions& options,
                   const std::function<void(httplib::SSLServer& server, const std::string& base)>& routes);

// The same for a stand-in that says more before "ready" (the lines `routes`
// answers, such as the update host's "key <line>") and whose handlers may
// stall on purpose: `stopping` turns true on SIGTERM or SIGINT, before the
// server stops, so that they let go.
int serve_stand_in(const StandInProgram& program, const StandInOptions& options,
                   const std::function<std::vector<std::string>(httplib::SSLServer& server, const std::string& base)>& routes,
                   std::atomic<bool>* stopping);

}  // namespace quillmost::transport::testing
