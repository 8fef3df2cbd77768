#pragma once
// A loopback stand-in program of tools/ as a child of the test: started with
// --port 0 --dir <temporary folder>, read until it says "ready", stopped on
// destruction. For the host's tests only.

#include "common/process.hpp"
#include "shell/dispatcher.hpp"
#include "transport/http_client.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::app::testing {

class StandIn {
 public:
  // `base_word` is the word before the base address in its output ("usage").
  // Throws std::runtime_error when it does not get ready.
  StandIn(const std::filesystem::path& program, std::string base_word, std::vector<std::string> args = {});
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  const std::string& base_url() const { return base_url_; }
  // The rest of a line "<word> <rest>" it printed before "ready" (the update
  // host's "key"); empty when it printed none.
  std::string said(const std::string& word) const;
  std::string url(const std::string& path) const { return base_url_ + path; }
  // An HTTP client trusting the built-in anchors and this stand-in's authority.
  const transport::HttpClient& http() const { return *http_; }
  // GET of a stand-in path, parsed as JSON (what it recorded).
  nlohmann::json get_json(const std::string& path) const;
  // POST of a text body to a stand-in path (switching its behaviour).
  void post_text(const std::string& path, const std::string& body) const;

 private:
  std::filesystem::path dir_;
  std::optional<process::Child> child_;
  std::string base_url_;
  std::vector<std::string> said_;
  std::unique_ptr<transport::HttpClient> http_;
};

// A session bus of the test's own: dbus-daemon on an abstract socket of a
// random name (what tmpdir gives on Linux), which leaves nothing behind.
struct TestBus {
  std::optional<process::Child> daemon;
  std::string address;
  static std::optional<TestBus> start();
};

// Calls a command through the dispatcher and waits for its answer; `args` is
// the JSON text of the argument object.
shell::Outcome call_command(shell::Dispatcher& dispatcher, std::string name, const std::string& args = "{}");

}  // namespace quillmost::app::testing
