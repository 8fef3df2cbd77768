/*
 * Starts a private sshd for a test and gives out the client settings that reach it. start() makes
 * the keys and the two files that let each side recognise the other, then tries ports until sshd
 * reports that it is listening. Each try writes both configurations anew, because both name the
 * port. The running child is then handed to the returned object, whose destructor ends it. The
 * options and executor settings point into the object's temporary folder, so they are of use only
 * while the object lives.
 */
#include "footage_bake/testing/sshd_fixture.hpp"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace quillmost::footage_bake::testing {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A loopback port that the system called free a moment ago.
int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  // The port is left at zero, which asks the system to choose one; getsockname then tells which it
  // was.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  // Zero means that no port was found. The socket is closed by now, so the port is free for sshd
  // but also for others.
  return port;
}

std::expected<void, FootageBakeError> write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Closing before the check flushes the buffer, so a write that fails only at that point is
  // reported too.
  out.close();
  if (!out) return bake_failure("could not write " + path.string());
  return {};
}

std::expected<std::string, FootageBakeError> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return bake_failure("could not read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ssh-keygen writes the private key to `path` and the public one to `path` with ".pub" added,
// which start() reads next. It asks before it overwrites a key, so the path must be new.
std::expected<void, FootageBakeError> make_key(const fs::path& path) {
  auto made = process::run({.program = "ssh-keygen", .args = {"-q", "-t", "ed25519", "-N", "", "-C", "bake-test",
                                                               "-f", path.string()}},
                           30s);
  if (!made) return bake_failure(made.error().message());
  if (!made->status.success()) return bake_failure("ssh-keygen " + made->status.text() + ": " + made->err);
  return {};
}

std::string user_name() {
  // USER is not used for root, because it can still name another account after a change of user.
  // The effective user is then asked of `id`.
  if (const char* user = std::getenv("USER"); user != nullptr && *user != '\0' && ::geteuid() != 0) return user;
  auto id = process::run({.program = "id", .args = {"-un"}}, 10s);
  // When `id` gives no answer the name falls back to "root".
  if (!id || !id->status.success()) return "root";
  std::string name = id->out;
  while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
  return name;
}

}  // namespace

