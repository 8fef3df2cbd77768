// quillmost-storage: a stand-in for the storage service that takes a filmed
// route's footage pieces, over HTTPS on 127.0.0.1 with an authority it makes
// in --dir.
//
//   quillmost-storage [--port N] [--dir FOLDER]
//
// PUT /pieces/<route>/<part>/<n> stores the body when its "Content-MD5"
// header is the padded base64 of the body's MD5 (400 otherwise) and answers
// 201. Prints "storage <base>", "authority <ca.pem>" and "ready", then serves
// until SIGTERM.
//   GET  /stand-in/pieces   what it stored, in order: [{path, bytes, md5,
//                           content_type (null when none was sent)}]
//   POST /stand-in/fault    body {"kind": "refuse"|"reset"|"slow"|"none",
//                           "piece": "<route>/<part>/<n>", "status": 403,
//                           "delay_ms": 500}: how that piece is answered
//                           (refused with the status, the connection dropped
//                           before any answer, or answered late)

#include "common/bytes.hpp"
#include "common/digest.hpp"
#include "transport/testing/stand_in_server.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace quillmost::storage_stand_in {
namespace {

// Far above any piece a test sends.
constexpr std::size_t largest_piece_bytes = 64 * 1024 * 1024;

struct Fault {
  std::string kind;
  int status = 403;
  std::chrono::milliseconds delay{0};
};

struct Storage {
  std::mutex mutex;
  nlohmann::json stored = nlohmann::json::array();
  std::map<std::string, Fault> faults;

  void put(const httplib::Request& q, httplib::Response& r) {
    const std::string piece = q.matches[1];
    Fault fault;
    {
      std::lock_guard lock(mutex);
      if (const auto found = faults.find(piece); found != faults.end()) fault = found->second;
    }
    if (fault.kind == "slow") std::this_thread::sleep_for(fault.delay);
    if (fault.kind == "refuse") {
      r.status = fault.status;
      r.set_content("refused", "text/plain");
      return;
    }
    if (fault.kind == "reset") {
      // A provider that gives up before writing anything: the connection
      // closes without an answer.
      r.set_content_provider(1, "text/plain", [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    const auto digest = digest::md5(q.body);
    const std::string expected = bytes::base64_encode(bytes::ByteView(digest.data(), digest.size()));
    if (q.get_header_value("Content-MD5") != expected) {
      r.status = 400;
      r.set_content("Content-MD5 does not match the body", "text/plain");
      return;
    }
    std::lock_guard lock(mutex);
    // The content type it was sent, null when none: a pre-signed address
    // covers the headers it was signed with, so one more can be refused.
    const nlohmann::json content_type =
        q.has_header("Content-Type") ? nlohmann::json(q.get_header_value("Content-Type")) : nlohmann::json(nullptr);
    stored.push_back(
        {{"path", piece}, {"bytes", q.body.size()}, {"md5", digest::md5_hex(q.body)}, {"content_type", content_type}});
    r.status = 201;
  }

  void recorded(httplib::Response& r) {
    std::lock_guard lock(mutex);
    r.set_content(stored.dump(), "application/json");
  }

  void set_fault(const httplib::Request& q, httplib::Response& r) {
    const auto given = nlohmann::json::parse(q.body, nullptr, false);
    if (!given.is_object() || !given.contains("piece") || !given["piece"].is_string()) {
      r.status = 400;
      return;
    }
    Fault fault{given.value("kind", "none"), given.value("status", 403),
                std::chrono::milliseconds(given.value("delay_ms", 0))};
    std::lock_guard lock(mutex);
    if (fault.kind == "none") {
      faults.erase(given["piece"].get<std::string>());
    } else {
      faults[given["piece"].get<std::string>()] = fault;
    }
  }
};

}  // namespace
}  // namespace quillmost::storage_stand_in

int main(int argc, char** argv) {
  namespace stand_in = quillmost::transport::testing;
  const stand_in::StandInProgram program{.name = "quillmost-storage",
                                         .word = "storage",
                                         .usage = "usage: quillmost-storage [--port N] [--dir FOLDER]\n"};
  stand_in::StandInOptions common;
  quillmost::storage_stand_in::Storage storage;
  if (auto exit = stand_in::read_stand_in_command_line(program, argc, argv, common,
                                                       [](const std::string&, const std::string&) { return false; }))
    return *exit;
  return stand_in::serve_stand_in(program, common, [&](httplib::SSLServer& server, const std::string&) {
    server.set_payload_max_length(quillmost::storage_stand_in::largest_piece_bytes);
    server.Put(R"(/pieces/(.+))", [&](const httplib::Request& q, httplib::Response& r) { storage.put(q, r); });
    server.Get("/stand-in/pieces", [&](const httplib::Request&, httplib::Response& r) { storage.recorded(r); });
    server.Post("/stand-in/fault", [&](const httplib::Request& q, httplib::Response& r) { storage.set_fault(q, r); });
  });
}
