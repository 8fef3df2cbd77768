/*
 * Registers the device commands and events with the shell and fits the device functions to the
 * form the shell calls. A task command is built in layers: with_state takes the DeviceState, a
 * body reads its arguments from the call and awaits the device function, and the result becomes a
 * reply or a CommandError. The three pairing commands share one body through a function pointer.
 * Pairing and searching also get senders that emit events through the app. The report export
 * stands apart as a plain blocking command.
 */
#include "devices/commands.hpp"

#include "common/errors.hpp"
#include "devices/pairing.hpp"
#include "devices/report_export.hpp"
#include "devices/search.hpp"
#include "devices/views.hpp"

namespace quillmost::devices {

namespace {

using shell::AppHandle;
using shell::Call;
using shell::Outcome;

// A failure is cut down to its message, which is what the CommandError is built from.
shell::Outcome answer_of(DeviceAnswer answer) {
  if (!answer) return std::unexpected(shell::CommandError(answer.error().message()));
  return shell::Reply(shell::OrderedJson{std::move(*answer)});
}

// For answers whose type is short enough to write out, such as "string | null", and so need no
// declarations.
shell::Signature signature(std::vector<shell::ApiArg> args, std::string answer) {
  return shell::Signature{.args = std::move(args), .answer = std::move(answer), .raw_body = false, .declarations = nullptr};
}
// An answer built by hand whose interface type `Answer` gives.
template <class Answer>
shell::Signature signature(std::vector<shell::ApiArg> args) {
  // typescript_declarations is handed over as a function and not called here.
  return shell::Signature{.args = std::move(args),
                          .answer = json::typescript_type<Answer>(),
                          .raw_body = false,
                          .declarations = &json::typescript_declarations<Answer>};
}

// A body given the state and the call, after the state was taken.
using Body = std::function<asio::awaitable<Outcome>(AppHandle&, DeviceState&, const Call&)>;
// A pairing: the device id from the call, the events to the pages.
using Pairing = asio::awaitable<DeviceAnswer> (*)(DeviceState&, std::string, DeviceEventSenders);

// A coroutine lambda's captures live in the closure, not in the coroutine's frame, so the returned
// Body has to outlive any call it has started.
Body pairing_body(Pairing pairing) {
  return [pairing](AppHandle& app, DeviceState& devices, const Call& call) -> asio::awaitable<Outcome> {
    QUILLMOST_CO_TRY(id, call.required<std::string>("id"));
    co_return answer_of(co_await pairing(devices, id, app_event_senders(app)));
  };
}

// The call is taken by value and the state is a local, so both stay in this coroutine's frame
// until the body, which gets references to them, has finished. The app is a reference and must
// last as long by other means.
shell::TaskBody with_state(std::string name, Body body) {
  return [name = std::move(name), body = std::move(body)](AppHandle& app, Call call) -> asio::awaitable<Outcome> {
    QUILLMOST_CO_TRY(state, app.states().take<DeviceState>("state", name));
    co_return co_await body(app, *state, call);
  };
}

asio::awaitable<Outcome> held_devices_body(AppHandle&, DeviceState& devices, const Call&) {
  // Awaited apart: g++ 12 mishandles a co_await inside a braced initialiser.
  nlohmann::ordered_json answer = co_await held_devices(devices);
  co_return shell::Reply(shell::OrderedJson{std::move(answer)});
}

// This answer may be an error and goes through answer_of; the other two unpairings below give
// plain JSON.
asio::awaitable<Outcome> unpair_trainer_body(AppHandle&, DeviceState& devices, const Call&) {
  co_return answer_of(co_await unpair_trainer(devices));
}

asio::awaitable<Outcome> unpair_heart_rate_monitor_body(AppHandle&, DeviceState& devices, const Call&) {
  // Kept out of the braces below, as in held_devices_body.
  nlohmann::ordered_json answer = co_await unpair_heart_rate_monitor(devices);
  co_return shell::Reply(shell::OrderedJson{std::move(answer)});
}

asio::awaitable<Outcome> unpair_shifter_body(AppHandle&, DeviceState& devices, const Call&) {
  nlohmann::ordered_json answer = co_await unpair_shifter(devices);
  co_return shell::Reply(shell::OrderedJson{std::move(answer)});
}

asio::awaitable<Outcome> start_device_search_body(AppHandle& app, DeviceState& devices, const Call& call) {
  QUILLMOST_CO_TRY(text, call.required<std::string>("kind"));
  // Parsed before anything starts, so an unknown kind is answered with an error and leaves a
  // running search as it was.
  auto kind = parse_device_kind(text);
  if (!kind) co_return std::unexpected(shell::CommandError(kind.error().message()));
  co_await start_device_search(devices, *kind, app_event_senders(app));
  co_return shell::Reply(nlohmann::json(nullptr));
}

// Nothing is awaited; the co_return alone makes this a coroutine, as Body requires.
asio::awaitable<Outcome> stop_device_search_body(AppHandle&, DeviceState& devices, const Call&) {
  stop_device_search(devices);
  co_return shell::Reply(nlohmann::json(nullptr));
}

}  // namespace

// Holds a pointer to the app, which must therefore outlive the senders and their copies. A failed
// emit is dropped, so it does not fail the pairing or search that sent it.
DeviceEventSenders app_event_senders(AppHandle& app) {
  return DeviceEventSenders{[app = &app](std::string_view event, const nlohmann::ordered_json& payload) {
    (void)app->emit(event, payload);
  }};
}

void register_commands(shell::Registry& registry, CommandHost host) {
  auto commands = registry.module("devices");
  // Each held device's view, null once it is let go.
  commands.event<std::optional<HeldTrainerView>>("held_trainer");
  commands.event<std::optional<HeldMonitorView>>("held_heart_rate_monitor");
  commands.event<std::optional<HeldShifterView>>("held_shifter");
  commands.event<json::Shaped<HeartRateForms>>("heart_rate");
  commands.event<json::Shaped<DeviceSearchForms>>("device_search");

  // Shared by the three pairing commands; the key has to match the "id" that pairing_body reads.
  const shell::ApiArg id{.key = "id", .type = "string", .optional = false};
  // The name is given twice, to the registry and to with_state for the state lookup, so rename
  // both together.
  commands.add_task("held_devices", with_state("held_devices", &held_devices_body),
                    signature<HeldDevices>({}));
  commands.add_task("connect_trainer", with_state("connect_trainer", pairing_body(&connect_trainer)),
                    signature<PairedTrainer>({id}));
  commands.add_task("unpair_trainer", with_state("unpair_trainer", &unpair_trainer_body),
                    signature({}, "string | null"));
  commands.add_task("pair_heart_rate_monitor",
                    with_state("pair_heart_rate_monitor", pairing_body(&pair_heart_rate_monitor)),
                    signature<PairedDevice>({id}));
  commands.add_task("unpair_heart_rate_monitor",
                    with_state("unpair_heart_rate_monitor", &unpair_heart_rate_monitor_body),
                    signature({}, "string | null"));
  commands.add_task("pair_shifter", with_state("pair_shifter", pairing_body(&pair_shifter)),
                    signature<PairedDevice>({id}));
  commands.add_task("unpair_shifter", with_state("unpair_shifter", &unpair_shifter_body),
                    signature({}, "string | null"));
  // The key has to match the "kind" that start_device_search_body reads.
  commands.add_task("start_device_search", with_state("start_device_search", &start_device_search_body),
                    signature({{.key = "kind", .type = "string", .optional = false}}, "null"));
  commands.add_task("stop_device_search", with_state("stop_device_search", &stop_device_search_body),
                    signature({}, "null"));
  // Writing the file is short blocking work: the quick lane.
  commands.add(
      "export_device_report", shell::Lane::Quick,
      [host](DeviceState& devices,
             const std::string& trainer_id)
          -> std::expected<json::Shaped<DeviceReportOutcomeForms>, shell::CommandError> {
        // The host is captured by value because the command outlives this function. The folder is
        // asked for on every export, and the system's temporary folder stands in when the host
        // gives no such function.
        const std::filesystem::path folder = host.downloads_folder ? host.downloads_folder()
                                                                   : std::filesystem::temp_directory_path();
        auto saved = export_device_report_body(devices, trainer_id, folder);
        if (!saved) return std::unexpected(shell::CommandError(saved.error().message()));
        return json::Shaped<DeviceReportOutcomeForms>{device_report_outcome_json(*saved)};
      },
      shell::State<DeviceState>{"state"}, shell::Arg<std::string>{"trainer_id"});
}

}  // namespace quillmost::devices
