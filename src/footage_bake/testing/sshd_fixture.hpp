#pragma once
// For tests: a real OpenSSH server on a loopback port, with a host key and a
// client key made for it in a temporary folder, and the client settings that
// reach it without touching the user's own ssh files: `ssh -F {config}` with
// its own known-hosts file, only the made key, and no questions asked.
//
//   auto sshd = testing::LoopbackSshd::start();
//   ASSERT_TRUE(sshd) << sshd.error();       // never skipped: a test that needs
//                                            // sshd fails when it cannot run
//   SshConfig far = (*sshd)->executor("far", (*sshd)->remote_work());
//
// sshd runs as the current user (root included, where it needs its
// privilege-separation folder /run/sshd, which is made when missing) with
// StrictModes and PAM off and the authorized keys in the temporary folder;
// it ends with the object.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "common/process.hpp"
#include "common/testing/temp_dir.hpp"
#include "footage_bake/config.hpp"
#include "footage_bake/errors.hpp"

namespace quillmost::footage_bake::testing {

class LoopbackSshd {
 public:
  static std::expected<std::unique_ptr<LoopbackSshd>, FootageBakeError> start();
  ~LoopbackSshd();

  // The settings of an SSH executor that reaches this server as the host
  // "bake-test"; it takes every stage but plan and light.
  SshConfig executor(std::string name, std::string work) const;
  // The client's arguments: "-F" and the client configuration.
  std::vector<std::string> ssh_options() const;
  // A folder for the remote side's files (the same machine, another folder).
  std::filesystem::path remote_work() const { return folder_.path() / "remote"; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  int port() const { return port_; }
  pid_t pid() const { return sshd_ ? sshd_->pid() : -1; }

 private:
  LoopbackSshd() = default;
  quillmost::testing::TempDir folder_{"quillmost-sshd"};
  std::optional<process::Child> sshd_;
  int port_ = 0;
};

}  // namespace quillmost::footage_bake::testing
