#include "catalogue/errors.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quillmost::catalogue {

CatalogueError CatalogueError::not_found(std::vector<std::string> folders) {
  return CatalogueError(Kind::NotFound, std::move(folders));
}
CatalogueError CatalogueError::manifest_unreadable(std::string path, std::string reason) {
  return CatalogueError(Kind::ManifestUnreadable, {std::move(path), std::move(reason)});
}
CatalogueError CatalogueError::file_missing(std::string route_id, std::string file) {
  return CatalogueError(Kind::FileMissing, {std::move(route_id), std::move(file)});
}
CatalogueError CatalogueError::checksum_mismatch(std::string file, std::string expected, std::string found) {
  return CatalogueError(Kind::ChecksumMismatch, {std::move(file), std::move(expected), std::move(found)});
}
CatalogueError CatalogueError::world_unusable(std::string route_id, std::string reason) {
  return CatalogueError(Kind::WorldUnusable, {std::move(route_id), std::move(reason)});
}
CatalogueError CatalogueError::baked_by_old_version(std::string route_id, std::uint32_t found,
                                                    std::uint32_t oldest_read) {
  return CatalogueError(Kind::BakedByOldVersion,
                        {std::move(route_id), std::to_string(found), std::to_string(oldest_read)});
}
CatalogueError CatalogueError::pacer_twice(std::string pacer) { return CatalogueError(Kind::PacerTwice, {std::move(pacer)}); }
CatalogueError CatalogueError::unknown_pacer(std::string pacer) {
  return CatalogueError(Kind::UnknownPacer, {std::move(pacer)});
}
CatalogueError CatalogueError::pacer_without_roads(std::string pacer) {
  return CatalogueError(Kind::PacerWithoutRoads, {std::move(pacer)});
}
CatalogueError CatalogueError::schedule_unusable(std::string reason) {
  return CatalogueError(Kind::ScheduleUnusable, {std::move(reason)});
}
CatalogueError CatalogueError::ride_profile_unusable(std::string route_id, std::string reason) {
  return CatalogueError(Kind::RideProfileUnusable, {std::move(route_id), std::move(reason)});
}
CatalogueError CatalogueError::camera_track_unusable(std::string route_id, std::string reason) {
  return CatalogueError(Kind::CameraTrackUnusable, {std::move(route_id), std::move(reason)});
}

std::string CatalogueError::message() const {
  const auto& f = fields_;
  switch (kind_) {
    case Kind::NotFound: return fmt::format("no world catalogue found; looked in {}", fmt::join(f, ", "));
    case Kind::ManifestUnreadable: return fmt::format("the catalogue manifest at {} could not be read: {}", f[0], f[1]);
    case Kind::FileMissing: return fmt::format("the catalogue names a world for {}, but {} is not there", f[0], f[1]);
    case Kind::ChecksumMismatch:
      return fmt::format(
          "{} does not match the checksum the catalogue records for it (expected {}, found {}); the download is "
          "damaged or the package is stale",
          f[0], f[1], f[2]);
    case Kind::WorldUnusable: return fmt::format("the world for {} is not usable: {}", f[0], f[1]);
    case Kind::BakedByOldVersion:
      return fmt::format("the world for {} was baked by version {}; this build reads {} and later", f[0], f[1], f[2]);
    case Kind::PacerTwice: return fmt::format("the manifest assigns pacer \"{}\" to more than one road", f[0]);
    case Kind::UnknownPacer: return fmt::format("the manifest assigns an unknown pacer id: \"{}\"", f[0]);
    case Kind::PacerWithoutRoads: return fmt::format("the manifest gives pacer \"{}\" no roads", f[0]);
    case Kind::ScheduleUnusable: return fmt::format("the manifest's pacer schedule is not usable: {}", f[0]);
    case Kind::RideProfileUnusable: return fmt::format("the ride profile for {} is not usable: {}", f[0], f[1]);
    case Kind::CameraTrackUnusable: return fmt::format("the camera track for {} is not usable: {}", f[0], f[1]);
  }
  return {};
}

}  // namespace quillmost::catalogue
