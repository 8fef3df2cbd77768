#include "app/testing/signed_in_program.hpp"

#include "common/process.hpp"
#include "common/testing/files.hpp"
#include "common/testing/temp_dir.hpp"
#include "platform/testing/bluez_stand_in.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>

namespace quillmost::app::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Safety nets only: a loaded machine (or a sanitizer build) may be slow.
constexpr auto ready_limit = 60s;
// Applied separately to three waits in start(): for the address to be opened, for each read of the
// browser's visit, and for begin_sign_in to return.
constexpr auto sign_in_limit = 60s;
// Every outside service the program knows that the set does not stand in for.
constexpr const char* closed_port = "https://127.0.0.1:9";

// Takes scheme, host and port only; the path is given with each request.
std::unique_ptr<httplib::Client> client_of(const std::string& origin) {
  auto client = std::make_unique<httplib::Client>(origin);
  // Choosing a trainer scans for 5 s before it connects, and a long call
  // (an upload of a road's footage) under a sanitizer on a busy machine takes
  // minutes: a safety net only.
  client->set_read_timeout(std::chrono::seconds(180));
  return client;
}

}  // namespace

Page::Page(const std::string& launch_url) {
  const auto origin_end = launch_url.find('/', std::string_view("http://").size());
  origin_ = launch_url.substr(0, origin_end);
  client_ = client_of(origin_);
  if (auto launched = client_->Get(launch_url.substr(origin_end))) {
    // Keeps just the name=value pair, as a Cookie header carries no attributes: "sid=abc; Path=/"
    // becomes "sid=abc". With no semicolon the whole value is kept. If the launch request gets no
    // response, cookie_ stays empty and the constructor reports nothing.
    const auto set_cookie = launched->get_header_value("Set-Cookie");
    cookie_ = set_cookie.substr(0, set_cookie.find(';'));
  }
}

// Defined here because the header only forward-declares httplib::Client, and unique_ptr needs the
// complete type to delete it.
Page::~Page() = default;

std::optional<nlohmann::json> Page::answer(const std::string& command, const std::string& args) {
  // A client of its own per call: a test may call from several threads, as
  // the page does.
  auto answer = client_of(origin_)->Post("/ipc/" + command, {{"Origin", origin_}, {"Cookie", cookie_}}, args,
                                         "application/json");
  if (!answer || answer->status != 200) return std::nullopt;
  // Parsing does not throw: a 200 with a malformed body gives a discarded JSON value inside a
  // filled optional, so call() still counts it as success.
  return nlohmann::json::parse(answer->body, nullptr, false);
}

// Differs from answer() only in its path prefix; a malformed body is handled the same way.
std::optional<nlohmann::json> Page::operation(const std::string& name, const std::string& args) {
  auto answer = client_of(origin_)->Post("/shell/" + name, {{"Origin", origin_}, {"Cookie", cookie_}}, args,
                                         "application/json");
  if (!answer || answer->status != 200) return std::nullopt;
  return nlohmann::json::parse(answer->body, nullptr, false);
}

std::optional<nlohmann::json> Page::failure(const std::string& command, const std::string& args) {
  auto answer = client_of(origin_)->Post("/ipc/" + command, {{"Origin", origin_}, {"Cookie", cookie_}}, args,
                                         "application/json");
  // None is returned for a 200 and also when no response arrived at all, so a broken connection
  // looks the same here as a command that succeeded.
  if (!answer || answer->status == 200) return std::nullopt;
  return nlohmann::json::parse(answer->body, nullptr, false);
}

std::optional<std::string> Page::raw(const std::string& command, const std::string& body,
                                     std::vector<std::pair<std::string, std::string>> headers,
                                     const std::string& type) {
  // Headers is a multimap: the emplace calls below add the origin and cookie next to whatever the
  // caller passed and replace nothing.
  httplib::Headers sent(headers.begin(), headers.end());
  sent.emplace("Origin", origin_);
  sent.emplace("Cookie", cookie_);
  auto answer = client_of(origin_)->Post("/ipc/" + command, sent, body, type);
  if (!answer || answer->status != 200) return std::nullopt;
  return answer->body;
}

