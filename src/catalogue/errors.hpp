#pragma once
// CatalogueError: every failure of the world catalogue, with the sentence the
// rider sees. Callers tell a missing catalogue (NotFound) from a broken one
// (every other kind): a missing one is simply "no roads installed".

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/errors.hpp"

namespace quillmost::catalogue {

class CatalogueError {
 public:
  enum class Kind : std::uint8_t {
    NotFound,
    ManifestUnreadable,
    FileMissing,
    ChecksumMismatch,
    WorldUnusable,
    BakedByOldVersion,
    PacerTwice,
    UnknownPacer,
    PacerWithoutRoads,
    ScheduleUnusable,
    RideProfileUnusable,
    CameraTrackUnusable,
  };

  static CatalogueError not_found(std::vector<std::string> folders);
  static CatalogueError manifest_unreadable(std::string path, std::string reason);
  static CatalogueError file_missing(std::string route_id, std::string file);
  static CatalogueError checksum_mismatch(std::string file, std::string expected, std::string found);
  static CatalogueError world_unusable(std::string route_id, std::string reason);
  static CatalogueError baked_by_old_version(std::string route_id, std::uint32_t found, std::uint32_t oldest_read);
  static CatalogueError pacer_twice(std::string pacer);
  static CatalogueError unknown_pacer(std::string pacer);
  static CatalogueError pacer_without_roads(std::string pacer);
  static CatalogueError schedule_unusable(std::string reason);
  static CatalogueError ride_profile_unusable(std::string route_id, std::string reason);
  static CatalogueError camera_track_unusable(std::string route_id, std::string reason);

  Kind kind() const { return kind_; }
  // The fields in template order (for NotFound: the folders looked in).
  const std::vector<std::string>& fields() const { return fields_; }
  std::string message() const;

  friend bool operator==(const CatalogueError&, const CatalogueError&) = default;

 private:
  CatalogueError(Kind kind, std::vector<std::string> fields) : kind_(kind), fields_(std::move(fields)) {}
  Kind kind_;
  std::vector<std::string> fields_;
};
static_assert(RiderFacingError<CatalogueError>);

}  // namespace quillmost::catalogue
