/*
 * Reads road workout JSON into plain structs, then checks and converts them into RoadWorkout
 * values whose blocks carry lengths instead of start and end positions. The JSON layer settles
 * syntax, keys and number ranges and its failures become Unreadable; convert_one and the duplicate
 * id check give Refused. The functions for built-in roads run the same conversion over text
 * carried in the program, afresh on each call, since no result is kept. There a bad file is an
 * invariant failure, not a returned error.
 */
#include "workout/road.hpp"

#include "common/errors.hpp"
#include "common/json_record.hpp"
#include "workout/embedded.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <variant>

namespace quillmost::workout {
namespace {

// all_road_workouts lists the roads in this order. A name added here needs a carried JSON file of
// the same name, and the road_id inside that file must equal it.
constexpr std::array<std::string_view, 8> built_in_roads{
    "stallwies",        "berlin-landmarks", "havel-loop",       "loisach",
    "london-landmarks", "munich-landmarks", "nyc-central-park", "paris-seine",
};

// Steady target for stretches of road that a file leaves uncovered: 550 permille is 55 % of
// threshold power.
constexpr std::uint16_t filler_permille = 550;

struct PowerJson {
  std::uint16_t from_permille = 0;
  std::uint16_t to_permille = 0;
};
struct CadenceJson {
  std::uint8_t low_rpm = 0;
  std::uint8_t high_rpm = 0;
};
struct FreeTarget {};
struct MaxTarget {};
// A default TargetJson holds FreeTarget, the first alternative. The struct gives the variant a
// type of its own for the json_read overload below to name.
struct TargetJson {
  std::variant<FreeTarget, MaxTarget, PowerJson> value;
};
// from_m and to_m are positions along the road in metres, not lengths; convert_one subtracts them.
// In the JSON, cadence and cue may be left out or null.
struct BlockJson {
  std::uint32_t from_m = 0;
  std::uint32_t to_m = 0;
  TargetJson target;
  std::optional<CadenceJson> cadence;
  std::optional<std::string> cue;
};
struct WorkoutJson {
  std::string id;
  std::string name;
  std::string description;
  std::string category;
  std::vector<BlockJson> blocks;
};
// road_id and filmed are stated once per file and copied into its workouts on conversion.
struct FileJson {
  std::string road_id;
  bool filmed = false;
  std::vector<WorkoutJson> workouts;
};

constexpr auto json_record(json::Tag<PowerJson>) {
  return json::record<PowerJson>("PowerJson", {},  //
                                 json::field("from_permille", &PowerJson::from_permille),
                                 json::field("to_permille", &PowerJson::to_permille));
}

constexpr auto json_record(json::Tag<CadenceJson>) {
  return json::record<CadenceJson>("CadenceJson", {},  //
                                   json::field("low_rpm", &CadenceJson::low_rpm),
                                   json::field("high_rpm", &CadenceJson::high_rpm));
}

// Read by hand: an untagged choice, tried in order: the strings "free" and
// "max_effort", then a power object.
std::expected<TargetJson, json::Error> json_read(json::Tag<TargetJson>, const json::Node& node) {
  // A string other than these two words falls through to the error without being tried as an
  // object. The error of a failed power read is dropped for the general message, so a power object
  // without to_permille is reported as matching no variant.
  if (node.kind() == json::Kind::String) {
    if (node.string() == "free") return TargetJson{FreeTarget{}};
    if (node.string() == "max_effort") return TargetJson{MaxTarget{}};
  } else if (auto power = json::read<PowerJson>(node)) {
    return TargetJson{*power};
  }
  return std::unexpected(json::custom(node, "data did not match any variant of untagged enum TargetJson"));
}

constexpr auto json_record(json::Tag<BlockJson>) {
  return json::record<BlockJson>("BlockJson", {},  //
                                 json::field("from_m", &BlockJson::from_m),
                                 json::field("to_m", &BlockJson::to_m),
                                 json::field("target", &BlockJson::target),
                                 json::field("cadence", &BlockJson::cadence),
                                 json::field("cue", &BlockJson::cue));
}

constexpr auto json_record(json::Tag<WorkoutJson>) {
  return json::record<WorkoutJson>("WorkoutJson", {},  //
                                   json::field("id", &WorkoutJson::id),
                                   json::field("name", &WorkoutJson::name),
                                   json::field("description", &WorkoutJson::description),
                                   json::field("category", &WorkoutJson::category),
                                   json::field("blocks", &WorkoutJson::blocks));
}

// A file may leave out filmed, which then reads as false; a missing road_id makes the file
// unreadable.
constexpr auto json_record(json::Tag<FileJson>) {
  return json::record<FileJson>("FileJson", {},  //
                                json::field("road_id", &FileJson::road_id),
                                json::field("filmed", &FileJson::filmed, json::defaulted),
                                json::field("workouts", &FileJson::workouts));
}

RoadWorkoutError refused(const std::string& id, std::string reason) {
  return RoadWorkoutError{RoadWorkoutError::Kind::Refused, id, std::move(reason)};
}

// Walks the blocks in file order, with end as the point covered so far, and returns the first
// broken rule. Blocks at 200 to 1000, 1500 to 2000 and 2000 to 2100 m become lengths of 200
// (filler), 800, 500 (filler), 500 and 100 m, which add up to the last to_m.
std::expected<Workout, RoadWorkoutError> convert_one(const WorkoutJson& w) {
  // Files write sweet_spot where parse_category is given "sweet spot". Changing a copy keeps
  // w.category as written for the refusal message.
  std::string category_text = w.category;
  std::replace(category_text.begin(), category_text.end(), '_', ' ');
  const std::optional<WorkoutCategory> category = parse_category(category_text);
  if (!category) return std::unexpected(refused(w.id, fmt::format("{} is not a category", w.category)));
  if (w.blocks.empty()) return std::unexpected(refused(w.id, "it has no blocks"));

  Workout workout;
  workout.name = w.name;
  workout.description = w.description;
  workout.author = "Zembrane";
  workout.category = category;
  std::uint32_t end = 0;
  for (const BlockJson& b : w.blocks) {
    // Positions are unsigned, so this check has to come before the subtraction that gives the
    // block's extent: a reversed block would wrap round to a huge length.
    if (b.to_m <= b.from_m) {
      return std::unexpected(
          refused(w.id, fmt::format("a block runs from {} m to {} m, which is no distance", b.from_m, b.to_m)));
    }
    if (b.from_m < end) {
      return std::unexpected(refused(
          w.id, fmt::format("a block begins at {} m, before the one before it ends at {} m", b.from_m, end)));
    }
    // After the overlap check from_m is at least end, so the gap cannot wrap. Blocks that touch
    // get no filler, nor does a first block at 0 m.
    if (b.from_m > end) {
      WorkoutBlock filler;
      filler.extent = Metres{b.from_m - end};
      filler.target = Power{filler_permille, filler_permille};
      workout.blocks.push_back(std::move(filler));
    }
    WorkoutBlock block;
    block.extent = Metres{b.to_m - b.from_m};
    if (const auto* power = std::get_if<PowerJson>(&b.target.value)) {
      block.target = Power{power->from_permille, power->to_permille};
    } else if (std::holds_alternative<FreeTarget>(b.target.value)) {
      block.target = FreeRide{false};
    } else {
      block.target = MaxEffort{};
    }
    if (b.cadence) block.cadence_cue = CadenceCue{b.cadence->low_rpm, b.cadence->high_rpm};
    if (b.cue) block.cues.push_back(Cue{*b.cue, 0});
    workout.blocks.push_back(std::move(block));
    end = b.to_m;
  }
  return workout;
}

std::string_view built_in_text(std::string_view road) {
  const std::string path = fmt::format("road_workouts/{}.json", road);
  const std::optional<std::string_view> text = embedded::find_file(path);
  QUILLMOST_INVARIANT(text.has_value(), "every built-in road has its road workout file carried in the program");
  return *text;
}

// The dereference at the end relies on invariant_failed not returning.
std::vector<RoadWorkout> convert_built_in(std::string_view road) {
  auto converted = convert_road_workout(built_in_text(road));
  if (!converted) {
    invariant_failed(fmt::format("road-workouts/{}.json: {}", road, converted.error().message()));
  }
  return std::move(*converted);
}

}  // namespace

std::string RoadWorkoutError::message() const {
  if (kind == Kind::Unreadable) return fmt::format("a road workout file could not be read: {}", reason);
  return fmt::format("road workout {} is refused: {}", workout_id, reason);
}

std::expected<std::vector<RoadWorkout>, RoadWorkoutError> convert_road_workout(std::string_view text) {
  auto file = json::read_text<FileJson>(text);
  if (!file) return std::unexpected(RoadWorkoutError{RoadWorkoutError::Kind::Unreadable, {}, file.error().message()});
  std::vector<RoadWorkout> out;
  // Views into file->workouts, valid because that vector is left unchanged until the function
  // returns.
  std::vector<std::string_view> seen;
  for (const WorkoutJson& w : file->workouts) {
    // Comes before convert_one, so a repeated id is reported even if the second workout breaks
    // other rules too. Two results with one id would leave the second out of reach of
    // road_workout_by_id, which stops at the first match.
    if (std::find(seen.begin(), seen.end(), w.id) != seen.end()) {
      return std::unexpected(refused(w.id, "its id is used twice in the file"));
    }
    seen.push_back(w.id);
    auto workout = convert_one(w);
    if (!workout) return std::unexpected(std::move(workout.error()));
    out.push_back(RoadWorkout{fmt::format("road:{}:{}", file->road_id, w.id), file->road_id, std::move(*workout),
                              file->filmed});
  }
  return out;
}

std::vector<RoadWorkout> all_road_workouts() {
  std::vector<RoadWorkout> all;
  for (std::string_view road : built_in_roads) {
    std::vector<RoadWorkout> workouts = convert_built_in(road);
    for (RoadWorkout& w : workouts) {
      // road_workout_by_id picks the file from the road part of the id. A file naming another road
      // would put ids in this list that the lookup could not find.
      if (w.road_id != road) invariant_failed(fmt::format("road-workouts/{}.json names road {}", road, w.road_id));
      all.push_back(std::move(w));
    }
  }
  return all;
}

std::optional<RoadWorkout> road_workout_by_id(std::string_view id) {
  constexpr std::string_view prefix = "road:";
  if (!id.starts_with(prefix)) return std::nullopt;
  const std::string_view rest = id.substr(prefix.size());
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view road = rest.substr(0, colon);
  // An unknown road has to be turned away here, because built_in_text treats a missing file as a
  // broken invariant and not as "no such workout".
  if (std::find(built_in_roads.begin(), built_in_roads.end(), road) == built_in_roads.end()) return std::nullopt;
  for (RoadWorkout& w : convert_built_in(road)) {
    // Compares the whole id, so text after a further colon counts:
    // "road:stallwies:threshold-climbs:x" selects the right file but matches nothing in it.
    if (w.id == id) return std::move(w);
  }
  return std::nullopt;
}

}  // namespace quillmost::workout
