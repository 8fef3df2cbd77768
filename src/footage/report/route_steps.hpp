#pragma once
// The route steps of a processed filmed route: the material the route maker
// reviews in the route editor. The bands are the places along the route that
// need a look (stretches the pictures could not carry, heights that disagree
// with the terrain survey, steep ridden gradients), each with the editor
// section and the profile edits that deal with it; beside them, where the
// recipe's keyframes, profile edits and segment boundaries fall on the route,
// and the light report's height profile.
//
//   auto steps = footage::route_step_report(recipe_value, camera_track_bytes, light_report_bytes);
//   if (steps) answer = footage::to_json(*steps);   // footage/recipe/keyframes.hpp
//
// Every video time is placed on the route through the keep ranges and the
// camera track (footage/time_bases.hpp); a time in cut footage has no place
// and what stands there is left out.

#include "common/json_record.hpp"
#include "footage/recipe/camera_track.hpp"
#include "footage/editor/editor_section.hpp"
#include "footage/errors.hpp"
#include "footage/recipe/keyframes.hpp"
#include "footage/report/light_report.hpp"
#include "footage/recipe/recipe.hpp"
#include "footage/camera/time_bases.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::footage {

enum class StepKind : std::uint8_t { GradientDisagrees, Gap, Steep };
constexpr auto json_enum(json::Tag<StepKind>) {
  using K = StepKind;
  return json::enumeration<K>("StepKind",
                              {{"gradient_disagrees", K::GradientDisagrees}, {"gap", K::Gap}, {"steep", K::Steep}});
}

// One place to review, from_m to to_m along the route.
struct RouteStep {
  StepKind kind = StepKind::Gap;
  double from_m = 0;
  double to_m = 0;
  std::optional<double> measured;
  std::string reason;
  EditorSection section = EditorSection::TrackReport;
  std::vector<ProfileOp> fixes;
  friend bool operator==(const RouteStep&, const RouteStep&) = default;
};

// A keyframe that lies in kept footage, at its video time and route distance.
struct KeyframePlace {
  double at_s = 0;
  double distance_m = 0;
  friend bool operator==(const KeyframePlace&, const KeyframePlace&) = default;
};

// A profile edit whose both ends lie in kept footage.
struct ProfileEditPlace {
  std::uint64_t index = 0;  // position in the recipe's profile_edits
  double from_m = 0;
  double to_m = 0;
  ProfileEdit edit;
  friend bool operator==(const ProfileEditPlace&, const ProfileEditPlace&) = default;
};

struct RouteSteps {
  double length_m = 0;            // the last camera-track frame's distance
  std::vector<RouteStep> bands;   // by from_m
  std::vector<KeyframePlace> lane;
  std::vector<KeyframePlace> lighting;
  std::vector<KeyframePlace> draw_range;
  std::vector<ProfileEditPlace> profile_edits;
  std::optional<HeightProfile> profile;  // the light report's, unchanged
  std::vector<SegmentSpan> segments;
  std::vector<ProfileOp> height_fixes;  // the edits that can mend a height problem
  friend bool operator==(const RouteSteps&, const RouteSteps&) = default;
};

// ---------------------------------------------------------------------------
// The steps as the interface reads them, with the keys in declared order;
// `measured` and `profile` are null when none, a distance that is not finite
// is null.

constexpr auto json_record(json::Tag<RouteStep>) {
  using S = RouteStep;
  return json::record<S>("RouteStep", {},  //
                         json::field("kind", &S::kind),
                         json::field("from_m", &S::from_m),
                         json::field("to_m", &S::to_m),
                         json::field("measured", &S::measured),
                         json::field("reason", &S::reason),
                         json::field("section", &S::section),
                         json::field("fixes", &S::fixes));
}

constexpr auto json_record(json::Tag<KeyframePlace>) {
  using K = KeyframePlace;
  return json::record<K>("KeyframePlace", {},  //
                         json::field("at_s", &K::at_s),
                         json::field("distance_m", &K::distance_m));
}

constexpr auto json_record(json::Tag<ProfileEditPlace>) {
  using P = ProfileEditPlace;
  return json::record<P>("ProfileEditPlace", {},  //
                         json::field("index", &P::index),
                         json::field("from_m", &P::from_m),
                         json::field("to_m", &P::to_m),
                         json::field("edit", &P::edit));
}

constexpr auto json_record(json::Tag<RouteSteps>) {
  using R = RouteSteps;
  return json::record<R>("RouteSteps", {},  //
                         json::field("length_m", &R::length_m),
                         json::field("bands", &R::bands),
                         json::field("lane", &R::lane),
                         json::field("lighting", &R::lighting),
                         json::field("draw_range", &R::draw_range),
                         json::field("profile_edits", &R::profile_edits),
                         json::field("profile", &R::profile),
                         json::field("segments", &R::segments),
                         json::field("height_fixes", &R::height_fixes));
}

// The route steps of a recipe, a camera track that passed its check (it has
// frames) and the light report. Cannot fail: what the report lacks (a
// comparison, a profile, gaps) gives fewer bands.
RouteSteps route_steps(const Recipe& recipe, const CameraTrack& track, const LightReport& report);

// Reads the recipe (a value from the interface), the camera track and the
// light report (file bytes), in that order, and answers the first reading
// failure or their route steps.
std::expected<RouteSteps, FootageError> route_step_report(const nlohmann::json& recipe,
                                                          std::string_view camera_track,
                                                          std::string_view light_report);

}  // namespace quillmost::footage