// Sends the cookie but no Origin header, unlike the POST calls. Any HTTP status is handed back as
// it came, so the caller has to check it.
Page::Fetched Page::get(const std::string& target, std::vector<std::pair<std::string, std::string>> headers) {
  httplib::Headers sent(headers.begin(), headers.end());
  sent.emplace("Cookie", cookie_);
  auto got = client_of(origin_)->Get(target, sent);
  if (!got) return {};
  return Fetched{got->status, got->body, got->get_header_value("Content-Type")};
}

// The predicate never accepts, so the time limit or the end of the stream is what stops the
// reading.
std::string Page::events_for(std::chrono::milliseconds span) {
  return events_until([](const std::string&) { return false; }, span);
}

std::string Page::events_until(const std::function<bool(const std::string&)>& enough, std::chrono::milliseconds limit,
                               const std::function<void()>& opened) {
  // A client of its own with `limit` as read timeout, because client_of() would wait 180 s on a
  // silent stream.
  httplib::Client client(origin_);
  client.set_read_timeout(limit);
  std::string text;
  const auto end = std::chrono::steady_clock::now() + limit;
  (void)client.Get(
      "/events", {{"Cookie", cookie_}},
      [&](const httplib::Response&) {
        if (opened) opened();
        return true;
      },
      [&](const char* data, std::size_t size) {
        // The predicate gets all the text so far and not just this chunk, since an event may be
        // split across chunks.
        text.append(data, size);
        // Returning false makes httplib cancel the request, which is why the result of Get is
        // ignored. The clock is checked only when data arrives, and silence is ended by the read
        // timeout. The two can add up: with a limit of 2 s, a chunk at 1.9 s followed by silence
        // returns at about 3.9 s.
        return !enough(text) && std::chrono::steady_clock::now() < end;
      });
  return text;
}

// Matches the event line and the data line right after it as one string. The newline after the
// name makes the match exact, so "ride" does not pick up "ride_saved". The payload runs to the
// blank line that ends the frame; one that is not valid JSON is still listed, as a discarded
// value.
std::vector<nlohmann::json> events_named(const std::string& stream, const std::string& name) {
  std::vector<nlohmann::json> found;
  const std::string head = "event: " + name + "\ndata: ";
  for (auto at = stream.find(head); at != std::string::npos; at = stream.find(head, at)) {
    at += head.size();
    const auto end = stream.find("\n\n", at);
    if (end == std::string::npos) break;  // a frame still arriving
    found.push_back(nlohmann::json::parse(stream.substr(at, end - at), nullptr, false));
  }
  return found;
}

