#pragma once
// Test support: the stand-in issuer (tools/issuer-stand-in) as a child
// process on a loopback port of the system's choosing, an HTTP client that
// trusts its authority, and a browser stand-in that follows the authorize
// address to the loopback listener.

#include "common/process.hpp"
#include "identity/identity_state.hpp"
#include "identity/session_store.hpp"
#include "identity/sign_in.hpp"
#include "platform/links/open_link.hpp"
#include "transport/http_client.hpp"
#include "transport/testing/stand_in_process.hpp"

#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::identity::testing {

struct IssuerCounts {
  int authorize = 0;
  int authorization_code = 0;
  int refresh_token = 0;
};

class IssuerStandIn {
 public:
  // Starts `program` with `args` (after --port 0 --dir <temporary folder>)
  // and waits for it to say "ready". Throws std::runtime_error when it does not.
  IssuerStandIn(const std::filesystem::path& program, std::vector<std::string> args = {})
      : process_(program, "issuer", std::move(args)) {}

  const std::string& base_url() const { return process_.base_url(); }
  // An HTTP client trusting the built-in anchors and this issuer's authority.
  const transport::HttpClient& http() const { return process_.http(); }
  // The same, also trusting another stand-in's authority.
  transport::HttpClient http_also_trusting(std::string_view other_ca_pem) const {
    return process_.http_also_trusting(other_ca_pem);
  }
  // Switches the issuer's behaviour ("normal", "invalid_grant", ...).
  void set_variant(const std::string& variant) const;
  IssuerCounts counts() const;

 private:
  transport::testing::StandInProcess process_;
};

// Sign-in settings for the stand-in issuer: the client id the stand-in knows,
// a loopback port of the system's choice (parallel tests never collide) and a
// 10 s wait.
SignInSettings stand_in_sign_in_settings(const IssuerStandIn& issuer);
// An identity state on the stand-in issuer that keeps its session in `store`
// (a fresh in-memory credential entry when none is given).
std::unique_ptr<IdentityState> identity_state_for(const IssuerStandIn& issuer,
                                                  std::unique_ptr<SessionStore> store = nullptr);

// What the browser stand-in did with one authorize address.
struct BrowserVisit {
  int listener_status = 0;     // the loopback listener's answer to the callback
  std::string error;           // what went wrong on the way, if anything
};

// A browser that, on another thread, first sends `stray_targets` to the
// listener of the redirect (each answered before the next), then follows the
// authorize address: GET it at the issuer, take its redirect, GET that at the
// listener.
class BrowserStandIn {
 public:
  explicit BrowserStandIn(const transport::HttpClient& http, std::vector<std::string> stray_targets = {})
      : http_(http), stray_(std::move(stray_targets)) {}
  ~BrowserStandIn();

  // The open_browser function of the sign-in: starts the visit, returns at once.
  std::expected<void, platform::links::LinkError> open(std::string_view address);
  // Waits for the visit (nothing when none was started).
  std::optional<BrowserVisit> visit();
  const std::string& opened_address() const { return address_; }

 private:
  const transport::HttpClient& http_;
  std::vector<std::string> stray_;
  std::string address_;
  std::future<BrowserVisit> visit_;
};

// Bytes sent to a loopback port as they are, and everything answered until
// the other side closed.
std::string send_raw(std::uint16_t port, std::string_view bytes);
// The status code of an HTTP/1.1 answer's text (0 when it is none).
int status_of(std::string_view answer);

}  // namespace quillmost::identity::testing
