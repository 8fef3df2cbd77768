#pragma once
// The world catalogue's manifest (`manifest.json`): every installed road in
// catalogue order, each shown as a built 3D world or over filmed video, and
// the pacer groups that ride the roads in turns with the schedule of turns.
//
//   auto manifest = catalogue::parse_manifest(bytes);   // reason " at line L column C"
//   if (!manifest) return CatalogueError::ManifestUnreadable{path, manifest.error()};
//   if (auto bad = catalogue::check_pacer_groups(*manifest); !bad) return bad.error();
//
// Keys are matched exactly; unknown keys are skipped at every level; a key
// of a record given twice makes the whole manifest unreadable.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "catalogue/errors.hpp"
#include "common/json_record.hpp"

namespace quillmost::catalogue {

struct FilmedCredit {
  std::string text;
  std::string licence_url;
  std::string dataset_url;
  friend bool operator==(const FilmedCredit&, const FilmedCredit&) = default;
};

// Read from the manifest, written in the route list.
constexpr auto json_record(json::Tag<FilmedCredit>) {
  return json::record<FilmedCredit>("FilmedCredit", {.unknown = json::UnknownMembers::Skip},
                                    json::field("text", &FilmedCredit::text),
                                    json::field("licence_url", &FilmedCredit::licence_url),
                                    json::field("dataset_url", &FilmedCredit::dataset_url));
}

// A road shown as a 3D world ("scenery": "world").
struct WorldScenery {
  std::string file;    // the world file, relative to the catalogue folder
  std::string sha256;  // 64 lower-case hexadecimal digits
  std::uint32_t bake_version = 0;
  std::optional<std::string> layer_sha256;
  // The road runs its world's route the other way: its distance d lies at
  // the route's length minus d (a reverse loop shares its world file).
  bool reversed = false;
  friend bool operator==(const WorldScenery&, const WorldScenery&) = default;
};

// A road shown over filmed video ("scenery": "footage").
struct FootageScenery {
  std::string camera_track;
  std::string camera_track_sha256;
  std::string still;
  std::string video;
  std::string layers;
  std::vector<std::uint32_t> levels;
  std::vector<FilmedCredit> credits;
  friend bool operator==(const FootageScenery&, const FootageScenery&) = default;
};

using Scenery = std::variant<WorldScenery, FootageScenery>;

struct Entry {
  std::string route_id;
  std::string name;
  std::string ride;  // the ride profile, relative to the catalogue folder
  std::optional<std::string> gpx;
  double distance_m = 0;
  double elevation_gain_m = 0;
  std::string ride_sha256;
  std::optional<std::string> description;
  bool released = true;
  Scenery scenery;

  const WorldScenery* world() const { return std::get_if<WorldScenery>(&scenery); }
  const FootageScenery* footage() const { return std::get_if<FootageScenery>(&scenery); }
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct GroupEntry {
  std::string pacer;               // a built-in pacer's id
  std::vector<std::string> roads;  // one route id per turn, then round again
  friend bool operator==(const GroupEntry&, const GroupEntry&) = default;
};

struct Schedule {
  std::uint32_t days_per_turn = 1;
  std::string from = "1970-01-01";  // first day of turn 0, "YYYY-MM-DD"
  friend bool operator==(const Schedule&, const Schedule&) = default;
};

struct Manifest {
  std::string download_url;
  std::vector<GroupEntry> groups;
  Schedule schedule;
  std::vector<Entry> worlds;
  friend bool operator==(const Manifest&, const Manifest&) = default;
};

// The manifest of these bytes, or the reason of the first fault with its
// line and column.
std::expected<Manifest, json::Error> parse_manifest(std::string_view bytes);

// The pacer groups and the schedule, checked in a fixed order (a pacer
// twice, an unknown pacer or one without roads, then the schedule).
std::expected<void, CatalogueError> check_pacer_groups(const Manifest& manifest);

// Days from 1970-01-01 (day 0) of a strict "YYYY-MM-DD" Gregorian date; a
// schedule that starts on anything else is not usable, and says why.
std::expected<std::int64_t, CatalogueError> parse_schedule_date(std::string_view text);

}  // namespace quillmost::catalogue
