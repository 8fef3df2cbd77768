/*
 * Turns the interface's sign-in, admission and download requests into work on one shared
 * IdentityState. A sign-in runs under the state's lock, and its outcome is answered as a status
 * read back from the session store, so the store decides who is signed in. A directory outcome
 * becomes an Admission and then a tagged JSON view; remember_admission also stores or clears the
 * download address that open_download later reads. register_commands binds these functions to
 * command names, lanes and managed states, which keeps the calls that may block apart from the
 * quick ones.
 */
#include "identity/commands.hpp"

#include "identity/ftp_pending.hpp"
#include "identity/notices.hpp"
#include "identity/numbers_commands.hpp"
#include "identity/pending_numbers.hpp"
#include "online/request.hpp"
#include "platform/links/open_link.hpp"
#include "shell/binder.hpp"
#include "shell/notices.hpp"

#include <exception>

namespace quillmost::identity {

// The alias alone decides the form: without one, `kept` is left out, so its default of true never
// reaches the page for a signed-out rider.
void json_write(json::ValueWriter& w, const SignInStatus& status) {
  w.begin_object();
  if (status.alias) w.member("alias", *status.alias);
  w.member("state", status.alias ? "signed_in" : "signed_out");
  if (status.alias) w.member("kept", status.kept);
  w.end_object();
}

// A store that cannot be read is an error, while a readable store without a subject is an ordinary
// signed-out answer. A stored subject "abc" gives the alias "rider-abc".
std::expected<SignInStatus, IdentityError> identity_status(IdentityState& state) {
  auto subject = stored_subject(state.session_store());
  if (!subject) return std::unexpected(IdentityError(subject.error().message()));
  if (!*subject) return SignInStatus{};
  return SignInStatus{"rider-" + **subject, state.session_store().keeps()};
}

std::expected<SignInStatus, IdentityError> finish_sign_in(
    IdentityState& state, const std::expected<Wire, SignInError>& outcome) {
  if (outcome) {
    // The cached token may belong to the rider who was signed in before, so it must go before
    // anything asks for a token again.
    state.forget_id_token();
    return identity_status(state);
  }
  // The status is read from the store here too, so a rider who was already signed in before the
  // cancelled attempt still shows as signed in.
  if (outcome.error().is<SignInError::Cancelled>()) return identity_status(state);
  return std::unexpected(IdentityError(outcome.error().message()));
}

SignInHost system_sign_in_host(std::function<void()> raise_window) {
  return SignInHost{platform::links::open_in_browser, std::move(raise_window)};
}

std::expected<SignInStatus, IdentityError> begin_sign_in(IdentityState& state, const SignInHost& host) {
  auto& lock = state.sign_in_lock();
  std::lock_guard held(lock.mutex);  // one sign-in at a time: a second waits here
  if (lock.poisoned) return std::unexpected(IdentityError("a previous sign-in left this in a bad state"));
  // A failure that comes back as a value still reaches the reset below; only an exception leaves
  // the flag set.
  lock.poisoned = true;  // until this sign-in ends normally
  std::expected<SignInStatus, IdentityError> answer;
  try {
    // Drops a cancel left over from earlier. It has to happen after the lock is taken: done
    // before, a waiting sign-in would wipe the cancel meant for the running one.
    state.sign_in_cancelled().exchange(false);
    const auto started_at = state.now();
    const SignInContext context{state.sign_in_settings(), state.session_store(), state.sign_in_cancelled(),
                                          state.http(), host.open_browser, host.timings, host.on_help};
    auto outcome = run_sign_in(context, started_at);
    const bool cancelled = !outcome && outcome.error().is<SignInError::Cancelled>();
    // The window comes forward after a success and after a failure, since both have something to
    // show, but not after the rider's own cancel. An empty raise_window is allowed.
    if (!cancelled && host.raise_window) host.raise_window();
    answer = finish_sign_in(state, outcome);
  } catch (const std::exception& e) {
    // The lock stays poisoned: later sign-ins answer so.
    return std::unexpected(IdentityError(std::string("the sign-in stopped abnormally: ") + e.what()));
  }
  lock.poisoned = false;
  return answer;
}

// Takes no lock, because begin_sign_in holds sign_in_lock for its whole run and a cancel that
// waited for it would come too late.
void cancel_sign_in(IdentityState& state) { state.sign_in_cancelled().exchange(true); }

// The stored session goes first: if its removal fails, the cached token is kept and the error is
// answered, so the rider stays signed in.
std::expected<SignInStatus, IdentityError> end_sign_in(IdentityState& state) {
  if (auto removed = state.session_store().remove(); !removed) return std::unexpected(IdentityError(removed.error().message()));
  state.forget_id_token();
  return identity_status(state);
}

namespace {

// Copies only what the interface may list of a road, its id and name. name_hint stays empty,
// because the outcome alone does not know the remembered names.
Admission admission_of(const std::expected<online::Granted, online::DirectoryError>& outcome) {
  if (outcome) {
    Admitted admitted;
    for (const auto& road : outcome->roads) admitted.roads.push_back(AdmittedRoad{road.id, road.name});
    admitted.profile = outcome->profile;
    return admitted;
  }
  const online::DirectoryError& error = outcome.error();
  switch (error.kind()) {
    case online::DirectoryError::Kind::SignIn:
      return AdmissionSignIn{};
    case online::DirectoryError::Kind::Unreachable:
      return AdmissionUnreachable{error.text()};
    case online::DirectoryError::Kind::Refused:
      // Leaves the switch for the return below, which builds the one form that carries a reason
      // and a download address.
      break;
  }
  return AdmissionRefused{error.reason(), error.text(), error.client_download_url()};
}

// The names in admission_states match the alternatives of Admission by position, so a form added
// or moved in one must be added or moved in the other.
nlohmann::ordered_json admission_view(const Admission& admission) {
  return json::tagged_tree("state", admission_states, admission);
}

}  // namespace

nlohmann::ordered_json admission_view_from_outcome(const std::expected<online::Granted, online::DirectoryError>& outcome) {
  return admission_view(admission_of(outcome));
}

nlohmann::ordered_json remember_admission(IdentityState& state,
                                          const std::expected<online::Granted, online::DirectoryError>& outcome) {
  Admission admission = admission_of(outcome);
  if (auto* admitted = std::get_if<Admitted>(&admission)) {
    if (auto names = state.remembered_names()) admitted->name_hint = NameHint{names->first, names->second};
  }
  // The address is set on each outcome, not only on a refusal. After a refusal and then an
  // unreachable directory, open_download has nothing to open.
  const bool refused = !outcome && outcome.error().kind() == online::DirectoryError::Kind::Refused;
  state.set_download_link(refused ? std::optional<std::string>(outcome.error().client_download_url())
                                  : std::nullopt);
  return admission_view(admission);
}

nlohmann::ordered_json open_session(IdentityState& state, std::string_view session_url,
                                    const shell::Notices& notices) {
  auto outcome = online::directory_request_from_shell(state, session_url);
  // Told only after a grant, and before the view is built and answered.
  if (outcome) notices.tell(SessionOpened{});
  return remember_admission(state, outcome);
}

std::expected<void, IdentityError> open_download(IdentityState& state, const OpenBrowser& open_browser) {
  const auto link = state.download_link();
  if (!link) return std::unexpected(IdentityError("There is no download to open."));
  if (!link->starts_with("https://")) return std::unexpected(IdentityError(*link + " is not an https address, so it is not opened."));
  if (auto opened = open_browser(*link); !opened) return std::unexpected(IdentityError(opened.error().message()));
  return {};
}

}  // namespace quillmost::identity

