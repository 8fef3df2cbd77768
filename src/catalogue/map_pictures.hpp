#pragma once
// The map-picture store: JPEG photographs of a route's world from above, one
// per 768 m tile and look, kept under the data directory as
//   map-pictures/<route id>/<world checksum>-v<capture version>/<look>/<ix>_<iz>.jpg
// Pictures are filed under the world file's checksum as the catalogue lists
// it, so a rebuilt world makes old pictures unreachable; the next question
// about missing tiles deletes them. Route ids, checksums and looks become
// folder names, so only plain names (letters, digits, "_", "-") are taken.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/errors.hpp"

namespace quillmost::catalogue {

class MapPictureError {
 public:
  enum class Kind : std::uint8_t { NotPlainName, EmptyPicture, CouldNotStore, NoHeader, HeaderNotANumber };
  static MapPictureError not_plain_name(std::string label, std::string refused);
  // The headers of a map_picture_put call.
  static MapPictureError no_header(std::string_view name);
  static MapPictureError header_not_a_number(std::string_view name, std::string_view value);
  static MapPictureError empty_picture();
  static MapPictureError could_not_store(std::string path, std::string system_error);
  Kind kind() const { return kind_; }
  const std::string& message() const { return text_; }
  friend bool operator==(const MapPictureError&, const MapPictureError&) = default;

 private:
  MapPictureError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};
static_assert(RiderFacingError<MapPictureError>);

using Tile = std::array<std::int32_t, 2>;  // [ix, iz]

// 1 to 96 bytes of ASCII letters, digits, "_" and "-".
bool is_plain_name(std::string_view text);

// A plain decimal of the type's range with an optional leading "+" (and "-"
// for signed types); nothing else.
std::optional<std::int32_t> parse_tile_number(std::string_view text);
std::optional<std::uint32_t> parse_capture_version(std::string_view text);

struct MapPictureKey {
  std::string route_id;
  std::string world_checksum;
  std::uint32_t capture_version = 0;
};
std::expected<MapPictureKey, MapPictureError> new_map_picture_key(std::string route_id, std::string world_checksum,
                                                                  std::uint32_t capture_version);

// The world checksum of a route as the catalogue in `dirs` lists it; none for
// a filmed road, an unknown route or a catalogue that cannot be loaded.
std::optional<std::string> world_checksum_of_route(std::span<const std::filesystem::path> dirs, std::string_view route_id);

// The store the map-picture commands use, registered at set-up.
struct MapPictureStore {
  std::filesystem::path root;  // <data>/map-pictures, made by the first store
  std::function<std::optional<std::string>(std::string_view route_id)> world_checksum_fn;
};

// The store under `root` whose pictures are filed under the world checksums
// of the catalogue in `dirs`.
MapPictureStore map_picture_store(std::filesystem::path root, std::vector<std::filesystem::path> dirs);

std::expected<std::optional<MapPictureKey>, MapPictureError> picture_key_for_route(const MapPictureStore& store,
                                                                                   std::string_view route_id,
                                                                                   std::uint32_t capture_version);
std::expected<std::filesystem::path, MapPictureError> map_picture_folder(const MapPictureStore& store,
                                                                         const MapPictureKey& key, std::string_view look);

std::optional<std::string> read_map_picture(const MapPictureStore& store, const MapPictureKey& key, std::string_view look,
                                            std::int32_t ix, std::int32_t iz);
std::expected<void, MapPictureError> store_map_picture(const MapPictureStore& store, const MapPictureKey& key,
                                                       std::string_view look, std::int32_t ix, std::int32_t iz,
                                                       std::string_view bytes);
std::expected<std::vector<Tile>, MapPictureError> missing_map_pictures(const MapPictureStore& store,
                                                                       const MapPictureKey& key, std::string_view look,
                                                                       const std::vector<Tile>& tiles);

// What map_picture_put reads from its request headers, in this order:
// route-id, capture-version, look, ix, iz. A header that is absent or holds a
// byte other than a tab or visible ASCII is "no {} header"; a number that
// does not parse is "{} {quoted} is not a number".
struct MapPicturePut {
  std::string route_id;
  std::uint32_t capture_version = 0;
  std::string look;
  std::int32_t ix = 0;
  std::int32_t iz = 0;
};
std::expected<MapPicturePut, MapPictureError> read_map_picture_put_headers(
    const std::function<std::optional<std::string_view>(std::string_view)>& header);

// The commands' work: the look checked, then the route's key; a route without
// a world checksum has no pictures (get: none, put: stores nothing,
// missing: every tile).
std::expected<std::optional<std::string>, MapPictureError> map_picture_get_for_route(
    const MapPictureStore& store, std::string_view route_id, std::uint32_t capture_version, std::string_view look,
    std::int32_t ix, std::int32_t iz);
std::expected<void, MapPictureError> map_picture_put_for_route(const MapPictureStore& store, std::string_view route_id,
                                                               std::uint32_t capture_version, std::string_view look,
                                                               std::int32_t ix, std::int32_t iz, std::string_view bytes);
std::expected<std::vector<Tile>, MapPictureError> map_pictures_missing_for_route(const MapPictureStore& store,
                                                                                 std::string_view route_id,
                                                                                 std::uint32_t capture_version,
                                                                                 std::string_view look,
                                                                                 const std::vector<Tile>& tiles);

}  // namespace quillmost::catalogue
