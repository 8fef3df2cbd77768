#include "identity/commands.hpp"

#include "identity/ftp_pending.hpp"
#include "identity/numbers_commands.hpp"
#include "identity/pending_numbers.hpp"
#include "online/request.hpp"
#include "platform/links/open_link.hpp"
#include "shell/binder.hpp"

#include <exception>

namespace quillmost::identity {

nlohmann::ordered_json sign_in_view(const SignInStatus& status) {
  nlohmann::ordered_json view = nlohmann::ordered_json::object();
  if (status.alias) {
    view["state"] = "signed_in";
    view["alias"] = *status.alias;
  } else {
    view["state"] = "signed_out";
  }
  return view;
}

std::expected<SignInStatus, IdentityError> identity_status_view(IdentityState& state) {
  auto subject = stored_subject(state.session_store());
  if (!subject) return std::unexpected(IdentityError(subject.error().message()));
  if (!*subject) return SignInStatus{};
  return SignInStatus{"rider-" + **subject};
}

std::expected<SignInStatus, IdentityError> finish_sign_in(
    IdentityState& state, const std::expected<Wire, SignInError>& outcome) {
  if (outcome) {
    state.forget_id_token();
    return identity_status_view(state);
  }
  if (outcome.error().is<SignInError::Cancelled>()) return identity_status_view(state);
  return std::unexpected(IdentityError(outcome.error().message()));
}

namespace {

std::expected<nlohmann::ordered_json, IdentityError> as_view(const std::expected<SignInStatus, IdentityError>& status) {
  if (!status) return std::unexpected(status.error());
  return sign_in_view(*status);
}

}  // namespace

SignInHost system_sign_in_host(std::function<void()> raise_window) {
  return SignInHost{platform::links::open_in_browser, std::move(raise_window)};
}

std::expected<nlohmann::ordered_json, IdentityError> begin_sign_in(IdentityState& state, const SignInHost& host) {
  auto& lock = state.sign_in_lock();
  std::lock_guard held(lock.mutex);  // one sign-in at a time: a second waits here
  if (lock.poisoned) return std::unexpected(IdentityError("a previous sign-in left this in a bad state"));
  lock.poisoned = true;  // until this sign-in ends normally
  std::expected<nlohmann::ordered_json, IdentityError> answer;
  try {
    state.sign_in_cancelled().exchange(false);
    const auto started_at = state.now();
    const SignInContext context{state.sign_in_settings(), state.session_store(), state.sign_in_cancelled(),
                                          state.http(), host.open_browser, host.timings};
    auto outcome = run_sign_in(context, started_at);
    const bool cancelled = !outcome && outcome.error().is<SignInError::Cancelled>();
    if (!cancelled && host.raise_window) host.raise_window();
    answer = as_view(finish_sign_in(state, outcome));
  } catch (const std::exception& e) {
    // The lock stays poisoned: later sign-ins answer so.
    return std::unexpected(IdentityError(std::string("the sign-in stopped abnormally: ") + e.what()));
  }
  lock.poisoned = false;
  return answer;
}

nlohmann::json cancel_sign_in(IdentityState& state) {
  state.sign_in_cancelled().exchange(true);
  return nullptr;
}

std::expected<nlohmann::ordered_json, IdentityError> end_sign_in(IdentityState& state) {
  if (auto removed = state.session_store().remove(); !removed) return std::unexpected(IdentityError(removed.error().message()));
  state.forget_id_token();
  return as_view(identity_status_view(state));
}

std::expected<nlohmann::ordered_json, IdentityError> identity_status(IdentityState& state) {
  return as_view(identity_status_view(state));
}

// The views below are written by hand: each is a form tagged by its "state".
nlohmann::ordered_json admission_view_from_outcome(const std::expected<online::Granted, online::DirectoryError>& outcome) {
  nlohmann::ordered_json view = nlohmann::ordered_json::object();
  if (outcome) {
    view["state"] = "admitted";
    view["roads"] = nlohmann::ordered_json::array();
    for (const auto& road : outcome->roads) {
      nlohmann::ordered_json r = nlohmann::ordered_json::object();
      r["id"] = road.id;
      r["name"] = road.name;
      view["roads"].push_back(std::move(r));
    }
    view["profile"] = json::to_ordered_json(outcome->profile);
    view["name_hint"] = nullptr;
    return view;
  }
  const online::DirectoryError& error = outcome.error();
  switch (error.kind()) {
    case online::DirectoryError::Kind::SignIn:
      view["state"] = "sign_in";
      break;
    case online::DirectoryError::Kind::Unreachable:
      view["state"] = "unreachable";
      view["message"] = error.text();
      break;
    case online::DirectoryError::Kind::Refused:
      view["state"] = "refused";
      view["reason"] = error.reason();
      view["message"] = error.text();
      view["client_download_url"] = error.client_download_url();
      break;
  }
  return view;
}

nlohmann::ordered_json remember_admission(IdentityState& state,
                                          const std::expected<online::Granted, online::DirectoryError>& outcome) {
  nlohmann::ordered_json view = admission_view_from_outcome(outcome);
  if (outcome) {
    if (auto names = state.remembered_names()) {
      nlohmann::ordered_json hint = nlohmann::ordered_json::object();
      hint["given_name"] = names->first;
      hint["family_name"] = names->second;
      view["name_hint"] = std::move(hint);
    }
  }
  const bool refused = !outcome && outcome.error().kind() == online::DirectoryError::Kind::Refused;
  state.set_download_link(refused ? std::optional<std::string>(outcome.error().client_download_url())
                                  : std::nullopt);
  return view;
}

nlohmann::ordered_json open_session(IdentityState& state, std::string_view session_url,
                                    const std::function<void()>& on_granted) {
  auto outcome = online::directory_request_from_shell(state, session_url);
  if (outcome && on_granted) on_granted();
  return remember_admission(state, outcome);
}

std::expected<nlohmann::json, IdentityError> open_download(IdentityState& state,
                                                         const OpenBrowser& open_browser) {
  const auto link = state.download_link();
  if (!link) return std::unexpected(IdentityError("There is no download to open."));
  if (!link->starts_with("https://")) return std::unexpected(IdentityError(*link + " is not an https address, so it is not opened."));
  if (auto opened = open_browser(*link); !opened) return std::unexpected(IdentityError(opened.error().message()));
  return nullptr;
}

}  // namespace quillmost::identity

