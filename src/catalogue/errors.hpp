#pragma once
// CatalogueError: every failure of the world catalogue, with the sentence the
// rider sees. Callers tell a missing catalogue (NotFound) from a broken one
// (every other kind): a missing one is simply "no roads installed".
//
//   if (error.is<CatalogueError::NotFound>()) return no_roads();

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/kind_error.hpp"

namespace quillmost::catalogue {

struct CatalogueKinds {
  struct NotFound {
    std::vector<std::string> folders;  // looked in, in search order
  };
  struct ManifestUnreadable {
    std::string path;
    std::string reason;
  };
  // Any file the manifest names for a road: world file, GPX track, camera
  // track or still picture, as the manifest writes it.
  struct FileMissing {
    std::string route_id;
    std::string file;
  };
  struct ChecksumMismatch {
    std::string file;
    std::string expected;
    std::string found;
  };
  struct WorldUnusable {
    std::string route_id;
    std::string reason;
  };
  struct BakedByOldVersion {
    std::string route_id;
    std::uint32_t found = 0;
    std::uint32_t oldest_read = 0;
  };
  struct PacerTwice {
    std::string pacer;
  };
  struct UnknownPacer {
    std::string pacer;
  };
  struct PacerWithoutRoads {
    std::string pacer;
  };
  struct ScheduleUnusable {
    std::string reason;
  };
  struct RideProfileUnusable {
    std::string route_id;
    std::string reason;
  };
  struct CameraTrackUnusable {
    std::string route_id;
    std::string reason;
  };
  using Kind = std::variant<NotFound, ManifestUnreadable, FileMissing, ChecksumMismatch, WorldUnusable,
                            BakedByOldVersion, PacerTwice, UnknownPacer, PacerWithoutRoads, ScheduleUnusable,
                            RideProfileUnusable, CameraTrackUnusable>;
  static std::string sentence(const NotFound& e);
  static std::string sentence(const ManifestUnreadable& e);
  static std::string sentence(const FileMissing& e);
  static std::string sentence(const ChecksumMismatch& e);
  static std::string sentence(const WorldUnusable& e);
  static std::string sentence(const BakedByOldVersion& e);
  static std::string sentence(const PacerTwice& e);
  static std::string sentence(const UnknownPacer& e);
  static std::string sentence(const PacerWithoutRoads& e);
  static std::string sentence(const ScheduleUnusable& e);
  static std::string sentence(const RideProfileUnusable& e);
  static std::string sentence(const CameraTrackUnusable& e);
};
using CatalogueError = KindError<CatalogueKinds>;
static_assert(RiderFacingError<CatalogueError>);

}  // namespace quillmost::catalogue
