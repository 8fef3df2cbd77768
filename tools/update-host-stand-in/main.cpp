// quillmost-update-host: a stand-in for the update host over HTTPS on
// 127.0.0.1, with an authority it makes in --dir and a signing key of its
// own.
//
//   quillmost-update-host [--port N] [--dir FOLDER]
//
// It prints "update <base>", "authority <ca.pem>", "key <minisign key line>"
// and "ready", then serves until SIGTERM:
//   GET  /updates/latest.json       the manifest of the release set up below
//   GET  /packages/<name>.zip       its package
//   GET  /stand-in/requests         what it was sent: [{path, query, user_agent, accept}]
//   POST /stand-in/release          a JSON object choosing the release (members optional):
//     "version"   "1.2.3"
//     "package"   release (a program folder) | traversal (with "../escape.txt") |
//                 no-program | not-zip
//     "signature" good | tampered (over other bytes) | other-version | other-key
//     "manifest"  offer | top-level (no "platforms") | no-content (204) |
//                 not-found (404) | error (500) | html | stall
//     "download"  length | chunked (no length) | reset (ends mid-body) |
//                 trickle (16 bytes every 50 ms) | stall (after the first piece) |
//                 not-found (404)
//     "platform"  the manifest's platform key, "linux-<machine>" by default
//     "redirects" how many redirects (302) lead to the manifest and to the
//                 package, 0 by default: through GET /hop/<left>/<path>
//     "redirect"  https | http (the redirects point at plain HTTP)

#include "updater/testing/update_kit.hpp"
#include "updater/manifest.hpp"
#include "transport/testing/stand_in_server.hpp"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

namespace quillmost::update_host {
namespace {

using namespace std::chrono_literals;
using updater::testing::UpdateSigner;
using updater::testing::ZipEntry;

std::atomic<bool> stopping{false};

// A trickle's piece and pause: a small package takes over a second.
constexpr std::size_t trickle_piece = 16;
constexpr auto trickle_pause = 50ms;
constexpr std::size_t chunk_piece = 64;

// Waits until the stand-in stops (a stalled answer).
void stall() {
  while (!stopping.load()) std::this_thread::sleep_for(20ms);
}

struct Release {
  std::string version = "1.0.0";
  std::string package = "release";
  std::string signature = "good";
  std::string manifest = "offer";
  std::string download = "length";
  std::string platform = "linux-" + updater::machine_arch();
  int redirects = 0;
  std::string redirect = "https";
};

const std::set<std::string> package_kinds = {"release", "traversal", "no-program", "not-zip"};
const std::set<std::string> signature_kinds = {"good", "tampered", "other-version", "other-key"};
const std::set<std::string> manifest_kinds = {"offer", "top-level", "no-content", "not-found", "error", "html", "stall"};
const std::set<std::string> download_kinds = {"length", "chunked", "reset", "trickle", "stall", "not-found"};
const std::set<std::string> redirect_kinds = {"https", "http"};
constexpr int most_redirects = 50;

std::string as_text(const bytes::Bytes& b) { return std::string(b.begin(), b.end()); }

class Host {
 public:
  explicit Host(std::string base) : base_(std::move(base)) {}

  const UpdateSigner& signer() const { return signer_; }

  bool set_release(const std::string& body) {
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (!j.is_object()) return false;
    Release r;
    const auto take = [&j](const char* key, std::string& out, const std::set<std::string>* allowed) {
      if (!j.contains(key)) return true;
      if (!j[key].is_string()) return false;
      out = j[key].get<std::string>();
      return allowed == nullptr || allowed->contains(out);
    };
    if (!take("version", r.version, nullptr) || !take("package", r.package, &package_kinds) ||
        !take("signature", r.signature, &signature_kinds) || !take("manifest", r.manifest, &manifest_kinds) ||
        !take("download", r.download, &download_kinds) || !take("platform", r.platform, nullptr) ||
        !take("redirect", r.redirect, &redirect_kinds)) {
      return false;
    }
    if (j.contains("redirects")) {
      if (!j["redirects"].is_number_integer()) return false;
      r.redirects = j["redirects"].get<int>();
      if (r.redirects < 0 || r.redirects > most_redirects) return false;
    }
    std::lock_guard lock(mutex_);
    release_ = r;
    return true;
  }

  // A request for `path` with `left` redirects still to go: answers whether
  // it was redirected (one hop nearer) instead of served.
  bool redirected(const httplib::Request& q, httplib::Response& res, const Release& r, const std::string& path,
                  int left) const {
    if (left <= 0) return false;
    const std::string base = r.redirect == "http" ? "http" + base_.substr(std::string_view("https").size()) : base_;
    const auto query = q.target.find('?');
    res.status = 302;
    res.set_header("Location", base + "/hop/" + std::to_string(left - 1) + path +
                                   (query == std::string::npos ? "" : q.target.substr(query)));
    res.set_content("moved", "text/plain");
    return true;
  }

  // GET /hop/<left>/<path>: a redirect on the way to <path>.
  void hop(const httplib::Request& q, httplib::Response& res) {
    const int left = std::stoi(q.matches[1].str());
    const std::string path = q.matches[2].str();
    if (path == "/updates/latest.json") {
      manifest(q, res, path, left);
    } else {
      package(q, res, path, left);
    }
  }

