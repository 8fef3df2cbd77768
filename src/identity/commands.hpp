#pragma once
// The sign-in, session and identity commands, as plain functions the command
// table calls with the managed states. Answers are JSON values or the
// failure's text, as the interface receives them.

#include "identity/errors.hpp"
#include "identity/identity_state.hpp"
#include "identity/sign_in.hpp"
#include "online/calls.hpp"

#include <nlohmann/json.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace quillmost::shell {
class Registry;
}

namespace quillmost::identity {

// Signed in (the alias "rider-" and the stored subject) or signed out.
struct SignInStatus {
  std::optional<std::string> alias;
};

// {"state":"signed_in","alias":…} or {"state":"signed_out"}.
nlohmann::ordered_json sign_in_view(const SignInStatus& status);

// From the stored session alone; no network request.
std::expected<SignInStatus, IdentityError> identity_status_view(IdentityState& state);

// A successful sign-in forgets the cached ID token and answers the status; a
// cancelled one answers the status as if nothing had happened; any other
// failure answers its text.
std::expected<SignInStatus, IdentityError> finish_sign_in(IdentityState& state,
                                                        const std::expected<Wire, SignInError>& outcome);

// What begin_sign_in needs of the host: opening the browser, and bringing the
// calling window back to the front (restore, show, focus; outcomes ignored).
struct SignInHost {
  OpenBrowser open_browser;
  std::function<void()> raise_window;
  ListenerTimings timings = {};
};

// The running program's host: the browser started with xdg-open.
SignInHost system_sign_in_host(std::function<void()> raise_window);

// The commands.
std::expected<nlohmann::ordered_json, IdentityError> begin_sign_in(IdentityState& state, const SignInHost& host);
nlohmann::json cancel_sign_in(IdentityState& state);
std::expected<nlohmann::ordered_json, IdentityError> end_sign_in(IdentityState& state);
std::expected<nlohmann::ordered_json, IdentityError> identity_status(IdentityState& state);

// The admission view of an admission's outcome; an admitted view's
// name_hint is null here (remember_admission fills it in).
nlohmann::ordered_json admission_view_from_outcome(const std::expected<online::Granted, online::DirectoryError>& outcome);
// The view completed with the remembered names; the download address of a
// refused view is remembered, any other view empties it.
nlohmann::ordered_json remember_admission(IdentityState& state,
                                          const std::expected<online::Granted, online::DirectoryError>& outcome);

// Asks the directory for admission at `session_url` and answers the view;
// after a grant, `on_granted` starts the background work of the ride history
// (the upload thread, the pending-deletes flush) without waiting for it.
nlohmann::ordered_json open_session(IdentityState& state, std::string_view session_url,
                                    const std::function<void()>& on_granted);

// Opens the download address of the last refused admission.
std::expected<nlohmann::json, IdentityError> open_download(IdentityState& state,
                                                         const OpenBrowser& open_browser);

// Told once the directory has admitted the rider to a session; the ride
// history's uploads and pending deletes start on it.
struct SessionOpened {};

// The sign-in, session and rider-number commands. The sign-in waits for the
// browser for minutes and takes the slow lane, as do the directory's calls;
// cancel_sign_in and identity_status answer from what is here and never wait
// behind a sign-in. `host` makes the sign-in's host when a sign-in begins.
void register_commands(shell::Registry& registry, std::function<SignInHost()> host);

}  // namespace quillmost::identity
