#pragma once
// Browser sign-in: the authorization-code grant with PKCE (S256) and a
// loopback redirect. The flow listens on 127.0.0.1, opens the issuer's
// authorize page in the browser, waits for the code, exchanges it, reads the
// rider's subject from the ID token and keeps {subject, refresh token} in
// the session store. Nothing else of the exchange is kept.

#include "common/errors.hpp"
#include "common/json_record.hpp"
#include "common/kind_error.hpp"
#include "identity/loopback.hpp"
#include "identity/session_store.hpp"
#include "identity/tokens.hpp"
#include "platform/links/open_link.hpp"
#include "transport/http_client.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmost::identity {

struct SignInSettings {
  std::string authorize_url;  // the issuer's base address + "/oauth/authorize"
  std::string token_url;      // the same base + "/oauth/token"
  std::string client_id;      // 16 characters
  std::string scope = "openid profile offline_access";
  std::vector<std::uint16_t> loopback_ports = {8123, 8124, 8125};
  std::chrono::milliseconds wait{std::chrono::seconds(300)};
};

// The settings for an issuer's base address ("https://host[:port]").
SignInSettings sign_in_settings_for(std::string_view issuer, std::string_view client_id);

// The settings of this build: the issuer and the client id are build settings
// (QUILLMOST_ISSUER_URL and QUILLMOST_CLIENT_ID in CMake), which the
// environment variables QUILLMOST_ISSUER and QUILLMOST_CLIENT_ID override.
SignInSettings build_sign_in_settings();

struct SignInKinds {
  struct Loopback {
    LoopbackError error;
  };
  struct Cancelled {};
  struct Browser {
    std::string text;
  };
  struct AuthorizeUrl {
    std::string text;
  };
  struct Issuer {
    IssuerError error;
  };
  struct NoOfflineAccess {};
  struct NotSaved {
    SessionStoreError error;
  };
  using Kind = std::variant<Loopback, Cancelled, Browser, AuthorizeUrl, Issuer, NoOfflineAccess, NotSaved>;

  static std::string sentence(const Loopback& e);
  static std::string sentence(const Cancelled&);
  static std::string sentence(const Browser& e);
  static std::string sentence(const AuthorizeUrl& e);
  static std::string sentence(const Issuer& e);
  static std::string sentence(const NoOfflineAccess&);
  static std::string sentence(const NotSaved& e);
};
using SignInError = KindError<SignInKinds>;
static_assert(RiderFacingError<SignInError>);

// Opens an address in the user's browser; the error text when it cannot.
using OpenBrowser = std::function<std::expected<void, platform::links::LinkError>(std::string_view address)>;

// Why the rider is handed the sign-in's address to open by hand: the
// browser could not be started, or it has not come back within
// `SignInContext::help_after`.
enum class SignInHelpCause { NotOpened, NoAnswer };
constexpr auto json_enum(json::Tag<SignInHelpCause>) {
  return json::enumeration<SignInHelpCause>(
      "SignInHelpCause", {{"not_opened", SignInHelpCause::NotOpened}, {"no_answer", SignInHelpCause::NoAnswer}});
}

// The event the page gets while a sign-in waits: the authorize address to
// open by hand (it holds no secret: the code verifier never leaves here),
// the cause, and the cause in words.
struct SignInHelp {
  std::string address;
  SignInHelpCause cause;
  std::string message;
};
constexpr auto json_record(json::Tag<SignInHelp>) {
  return json::record<SignInHelp>("SignInHelp", {.array_form = false}, json::field("address", &SignInHelp::address),
                                  json::field("cause", &SignInHelp::cause),
                                  json::field("message", &SignInHelp::message));
}

// How long a sign-in waits for the browser's return before the rider is
// offered the address: enough for a browser to start and the rider to read
// the issuer's page, short enough that a browser that never showed is not
// waited on in silence.
inline constexpr std::chrono::milliseconds sign_in_help_after{std::chrono::seconds(20)};

struct SignInContext {
  const SignInSettings& settings;
  SessionStore& store;
  const std::atomic<bool>& cancel;
  const transport::HttpClient& http;
  OpenBrowser open_browser;
  ListenerTimings timings = {};
  // With a helper, a browser that cannot be opened no longer ends the
  // sign-in: the helper is handed the address and the wait goes on, and it
  // is handed it again once `help_after` passes without the browser's
  // return. Without one, a browser that cannot be opened ends the sign-in.
  std::function<void(const SignInHelp&)> on_help = {};
  std::chrono::milliseconds help_after = sign_in_help_after;
};

// The whole flow; blocks until it ends (at most the settings' wait for the
// browser plus the token request's time-out). `started_at` becomes the
// stored session's verification time.
std::expected<Wire, SignInError> run_sign_in(const SignInContext& context,
                                             std::chrono::system_clock::time_point started_at);

}  // namespace quillmost::identity
