/*
 * Plays the client side of TCP connections to a loopback port with plain socket calls, so that a
 * test chooses the exact bytes sent and sees how the server reacts. Timed reads poll in short
 * slices against a steady-clock deadline. A background thread holds a set of such connections and
 * reports its progress through an atomic counter.
 */
#include "shell/testing/raw_peer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace quillmost::shell::testing {

RawPeer::RawPeer(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  connected_ = fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
}

RawPeer::~RawPeer() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RawPeer::read_until(std::string_view text, std::chrono::milliseconds limit) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + limit;
  // The whole of what arrived is searched each time, so a text split across two receives is still
  // found.
  while (got.find(text) == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    // A timed-out or interrupted poll only goes round again, so the deadline is checked about
    // every 20 ms.
    if (::poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return got;
}

bool RawPeer::closed_by_server() {
  char byte = 0;
  ssize_t n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  // Unread data (n is 1, left in place by the peek) means open; 0 is an orderly close, and errors
  // such as a reset count as closed too.
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
}

bool RawPeer::send(std::string_view text) {
  // Without MSG_NOSIGNAL, writing to a closed connection could end the test process with SIGPIPE.
  return ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

std::string RawPeer::read_until_closed(std::chrono::milliseconds limit, bool* closed) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, 20) <= 0) continue;
    char buffer[4096];
    ssize_t n = ::recv(fd_, buffer, sizeof(buffer), 0);
    if (n <= 0) {
      if (closed) *closed = true;
      return got;
    }
    got.append(buffer, static_cast<std::size_t>(n));
  }
  if (closed) *closed = false;
  return got;
}

HalfOpenAttack::HalfOpenAttack(int port, std::size_t count, std::string half_head) : count_(count) {
  thread_ = std::thread([this, port, half_head = std::move(half_head)] {
    std::vector<std::unique_ptr<RawPeer>> held;
    while (attacking_) {
      for (auto& peer : held) {
        if (!peer->closed_by_server()) continue;
        peer = std::make_unique<RawPeer>(port);
        peer->send(half_head);
        ++opened_;
      }
      // Fills the set on the first pass; replacements above keep its size, so later passes add
      // nothing.
      while (held.size() < count_) {
        held.push_back(std::make_unique<RawPeer>(port));
        held.back()->send(half_head);
        ++opened_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
}

HalfOpenAttack::~HalfOpenAttack() {
  // Must come before the join, or the thread's loop would never end.
  attacking_ = false;
  thread_.join();
}

void HalfOpenAttack::wait_until_held() const {
  while (opened_ < count_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

std::size_t resident_bytes(pid_t pid) {
  std::ifstream status(pid == 0 ? std::string("/proc/self/status") : "/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives kB: "VmRSS: 2048 kB" parses as 2048 and returns 2097152.
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

}  // namespace quillmost::shell::testing
