/*
 * Runs the browser sign-in from start to stored session and supplies its settings and error
 * sentences. run_sign_in works strictly in order: secrets, listener, authorize address, browser,
 * callback, token exchange, save. Each step needs a result of an earlier one, and a failing step
 * returns at once with its own error kind. The session store is touched only by the last step, so
 * a sign-in that fails earlier leaves a stored session as it was.
 */
#include "identity/sign_in.hpp"

#include "identity/logging.hpp"
#include "identity/pkce.hpp"
#include "identity/token_endpoint.hpp"

#include <cstdlib>

#ifndef QUILLMOST_ISSUER_URL
#error "QUILLMOST_ISSUER_URL comes from the build settings"
#endif
#ifndef QUILLMOST_CLIENT_ID
#error "QUILLMOST_CLIENT_ID comes from the build settings"
#endif

namespace quillmost::identity {

SignInSettings sign_in_settings_for(std::string_view issuer, std::string_view client_id) {
  std::string base(issuer);
  while (!base.empty() && base.back() == '/') base.pop_back();
  SignInSettings settings;
  settings.authorize_url = base + "/oauth/authorize";
  settings.token_url = base + "/oauth/token";
  settings.client_id = std::string(client_id);
  return settings;
}

SignInSettings build_sign_in_settings() {
  const char* issuer = std::getenv("QUILLMOST_ISSUER");
  const char* client_id = std::getenv("QUILLMOST_CLIENT_ID");
  // A variable that is set but empty counts as unset, so the value from the build is used.
  return sign_in_settings_for(issuer != nullptr && *issuer != '\0' ? issuer : QUILLMOST_ISSUER_URL,
                              client_id != nullptr && *client_id != '\0' ? client_id : QUILLMOST_CLIENT_ID);
}

std::string SignInKinds::sentence(const Loopback& e) {
  return "no port was free to catch the browser: " + e.error.message();
}
std::string SignInKinds::sentence(const Cancelled&) { return "the sign-in was cancelled"; }
std::string SignInKinds::sentence(const Browser& e) { return "the browser could not be opened: " + e.text; }
std::string SignInKinds::sentence(const AuthorizeUrl& e) {
  return "the authorize url could not be built: " + e.text;
}
std::string SignInKinds::sentence(const Issuer& e) {
  return "the issuer would not complete the sign-in: " + e.error.message();
}
std::string SignInKinds::sentence(const NoOfflineAccess&) {
  return "the issuer granted no offline access, so this sign-in could not be kept";
}
std::string SignInKinds::sentence(const NotSaved& e) { return "the sign-in could not be saved: " + e.error.message(); }

std::expected<Wire, SignInError> run_sign_in(const SignInContext& context,
                                             std::chrono::system_clock::time_point started_at) {
  const SignInSettings& settings = context.settings;
  // The verifier stays in this function until the token exchange; the browser only gets the
  // challenge derived from it.
  auto verifier = pkce_verifier();
  if (!verifier) return std::unexpected(SignInError(SignInError::Browser{verifier.error().message()}));
  auto state = sign_in_state();
  if (!state) return std::unexpected(SignInError(SignInError::Browser{state.error().message()}));

  // The listener is bound before the browser opens, so the redirect has somewhere to arrive, and
  // before the address is built, because the address must name the port actually taken.
  auto listener = bind_loopback(settings.loopback_ports);
  if (!listener) return std::unexpected(SignInError(SignInError::Loopback{std::move(listener.error())}));
  const std::string redirect_uri = redirect_address(listener->port());

  auto authorize = build_authorize_url(settings.authorize_url, settings.client_id, settings.scope, redirect_uri,
                                       *state, pkce_challenge(*verifier));
  if (!authorize) return std::unexpected(SignInError(SignInError::AuthorizeUrl{authorize.error().message()}));
  bool helped = false;
  if (auto opened = context.open_browser(*authorize); !opened) {
    // Built before the choice below because both paths use it: as the returned error without a
    // helper, or as the wording of the offer with one.
    const SignInError failed(SignInError::Browser{opened.error().message()});
    if (!context.on_help) return std::unexpected(failed);
    logger(LogTarget::Identity).warn("the browser could not be opened for the sign-in; its address is offered instead",
                                     {{"error", opened.error().message()}});
    context.on_help(SignInHelp{*authorize, SignInHelpCause::NotOpened, failed.message()});
    helped = true;
  }
  // Stays empty when there is no helper or the address has already been offered, so the rider gets
  // it at most once per sign-in.
  std::function<void()> on_quiet;
  if (context.on_help && !helped) {
    // Capturing by reference works because await_callback is called in this same scope, where
    // `authorize` and `context` are still alive.
    on_quiet = [&] {
      logger(LogTarget::Identity).info("the browser has not come back from the sign-in; its address is offered");
      context.on_help(SignInHelp{*authorize, SignInHelpCause::NoAnswer,
                                 "the browser has not come back from the sign-in page"});
    };
  }

  // The listener is given away here, which is why its port was read into redirect_uri earlier.
  auto code = await_callback(std::move(*listener), *state, settings.wait, context.cancel, context.timings,
                             QuietHelp{context.help_after, on_quiet});
  if (!code) {
    // Cancelling gets its own kind, so a caller can tell the rider's choice from a failed
    // listener.
    if (code.error().is<LoopbackError::Cancelled>()) return std::unexpected(SignInError(SignInError::Cancelled{}));
    return std::unexpected(SignInError(SignInError::Loopback{std::move(code.error())}));
  }

  // OAuth requires the same redirect_uri here as in the authorize request, and PKCE requires the
  // verifier that the challenge was made from.
  auto tokens = exchange_code(context.http, settings.token_url, settings.client_id, redirect_uri, *code, *verifier);
  if (!tokens) return std::unexpected(SignInError(SignInError::Issuer{std::move(tokens.error())}));
  // Without a refresh token nothing can be kept; this is decided before the
  // ID token is looked at.
  if (!tokens->refresh_token) return std::unexpected(SignInError(SignInError::NoOfflineAccess{}));
  auto claims = decode_id_claims(tokens->id_token);
  if (!claims) return std::unexpected(SignInError(SignInError::Issuer{std::move(claims.error())}));

  // The returned record keeps the full precision of started_at, while the stored text holds whole
  // seconds.
  Wire wire{std::move(claims->sub), std::move(*tokens->refresh_token), started_at};
  // A refused save fails the whole sign-in, though the tokens were already issued. RunSessionStore
  // avoids this by holding the session in memory and reporting success.
  if (auto saved = context.store.save(wire); !saved) {
    return std::unexpected(SignInError(SignInError::NotSaved{std::move(saved.error())}));
  }
  return wire;
}

}  // namespace quillmost::identity