namespace quillmost::identity {

namespace {

// The numbers agreed with the directory, as reconcile_rider_numbers answers them.
struct AgreedNumbers {
  nlohmann::ordered_json view;
};
void to_json(nlohmann::json& out, const AgreedNumbers& numbers) { out = numbers.view; }
[[maybe_unused]] std::string_view json_typescript(json::Tag<AgreedNumbers>) { return "RiderNumbers"; }

}  // namespace

namespace {

// The pending threshold update's answer, a form tagged by its "status"; the
// update itself is the directory's, passed on unchanged.
struct FtpPendingForms {
  // Written by hand, so it must be kept in step with the statuses and the record in
  // ftp_pending.cpp. A null update is covered by JsonValue.
  static constexpr std::string_view typescript =
      "{ status: \"ready\"; update: JsonValue } | { status: \"unavailable\" }";
  using refers = json::Refers<nlohmann::json>;
};

}  // namespace

void register_commands(shell::Registry& registry, std::function<SignInHost()> host) {
  using shell::Lane;
  auto commands = registry.module("identity");
  const shell::State<IdentityState> identity{"identity"};
  const shell::State<PendingNumbers> pending{"pending"};

  // The browser's sign-in: up to minutes, on the slow lane.
  commands.add(
      "begin_sign_in", Lane::Slow,
      [host](IdentityState& s, shell::AppHandle& app) {
        // A new host for each sign-in, so setting on_help here touches no other one.
        SignInHost h = host();
        // Holds `app` by reference, which is enough while h lives only as long as this command.
        // The record is written to text and parsed back to get the JSON value emit takes; a failed
        // emit does not stop the sign-in.
        h.on_help = [&app](const SignInHelp& help) {
          (void)app.emit("sign-in-help", nlohmann::json::parse(json::write_compact(help)));
        };
        return begin_sign_in(s, h);
      },
      identity, shell::Host{});
  // The name must equal the one emitted above.
  commands.event<SignInHelp>("sign-in-help");
  // Never behind a sign-in: these read or drop what is here.
  commands.add("cancel_sign_in", Lane::Quick, [](IdentityState& s) { return cancel_sign_in(s); }, identity);
  commands.add("end_sign_in", Lane::Quick, [](IdentityState& s) { return end_sign_in(s); }, identity);
  commands.add("identity_status", Lane::Quick, [](IdentityState& s) { return identity_status(s); }, identity);
  commands.add(
      "open_download", Lane::Quick, [host](IdentityState& s) { return open_download(s, host().open_browser); },
      identity);

  // The directory's calls.
  commands.add(
      "open_session", Lane::Slow,
      [](IdentityState& s, shell::AppHandle& app) {
        return AdmissionView{open_session(s, online::directory_base_url(), app.notices())};
      },
      identity, shell::Host{});
  commands.add(
      "ftp_pending", Lane::Slow,
      [](IdentityState& s) { return json::Shaped<FtpPendingForms>{ftp_pending(s, online::directory_base_url())}; },
      identity);
  commands.add(
      "set_rider_numbers", Lane::Slow,
      [](IdentityState& s, PendingNumbers& p, const std::optional<std::uint16_t>& ftp_w,
         const std::optional<double>& rider_kg, const std::string& source, const std::int64_t& set_at) {
        // An argument the page leaves out arrives as nullopt and is passed on as such.
        SetNumbersArgs args{.ftp_w = ftp_w, .rider_kg = rider_kg, .source = source, .set_at = set_at};
        return set_rider_numbers(s, p, online::directory_base_url(), args);
      },
      identity, pending, shell::OptionalArg<std::uint16_t>{"ftp_w"}, shell::OptionalArg<double>{"rider_kg"},
      shell::Arg<std::string>{"source"}, shell::Arg<std::int64_t>{"set_at"});
  commands.add(
      "reconcile_rider_numbers", Lane::Slow,
      [](IdentityState& s, PendingNumbers& p, const MachineNumbers& machine) {
        auto agreed = reconcile_rider_numbers(s, p, online::directory_base_url(), machine);
        // The error is wrapped again because the two expected types differ in their value.
        if (!agreed) return std::expected<AgreedNumbers, IdentityError>(std::unexpected(agreed.error()));
        return std::expected<AgreedNumbers, IdentityError>(AgreedNumbers{std::move(*agreed)});
      },
      identity, pending, shell::Arg<MachineNumbers>{"machine"});
}

}  // namespace quillmost::identity
