/*
 * Turns each kind of catalogue failure into one English sentence, filled in with the fields of
 * that kind. The overloads are told apart by parameter type alone, so the wording follows the kind
 * without a switch.
 */
#include "catalogue/errors.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace quillmost::catalogue {

using K = CatalogueKinds;

// NotFound needs no K:: in front, because names after K::sentence are looked up in the class.
// Folders a and b give "looked in a, b"; an empty list leaves nothing after "looked in".
std::string K::sentence(const NotFound& e) {
  return fmt::format("no world catalogue found; looked in {}", fmt::join(e.folders, ", "));
}
std::string K::sentence(const ManifestUnreadable& e) {
  return fmt::format("the catalogue manifest at {} could not be read: {}", e.path, e.reason);
}
std::string K::sentence(const FileMissing& e) {
  return fmt::format("the catalogue names a world for {}, but {} is not there", e.route_id, e.file);
}
std::string K::sentence(const ChecksumMismatch& e) {
  return fmt::format(
      "{} does not match the checksum the catalogue records for it (expected {}, found {}); the download is damaged or "
      "the package is stale",
      e.file, e.expected, e.found);
}
std::string K::sentence(const WorldUnusable& e) {
  return fmt::format("the world for {} is not usable: {}", e.route_id, e.reason);
}
// The two numbers are the world's own version and the lowest one accepted: found 3 and oldest_read
// 5 give "was baked by version 3; this build reads 5 and later".
std::string K::sentence(const BakedByOldVersion& e) {
  return fmt::format("the world for {} was baked by version {}; this build reads {} and later", e.route_id, e.found,
                     e.oldest_read);
}
std::string K::sentence(const PacerTwice& e) {
  return fmt::format("the manifest assigns pacer \"{}\" to more than one road", e.pacer);
}
std::string K::sentence(const UnknownPacer& e) {
  return fmt::format("the manifest assigns an unknown pacer id: \"{}\"", e.pacer);
}
std::string K::sentence(const PacerWithoutRoads& e) {
  return fmt::format("the manifest gives pacer \"{}\" no roads", e.pacer);
}
std::string K::sentence(const ScheduleUnusable& e) {
  return fmt::format("the manifest's pacer schedule is not usable: {}", e.reason);
}
std::string K::sentence(const RideProfileUnusable& e) {
  return fmt::format("the ride profile for {} is not usable: {}", e.route_id, e.reason);
}
std::string K::sentence(const CameraTrackUnusable& e) {
  return fmt::format("the camera track for {} is not usable: {}", e.route_id, e.reason);
}

}  // namespace quillmost::catalogue
