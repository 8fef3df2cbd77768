#pragma once
// For tests of the bridge: a local process on a raw loopback connection to
// it, sending what it likes (half a head, an endless header line) and
// reading what comes back; and the resident memory of a process.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>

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

// Another local process holding `count` connections open, each with half a
// head (`half_head`) sent and never finished, and opening a new one for each
// the server closes, until it is destroyed.
class HalfOpenAttack {
 public:
  HalfOpenAttack(int port, std::size_t count, std::string half_head);
  ~HalfOpenAttack();
  HalfOpenAttack(const HalfOpenAttack&) = delete;
  HalfOpenAttack& operator=(const HalfOpenAttack&) = delete;

  // Every connection opened so far, the first `count` and those reopened.
  std::size_t opened() const { return opened_; }
  // Waits until the first `count` are open.
  void wait_until_held() const;

 private:
  std::size_t count_;
  std::atomic<bool> attacking_{true};
  std::atomic<std::size_t> opened_{0};
  std::thread thread_;
};

// The resident memory of a process (this one by default) in bytes, from
// /proc; 0 when it cannot be read.
std::size_t resident_bytes(pid_t pid = 0);

}  // namespace quillmost::shell::testing
