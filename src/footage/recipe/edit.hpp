#pragma once
// Recipe edits: the route editor changes a recipe one edit at a time. The
// interface sends the recipe it shows and one edit; the answer is the new
// recipe, or the FootageError that says why the change cannot be made.
//
//   auto next = footage::edit_recipe_json(recipe_value, edit_value);
//   // edit_value: {"edit": "trim", "from_s": 10, "to_s": 20}, or ["trim", 10, 20]
//
// An edit changes only what it names and checks only what it changes: the
// rest of the recipe is carried over as it came, valid or not, and the whole
// recipe is held to check_recipe when it is saved.

#include "common/json.hpp"
#include "footage/errors.hpp"
#include "footage/report/finish_checklist.hpp"
#include "footage/recipe/keyframes.hpp"
#include "footage/recipe/recipe.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace quillmost::footage {

// One of the three keyframe lists, as an edit names it: "lane" (the
// recipe's `road`), "lighting" or "draw_range".
enum class KeyframeTrack : std::uint8_t { Lane, Lighting, DrawRange };

struct RecipeEdit {
  struct Finish { double at_s = 0; };
  struct Start { double at_s = 0; };
  struct Trim { double from_s = 0; double to_s = 0; };
  struct PutBack { double from_s = 0; double to_s = 0; };
  struct CameraHeight { double height_m = 0; };
  struct MeasuredCameraHeight {};
  struct BottomCrop { double share = 0; };
  struct NoBottomCrop {};
  struct Lane { RoadKeyframe key; };
  struct Lighting { LightingKeyframe key; };
  struct DrawRange { DrawRangeKeyframe key; };
  struct RemoveKeyframe { KeyframeTrack track = KeyframeTrack::Lane; double at_s = 0; };
  struct KeepSide { footage::KeepSide side = footage::KeepSide::Right; };
  struct AddProfileEdit { ProfileEdit profile_edit; };
  struct RemoveProfileEdit { std::uint64_t index = 0; };
  struct PlaceBoundary { double at_s = 0; std::string name; };
  struct RenameBoundary { std::uint64_t index = 0; std::string name; };
  struct RemoveBoundary { std::uint64_t index = 0; };
  struct Thumbnail { double at_s = 0; };

  // In the order of the tags' declaration (the array form's field order is
  // each variant's member order).
  using Variant = std::variant<Finish, Start, Trim, PutBack, CameraHeight, MeasuredCameraHeight, BottomCrop,
                               NoBottomCrop, Lane, Lighting, DrawRange, RemoveKeyframe, KeepSide, AddProfileEdit,
                               RemoveProfileEdit, PlaceBoundary, RenameBoundary, RemoveBoundary, Thumbnail>;
  Variant value;
};

// Reads an edit: an object whose "edit" names the variant (anywhere among
// its members) beside the variant's fields, or an array of the tag and the
// fields in order. A variant with fields refuses a member it does not have;
// one without fields ignores other members. Names ("side", "track", a
// profile edit's "op") are strings, or a one-member object whose value is
// null or {}.
std::expected<RecipeEdit, json::Error> read_recipe_edit(const json::Node& node);
std::expected<RecipeEdit, json::Error> read_recipe_edit(const nlohmann::json& value);

// Reads the recipe (parse_recipe: no version test) and then the edit, and
// applies it; an unreadable recipe answers its own failure.
std::expected<Recipe, FootageError> edit_recipe_json(const nlohmann::json& recipe, const nlohmann::json& edit);

// A new recipe with the one change made; `recipe` stays as it was.
std::expected<Recipe, FootageError> apply_recipe_edit(const Recipe& recipe, const RecipeEdit& edit);

// The kept footage edits: each answers the new `keep` list.
std::expected<std::vector<TimeRange>, FootageError> set_keep_start(std::span<const TimeRange> keep, double at_s);
std::expected<std::vector<TimeRange>, FootageError> set_keep_finish(std::span<const TimeRange> keep, double at_s);
std::expected<std::vector<TimeRange>, FootageError> trim_footage(std::span<const TimeRange> keep, double from_s,
                                                                 double to_s);
std::expected<std::vector<TimeRange>, FootageError> put_back_footage(std::span<const TimeRange> keep, double from_s,
                                                                     double to_s);

// Places an entry in a list kept in `at_s` order; an entry at exactly the
// same `at_s` is replaced.
template <class T>
void insert_keyframe_sorted(std::vector<T>& list, T entry) {
  std::erase_if(list, [&](const T& e) { return e.at_s == entry.at_s; });
  std::size_t lo = 0;
  std::size_t hi = list.size();
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (list[mid].at_s < entry.at_s) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  list.insert(list.begin() + static_cast<std::ptrdiff_t>(lo), std::move(entry));
}
inline void place_segment_boundary(std::vector<SegmentBoundary>& segments, SegmentBoundary boundary) {
  insert_keyframe_sorted(segments, std::move(boundary));
}

// Whether a light report's summary (the route's finish checklist) holds no
// failure; an empty summary holds none, and warnings do not count.
bool summary_is_free_of_failures(std::span<const finish::CheckRow> summary);

}  // namespace quillmost::footage
