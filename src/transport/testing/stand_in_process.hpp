#pragma once
// For tests: an HTTPS stand-in program of tools/ (usage, feedback, issuer) as
// a child of the test. It is started with --port 0 --dir <temporary folder>
// and read until it says "ready"; it announces its address on a line
// "<word> https://127.0.0.1:<port>" and its authority on "authority <ca.pem>".
// Stopped (SIGTERM, then waited for) and its folder removed on destruction.

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/process.hpp"
#include "transport/http_client.hpp"
#include "transport/testing/test_authority.hpp"

namespace quillmost::transport::testing {

class StandInProcess {
 public:
  // `base_word` is the word before the base address in its output ("usage").
  // `args` follow --port and --dir. Throws std::runtime_error when the program
  // does not get ready within 10 s.
  StandInProcess(const std::filesystem::path& program, std::string base_word, std::vector<std::string> args = {});
  ~StandInProcess();
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  const std::string& base_url() const { return base_url_; }
  std::string url(std::string_view path) const { return base_url_ + std::string(path); }
  // The rest of a line "<word> <rest>" it printed before "ready" (the update
  // host's "key"); empty when it printed none.
  std::string said(std::string_view word) const;
  // The authority the stand-in made, as PEM text.
  const std::string& ca_pem() const { return ca_pem_; }
  // An HTTP client trusting the built-in anchors and this stand-in's authority.
  const HttpClient& http() const { return *http_; }
  // The same, also trusting another stand-in's authority.
  HttpClient http_also_trusting(std::string_view other_ca_pem) const;
  // GET of a stand-in path, parsed as JSON (what it recorded). Throws
  // std::runtime_error unless it answers 200.
  nlohmann::json get_json(std::string_view path) const;
  // POST of a text body to a stand-in path (switching its behaviour). Throws
  // std::runtime_error when it answers 400 or more.
  void post_text(std::string_view path, const std::string& body) const;

 private:
  TempDir dir_;
  std::optional<process::Child> child_;
  std::string base_url_;
  std::vector<std::string> said_;
  std::string ca_pem_;
  std::unique_ptr<HttpClient> http_;
};

}  // namespace quillmost::transport::testing
