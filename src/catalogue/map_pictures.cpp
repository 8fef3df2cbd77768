/*
 * Keeps map pictures on disk as small JPEG tiles and finds, stores and lists them by route. A
 * picture lies at root / route id / checksum-vVersion / look / ix_iz.jpg, so a new world file or
 * capture version leads to a new folder and the old pictures are no longer found. The functions
 * ending in `_for_route` check the look, have picture_key_for_route turn the route into a key
 * through the store's checksum function, and pass that key to the functions that touch the disk. A
 * route without a world has no key, which is an ordinary answer and not an error.
 */
#include "catalogue/map_pictures.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <set>
#include <system_error>

#include "catalogue/world_catalogue.hpp"
#include "common/bytes.hpp"
#include "common/log.hpp"
#include "common/log_text.hpp"
#include "common/state_file.hpp"

namespace quillmost::catalogue {

namespace fs = std::filesystem;

namespace {

const log::Logger& logger() {
  static const log::Logger log("quillmost_client::map_pictures");
  return log;
}

std::string system_words(int error) { return std::error_code(error, std::generic_category()).message(); }

// Accepts an optional sign and then digits only; a lone sign, a space or a second sign gives
// nullopt. A leading plus is allowed for both number types used here, a minus only where
// `allow_minus` says so. Leading zeros do no harm: "007" is 7.
template <class T>
std::optional<T> parse_decimal(std::string_view text, bool allow_minus) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  if (text.front() == '+' || (allow_minus && text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Read as a wider magnitude so "-2147483648" fits.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The magnitude is capped at 2^62 so that it fits a signed 64-bit number and can be negated. The
  // capped value still lies far outside a 32-bit range and is refused below; a T of 64 bits would
  // let it through as if it had been written.
  const std::int64_t value = negative ? -static_cast<std::int64_t>(std::min<std::uint64_t>(magnitude, 1ULL << 62))
                                      : static_cast<std::int64_t>(std::min<std::uint64_t>(magnitude, 1ULL << 62));
  if (value < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
      value > static_cast<std::int64_t>(std::numeric_limits<T>::max())) {
    return std::nullopt;
  }
  return static_cast<T>(value);
}

// missing_map_pictures takes these names apart again at the underscore, which no number contains,
// unlike the minus sign: tile -3, 12 is "-3_12.jpg".
std::string tile_file(std::int32_t ix, std::int32_t iz) { return fmt::format("{}_{}.jpg", ix, iz); }

// Used both to build a picture's path and to decide which folder survives the sweep in
// missing_map_pictures. If the two ever differed, the sweep would delete current pictures.
std::string version_folder(const MapPictureKey& key) {
  return fmt::format("{}-v{}", key.world_checksum, key.capture_version);
}

// Writes the bytes and flushes them to disk, so that a picture is renamed
// into place only once it is whole.
int write_flushed(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than it was offered, so the loop goes on from `done`; a call
    // interrupted by a signal is simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may set errno itself.
      const int error = errno;
      ::close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  // Some file systems report a failed write only on close, so its result counts as well.
  return ::close(fd) == 0 ? 0 : errno;
}

// Together with the process id this gives each temporary file a name of its own, so two stores of
// the same tile do not write into one file.
std::atomic<std::uint64_t> temporary_counter{0};

}  // namespace

MapPictureError MapPictureError::not_plain_name(std::string label, std::string refused) {
  return MapPictureError(Kind::NotPlainName,
                         fmt::format("refused map picture {} {}: not a plain name", label, log::quoted(refused)));
}
MapPictureError MapPictureError::no_header(std::string_view name) {
  return MapPictureError(Kind::NoHeader, fmt::format("map_picture_put: no {} header", name));
}
MapPictureError MapPictureError::header_not_a_number(std::string_view name, std::string_view value) {
  return MapPictureError(Kind::HeaderNotANumber,
                         fmt::format("map_picture_put: {} {} is not a number", name, log::quoted(value)));
}
MapPictureError MapPictureError::empty_picture() { return MapPictureError(Kind::EmptyPicture, "refused an empty map picture"); }
MapPictureError MapPictureError::could_not_store(std::string path, std::string system_error) {
  return MapPictureError(Kind::CouldNotStore, fmt::format("could not store map picture {}: {}", path, system_error));
}

// Names that pass become single folder names below the store's root. Without dots and slashes,
// neither ".." nor a longer path can lead out of it. The limit of 96 leaves room for a checksum of
// 64 hexadecimal digits.
bool is_plain_name(std::string_view text) {
  if (text.empty() || text.size() > 96) return false;
  for (const char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::int32_t> parse_tile_number(std::string_view text) { return parse_decimal<std::int32_t>(text, true); }
std::optional<std::uint32_t> parse_capture_version(std::string_view text) {
  return parse_decimal<std::uint32_t>(text, false);
}

std::expected<MapPictureKey, MapPictureError> new_map_picture_key(std::string route_id, std::string world_checksum,
                                                                  std::uint32_t capture_version) {
  if (!is_plain_name(route_id)) return std::unexpected(MapPictureError::not_plain_name("route id", route_id));
  if (!is_plain_name(world_checksum)) {
    return std::unexpected(MapPictureError::not_plain_name("world checksum", world_checksum));
  }
  return MapPictureKey{std::move(route_id), std::move(world_checksum), capture_version};
}

// Gives nullopt alike for a catalogue that does not load, a route it does not list and a road
// shown over footage, which has no world file to draw. The catalogue is loaded again on each call.
std::optional<std::string> world_checksum_of_route(std::span<const fs::path> dirs, std::string_view route_id) {
  auto catalogue = load_catalogue(dirs);
  if (!catalogue) return std::nullopt;
  const Entry* entry = find_entry(*catalogue, route_id);
  if (entry == nullptr || entry->world() == nullptr) return std::nullopt;
  return entry->world()->sha256;
}

MapPictureStore map_picture_store(fs::path root, std::vector<fs::path> dirs) {
  // The closure owns the folder list, because world_checksum_of_route only borrows it as a span
  // and the store outlives this call.
  return MapPictureStore{std::move(root), [dirs = std::move(dirs)](std::string_view route) {
                           return world_checksum_of_route(dirs, route);
                         }};
}

std::expected<std::optional<MapPictureKey>, MapPictureError> picture_key_for_route(const MapPictureStore& store,
                                                                                   std::string_view route_id,
                                                                                   std::uint32_t capture_version) {
  // The prefix has to go before the name check, which would refuse its colon: "gpx:abc" is looked
  // up and stored as "abc". A bare "gpx:" becomes empty and is refused.
  if (route_id.size() > 3 && route_id.starts_with("gpx:")) route_id.remove_prefix(4);
  if (!is_plain_name(route_id)) return std::unexpected(MapPictureError::not_plain_name("route id", std::string(route_id)));
  auto checksum = store.world_checksum_fn ? store.world_checksum_fn(route_id) : std::nullopt;
  // This is a success that holds no key, as opposed to the error for a refused name. Callers have
  // to test for both.
  if (!checksum) return std::nullopt;
  QUILLMOST_TRY(key, new_map_picture_key(std::string(route_id), std::move(*checksum), capture_version));
  return std::optional<MapPictureKey>(std::move(key));
}

// Only builds the path; nothing is created here. The look is checked because it is the one part of
// the path that does not come from the key.
std::expected<fs::path, MapPictureError> map_picture_folder(const MapPictureStore& store, const MapPictureKey& key,
                                                            std::string_view look) {
  if (!is_plain_name(look)) return std::unexpected(MapPictureError::not_plain_name("look", std::string(look)));
  return store.root / key.route_id / version_folder(key) / std::string(look);
}

std::optional<std::string> read_map_picture(const MapPictureStore& store, const MapPictureKey& key, std::string_view look,
                                            std::int32_t ix, std::int32_t iz) {
  auto folder = map_picture_folder(store, key, look);
  if (!folder) return std::nullopt;
  auto bytes = json::read_whole_file(*folder / tile_file(ix, iz));
  // A file of no bytes counts as absent, just as in missing_map_pictures, so a tile that cannot be
  // read is also asked for again.
  if (!bytes || bytes->empty()) return std::nullopt;
  return std::move(*bytes);
}

std::expected<void, MapPictureError> store_map_picture(const MapPictureStore& store, const MapPictureKey& key,
                                                       std::string_view look, std::int32_t ix, std::int32_t iz,
                                                       std::string_view bytes) {
  QUILLMOST_TRY(folder, map_picture_folder(store, key, look));
  // An empty file would be treated as missing by the readers, so storing one could never satisfy a
  // request.
  if (bytes.empty()) return std::unexpected(MapPictureError::empty_picture());
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return std::unexpected(MapPictureError::could_not_store(folder.string(), error.message()));
  const fs::path target = folder / tile_file(ix, iz);
  fs::path temporary = target;
  // The temporary file lies in the same folder as its target, so the rename stays within one file
  // system and replaces an older picture in one step. Its name ends in ".tmp", as in
  // "3_-2.jpg.4711-0.tmp", and so is not taken for a picture.
  temporary += fmt::format(".{}-{}.tmp", ::getpid(), temporary_counter.fetch_add(1));
  if (const int failed = write_flushed(temporary, bytes); failed != 0) {
    fs::remove(temporary, error);
    return std::unexpected(MapPictureError::could_not_store(temporary.string(), system_words(failed)));
  }
  fs::rename(temporary, target, error);
  if (error) {
    // The text is taken first, because the remove below overwrites `error`.
    const std::string words = error.message();
    fs::remove(temporary, error);
    return std::unexpected(MapPictureError::could_not_store(target.string(), words));
  }
  return {};
}

// Answers which of the tiles have no picture yet, and clears out stale files on the way, so a call
// changes the disk.
std::expected<std::vector<Tile>, MapPictureError> missing_map_pictures(const MapPictureStore& store,
                                                                       const MapPictureKey& key, std::string_view look,
                                                                       const std::vector<Tile>& tiles) {
  // Done before the sweep, so a refused look deletes nothing.
  QUILLMOST_TRY(folder, map_picture_folder(store, key, look));
  // Pictures of an older world or capture are out of reach: delete them.
  std::error_code error;
  const std::string kept = version_folder(key);
  // A route with no folder yet sets `error`, which ends the loop before its first step; there is
  // nothing to sweep then.
  for (fs::directory_iterator it(store.root / key.route_id, error), end; !error && it != end; it.increment(error)) {
    if (it->path().filename().string() == kept) continue;
    std::error_code removal;
    // is_directory follows links. The second test sends a link to a folder to the plain remove,
    // which takes away the link and leaves what it points to.
    if (it->is_directory(removal) && !it->is_symlink(removal)) {
      fs::remove_all(it->path(), removal);
    } else {
      fs::remove(it->path(), removal);
    }
    // A sweep that fails is only logged: the old files waste space but do not change the answer.
    if (removal) {
      logger().warn(fmt::format("could not sweep old map pictures {}: {}", it->path().string(), removal.message()));
    }
  }
  std::set<Tile> present;
  error.clear();
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (!bytes::validate_utf8(name)) continue;
    std::error_code ignored;
    if (name.ends_with(".tmp")) {
      fs::remove(it->path(), ignored);
      continue;
    }
    if (!name.ends_with(".jpg")) continue;
    // A picture of no bytes was never written whole: it is not there.
    const auto size = it->file_size(ignored);
    if (ignored || size == 0) continue;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 4);
    const auto split = stem.find('_');
    if (split == std::string_view::npos) continue;
    const auto ix = parse_tile_number(stem.substr(0, split));
    const auto iz = parse_tile_number(stem.substr(split + 1));
    // A name that does not split into two numbers is passed over, neither counted nor deleted: in
    // "7_8_9.jpg" the second part is "8_9".
    if (ix && iz) present.insert({*ix, *iz});
  }
  std::vector<Tile> missing;
  // The answer keeps the order of the request, and a tile asked for twice is listed twice.
  for (const Tile& tile : tiles) {
    if (!present.contains(tile)) missing.push_back(tile);
  }
  return missing;
}

// Headers are read in a fixed order and the first fault is returned. Whether the route id and look
// are plain names is not settled here but in map_picture_put_for_route.
std::expected<MapPicturePut, MapPictureError> read_map_picture_put_headers(
    const std::function<std::optional<std::string_view>(std::string_view)>& header) {
  auto text = [&](std::string_view name) -> std::expected<std::string, MapPictureError> {
    const auto value = header(name);
    // A value with control or non-ASCII characters is reported like a missing header. An empty
    // value passes this test; for a number it then fails to parse, and for a name is_plain_name
    // refuses it later.
    const bool visible = value && std::all_of(value->begin(), value->end(), [](char c) {
                           return c == '\t' || (c >= 0x20 && c <= 0x7e);
                         });
    if (!visible) return std::unexpected(MapPictureError::no_header(name));
    return std::string(*value);
  };
  auto not_a_number = [](std::string_view name, std::string_view value) {
    return MapPictureError::header_not_a_number(name, value);
  };
  MapPicturePut put;
  QUILLMOST_TRY(route_id, text("route-id"));
  put.route_id = std::move(route_id);
  QUILLMOST_TRY(version, text("capture-version"));
  const auto capture_version = parse_capture_version(version);
  if (!capture_version) return std::unexpected(not_a_number("capture-version", version));
  put.capture_version = *capture_version;
  QUILLMOST_TRY(look, text("look"));
  put.look = std::move(look);
  QUILLMOST_TRY(ix_text, text("ix"));
  const auto ix = parse_tile_number(ix_text);
  if (!ix) return std::unexpected(not_a_number("ix", ix_text));
  put.ix = *ix;
  QUILLMOST_TRY(iz_text, text("iz"));
  const auto iz = parse_tile_number(iz_text);
  if (!iz) return std::unexpected(not_a_number("iz", iz_text));
  put.iz = *iz;
  return put;
}

std::expected<std::optional<std::string>, MapPictureError> map_picture_get_for_route(
    const MapPictureStore& store, std::string_view route_id, std::uint32_t capture_version, std::string_view look,
    std::int32_t ix, std::int32_t iz) {
  // Checked here although map_picture_folder checks it too: read_map_picture would turn a refused
  // look into "no picture", and a route without a world would hide it altogether.
  if (!is_plain_name(look)) return std::unexpected(MapPictureError::not_plain_name("look", std::string(look)));
  QUILLMOST_TRY(key, picture_key_for_route(store, route_id, capture_version));
  if (!key) return std::optional<std::string>();
  return read_map_picture(store, *key, look, ix, iz);
}

std::expected<void, MapPictureError> map_picture_put_for_route(const MapPictureStore& store, std::string_view route_id,
                                                               std::uint32_t capture_version, std::string_view look,
                                                               std::int32_t ix, std::int32_t iz, std::string_view bytes) {
  if (!is_plain_name(look)) return std::unexpected(MapPictureError::not_plain_name("look", std::string(look)));
  QUILLMOST_TRY(key, picture_key_for_route(store, route_id, capture_version));
  // With no world there is no folder to store under, so the picture is dropped and the call still
  // succeeds.
  if (!key) return {};
  return store_map_picture(store, *key, look, ix, iz, bytes);
}

std::expected<std::vector<Tile>, MapPictureError> map_pictures_missing_for_route(const MapPictureStore& store,
                                                                                 std::string_view route_id,
                                                                                 std::uint32_t capture_version,
                                                                                 std::string_view look,
                                                                                 const std::vector<Tile>& tiles) {
  if (!is_plain_name(look)) return std::unexpected(MapPictureError::not_plain_name("look", std::string(look)));
  QUILLMOST_TRY(key, picture_key_for_route(store, route_id, capture_version));
  // Without a key nothing can be stored, so the whole request comes back as missing and no sweep
  // takes place.
  if (!key) return tiles;
  return missing_map_pictures(store, *key, look, tiles);
}

}  // namespace quillmost::catalogue
