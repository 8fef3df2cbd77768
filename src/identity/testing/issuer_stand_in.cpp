/*
 * Drives a child-process issuer over HTTP and plays the browser's part of a sign-in against it.
 * BrowserStandIn stores the address, runs the visit on its own thread and hands the outcome back
 * through a future, so the caller can go on to serve its listener meanwhile. Stray requests go out
 * through send_raw, which works on a plain socket.
 */
#include "identity/testing/issuer_stand_in.hpp"

#include "platform/testing/memory_entry.hpp"

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace quillmost::identity::testing {

using namespace std::chrono_literals;

void IssuerStandIn::set_variant(const std::string& variant) const { process_.post_text("/stand-in/variant", variant); }

// A missing counter throws from at() instead of reading as 0.
IssuerCounts IssuerStandIn::counts() const {
  const auto j = process_.get_json("/stand-in/requests");
  return IssuerCounts{j.at("authorize").get<int>(), j.at("authorization_code").get<int>(),
                      j.at("refresh_token").get<int>()};
}

SignInSettings stand_in_sign_in_settings(const IssuerStandIn& issuer) {
  auto settings = sign_in_settings_for(issuer.base_url(), "zembrane-desktop");
  settings.loopback_ports = {0};
  settings.wait = 10s;
  return settings;
}

std::unique_ptr<IdentityState> identity_state_for(const IssuerStandIn& issuer, std::unique_ptr<SessionStore> store) {
  if (!store) {
    store = std::make_unique<CredentialSessionStore>(std::make_unique<platform::credentials::MemoryCredentialEntry>());
  }
  return std::make_unique<IdentityState>(stand_in_sign_in_settings(issuer), std::move(store), issuer.http());
}

// The visit thread uses members through `this`, so it has to end before they go. valid() is false
// when no visit was started or its result was already taken; waiting then is undefined.
BrowserStandIn::~BrowserStandIn() {
  if (visit_.valid()) visit_.wait();
}

std::expected<void, platform::links::LinkError> BrowserStandIn::open(std::string_view address) {
  // Copied because the thread may still read the address after the caller's view is gone.
  address_ = std::string(address);
  visit_ = std::async(std::launch::async, [this] {
    BrowserVisit visit;
    auto authorize = http_.send(transport::HttpRequest::get(address_, 10s));
    if (!authorize) {
      visit.error = authorize.error().message();
      return visit;
    }
    const auto location = authorize->header("Location");
    if (authorize->status != 302 || !location) {
      visit.error = "the issuer answered " + std::to_string(authorize->status) + " without a redirect";
      return visit;
    }
    // "http://127.0.0.1:<port>/..." : the listener's port.
    const std::string target(*location);
    const std::size_t colon = target.find(':', 7);
    const auto port = static_cast<std::uint16_t>(std::stoi(target.substr(colon + 1)));
    for (const std::string& stray : stray_) send_raw(port, stray);
    auto callback = http_.send(transport::HttpRequest::get(target, 10s));
    if (!callback) {
      visit.error = callback.error().message();
      return visit;
    }
    visit.listener_status = callback->status;
    return visit;
  });
  return {};
}

std::optional<BrowserVisit> BrowserStandIn::visit() {
  if (!visit_.valid()) return std::nullopt;
  // get() empties the future, so a second call returns nothing.
  return visit_.get();
}

std::string send_raw(std::uint16_t port, std::string_view bytes) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return {};
  }
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // recv gives 0 once the peer closes, so a listener that keeps the connection open keeps this
  // call waiting.
  std::string answer;
  char buffer[4096];
  ssize_t n;
  while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) answer.append(buffer, static_cast<std::size_t>(n));
  ::close(fd);
  return answer;
}

int status_of(std::string_view answer) {
  // The prefix takes 9 characters and the code 3, hence 12: "HTTP/1.1 404 Not Found" gives 404.
  // The empty answer of a failed connect gives 0.
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::stoi(std::string(answer.substr(9, 3)));
}

}  // namespace quillmost::identity::testing
