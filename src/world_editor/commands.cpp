/*
 * Reads the arguments of the world editor's commands and answers each of the ten layer commands
 * with a refusal. A call passes through its argument check, then takes the ride session for its
 * catalogue folders, and then loads the catalogue on a blocking pool to choose the sentence. The
 * separate route-maker question goes to the online directory and leaves its answer in a shared
 * atomic flag.
 */
#include "world_editor/commands.hpp"

#include "catalogue/world_catalogue.hpp"
#include "online/calls.hpp"
#include "ride/ride_start.hpp"
#include "shell/dispatcher.hpp"

#include <array>
#include <functional>

namespace quillmost::world_editor {

// Checks that the id is present and is a string, not that such a route exists.
std::expected<RouteArgs, shell::CommandError> read_route_args(const shell::Call& call) {
  QUILLMOST_TRY(route_id, call.required<std::string>("route_id"));
  return RouteArgs{std::move(route_id)};
}

std::expected<LayerArgs, shell::CommandError> read_layer_args(const shell::Call& call) {
  QUILLMOST_TRY(route_id, call.required<std::string>("route_id"));
  QUILLMOST_TRY(layer, call.required<EditLayer>("layer"));
  return LayerArgs{std::move(route_id), std::move(layer)};
}

// The reading order decides which fault is reported: a call that lacks both `from` and `via` hears
// about `from`.
std::expected<RerouteArgs, shell::CommandError> read_reroute_args(const shell::Call& call) {
  QUILLMOST_TRY(route_id, call.required<std::string>("route_id"));
  QUILLMOST_TRY(from, call.required<Position>("from"));
  QUILLMOST_TRY(via, call.required<Position>("via"));
  QUILLMOST_TRY(to, call.required<Position>("to"));
  return RerouteArgs{std::move(route_id), from, via, to};
}

// The digest is taken as plain text; neither its length nor its characters are checked here.
std::expected<PublishArgs, shell::CommandError> read_publish_args(const shell::Call& call) {
  QUILLMOST_TRY(route_id, call.required<std::string>("route_id"));
  QUILLMOST_TRY(layer, call.required<EditLayer>("layer"));
  QUILLMOST_TRY(manifest_sha256, call.required<std::string>("manifest_sha256"));
  return PublishArgs{std::move(route_id), std::move(layer), std::move(manifest_sha256)};
}

// The catalogue's contents are not used; loading it serves to choose the sentence. A missing
// catalogue has its own text, other load failures pass on their message, and a successful load
// leads to the editor's absence.
std::string editor_world_refusal(std::span<const std::filesystem::path> catalogue_dirs) {
  auto catalogue = catalogue::load_catalogue(catalogue_dirs);
  if (!catalogue) {
    if (catalogue.error().is<catalogue::CatalogueError::NotFound>()) return std::string(no_catalogue_text);
    return catalogue.error().message();
  }
  return std::string(editor_absent_text);
}

// A failed call overwrites an earlier true with false, so the right does not outlive an account
// that can no longer be confirmed.
bool route_editor_available(std::atomic<bool>& route_maker, online::DirectoryIdentity& identity) {
  auto account = online::fetch_account(identity);
  const bool right = account && account->account.route_maker;
  route_maker.store(right);
  return right;
}

namespace {

// Reads the call's arguments (their failure is the answer) and leaves them.
using ArgsCheck = std::function<std::expected<void, shell::CommandError>(const shell::Call&)>;

// Turns readers with different result types into one type that a table can hold. The values read
// are discarded, since the refusal does not depend on them.
template <class Read>
ArgsCheck check(Read read) {
  return [read](const shell::Call& call) -> std::expected<void, shell::CommandError> {
    auto args = read(call);
    if (!args) return std::unexpected(args.error());
    return {};
  };
}

// Name, arguments and call are taken by value so that they live in the coroutine across its
// suspension. The pool and the app are references and must outlive it.
asio::awaitable<shell::Outcome> layer_command(async::BlockingPool& pool, std::string name, ArgsCheck args,
                                              shell::AppHandle& app, shell::Call call) {
  // Arguments come before the state, so a malformed call hears about its argument even when no
  // ride session is managed.
  if (auto read = args(call); !read) co_return std::unexpected(read.error());
  auto state = app.states().take<ride::RideSessionState>("state", name);
  if (!state) co_return std::unexpected(state.error());
  // Copies the folders, so the pool's thread does not touch the session while it reads the disk.
  auto job = [dirs = (*state)->catalogue_dirs] { return editor_world_refusal(dirs); };
  co_return std::unexpected(shell::CommandError(co_await pool.run(std::move(job))));
}

}  // namespace

void add_world_editor_commands(shell::CommandTable& table, async::BlockingPool& pool) {
  const ArgsCheck none = [](const shell::Call&) -> std::expected<void, shell::CommandError> { return {}; };
  // The size must match the list: with fewer entries the rest would be registered with an empty
  // name and an empty check.
  const std::array<std::pair<std::string_view, ArgsCheck>, 10> commands = {{
      {"read_layer", check(read_route_args)},
      {"open_layer", check(read_layer_args)},
      {"apply_layer", check(read_layer_args)},
      {"save_layer", check(read_layer_args)},
      {"ride_profile", check(read_route_args)},
      {"reroute_path", check(read_reroute_args)},
      {"load_editor_world", check(read_route_args)},
      {"editor_manifest_sha256", none},
      {"publish_route", check(read_publish_args)},
      {"draft_matches_published", check(read_route_args)},
  }};
  for (const auto& [name, args] : commands) {
    // The task body owns its copies of the name and the check because it outlives this function.
    // It refers to the pool, which must therefore outlive the table.
    table.replace(shell::Command{.name = std::string(name),
                                 .runs = shell::Runs::Runtime,
                                 .inline_body = {},
                                 .task_body = [&pool, name = std::string(name), args](shell::AppHandle& app,
                                                                                      shell::Call call) {
                                   return layer_command(pool, name, args, app, std::move(call));
                                 }});
  }
}

}  // namespace quillmost::world_editor
