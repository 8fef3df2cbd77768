/*
 * Turns the text of the catalogue manifest into a Manifest, then judges what reading alone cannot.
 * The record tables pair JSON keys with members, and parse_manifest follows them from the Manifest
 * down; an entry goes through json_read, which reads one object twice to fill both the Entry and
 * its scenery. check_pacer_groups runs afterwards on the finished Manifest, compares its pacers
 * with the simulator's built-in ones and hands the start date to parse_schedule_date.
 */
#include "catalogue/manifest.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <set>

#include "common/json_record.hpp"
#include "sim/pacer.hpp"

namespace quillmost::catalogue {

namespace {

// The position in this array is the number json_read keeps in `kind`: 0 for a world, 1 for
// footage. Reordering the names would read a road with the wrong record.
constexpr std::array<std::string_view, 2> scenery_kinds = {"world", "footage"};

// Records of a few members, also read from arrays of their values; unknown
// members are skipped at every level.
constexpr json::RecordRules fixed{.unknown = json::UnknownMembers::Skip};
// An entry is one object: the scenery's keys stand beside the entry's own.
constexpr json::RecordRules objects_only{.array_form = false, .unknown = json::UnknownMembers::Skip};

}  // namespace

constexpr auto json_record(json::Tag<WorldScenery>) {
  return json::record<WorldScenery>("WorldScenery", objects_only, json::field("file", &WorldScenery::file),
                                    json::field("sha256", &WorldScenery::sha256),
                                    json::field("bake_version", &WorldScenery::bake_version),
                                    json::field("layer_sha256", &WorldScenery::layer_sha256),
                                    json::field("reversed", &WorldScenery::reversed, json::defaulted));
}

constexpr auto json_record(json::Tag<FootageScenery>) {
  return json::record<FootageScenery>(
      "FootageScenery", objects_only, json::field("camera_track", &FootageScenery::camera_track),
      json::field("camera_track_sha256", &FootageScenery::camera_track_sha256),
      json::field("still", &FootageScenery::still), json::field("video", &FootageScenery::video),
      json::field("layers", &FootageScenery::layers), json::field("levels", &FootageScenery::levels),
      json::field("credits", &FootageScenery::credits, json::defaulted));
}

constexpr auto json_record(json::Tag<GroupEntry>) {
  return json::record<GroupEntry>("GroupEntry", fixed, json::field("pacer", &GroupEntry::pacer),
                                  json::field("roads", &GroupEntry::roads));
}

// Both keys are required once a schedule is written; the struct's defaults apply only when the
// manifest has no `schedule` at all.
constexpr auto json_record(json::Tag<Schedule>) {
  return json::record<Schedule>("Schedule", fixed, json::field("days_per_turn", &Schedule::days_per_turn),
                                json::field("from", &Schedule::from));
}

constexpr auto json_record(json::Tag<Manifest>) {
  return json::record<Manifest>("Manifest", fixed, json::field("download_url", &Manifest::download_url),
                                json::field("groups", &Manifest::groups, json::defaulted),
                                json::field("schedule", &Manifest::schedule, json::defaulted),
                                json::field("worlds", &Manifest::worlds));
}

// An entry stays in code: its `scenery` tag chooses which record's members
// stand beside its own, read once the entry's own members were read.
std::expected<Entry, json::Error> json_read(json::Tag<Entry>, const json::Node& node) {
  json::RecordReader r(node, "struct Entry", json::RecordOptions{.array_form = false});
  Entry e;
  r.required("route_id", e.route_id);
  r.required("name", e.name);
  r.required("ride", e.ride);
  r.optional("gpx", e.gpx);
  r.required("distance_m", e.distance_m);
  r.required("elevation_gain_m", e.elevation_gain_m);
  r.defaulted("ride_sha256", e.ride_sha256, std::string());
  r.optional("description", e.description);
  r.defaulted("released", e.released, true);
  // An index into scenery_kinds. The starting 0 does not pass for a world, because a missing or
  // unreadable tag makes finish fail before the branch.
  std::size_t kind = 0;
  r.required_with("scenery", kind, [](const json::Node& n) -> std::expected<std::size_t, json::Error> {
    if (n.kind() != json::Kind::String) return std::unexpected(json::invalid_type(n, "variant identifier"));
    const auto at = std::find(scenery_kinds.begin(), scenery_kinds.end(), n.string());
    if (at == scenery_kinds.end()) return std::unexpected(json::unknown_variant(n.string(), scenery_kinds, n.end()));
    return static_cast<std::size_t>(at - scenery_kinds.begin());
  });
  // The reads above are not checked one by one; their faults come out here. Unknown members have
  // to be skipped, since keys such as `file` or `still` belong to the scenery and mean nothing to
  // this reader.
  if (auto done = r.finish(json::UnknownMembers::Skip); !done) return std::unexpected(std::move(done.error()));
  if (kind == 0) {
    QUILLMOST_TRY(world, json::read_record<WorldScenery>(node));
    e.scenery = std::move(world);
  } else {
    QUILLMOST_TRY(footage, json::read_record<FootageScenery>(node));
    e.scenery = std::move(footage);
  }
  return e;
}

std::expected<Manifest, json::Error> parse_manifest(std::string_view bytes) { return json::read_text<Manifest>(bytes); }

std::expected<void, CatalogueError> check_pacer_groups(const Manifest& manifest) {
  // The views point into the strings of `manifest.groups`, which outlive the set. This pass ends
  // before ids are looked up, so a pacer given twice is reported ahead of an unknown one that
  // stands between its two groups.
  std::set<std::string_view> seen;
  for (const GroupEntry& group : manifest.groups) {
    if (!seen.insert(group.pacer).second) return std::unexpected(CatalogueError::PacerTwice{group.pacer});
  }
  const auto pacers = sim::built_in_pacers();
  for (const GroupEntry& group : manifest.groups) {
    const bool known =
        std::any_of(pacers.begin(), pacers.end(), [&](const sim::PacerIdentity& p) { return p.id == group.pacer; });
    if (!known) return std::unexpected(CatalogueError::UnknownPacer{group.pacer});
    if (group.roads.empty()) return std::unexpected(CatalogueError::PacerWithoutRoads{group.pacer});
  }
  // Checked even when there are no groups, so a manifest without pacers can still be refused for
  // its schedule.
  if (manifest.schedule.days_per_turn == 0) {
    return std::unexpected(CatalogueError::ScheduleUnusable{"a turn of 0 days never ends"});
  }
  if (auto day = parse_schedule_date(manifest.schedule.from); !day) return std::unexpected(std::move(day.error()));
  return {};
}

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, which puts the leap day at the very end of a year: 1970-01-01 is
  // handled as part of year 1969.
  y -= m <= 2 ? 1 : 0;
  // Division rounds toward zero, so a negative year is shifted by 399 to round down instead: year
  // -1 gives era -1 and yoe 399.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Counts the days before each month from March: 0 for March, 31 for April, 61 for May.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 2000-03-01 the era is 5 and doe is 0, so the result
  // is 730485 - 719468 = 11017.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

std::optional<unsigned> digits(std::string_view text, std::size_t at, std::size_t count) {
  unsigned value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    // The bound is tested before the character, so text that ends early gives nullopt and is not
    // read past its end.
    if (i >= text.size() || text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  return value;
}

}  // namespace

std::expected<std::int64_t, CatalogueError> parse_schedule_date(std::string_view text) {
  auto refused = [&](std::string_view why) {
    return std::unexpected(
        CatalogueError(CatalogueError::ScheduleUnusable{fmt::format("\"{}\" is not a YYYY-MM-DD date: {}", text, why)}));
  };
  const auto year = digits(text, 0, 4);
  if (!year) return refused("the year is not four digits");
  if (text.size() < 5 || text[4] != '-') return refused("the year is not followed by a hyphen");
  const auto month = digits(text, 5, 2);
  if (!month) return refused("the month is not two digits");
  if (text.size() < 8 || text[7] != '-') return refused("the month is not followed by a hyphen");
  const auto day = digits(text, 8, 2);
  if (!day) return refused("the day is not two digits");
  if (text.size() != 10) return refused("there is text after the day");
  // Must come before the table lookup below, which uses the month less one as its index.
  if (*month < 1 || *month > 12) return refused("the month is out of range");
  static constexpr std::array<unsigned, 12> month_days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // 2024-02-29 passes with a last day of 29, while 2023-02-29 is refused with 28.
  const unsigned last = month_days[*month - 1] + (*month == 2 && leap(*year) ? 1 : 0);
  if (*day < 1 || *day > last) return refused("the day is out of range for the month");
  return days_from_civil(*year, *month, *day);
}

}  // namespace quillmost::catalogue
