// quillmost-video-host: a stand-in for the video host of filmed roads over
// HTTPS on 127.0.0.1, with an authority it makes in --dir.
//
//   quillmost-video-host [--port N] [--dir FOLDER] --files FOLDER
//
// It serves the files of --files by their path: HLS master playlists and
// their segments, stills, layer videos, and the package files of server
// routes ("camera.json", "light.json", "ride.json"). A file below /package/
// or /routes/ is served only at a signed address whose signature matches and
// has not expired (403 otherwise), as the directory hands them out. Every
// answer lets any origin read it, as a page's player needs.
//   GET  /stand-in/sign?path=P&ttl=S  {"url", "expires_at_s"}: P signed for S seconds (negative: expired)
//   GET  /stand-in/requests           every path it was asked for, in order
//   POST /stand-in/fault              body: "none", "redirect" (302 to the same
//                                     address, with a body), "reset" (the
//                                     connection closes mid-answer), "slow"
//                                     (each answer after 3 s)

#include "common/digest.hpp"
#include "transport/testing/stand_in_server.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace quillmost::video_host_stand_in {
namespace {

namespace fs = std::filesystem;

// The signing key of this stand-in's addresses; a test never sees it.
constexpr std::string_view signing_key = "stand-in signing key";
constexpr std::chrono::seconds slow_answer{3};

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The signature covers the package folder (the path before "/hls/", else the
// file's folder), so one signature opens every file of the package, as the
// editor expects of a signed playlist address.
std::string package_folder(const std::string& path) {
  if (const auto hls = path.rfind("/hls/"); hls != std::string::npos) return path.substr(0, hls);
  return path.substr(0, path.rfind('/'));
}

std::string signature(const std::string& folder, std::int64_t expires) {
  return digest::sha256_hex(std::string(signing_key) + "\n" + folder + "\n" + std::to_string(expires));
}

bool needs_signature(const std::string& path) { return path.starts_with("/package/") || path.starts_with("/routes/"); }

std::string content_type(const fs::path& file) {
  const auto ext = file.extension().string();
  if (ext == ".m3u8") return "application/vnd.apple.mpegurl";
  if (ext == ".json") return "application/json";
  if (ext == ".jpg") return "image/jpeg";
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".ts") return "video/mp2t";
  return "application/octet-stream";
}

class Host {
 public:
  Host(fs::path files, std::string base) : files_(std::move(files)), base_(std::move(base)) {}

  void serve(const httplib::Request& q, httplib::Response& r) {
    std::string fault;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(q.path);
      fault = fault_;
    }
    // The page's player fetches playlists and segments from another origin
    // than its own, as it does from the real host.
    r.set_header("Access-Control-Allow-Origin", "*");
    if (fault == "slow") std::this_thread::sleep_for(slow_answer);
    if (fault == "redirect") {
      r.status = 302;
      r.set_header("Location", base_ + q.path);
      r.set_content("moved", "text/plain");
      return;
    }
    if (q.path.find("..") != std::string::npos) {
      r.status = 400;
      return;
    }
    if (needs_signature(q.path)) {
      const auto expires_text = q.get_param_value("expires");
      std::int64_t expires = 0;
      try {
        expires = std::stoll(expires_text);
      } catch (...) {
        r.status = 403;
        return;
      }
      if (q.get_param_value("sig") != signature(package_folder(q.path), expires) || expires < now_s()) {
        r.status = 403;
        r.set_content("signature refused", "text/plain");
        return;
      }
    }
    const fs::path file = files_ / q.path.substr(1);
    std::ifstream in(file, std::ios::binary);
    if (!in || fs::is_directory(file)) {
      r.status = 404;
      r.set_content("not here", "text/plain");
      return;
    }
    std::ostringstream bytes;
    bytes << in.rdbuf();
    std::string body = bytes.str();
    if (fault == "reset") {
      // Sends half the file and ends the connection without finishing the answer.
      const std::size_t half = body.size() / 2;
      r.set_chunked_content_provider(content_type(file),
                                     [body = std::move(body), half](std::size_t offset, httplib::DataSink& sink) {
                                       if (offset >= half) return false;
                                       sink.write(body.data(), half);
                                       return true;
                                     });
      return;
    }
    r.set_content(std::move(body), content_type(file));
  }

  void sign(const httplib::Request& q, httplib::Response& r) {
    const std::string path = q.get_param_value("path");
    std::int64_t ttl = 0;
    try {
      ttl = std::stoll(q.get_param_value("ttl"));
    } catch (...) {
      r.status = 400;
      return;
    }
    const std::int64_t expires = now_s() + ttl;
    const std::string url =
        base_ + path + "?expires=" + std::to_string(expires) + "&sig=" + signature(package_folder(path), expires);
    r.set_content(nlohmann::json{{"url", url}, {"expires_at_s", expires}}.dump(), "application/json");
  }

  void requests(httplib::Response& r) {
    std::lock_guard lock(mutex_);
    r.set_content(nlohmann::json(requests_).dump(), "application/json");
  }

  void set_fault(const httplib::Request& q, httplib::Response& r) {
    if (q.body != "none" && q.body != "redirect" && q.body != "reset" && q.body != "slow") {
      r.status = 400;
      return;
    }
    std::lock_guard lock(mutex_);
    fault_ = q.body;
  }

 private:
  fs::path files_;
  std::string base_;
  std::mutex mutex_;
  std::string fault_ = "none";
  std::vector<std::string> requests_;
};

}  // namespace
}  // namespace quillmost::video_host_stand_in

int main(int argc, char** argv) {
  namespace stand_in = quillmost::transport::testing;
  const stand_in::StandInProgram program{
      .name = "quillmost-video-host",
      .word = "video-host",
      .usage = "usage: quillmost-video-host [--port N] [--dir FOLDER] --files FOLDER\n"};
  stand_in::StandInOptions common;
  std::string files;
  const auto own = [&](const std::string& flag, const std::string& value) {
    if (flag != "--files") return false;
    files = value;
    return true;
  };
  if (auto exit = stand_in::read_stand_in_command_line(program, argc, argv, common, own)) return *exit;
  if (files.empty()) {
    std::fputs(program.usage.c_str(), stderr);
    return 2;
  }
  std::unique_ptr<quillmost::video_host_stand_in::Host> host;
  return stand_in::serve_stand_in(program, common, [&](httplib::SSLServer& server, const std::string& base) {
    host = std::make_unique<quillmost::video_host_stand_in::Host>(files, base);
    server.Get("/stand-in/sign", [&](const httplib::Request& q, httplib::Response& r) { host->sign(q, r); });
    server.Get("/stand-in/requests", [&](const httplib::Request&, httplib::Response& r) { host->requests(r); });
    server.Post("/stand-in/fault", [&](const httplib::Request& q, httplib::Response& r) { host->set_fault(q, r); });
    server.Get(R"(/.+)", [&](const httplib::Request& q, httplib::Response& r) { host->serve(q, r); });
  });
}
