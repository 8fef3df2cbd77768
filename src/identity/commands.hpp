#pragma once
// The sign-in, session and identity commands, as plain functions the command
// table calls with the managed states. Answers are typed values or views
// built by hand (with their interface types), or the failure's text.

#include "common/json_record.hpp"
#include "common/json_tagged.hpp"
#include "identity/errors.hpp"
#include "identity/identity_state.hpp"
#include "identity/sign_in.hpp"
#include "online/calls.hpp"
#include "online/rider_name.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace quillmost::shell {
class Notices;
class Registry;
}

namespace quillmost::identity {

// Signed in (the alias "rider-" and the stored subject) or signed out.
struct SignInStatus {
  std::optional<std::string> alias;
  // Signed in and kept for the next start (false: held for this run only,
  // there being no keyring to keep it).
  bool kept = true;
};
// {"alias":…,"state":"signed_in","kept":…} or {"state":"signed_out"}: the
// keys in the order the page has always received them, `kept` after them.
void json_write(json::ValueWriter& w, const SignInStatus& status);
constexpr std::string_view json_typescript(json::Tag<SignInStatus>) {
  return R"({ alias: string; state: "signed_in"; kept: boolean } | { state: "signed_out" })";
}

// A road of an admission as the interface lists it.
struct AdmittedRoad {
  std::string id;
  std::string name;
};
constexpr auto json_record(json::Tag<AdmittedRoad>) {
  return json::record<AdmittedRoad>("AdmittedRoad", {.array_form = false},  //
                                    json::field("id", &AdmittedRoad::id),
                                    json::field("name", &AdmittedRoad::name));
}

// The names the sign-in's ID token carried, offered for the rider's name.
struct NameHint {
  std::string given_name;
  std::string family_name;
};
constexpr auto json_record(json::Tag<NameHint>) {
  return json::record<NameHint>("NameHint", {.array_form = false},  //
                                json::field("given_name", &NameHint::given_name),
                                json::field("family_name", &NameHint::family_name));
}

// The admission view, a form tagged by its "state".
// The admission's forms, tagged by their "state".
struct Admitted {
  std::vector<AdmittedRoad> roads;
  std::optional<online::RiderName> profile;
  std::optional<NameHint> name_hint;
};
constexpr auto json_record(json::Tag<Admitted>) {
  return json::record<Admitted>("Admitted", {.array_form = false}, json::field("roads", &Admitted::roads),
                                json::field("profile", &Admitted::profile),
                                json::field("name_hint", &Admitted::name_hint));
}
struct AdmissionSignIn {};
struct AdmissionUnreachable {
  std::string message;
};
constexpr auto json_record(json::Tag<AdmissionUnreachable>) {
  return json::record<AdmissionUnreachable>("AdmissionUnreachable", {.array_form = false},
                                            json::field("message", &AdmissionUnreachable::message));
}
struct AdmissionRefused {
  std::string reason;
  std::string message;
  std::string client_download_url;
};
constexpr auto json_record(json::Tag<AdmissionRefused>) {
  using R = AdmissionRefused;
  return json::record<R>("AdmissionRefused", {.array_form = false}, json::field("reason", &R::reason),
                         json::field("message", &R::message),
                         json::field("client_download_url", &R::client_download_url));
}
using Admission = std::variant<Admitted, AdmissionSignIn, AdmissionUnreachable, AdmissionRefused>;
inline constexpr std::array<std::string_view, 4> admission_states = {"admitted", "sign_in", "unreachable", "refused"};

struct AdmissionForms {
  static inline const std::string typescript = json::tagged_typescript<Admission>("state", admission_states);
  using refers = json::RefersTo<Admission>;
};
using AdmissionView = json::Shaped<AdmissionForms>;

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
  // Hands the rider the address to open by hand (the "sign-in-help" event).
  std::function<void(const SignInHelp&)> on_help = {};
};

// The running program's host: the browser started with xdg-open.
SignInHost system_sign_in_host(std::function<void()> raise_window);

// The commands. The status comes from the stored session alone, without a
// network request.
std::expected<SignInStatus, IdentityError> begin_sign_in(IdentityState& state, const SignInHost& host);
void cancel_sign_in(IdentityState& state);
std::expected<SignInStatus, IdentityError> end_sign_in(IdentityState& state);
std::expected<SignInStatus, IdentityError> identity_status(IdentityState& state);

// The admission view of an admission's outcome; an admitted view's
// name_hint is null here (remember_admission fills it in).
nlohmann::ordered_json admission_view_from_outcome(const std::expected<online::Granted, online::DirectoryError>& outcome);
// The view completed with the remembered names; the download address of a
// refused view is remembered, any other view empties it.
nlohmann::ordered_json remember_admission(IdentityState& state,
                                          const std::expected<online::Granted, online::DirectoryError>& outcome);

// Asks the directory for admission at `session_url` and answers the view;
// after a grant, tells SessionOpened (identity/notices.hpp) to `notices`.
nlohmann::ordered_json open_session(IdentityState& state, std::string_view session_url,
                                    const shell::Notices& notices);

// Opens the download address of the last refused admission.
std::expected<void, IdentityError> open_download(IdentityState& state, const OpenBrowser& open_browser);

// The sign-in, session and rider-number commands. The sign-in waits for the
// browser for minutes and takes the slow lane, as do the directory's calls;
// cancel_sign_in and identity_status answer from what is here and never wait
// behind a sign-in. `host` makes the sign-in's host when a sign-in begins.
void register_commands(shell::Registry& registry, std::function<SignInHost()> host);

}  // namespace quillmost::identity
