#pragma once
// For tests of the bridge: a local process on a raw loopback connection to
// it, sending what it likes (half a head, an endless header line) and
// reading what comes back; and the resident memory of a process.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quillmost::shell::testing {

class RawPeer {
 public:
  explicit RawPeer(int port);
  ~RawPeer();
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  bool connected() const { return connected_; }
  // What arrives until it holds `text`, the server closes or `limit` passes.
  std::string read_until(std::string_view text, std::chrono::milliseconds limit);
  // Whether the server has closed it, without waiting.
  bool closed_by_server();
  // Whether all of `text` went out (false once the server has closed).
  bool send(std::string_view text);
  // What arrives until the server closes the connection or `limit` passes;
  // `closed` tells which.
  std::string read_until_closed(std::chrono::milliseconds limit, bool* closed = nullptr);

 private:
  int fd_;
  bool connected_ = false;
};

// The resident memory of a process (this one by default) in bytes, from
// /proc; 0 when it cannot be read.
std::size_t resident_bytes(pid_t pid = 0);

}  // namespace quillmost::shell::testing