  void manifest(const httplib::Request& q, httplib::Response& res, const std::string& path,
                std::optional<int> left = std::nullopt) {
    const Release r = record_and_get(q);
    if (redirected(q, res, r, path, left.value_or(r.redirects))) return;
    if (r.manifest == "stall") stall();
    if (r.manifest == "no-content") {
      res.status = 204;
      return;
    }
    if (r.manifest == "not-found" || r.manifest == "error") {
      res.status = r.manifest == "error" ? 500 : 404;
      res.set_content("{\"error\":\"no\"}", "application/json");
      return;
    }
    if (r.manifest == "html") {
      res.set_content("<html><body>maintenance</body></html>", "text/html");
      return;
    }
    const std::string url = base_ + "/packages/zembrane-" + r.version + ".zip";
    const std::string signature = signature_of(r);
    nlohmann::ordered_json m = {{"version", r.version}, {"notes", "Faster roads."},
                                {"pub_date", "2026-11-02T10:00:00Z"}};
    if (r.manifest == "top-level") {
      m["url"] = url;
      m["signature"] = signature;
    } else {
      m["platforms"] = {{r.platform, {{"url", url}, {"signature", signature}}}};
    }
    res.set_content(m.dump(), "application/json");
  }

  void package(const httplib::Request& q, httplib::Response& res, const std::string& path,
               std::optional<int> left = std::nullopt) {
    const Release r = record_and_get(q);
    if (redirected(q, res, r, path, left.value_or(r.redirects))) return;
    if (r.download == "not-found") {
      res.status = 404;
      res.set_content("not here", "text/plain");
      return;
    }
    auto body = std::make_shared<std::string>(as_text(package_of(r)));
    const std::string kind = r.download;
    if (kind == "length") {
      res.set_content(*body, "application/zip");
    } else if (kind == "chunked") {
      res.set_chunked_content_provider("application/zip", [body](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= body->size()) {
          sink.done();
          return true;
        }
        const auto n = std::min(chunk_piece, body->size() - offset);
        return sink.write(body->data() + offset, n);
      });
    } else {
      // With the whole length announced, sent piece by piece.
      res.set_content_provider(body->size(), "application/zip",
                               [body, kind](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (kind == "reset" && offset >= body->size() / 2) return false;
                                 if (kind == "stall" && offset > 0) {
                                   stall();
                                   return false;
                                 }
                                 if (kind == "trickle") std::this_thread::sleep_for(trickle_pause);
                                 if (stopping.load()) return false;
                                 const auto n = std::min(trickle_piece, body->size() - offset);
                                 return sink.write(body->data() + offset, n);
                               });
    }
  }

  void requests(httplib::Response& res) {
    std::lock_guard lock(mutex_);
    res.set_content(requests_.dump(), "application/json");
  }

 private:
  Release record_and_get(const httplib::Request& q) {
    std::lock_guard lock(mutex_);
    nlohmann::json query = nlohmann::json::object();
    for (const auto& [k, v] : q.params) query[k] = v;
    requests_.push_back({{"path", q.path},
                         {"query", query},
                         {"user_agent", q.get_header_value("User-Agent")},
                         {"accept", q.get_header_value("Accept")}});
    return release_;
  }

  bytes::Bytes package_of(const Release& r) const {
    if (r.package == "not-zip") return bytes::Bytes{'n', 'o', 't', ' ', 'a', ' ', 'z', 'i', 'p'};
    auto entries = updater::testing::release_entries(r.version);
    if (r.package == "no-program") entries.erase(entries.begin());
    if (r.package == "traversal") entries.push_back(ZipEntry{.name = "../escape.txt", .content = "out"});
    return updater::testing::make_zip(entries);
  }

  std::string signature_of(const Release& r) const {
    bytes::Bytes package = package_of(r);
    if (r.signature == "tampered") package.back() ^= 1;
    const std::string version = r.signature == "other-version" ? "9.9.9" : r.version;
    if (r.signature == "other-key") return UpdateSigner().manifest_signature(package, version);
    return signer_.manifest_signature(package, version);
  }

  std::string base_;
  UpdateSigner signer_;
  std::mutex mutex_;
  Release release_;
  nlohmann::json requests_ = nlohmann::json::array();
};

}  // namespace
}  // namespace quillmost::update_host

int main(int argc, char** argv) {
  namespace stand_in = quillmost::transport::testing;
  const stand_in::StandInProgram program{.name = "quillmost-update-host",
                                         .word = "update",
                                         .usage = "usage: quillmost-update-host [--port N] [--dir FOLDER]\n"};
  stand_in::StandInOptions common;
  const auto own = [](const std::string&, const std::string&) { return false; };
  if (auto exit = stand_in::read_stand_in_command_line(program, argc, argv, common, own)) return *exit;
  std::optional<quillmost::update_host::Host> host;
  return stand_in::serve_stand_in(
      program, common,
      [&](httplib::SSLServer& server, const std::string& base) {
        host.emplace(base);
        server.Get("/updates/latest.json",
                   [&](const httplib::Request& q, httplib::Response& r) { host->manifest(q, r, q.path); });
        server.Get(R"(/packages/[^/]+\.zip)",
                   [&](const httplib::Request& q, httplib::Response& r) { host->package(q, r, q.path); });
        server.Get(R"(/hop/(\d{1,3})(/updates/latest\.json|/packages/[^/]+\.zip))",
                   [&](const httplib::Request& q, httplib::Response& r) { host->hop(q, r); });
        server.Get("/stand-in/requests", [&](const httplib::Request&, httplib::Response& r) { host->requests(r); });
        server.Post("/stand-in/release", [&](const httplib::Request& q, httplib::Response& r) {
          if (!host->set_release(q.body)) r.status = 400;
        });
        return std::vector<std::string>{"key " + host->signer().public_key_line()};
      },
      &quillmost::update_host::stopping);
}