std::expected<std::unique_ptr<LoopbackSshd>, FootageBakeError> LoopbackSshd::start() {
  // The constructor is private, so make_unique cannot call it.
  std::unique_ptr<LoopbackSshd> server(new LoopbackSshd());
  const fs::path& dir = server->folder_.path();
  const fs::path sshd_program = "/usr/sbin/sshd";
  std::error_code error;
  if (!fs::exists(sshd_program, error)) {
    return bake_failure("no " + sshd_program.string() + ": scripts/setup.sh installs openssh-server");
  }
  if (::geteuid() == 0) {
    // As root, sshd insists on its privilege-separation folder.
    fs::create_directories("/run/sshd", error);
    if (error) return bake_failure("making /run/sshd: " + error.message());
  }
  // The remote work folder is made up front, so a test can use it as soon as start() returns.
  fs::create_directories(server->remote_work(), error);
  if (error) return bake_failure("making " + server->remote_work().string() + ": " + error.message());
  if (auto k = make_key(dir / "host_key"); !k) return std::unexpected(k.error());
  if (auto k = make_key(dir / "client_key"); !k) return std::unexpected(k.error());
  QUILLMOST_TRY(client_public, read_text(dir / "client_key.pub"));
  // The client's public key is the only line, so no other key can log in.
  if (auto w = write_text(dir / "authorized_keys", client_public); !w) return std::unexpected(w.error());
  QUILLMOST_TRY(host_public, read_text(dir / "host_key.pub"));
  // The entry is filed under the alias "bake-test" and not under address and port. HostKeyAlias in
  // the client configuration looks it up by that name, so one entry holds for every port tried
  // below.
  if (auto w = write_text(dir / "known_hosts", "bake-test " + host_public); !w) return std::unexpected(w.error());

  std::string last_error;
  // A port found free can be taken by another test before sshd binds it:
  // then sshd ends at once and another port is tried.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = free_loopback_port();
    if (port == 0) return bake_failure("no free loopback port");
    // StrictModes is off because sshd would otherwise refuse an authorized_keys file when the
    // ownership or modes of its folders do not suit it. LogLevel INFO is needed as well: the
    // "Server listening" line awaited below is logged at that level.
    const std::string sshd_config =
        "ListenAddress 127.0.0.1\nPort " + std::to_string(port) + "\nHostKey " + (dir / "host_key").string() +
        "\nPidFile none\nUsePAM no\nStrictModes no\nAuthorizedKeysFile " + (dir / "authorized_keys").string() +
        "\nPubkeyAuthentication yes\nPasswordAuthentication no\nKbdInteractiveAuthentication no\n"
        "PermitRootLogin prohibit-password\nPrintMotd no\nX11Forwarding no\nAllowTcpForwarding no\n"
        "LogLevel INFO\nMaxStartups 100\n"
        // A login shell of bash started by sshd reads ~/.bashrc unless it is
        // nested; whatever that file starts is no business of these tests.
        "SetEnv SHLVL=1\n";
    if (auto w = write_text(dir / "sshd_config", sshd_config); !w) return std::unexpected(w.error());
    // BatchMode with strict host key checking makes a wrong key or host an error at once, where
    // ssh might otherwise wait for an answer on a terminal.
    const std::string client_config = "Host bake-test\n  HostName 127.0.0.1\n  Port " + std::to_string(port) +
                                      "\n  User " + user_name() + "\n  IdentityFile " +
                                      (dir / "client_key").string() +
                                      "\n  IdentitiesOnly yes\n  BatchMode yes\n  UserKnownHostsFile " +
                                      (dir / "known_hosts").string() +
                                      "\n  GlobalKnownHostsFile /dev/null\n  HostKeyAlias bake-test\n"
                                      "  StrictHostKeyChecking yes\n  LogLevel ERROR\n";
    if (auto w = write_text(dir / "ssh_config", client_config); !w) return std::unexpected(w.error());

    // -D keeps sshd in the foreground, so the spawned child is the server itself and can be
    // signalled and waited for. -e sends its log to stderr, where the loop below reads it.
    process::Command command{.program = sshd_program, .args = {"-D", "-e", "-f", (dir / "sshd_config").string()}};
    command.stderr_to = process::Output::pipe();
    command.end_with_parent = true;
    auto child = process::Child::spawn(command);
    if (!child) return bake_failure(child.error().message());
    process::LineReader lines(child->stderr_fd());
    // The deadline is set once per attempt, so the 20 seconds cover all lines together and a
    // chatty sshd cannot extend them.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    std::string said;
    while (true) {
      auto line = lines.next(deadline);
      if (!line) break;
      // The lines are kept so that a failed attempt can be reported in sshd's own words.
      said += *line + "\n";
      if (line->starts_with("Server listening on 127.0.0.1 port " + std::to_string(port))) {
        server->port_ = port;
        // sshd writes to this pipe for every connection; a reader drains it
        // so that sshd never blocks on a full pipe.
        std::thread([copy = ::fcntl(child->stderr_fd(), F_DUPFD_CLOEXEC, 0)] {
          // The thread reads from its own duplicate of the descriptor, so it does not depend on
          // the child object, which is moved away below. It is detached and ends by itself when
          // read returns 0, once the last writer has closed the pipe.
          char buffer[4096];
          while (copy >= 0 && ::read(copy, buffer, sizeof buffer) > 0) {
          }
          if (copy >= 0) ::close(copy);
        }).detach();
        server->sshd_ = std::move(*child);
        return server;
      }
    }
    // Reached when the output ended or the deadline passed without the listening line. The kill
    // covers an sshd that still runs, so that the wait cannot hang, and the wait reaps the child
    // before the next port is tried.
    child->kill(SIGKILL);
    last_error = "sshd " + child->wait().text() + ": " + said;
  }
  // Only the last attempt's status and output are reported.
  return bake_failure("sshd did not start: " + last_error);
}

LoopbackSshd::~LoopbackSshd() {
  // sshd_ is empty when start() gave up before a server was running. The destructor's body runs
  // before the members are destroyed, so sshd is told to end while folder_ still exists.
  if (sshd_) sshd_->terminate(2s);
}

std::vector<std::string> LoopbackSshd::ssh_options() const { return {"-F", (folder_.path() / "ssh_config").string()}; }

SshConfig LoopbackSshd::executor(std::string name, std::string work) const {
  SshConfig config;
  config.name = std::move(name);
  config.takes = {BakeStage::Reconstruct, BakeStage::Fuse, BakeStage::Layers, BakeStage::Privacy, BakeStage::Encode};
  // The host must match the Host line of the client configuration, which turns it into the
  // loopback address, port, user and key.
  config.host = "bake-test";
  config.ssh_options = ssh_options();
  config.reelsmith = {"reelsmith"};
  config.work = std::move(work);
  return config;
}

}  // namespace quillmost::footage_bake::testing
