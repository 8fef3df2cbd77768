#pragma once
// For the app's tests: the program as a rider has it, signed in, talked to
// over its real HTTP bridge as the page does.
//
//   auto program = SignedInProgram::start();            // seconds, not tens
//   ASSERT_TRUE(program) << program.error();
//   Page& page = (*program)->page();
//   auto routes = page.answer("list_routes", "{}");      // POST /ipc/<command>
//   auto calls = (*program)->directory_calls();          // what the directory got
//   (*program)->directory_fault("unavailable", "today"); // and back: directory_fault("")
//
// start() runs, each on loopback and in a folder of the test's own:
// - the session server on the demo world's `demo-loop`, naming its version;
// - the directory stand-in, its roads pointing at that session server, every
//   call recorded;
// - the sign-in issuer stand-in;
// - a private session bus with an unlocked keyring of this run (the stored
//   session lives in the Secret Service);
// - the program, headless, with the stand-ins' authorities trusted, the
//   virtual Bluetooth adapter, an `xdg-open` stand-in on PATH that records the
//   address it is asked to open, and every other outside service on a closed
//   loopback port.
// It then signs in as the page does: `begin_sign_in` over the bridge, the
// recorded address fetched following its redirects, until `identity_status`
// says signed in. Everything it started is stopped on destruction, the
// program first; a program that does not then end well fails the test.

#include <nlohmann/json.hpp>

#include <csignal>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace httplib {
class Client;
}

namespace quillmost::app::testing {

// The interface's side of the bridge: the launch address gives the session
// cookie, then commands go to /ipc with it, events come from /events.
class Page {
 public:
  explicit Page(const std::string& launch_url);
  ~Page();
  Page(const Page&) = delete;
  Page& operator=(const Page&) = delete;

  bool call(const std::string& command, const std::string& args) { return answer(command, args).has_value(); }
  // The command's JSON answer, or none when it failed.
  std::optional<nlohmann::json> answer(const std::string& command, const std::string& args);
  // A shell operation of the window (POST /shell/<name>: "dialog:open"),
  // its JSON answer, or none when it failed.
  std::optional<nlohmann::json> operation(const std::string& name, const std::string& args);
  // The error a command answers, or none when it succeeded.
  std::optional<nlohmann::json> failure(const std::string& command, const std::string& args);
  // A command with a raw body and request headers; its answer's body, or
  // none when it failed.
  std::optional<std::string> raw(const std::string& command, const std::string& body,
                                 std::vector<std::pair<std::string, std::string>> headers,
                                 const std::string& type = "application/octet-stream");
  // A GET of the page's own origin with its cookie (a picture or video the
  // page loads): status 0 when nothing answered.
  struct Fetched {
    int status = 0;
    std::string body;
    std::string type;
  };
  Fetched get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {});
  // What the event stream sends during `span`, as its text.
  std::string events_for(std::chrono::milliseconds span);
  // Reads the event stream until `enough` says so of all it has read, or
  // `limit` has passed (a safety net); answers the text read. `opened` is
  // called once the stream has answered, before anything is read.
  std::string events_until(const std::function<bool(const std::string&)>& enough, std::chrono::milliseconds limit,
                           const std::function<void()>& opened = {});

 private:
  std::string origin_;
  std::string cookie_;
  std::unique_ptr<httplib::Client> client_;
};

// The events named `name` in an event stream's text, their payloads parsed.
std::vector<nlohmann::json> events_named(const std::string& stream, const std::string& name);

struct SignedInOptions {
  // Added to the stand-ins' command lines (see their --help).
  std::vector<std::string> directory_args;
  std::vector<std::string> session_server_args;
  // Added to (or replacing in) the program's environment.
  std::vector<std::pair<std::string, std::string>> environment;
  // Authorities (PEM text) the program trusts besides the stand-ins' own: a
  // further stand-in's that the test starts.
  std::vector<std::string> authorities;
};

class SignedInProgram {
 public:
  // The whole set running and signed in, or why not (with the logs).
  static std::expected<std::unique_ptr<SignedInProgram>, std::string> start(SignedInOptions options = {});
  ~SignedInProgram();
  SignedInProgram(const SignedInProgram&) = delete;
  SignedInProgram& operator=(const SignedInProgram&) = delete;

  Page& page() { return *page_; }
  // The test's own folder; the program's data folder is `data/` in it.
  const std::filesystem::path& folder() const;
  std::filesystem::path data() const { return folder() / "data"; }
  // The program's log so far, and the stand-ins' (for failure messages).
  std::string logs() const;
  // Every call the directory stand-in was sent, in order: {"path", "body"}
  // with the body parsed.
  std::vector<nlohmann::json> directory_calls() const;
  // The directory stand-in misbehaves from now on as its --fault KIND does,
  // on every call or only on `path`; an empty kind ends it.
  void directory_fault(const std::string& kind, const std::string& path = "");
  // The program is stopped (SIGTERM, or `signal`: SIGKILL ends it with no
  // chance to tidy up) and started again on the same data folder and
  // keyring; page() is then the new page. Empty on success.
  std::optional<std::string> restart(int signal = SIGTERM);
  // Ends the program with `signal` and waits for it, keeping page(): a call
  // another thread has under way on the page then returns (failed), and
  // the page may go only after it has; restart() then starts it again.
  void kill(int signal);

 private:
  struct Parts;
  explicit SignedInProgram(std::unique_ptr<Parts> parts);
  std::optional<std::string> launch();
  std::unique_ptr<Parts> parts_;
  std::unique_ptr<Page> page_;
};

}  // namespace quillmost::app::testing
