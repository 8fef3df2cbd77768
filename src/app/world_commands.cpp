/*
 * Answers the commands for the route list, the map pictures and the route editor's availability.
 * Each handler is a coroutine that first checks the call's arguments and takes the states it
 * needs, then hands a job owning its inputs to the blocking pool and turns the result into a
 * reply. Failures of these steps are returned as command errors. The table's entries refer to the
 * pool and the handlers to the app, so both must outlive the calls under way.
 */
#include "app/world_commands.hpp"

#include "app/editor_state.hpp"
#include "identity/identity_state.hpp"
#include "world_editor/commands.hpp"

#include "catalogue/map_pictures.hpp"
#include "catalogue/route_list.hpp"
#include "common/log.hpp"
#include "ride/ride_start.hpp"
#include "shell/dispatcher.hpp"

#include <chrono>
#include <memory>

namespace quillmost::app {

namespace {

namespace fs = std::filesystem;
using catalogue::MapPictureStore;

// The store of one call: the catalogue folders are the ride session's.
std::expected<MapPictureStore, shell::CommandError> store_of(shell::AppHandle& app, const fs::path& root,
                                                             std::string_view command) {
  auto state = app.states().take<ride::RideSessionState>("state", command);
  if (!state) return std::unexpected(state.error());
  // The store is given a way to look up a route's world checksum. The folders are captured by
  // value, so the lookup does not go through the session state again.
  return MapPictureStore{root, [dirs = (*state)->catalogue_dirs](std::string_view route) {
                           return catalogue::world_checksum_of_route(dirs, route);
                         }};
}

asio::awaitable<shell::Outcome> list_routes(async::BlockingPool& pool, shell::AppHandle& app) {
  auto state = app.states().take<ride::RideSessionState>("state", "list_routes");
  if (!state) co_return std::unexpected(state.error());
  // The job holds the shared session, which keeps the folders and the road cache alive while the
  // coroutine is suspended.
  auto job = [state = *state] {
    return catalogue::list_routes_body(state->road_cache, state->catalogue_dirs, std::chrono::system_clock::now());
  };
  auto views = co_await pool.run(std::move(job));
  if (!views) co_return std::unexpected(shell::CommandError(views.error()));
  co_return nlohmann::json(std::move(*views));
}

// Root and call are taken by value because a coroutine keeps its parameters in its frame: they are
// still there after the co_await, when the caller's own may be gone. Body, headers and store are
// checked in that order, so a bad call is refused before a job is queued.
asio::awaitable<shell::Outcome> map_picture_put(async::BlockingPool& pool, fs::path root, shell::AppHandle& app,
                                                shell::Call call) {
  if (!call.has_raw_body()) {
    co_return std::unexpected(shell::CommandError("map_picture_put takes the picture's bytes as a raw body"));
  }
  auto put = catalogue::read_map_picture_put_headers([&](std::string_view name) { return call.header(name); });
  if (!put) co_return std::unexpected(shell::CommandError(put.error()));
  auto store = store_of(app, root, "map_picture_put");
  if (!store) co_return std::unexpected(store.error());
  auto job = [store = std::move(*store), put = std::move(*put), body = call.body()] {
    // The view is made inside the job, over the body the job captured, so the bytes stay valid
    // until the write ends.
    const std::string_view bytes(reinterpret_cast<const char*>(body.data()), body.size());
    return catalogue::map_picture_put_for_route(store, put.route_id, put.capture_version, put.look, put.ix, put.iz, bytes);
  };
  auto stored = co_await pool.run(std::move(job));
  if (!stored) {
    static const log::Logger logger("quillmost_client::map_pictures");
    logger.warn(stored.error().message());
    co_return std::unexpected(shell::CommandError(stored.error().message()));
  }
  co_return nlohmann::json(nullptr);
}

// Arguments are read one by one and the first bad one ends the call: with route_id and ix both
// missing, the error is about route_id.
asio::awaitable<shell::Outcome> map_picture_get(async::BlockingPool& pool, fs::path root, shell::AppHandle& app,
                                                shell::Call call) {
  auto route_id = call.required<std::string>("route_id");
  if (!route_id) co_return std::unexpected(route_id.error());
  auto version = call.required<std::uint32_t>("capture_version");
  if (!version) co_return std::unexpected(version.error());
  auto look = call.required<std::string>("look");
  if (!look) co_return std::unexpected(look.error());
  auto ix = call.required<std::int32_t>("ix");
  if (!ix) co_return std::unexpected(ix.error());
  auto iz = call.required<std::int32_t>("iz");
  if (!iz) co_return std::unexpected(iz.error());
  auto store = store_of(app, root, "map_picture_get");
  if (!store) co_return std::unexpected(store.error());
  auto job = [store = std::move(*store), route_id = *route_id, version = *version, look = *look, ix = *ix, iz = *iz] {
    return catalogue::map_picture_get_for_route(store, route_id, version, look, ix, iz);
  };
  auto picture = co_await pool.run(std::move(job));
  if (!picture) co_return std::unexpected(shell::CommandError(picture.error().message()));
  // The result has two layers: an error has already left above, while a picture that is not there
  // becomes a reply of zero bytes, which the caller can tell from a picture by its length.
  const std::string bytes = std::move(*picture).value_or(std::string());
  // The local named bytes does not hide the namespace, since a name before :: is looked up among
  // namespaces and types only.
  co_return shell::Reply(bytes::Bytes(bytes.begin(), bytes.end()));
}

// Put and get name one tile by ix and iz; this asks about a whole list of tiles of one route,
// version and look in a single pool job.
asio::awaitable<shell::Outcome> map_pictures_missing(async::BlockingPool& pool, fs::path root, shell::AppHandle& app,
                                                     shell::Call call) {
  auto route_id = call.required<std::string>("route_id");
  if (!route_id) co_return std::unexpected(route_id.error());
  auto version = call.required<std::uint32_t>("capture_version");
  if (!version) co_return std::unexpected(version.error());
  auto look = call.required<std::string>("look");
  if (!look) co_return std::unexpected(look.error());
  auto tiles = call.required<std::vector<catalogue::Tile>>("tiles");
  if (!tiles) co_return std::unexpected(tiles.error());
  auto store = store_of(app, root, "map_pictures_missing");
  if (!store) co_return std::unexpected(store.error());
  auto job = [store = std::move(*store), route_id = *route_id, version = *version, look = *look, tiles = *tiles] {
    return catalogue::map_pictures_missing_for_route(store, route_id, version, look, tiles);
  };
  auto missing = co_await pool.run(std::move(job));
  if (!missing) co_return std::unexpected(shell::CommandError(missing.error().message()));
  co_return nlohmann::json(*missing);
}

asio::awaitable<shell::Outcome> route_editor_available(async::BlockingPool& pool, shell::AppHandle& app) {
  auto editor = app.states().take<EditorState>("editor", "route_editor_available");
  if (!editor) co_return std::unexpected(editor.error());
  auto identity = app.states().take<identity::IdentityState>("identity", "route_editor_available");
  if (!identity) co_return std::unexpected(identity.error());
  auto job = [editor = *editor, identity = *identity] {
    return world_editor::route_editor_available(editor->route_maker, *identity);
  };
  // The answer goes into JSON as it is: unlike the other jobs, this one has no error to unpack.
  co_return nlohmann::json(co_await pool.run(std::move(job)));
}

using Handler = asio::awaitable<shell::Outcome> (*)(async::BlockingPool&, fs::path, shell::AppHandle&, shell::Call);

void add(shell::CommandTable& table, async::BlockingPool& pool, std::string name, fs::path root, Handler handler) {
  table.replace(shell::Command{.name = name,
                               .runs = shell::Runs::Runtime,
                               .inline_body = {},
                               .task_body = [&pool, root, handler](shell::AppHandle& app, shell::Call call) {
                                 // This lambda is no coroutine itself: it copies root into the
                                 // handler's frame and returns the awaitable, so the suspended
                                 // handler does not read the lambda's captures.
                                 return handler(pool, root, app, std::move(call));
                               }});
}

}  // namespace

void add_world_commands(shell::CommandTable& table, async::BlockingPool& pool, const std::optional<fs::path>& data) {
  table.replace(shell::Command{.name = "list_routes",
                               .runs = shell::Runs::Runtime,
                               .inline_body = {},
                               .task_body = [&pool](shell::AppHandle& app, shell::Call) { return list_routes(pool, app); }});
  table.replace(shell::Command{
      .name = "route_editor_available",
      .runs = shell::Runs::Runtime,
      .inline_body = {},
      .task_body = [&pool](shell::AppHandle& app, shell::Call) { return route_editor_available(pool, app); }});
  world_editor::add_world_editor_commands(table, pool);
  // Without a data folder the three picture commands are left out; those above are in the table
  // already.
  if (!data) return;
  const fs::path root = *data / "map-pictures";
  add(table, pool, "map_picture_put", root, map_picture_put);
  add(table, pool, "map_picture_get", root, map_picture_get);
  add(table, pool, "map_pictures_missing", root, map_pictures_missing);
}

}  // namespace quillmost::app