namespace quillmost::identity {

// Their interface types, by hand until the records are declared once.
[[maybe_unused]] static std::string_view json_typescript(json::Tag<MachineNumbers>) { return "MachineNumbers"; }

namespace {

// The numbers agreed with the directory, as reconcile_rider_numbers answers them.
struct AgreedNumbers {
  nlohmann::ordered_json view;
};
void to_json(nlohmann::json& out, const AgreedNumbers& numbers) { out = numbers.view; }
[[maybe_unused]] std::string_view json_typescript(json::Tag<AgreedNumbers>) { return "RiderNumbers"; }

}  // namespace

namespace {

template <class T, class E>
std::expected<nlohmann::json, IdentityError> answer_of(std::expected<T, E> outcome) {
  if (!outcome) return std::unexpected(IdentityError(outcome.error().message()));
  return nlohmann::json(std::move(*outcome));
}

}  // namespace

void register_commands(shell::Registry& registry, std::function<SignInHost()> host) {
  using shell::Lane;
  auto commands = registry.module("identity");
  const shell::State<IdentityState> identity{"identity"};
  const shell::State<PendingNumbers> pending{"pending"};

  // The browser's sign-in: up to minutes, on the slow lane.
  commands.add(
      "begin_sign_in", Lane::Slow, [host](IdentityState& s) { return answer_of(begin_sign_in(s, host())); }, identity);
  // Never behind a sign-in: these read or drop what is here.
  commands.add("cancel_sign_in", Lane::Quick, [](IdentityState& s) { return cancel_sign_in(s); }, identity);
  commands.add("end_sign_in", Lane::Quick, [](IdentityState& s) { return answer_of(end_sign_in(s)); }, identity);
  commands.add("identity_status", Lane::Quick, [](IdentityState& s) { return answer_of(identity_status(s)); },
               identity);
  commands.add(
      "open_download", Lane::Quick,
      [host](IdentityState& s) { return answer_of(open_download(s, host().open_browser)); }, identity);

  // The directory's calls.
  commands.add(
      "open_session", Lane::Slow,
      [](IdentityState& s, shell::AppHandle& app) {
        return open_session(s, online::directory_base_url(), [&app] { app.notices().tell(SessionOpened{}); });
      },
      identity, shell::Host{});
  commands.add(
      "ftp_pending", Lane::Slow, [](IdentityState& s) { return ftp_pending(s, online::directory_base_url()); },
      identity);
  commands.add(
      "set_rider_numbers", Lane::Slow,
      [](IdentityState& s, PendingNumbers& p, const std::optional<std::uint16_t>& ftp_w,
         const std::optional<double>& rider_kg, const std::string& source, const std::int64_t& set_at) {
        SetNumbersArgs args{.ftp_w = ftp_w, .rider_kg = rider_kg, .source = source, .set_at = set_at};
        return answer_of(set_rider_numbers(s, p, online::directory_base_url(), args));
      },
      identity, pending, shell::OptionalArg<std::uint16_t>{"ftp_w"}, shell::OptionalArg<double>{"rider_kg"},
      shell::Arg<std::string>{"source"}, shell::Arg<std::int64_t>{"set_at"});
  commands.add(
      "reconcile_rider_numbers", Lane::Slow,
      [](IdentityState& s, PendingNumbers& p, const MachineNumbers& machine) {
        auto agreed = reconcile_rider_numbers(s, p, online::directory_base_url(), machine);
        if (!agreed) return std::expected<AgreedNumbers, IdentityError>(std::unexpected(agreed.error()));
        return std::expected<AgreedNumbers, IdentityError>(AgreedNumbers{std::move(*agreed)});
      },
      identity, pending, shell::Arg<MachineNumbers>{"machine"});
}

}  // namespace quillmost::identity