namespace {

// A stand-in of tools/ as a child, and the "key=value" or "key value" lines
// it said before "ready".
struct Started {
  process::Child child;
  std::map<std::string, std::string> said;
};

// Standard output is a pipe because the child reports its ports and paths there; standard error
// goes to `log`, which is quoted if "ready" never comes.
std::expected<Started, std::string> start_stand_in(const fs::path& program, std::vector<std::string> args,
                                                   const fs::path& log) {
  process::Command command{.program = program, .args = std::move(args)};
  command.stdout_to = process::Output::pipe();
  command.stderr_to = process::Output::file(log);
  auto child = process::Child::spawn(command);
  if (!child) return std::unexpected(child.error().message());
  Started started{std::move(*child), {}};
  process::LineReader lines(started.child.stdout_fd());
  // One deadline for all the lines together, so a child that keeps printing without saying "ready"
  // still runs out of time.
  const auto deadline = std::chrono::steady_clock::now() + ready_limit;
  while (true) {
    auto line = lines.next(deadline);
    if (!line) {
      return std::unexpected(program.filename().string() + " did not say ready: " + quillmost::testing::read_text(log));
    }
    if (*line == "ready") break;
    const auto split = line->find_first_of("= ");
    if (split != std::string::npos) started.said[line->substr(0, split)] = line->substr(split + 1);
  }
  return started;
}

// A file that does not exist reads as empty text, which lets start() poll for the opened address
// before anything has written it.
std::string read_or_empty(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The demo road's ride hash from the shipped manifest, as a real server names it.
std::string demo_ride_sha256() {
  // A missing or malformed manifest, or one without the demo road, gives an empty string, and
  // start() then leaves out --ride-sha256.
  const auto manifest = nlohmann::json::parse(read_or_empty(fs::path(QUILLMOST_WORLDS_DIR) / "manifest.json"), nullptr, false);
  if (!manifest.is_object()) return {};
  for (const auto& world : manifest.value("worlds", nlohmann::json::array())) {
    if (world.value("route_id", "") == "demo-loop") return world.value("ride_sha256", "");
  }
  return {};
}

// Whether someone owns `name` on the bus at `address`.
bool bus_name_owned(const std::string& address, const std::string& name) {
  process::Command ask{.program = "dbus-send",
                       .args = {"--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name}};
  // A dbus-send that fails or times out counts as "not owned", so the loop polling for the keyring
  // simply tries again.
  auto ran = process::run(std::move(ask), 10s);
  return ran && ran->status.success() && ran->out.find("boolean true") != std::string::npos;
}

}  // namespace

// The children are optional so that a half-finished start() can be torn down: the destructor stops
// just those that were set. The folder is declared first and so is destroyed last, after the
// members that use files in it.
struct SignedInProgram::Parts {
  SignedInOptions options;
  quillmost::testing::TempDir dir;
  std::unique_ptr<platform::ble::testing::PrivateBus> bus;
  std::optional<process::Child> keyring;
  std::optional<Started> session_server;
  std::optional<Started> directory;
  std::optional<Started> issuer;
  std::optional<process::Child> program;
  int launches = 0;
  fs::path program_log;

  fs::path record() const { return dir.path() / "directory-calls.jsonl"; }
  fs::path authority() const { return dir.path() / "authority.pem"; }
  fs::path opened() const { return dir.path() / "opened.txt"; }
};

SignedInProgram::SignedInProgram(std::unique_ptr<Parts> parts) : parts_(std::move(parts)) {}

// Also runs when start() fails part way, and after kill(), which leaves no program to stop. The
// keyring outlives the program, which may still use it while ending.
SignedInProgram::~SignedInProgram() {
  page_.reset();
  // The program first: it may still be calling the stand-ins as it ends. It
  // must end well (a sanitizer's finding ends it otherwise).
  if (parts_->program) {
    const auto ended = parts_->program->terminate(30s);
    if (!ended.success()) ADD_FAILURE() << "the program did not end well: " << ended.text() << "\n" << logs();
  }
  parts_->program.reset();
  for (auto* stand_in : {&parts_->directory, &parts_->issuer, &parts_->session_server}) {
    if (*stand_in) (*stand_in)->child.terminate(5s);
  }
  if (parts_->keyring) parts_->keyring->terminate(5s);
}

const fs::path& SignedInProgram::folder() const { return parts_->dir.path(); }

// Looks at the top level of the folder only, so a child's log must be placed there with the
// extension .log to show up in failure messages. The order of the logs is unspecified.
std::string SignedInProgram::logs() const {
  std::string text;
  for (const auto& entry : fs::directory_iterator(folder())) {
    if (entry.path().extension() == ".log") {
      text += "--- " + entry.path().filename().string() + "\n" + read_or_empty(entry.path());
    }
  }
  return text;
}

std::vector<nlohmann::json> SignedInProgram::directory_calls() const {
  std::vector<nlohmann::json> calls;
  std::istringstream lines(read_or_empty(parts_->record()));
  for (std::string line; std::getline(lines, line);) {
    auto call = nlohmann::json::parse(line, nullptr, false);
    if (!call.is_object()) continue;  // a line still being written
    // The record holds the body as a string of JSON, which is replaced by its parsed value:
    // "{\"n\":1}" becomes an object with n equal to 1. An empty or non-JSON body becomes a
    // discarded value.
    call["body"] = nlohmann::json::parse(call.value("body", ""), nullptr, false);
    calls.push_back(std::move(call));
  }
  return calls;
}

void SignedInProgram::directory_fault(const std::string& kind, const std::string& path) {
  const std::string address = parts_->directory->said.at("address");
  const auto origin_end = address.find('/', std::string_view("https://").size());
  httplib::Client client(address.substr(0, origin_end));
  client.set_ca_cert_path(parts_->authority().string());
  const auto answered = client.Post("/stand-in/fault", nlohmann::json{{"fault", kind}, {"path", path}}.dump(),
                                    "application/json");
  if (!answered || answered->status != 200) {
    // Throws so that a test cannot carry on believing the fault is in force.
    throw std::runtime_error("the directory stand-in did not take the fault " + kind);
  }
}

// Returns the reason for a failure, or nothing on success. The bus, directory, issuer and
// authority file must exist already, as the environment below is made from them.
std::optional<std::string> SignedInProgram::launch() {
  Parts& p = *parts_;
  const fs::path home = folder();
  // Each launch logs to a new file, program-1.log, then program-2.log, so output from before a
  // restart stays available to logs().
  p.program_log = home / ("program-" + std::to_string(++p.launches) + ".log");
  // The run's bin folder comes first on PATH so that the xdg-open script written by start() is
  // found before a system one. XDG_DATA_HOME is the same folder the keyring gets.
  process::Command command{
      .program = QUILLMOST_PROGRAM_PATH,
      .args = {},
      .working_folder = {},
      .environment = {{"QUILLMOST_DATA_DIR", (home / "data").string()},
                      {"HOME", home.string()},
                      {"XDG_DATA_HOME", (home / "xdg-data").string()},
                      {"XDG_CACHE_HOME", (home / "xdg-cache").string()},
                      {"XDG_CONFIG_HOME", (home / "xdg-config").string()},
                      {"PATH", (home / "bin").string() + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")},
                      {"DISPLAY", ""},
                      {"WAYLAND_DISPLAY", ""},
                      {"DBUS_SESSION_BUS_ADDRESS", p.bus->address()},
                      {"QUILLMOST_LOG_STYLE", "never"},
                      {"QUILLMOST_DEV_AUTHORITY", p.authority().string()},
                      {"QUILLMOST_DIRECTORY_URL", p.directory->said.at("address")},
                      {"QUILLMOST_ISSUER", p.issuer->said.at("issuer")},
                      {"QUILLMOST_BLUETOOTH", "virtual"},
                      {"QUILLMOST_UPDATE_HOST", closed_port},
                      {"QUILLMOST_FOOTFALL_ENDPOINT", std::string(closed_port) + "/api/send"},
                      {"QUILLMOST_FEEDBACK_URL", std::string(closed_port) + "/api/v1/ingest"},
                      {"QUILLMOST_VIDEO_HOST", closed_port}},
      .stdout_to = process::Output::pipe(),
      .stderr_to = process::Output::file(p.program_log),
      .end_with_parent = true};
  // The test's own settings are applied last: a name already present has its value replaced in
  // place, so it does not appear twice, and a new name is appended. If the options repeat a name,
  // the last value wins.
  for (const auto& [name, value] : p.options.environment) {
    bool replaced = false;
    for (auto& entry : command.environment) {
      if (entry.first == name) {
        entry.second = value;
        replaced = true;
      }
    }
    if (!replaced) command.environment.emplace_back(name, value);
  }
  auto child = process::Child::spawn(command);
  if (!child) return child.error().message();
  // Stored before the address is read, so that a program which never prints it is still stopped by
  // the destructor.
  p.program.emplace(std::move(*child));
  process::LineReader lines(p.program->stdout_fd());
  const auto deadline = std::chrono::steady_clock::now() + ready_limit;
  const std::string said = "Open this address in a browser to show Zembrane: ";
  while (auto line = lines.next(deadline)) {
    if (line->starts_with(said)) {
      page_ = std::make_unique<Page>(line->substr(line->find("http://")));
      return std::nullopt;
    }
  }
  return "the program ended or went silent before printing its address";
}

void SignedInProgram::kill(int signal) {
  if (!parts_->program) return;
  // The exit status is ignored, since a program ended by a signal is not expected to end well.
  // Clearing the handle afterwards makes the destructor and restart() skip their check for a good
  // ending.
  parts_->program->kill(signal);
  (void)parts_->program->wait();
  parts_->program.reset();
}

std::optional<std::string> SignedInProgram::restart(int signal) {
  // The old page belongs to the program being stopped. If the restart fails, page_ stays empty and
  // page() must not be called.
  page_.reset();
  // For any other signal, kill() clears the program and the checked ending below is skipped; only
  // SIGTERM demands a successful exit. After an earlier kill() both steps do nothing and the
  // program is just launched.
  if (signal != SIGTERM) kill(signal);
  if (parts_->program) {
    const auto ended = parts_->program->terminate(30s);
    parts_->program.reset();
    if (!ended.success()) return "the program did not end well: " + ended.text() + "\n" + logs();
  }
  if (auto failed = launch()) return *failed + "\n" + logs();
  return std::nullopt;
}

std::expected<std::unique_ptr<SignedInProgram>, std::string> SignedInProgram::start(SignedInOptions options) {
  auto parts = std::make_unique<Parts>();
  parts->options = std::move(options);
  // Owned before any child is started, so that every early return below runs the destructor and
  // stops what is already up. Plain new is used because make_unique cannot reach the private
  // constructor.
  std::unique_ptr<SignedInProgram> program(new SignedInProgram(std::move(parts)));
  Parts& p = *program->parts_;
  const fs::path home = program->folder();
  // Copies the logs into the message while `program`, and with it the folder, still exists.
  auto fail = [&](const std::string& why) { return std::unexpected(why + "\n" + program->logs()); };

  // The stand-ins, the session server first: the directory's roads name it.
  std::vector<std::string> session_args = {"--port", "0", "--route",
                                           (fs::path(QUILLMOST_WORLDS_DIR) / "demo-loop.ride.json").string()};
  if (const auto sha = demo_ride_sha256(); !sha.empty()) {
    session_args.insert(session_args.end(), {"--ride-sha256", sha});
  }
  // The test's arguments go last, after the defaults.
  session_args.insert(session_args.end(), p.options.session_server_args.begin(), p.options.session_server_args.end());
  auto session = start_stand_in(SESSION_SERVER_PATH, session_args, home / "session-server.log");
  if (!session) return fail(session.error());
  p.session_server.emplace(std::move(*session));
  std::vector<std::string> directory_args = {
      "--port", "0", "--record", p.record().string(), "--session-server",
      "127.0.0.1:" + p.session_server->said["tcp_port"], "--road", "demo-loop:Lakeside Hills loop"};
  directory_args.insert(directory_args.end(), p.options.directory_args.begin(), p.options.directory_args.end());
  auto directory = start_stand_in(DIRECTORY_STAND_IN_PATH, directory_args, home / "directory.log");
  if (!directory) return fail(directory.error());
  p.directory.emplace(std::move(*directory));
  auto issuer = start_stand_in(ISSUER_PATH, {"--port", "0", "--dir", (home / "issuer").string()}, home / "issuer.log");
  if (!issuer) return fail(issuer.error());
  p.issuer.emplace(std::move(*issuer));
  {
    // "ca" and "authority" are paths whose contents are copied, whereas the options hold PEM text
    // directly. The block closes the file, so it is completely written before the program or an
    // HTTP client loads it.
    std::ofstream authority(p.authority(), std::ios::binary);
    authority << read_or_empty(p.directory->said["ca"]) << read_or_empty(p.issuer->said["authority"]);
    for (const auto& more : p.options.authorities) authority << more;
  }

  // The browser the program opens for the sign-in: it keeps the address.
  fs::create_directories(home / "bin");
  // The rider's download folder, where exports go.
  fs::create_directories(home / "Downloads");
  {
    // The block closes the script before it can be run: Linux refuses to execute a file that is
    // still open for writing. Each opened address is appended as a line of its own.
    std::ofstream script(home / "bin" / "xdg-open");
    script << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << p.opened().string() << "'\n";
  }
  // Without the execute permission the search along PATH would pass over the script.
  fs::permissions(home / "bin" / "xdg-open", fs::perms::owner_all);

  // The Secret Service: a keyring of this run on a bus of its own, made and
  // unlocked with a password of the run.
  std::string why_no_bus;
  p.bus = platform::ble::testing::PrivateBus::start("", &why_no_bus);
  if (!p.bus) return fail(why_no_bus);
  process::Command keyring{.program = "gnome-keyring-daemon",
                           .args = {"--unlock", "--components=secrets", "--foreground"},
                           .environment = {{"HOME", home.string()},
                                           {"XDG_DATA_HOME", (home / "xdg-data").string()},
                                           {"XDG_RUNTIME_DIR", home.string()},
                                           {"DBUS_SESSION_BUS_ADDRESS", p.bus->address()}},
                           .stdin_from = process::Input::Pipe};
  keyring.stdout_to = process::Output::null();
  keyring.stderr_to = process::Output::file(home / "keyring.log");
  auto keyring_child = process::Child::spawn(keyring);
  if (!keyring_child) return fail(keyring_child.error().message());
  p.keyring.emplace(std::move(*keyring_child));
  const std::string password = "signed-in-test";
  // A short write counts as failure too, because the keyring would be unlocked with a different
  // password.
  if (::write(p.keyring->stdin_fd(), password.data(), password.size()) != static_cast<ssize_t>(password.size())) {
    return fail("could not give the keyring its password");
  }
  // The daemon reads the password until end of input, so it would keep waiting if the pipe stayed
  // open.
  p.keyring->close_stdin();
  for (const auto deadline = std::chrono::steady_clock::now() + ready_limit;
       !bus_name_owned(p.bus->address(), "org.freedesktop.secrets");) {
    // Also gives up as soon as the keyring has exited, instead of waiting out the full minute.
    if (std::chrono::steady_clock::now() > deadline || p.keyring->try_wait()) {
      return fail("the keyring did not take the Secret Service's name");
    }
    std::this_thread::sleep_for(50ms);  // polling a condition, with the deadline above as the net
  }

  if (auto failed = program->launch()) return fail(*failed);

  // The sign-in, as the page starts it: it answers once the browser has been
  // through the issuer back to the program.
  Page& page = program->page();
  // begin_sign_in blocks until the sign-in is over, so it runs on a second thread while this one
  // plays the browser. The future from std::async waits in its destructor, so the failure paths
  // below cancel the sign-in first; otherwise returning could hang until the client's read
  // timeout.
  auto signing_in = std::async(std::launch::async, [&page] { return page.answer("begin_sign_in", "{}"); });
  std::string address;
  for (const auto deadline = std::chrono::steady_clock::now() + sign_in_limit; address.empty();) {
    std::istringstream opened(read_or_empty(p.opened()));
    // Keeps the last line, the most recently opened address.
    for (std::string line; std::getline(opened, line);) address = line;
    if (!address.empty()) break;
    // If begin_sign_in has already returned without an address appearing, none is going to come,
    // and the wait ends early.
    if (std::chrono::steady_clock::now() > deadline ||
        signing_in.wait_for(0s) == std::future_status::ready) {
      (void)page.answer("cancel_sign_in", "{}");
      signing_in.wait();
      return fail("the program did not open the sign-in address");
    }
    std::this_thread::sleep_for(50ms);  // polling a condition, with the deadline above as the net
  }
  const std::string issuer_base = p.issuer->said["issuer"];
  // The added slash makes the port match in full: a base ending in ":41" does not accept an
  // address with ":410". It also means the remainder passed to Get starts with a slash.
  if (!address.starts_with(issuer_base + "/")) {
    (void)page.answer("cancel_sign_in", "{}");
    signing_in.wait();
    return fail("the program opened " + address);
  }
  {
    httplib::Client browser(issuer_base);
    browser.set_ca_cert_path(p.authority().string());
    // The issuer redirects back to the program, and following that is what completes the sign-in;
    // the 200 checked below is the status of the last page reached.
    browser.set_follow_location(true);
    browser.set_read_timeout(sign_in_limit);
    const auto visited = browser.Get(address.substr(issuer_base.size()));
    if (!visited || visited->status != 200) {
      (void)page.answer("cancel_sign_in", "{}");
      signing_in.wait();
      return fail("the sign-in address did not lead back to the program: " +
                  (visited ? std::to_string(visited->status) + " " + visited->body : httplib::to_string(visited.error())));
    }
  }
  if (signing_in.wait_for(sign_in_limit) != std::future_status::ready) {
    (void)page.answer("cancel_sign_in", "{}");
    signing_in.wait();
    return fail("the sign-in did not end");
  }
  // This answer is used only in the failure message. What decides is identity_status, asked after
  // the sign-in call has returned.
  const auto signed_in = signing_in.get();
  const auto status = page.answer("identity_status", "{}");
  if (!status || status->value("state", "") != "signed_in") {
    return fail("not signed in: begin_sign_in answered " + (signed_in ? signed_in->dump() : std::string("an error")) +
                ", identity_status " + (status ? status->dump() : std::string("an error")));
  }
  return program;
}

}  // namespace quillmost::app::testing
