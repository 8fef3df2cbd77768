/*
 * Reads one recipe edit from JSON and applies it to a copy of a recipe, so the caller's recipe
 * stays as it was whether the edit succeeds or fails. The "edit" tag picks the variant and its
 * fields are read strictly; the applier then checks the values and changes the part of the copy
 * that the variant concerns. Edits to the kept footage go through four functions on lists of time
 * ranges, which return a new list and rely on the given one being in order of time. The first
 * failure ends the work and is the answer.
 */
#include "footage/recipe/edit.hpp"

#include "common/float_text.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace quillmost::footage {

namespace {

using json::RecordReader;
using json::UnknownMembers;

// The position of a tag is its number everywhere else: it picks the name in edit_variant_names and
// the case in read_recipe_edit. "trim", for example, is number 2, which gives "Trim" and case 2. A
// new tag has to be added at the same position in all three.
constexpr std::array<std::string_view, 19> edit_tags = {
    "finish",      "start",         "trim",           "put_back",         "camera_height",
    "measured_camera_height",       "bottom_crop",    "no_bottom_crop",   "lane",
    "lighting",    "draw_range",    "remove_keyframe", "keep_side",       "add_profile_edit",
    "remove_profile_edit",          "place_boundary", "rename_boundary",  "remove_boundary",
    "thumbnail",
};
// Used only for the words of reading errors, but indexed by the tag's number, so it must keep the
// order of edit_tags.
constexpr std::array<std::string_view, 19> edit_variant_names = {
    "Finish",         "Start",           "Trim",           "PutBack",         "CameraHeight",
    "MeasuredCameraHeight",              "BottomCrop",     "NoBottomCrop",    "Lane",
    "Lighting",       "DrawRange",       "RemoveKeyframe", "KeepSide",        "AddProfileEdit",
    "RemoveProfileEdit",                 "PlaceBoundary",  "RenameBoundary",  "RemoveBoundary",
    "Thumbnail",
};
// read_track casts the position in this list straight to KeyframeTrack, so the order must follow
// that enum's values.
constexpr std::array<std::string_view, 3> keyframe_track_names = {"lane", "lighting", "draw_range"};

std::expected<KeyframeTrack, json::Error> read_track(const json::Node& node) {
  QUILLMOST_TRY(i, read_name(node, keyframe_track_names, NameObject::NullOrEmpty));
  return static_cast<KeyframeTrack>(i);
}

// Reads the variant's fields with `read(reader, variant)`.
template <class V, class F>
std::expected<RecipeEdit, json::Error> read_fields(const json::Node& node, std::size_t tag, F&& read) {
  // Names the variant in the reader's errors, as in "struct variant RecipeEdit::Trim".
  const std::string expecting = "struct variant RecipeEdit::" + std::string(edit_variant_names[tag]);
  RecordReader r(node, expecting, {.tag_key = "edit"});
  V v;
  // The results of the single field reads are not looked at here. A field that is missing or of
  // the wrong type comes out of finish below, so v must not be used before finish has succeeded.
  read(r, v);
  // A variant without fields ignores whatever else the object holds.
  const auto unknown = std::is_empty_v<V> ? UnknownMembers::Skip : UnknownMembers::Refuse;
  if (auto done = r.finish(unknown); !done) return std::unexpected(std::move(done.error()));
  return RecipeEdit{std::move(v)};
}

template <class V>
std::expected<RecipeEdit, json::Error> read_unit(const json::Node& node, std::size_t tag) {
  // For variants without members. Once such a variant gains a field it is no longer an empty type,
  // and read_fields starts refusing unknown keys for it.
  return read_fields<V>(node, tag, [](RecordReader&, V&) {});
}

template <class V>
std::expected<RecipeEdit, json::Error> read_at(const json::Node& node, std::size_t tag) {
  return read_fields<V>(node, tag, [](RecordReader& r, V& v) { r.required("at_s", v.at_s); });
}

template <class V>
std::expected<RecipeEdit, json::Error> read_span(const json::Node& node, std::size_t tag) {
  return read_fields<V>(node, tag, [](RecordReader& r, V& v) {
    r.required("from_s", v.from_s);
    r.required("to_s", v.to_s);
  });
}

template <class V>
std::expected<RecipeEdit, json::Error> read_key(const json::Node& node, std::size_t tag) {
  return read_fields<V>(node, tag, [](RecordReader& r, V& v) { r.required("key", v.key); });
}

template <class V>
std::expected<RecipeEdit, json::Error> read_index(const json::Node& node, std::size_t tag) {
  return read_fields<V>(node, tag, [](RecordReader& r, V& v) { r.required("index", v.index); });
}

FootageError not_finite(const char* what) { return FootageError::NotFinite{what}; }

// The steps of the edits, each on the copy that becomes the answer.
struct Applier {
  // The copy made by apply_recipe_edit, not the caller's recipe. A step may therefore fail after
  // it has changed something, because the copy is dropped on an error.
  Recipe& x;

  // Takes the outcome of a range function and stores it only if it succeeded. The new list is
  // complete before x.keep is replaced, so the function can read x.keep while it builds the
  // answer.
  std::expected<void, FootageError> keep(std::expected<std::vector<TimeRange>, FootageError> next) {
    QUILLMOST_TRY(kept, std::move(next));
    x.keep = std::move(kept);
    return {};
  }

  std::expected<void, FootageError> operator()(const RecipeEdit::Finish& e) { return keep(set_keep_finish(x.keep, e.at_s)); }
  std::expected<void, FootageError> operator()(const RecipeEdit::Start& e) { return keep(set_keep_start(x.keep, e.at_s)); }
  std::expected<void, FootageError> operator()(const RecipeEdit::Trim& e) {
    return keep(trim_footage(x.keep, e.from_s, e.to_s));
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::PutBack& e) {
    return keep(put_back_footage(x.keep, e.from_s, e.to_s));
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::CameraHeight& e) {
    if (auto ok = check_camera_height(e.height_m); !ok) return ok;
    x.mount = Mount{e.height_m};
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::MeasuredCameraHeight&) {
    // Having no mount set is how the recipe says that the measured height applies, so this edit
    // clears the value instead of storing one.
    x.mount.reset();
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::BottomCrop& e) {
    if (auto ok = check_bottom_crop_share(e.share); !ok) return ok;
    x.bottom_crop = footage::BottomCrop{e.share};
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::NoBottomCrop&) {
    x.bottom_crop.reset();
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::Lane& e) {
    if (!std::isfinite(e.key.at_s) || !std::isfinite(e.key.centre_offset_m)) return std::unexpected(not_finite("the lane"));
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // widths. Infinity is greater than 0 and needs the second test.
    if (!(e.key.width_m > 0) || !std::isfinite(e.key.width_m)) {
      return std::unexpected(FootageError::Width{"the lane keyframe", e.key.width_m});
    }
    insert_keyframe_sorted(x.road, e.key);
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::Lighting& e) {
    // The keyframe has no place in the list yet, so the check gets 0 as its index and a refusal
    // speaks of keyframe 0 wherever the keyframe would have gone.
    if (auto ok = check_lighting(e.key, 0); !ok) return ok;
    insert_keyframe_sorted(x.lighting, e.key);
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::DrawRange& e) {
    if (auto ok = check_draw_range(e.key, 0); !ok) return ok;
    insert_keyframe_sorted(x.draw_range, e.key);
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::RemoveKeyframe& e) {
    switch (e.track) {
      case KeyframeTrack::Lane:
        return remove_at(x.road, KeyframeList::Lane, e.at_s);
      case KeyframeTrack::Lighting:
        return remove_at(x.lighting, KeyframeList::Lighting, e.at_s);
      case KeyframeTrack::DrawRange:
        return remove_at(x.draw_range, KeyframeList::DrawRange, e.at_s);
    }
    // Reached only for a track value outside the three cases; nothing is changed then.
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::KeepSide& e) {
    x.keep_side = e.side;
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::AddProfileEdit& e) {
    // The index the new edit would take.
    if (auto ok = check_profile_edit(e.profile_edit, x.profile_edits.size(), x.keep); !ok) return ok;
    x.profile_edits.push_back(e.profile_edit);
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::RemoveProfileEdit& e) {
    // An index equal to the size is refused too, so the erase below always has an element to
    // remove.
    if (e.index >= x.profile_edits.size()) return std::unexpected(FootageError::NoSuchProfileEdit{e.index});
    x.profile_edits.erase(x.profile_edits.begin() + static_cast<std::ptrdiff_t>(e.index));
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::PlaceBoundary& e) {
    // Counts the boundaries before the new time, which is the index the errors report. With
    // boundaries at 10, 20 and 30 s, a new one at 25 s gets 2. A NaN compares false with
    // everything and counts as 0, and the next test refuses it.
    const auto lower = std::count_if(x.segments.begin(), x.segments.end(),
                                     [&](const SegmentBoundary& b) { return b.at_s < e.at_s; });
    const auto p = static_cast<std::uint64_t>(lower);
    if (!std::isfinite(e.at_s)) return std::unexpected(not_finite("a segment boundary"));
    if (is_blank_name(e.name)) return std::unexpected(FootageError::SegmentUnnamed{p});
    if (!in_kept_footage(x.keep, e.at_s)) return std::unexpected(FootageError::SegmentNotKept{p, e.at_s});
    place_segment_boundary(x.segments, SegmentBoundary{e.at_s, e.name});
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::RenameBoundary& e) {
    if (e.index >= x.segments.size()) return std::unexpected(FootageError::NoSuchBoundary{e.index});
    SegmentBoundary& b = x.segments[e.index];
    // The name is stored before it is checked, which is harmless on the copy. The boundary's time
    // is tested as well, so a boundary whose place has since been cut from the kept footage can't
    // be renamed.
    b.name = e.name;
    if (!std::isfinite(b.at_s)) return std::unexpected(not_finite("a segment boundary"));
    if (is_blank_name(b.name)) return std::unexpected(FootageError::SegmentUnnamed{e.index});
    if (!in_kept_footage(x.keep, b.at_s)) return std::unexpected(FootageError::SegmentNotKept{e.index, b.at_s});
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::RemoveBoundary& e) {
    if (e.index >= x.segments.size()) return std::unexpected(FootageError::NoSuchBoundary{e.index});
    x.segments.erase(x.segments.begin() + static_cast<std::ptrdiff_t>(e.index));
    return {};
  }
  std::expected<void, FootageError> operator()(const RecipeEdit::Thumbnail& e) {
    if (auto ok = check_thumbnail(e.at_s, x.keep); !ok) return ok;
    x.thumbnail = e.at_s;
    return {};
  }

  template <class T>
  static std::expected<void, FootageError> remove_at(std::vector<T>& list, KeyframeList what, double at_s) {
    // The time must equal the stored one exactly: 5 does not find a keyframe at 5.0001. The caller
    // has to pass the value it read from the recipe. On an empty list, or for NaN, nothing matches
    // and the answer is NoKeyframeAt.
    const auto it = std::find_if(list.begin(), list.end(), [&](const T& k) { return k.at_s == at_s; });
    if (it == list.end()) return std::unexpected(FootageError::NoKeyframeAt{what, at_s});
    // The first keyframe sets its values from the start: it is changed, not removed.
    if (it == list.begin()) return std::unexpected(FootageError::FirstKeyframe{what});
    list.erase(it);
    return {};
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Reading

std::expected<RecipeEdit, json::Error> read_recipe_edit(const json::Node& node) {
  // Gives the tag's position in edit_tags, which the cases below count on.
  QUILLMOST_TRY(t, json::read_tag(node, "edit", edit_tags, "internally tagged enum RecipeEdit"));
  switch (t) {
    case 0:
      return read_at<RecipeEdit::Finish>(node, t);
    case 1:
      return read_at<RecipeEdit::Start>(node, t);
    case 2:
      return read_span<RecipeEdit::Trim>(node, t);
    case 3:
      return read_span<RecipeEdit::PutBack>(node, t);
    case 4:
      return read_fields<RecipeEdit::CameraHeight>(
          node, t, [](RecordReader& r, RecipeEdit::CameraHeight& v) { r.required("height_m", v.height_m); });
    case 5:
      return read_unit<RecipeEdit::MeasuredCameraHeight>(node, t);
    case 6:
      return read_fields<RecipeEdit::BottomCrop>(
          node, t, [](RecordReader& r, RecipeEdit::BottomCrop& v) { r.required("share", v.share); });
    case 7:
      return read_unit<RecipeEdit::NoBottomCrop>(node, t);
    case 8:
      return read_key<RecipeEdit::Lane>(node, t);
    case 9:
      return read_key<RecipeEdit::Lighting>(node, t);
    case 10:
      return read_key<RecipeEdit::DrawRange>(node, t);
    case 11:
      return read_fields<RecipeEdit::RemoveKeyframe>(node, t, [](RecordReader& r, RecipeEdit::RemoveKeyframe& v) {
        r.required_with("track", v.track, read_track);
        r.required("at_s", v.at_s);
      });
    case 12:
      return read_fields<RecipeEdit::KeepSide>(node, t, [](RecordReader& r, RecipeEdit::KeepSide& v) {
        r.required_with("side", v.side,
                        [](const json::Node& n) { return read_keep_side(n, NameObject::NullOrEmpty); });
      });
    case 13:
      return read_fields<RecipeEdit::AddProfileEdit>(node, t, [](RecordReader& r, RecipeEdit::AddProfileEdit& v) {
        r.required_with("profile_edit", v.profile_edit, read_edit_profile_edit);
      });
    case 14:
      return read_index<RecipeEdit::RemoveProfileEdit>(node, t);
    case 15:
      return read_fields<RecipeEdit::PlaceBoundary>(node, t, [](RecordReader& r, RecipeEdit::PlaceBoundary& v) {
        r.required("at_s", v.at_s);
        r.required("name", v.name);
      });
    case 16:
      return read_fields<RecipeEdit::RenameBoundary>(node, t, [](RecordReader& r, RecipeEdit::RenameBoundary& v) {
        r.required("index", v.index);
        r.required("name", v.name);
      });
    case 17:
      return read_index<RecipeEdit::RemoveBoundary>(node, t);
    // Number 18, the last tag. A tag added to the list without a case of its own would end up here
    // and be read as a thumbnail.
    default:
      return read_at<RecipeEdit::Thumbnail>(node, t);
  }
}

std::expected<RecipeEdit, json::Error> read_recipe_edit(const nlohmann::json& value) {
  QUILLMOST_TRY(node, json::from_value(value));
  return read_recipe_edit(node);
}

std::expected<Recipe, FootageError> edit_recipe_json(const nlohmann::json& recipe_value,
                                                     const nlohmann::json& edit_value) {
  // The recipe is read first, so if both values are bad the caller hears about the recipe. An
  // error in the edit is a JSON error and has to be wrapped to fit the return type.
  auto recipe = parse_recipe(recipe_value);
  if (!recipe) return recipe;
  auto edit = read_recipe_edit(edit_value);
  if (!edit) return std::unexpected(FootageError::Unreadable{edit.error().message()});
  return apply_recipe_edit(*recipe, *edit);
}

// ---------------------------------------------------------------------------
// Applying

std::expected<Recipe, FootageError> apply_recipe_edit(const Recipe& recipe, const RecipeEdit& edit) {
  // Only the part an edit touches is checked and changed. A trim, for instance, replaces the keep
  // list and leaves the segment boundaries and the thumbnail as they are, even where their footage
  // has gone.
  Recipe copy = recipe;
  if (auto ok = std::visit(Applier{copy}, edit.value); !ok) return std::unexpected(std::move(ok.error()));
  return copy;
}

// Moves the start of the kept footage. With 0-10 and 20-30 kept, a start at 5 gives 5-10 and
// 20-30. A start at 15 falls in the cut and gives 20-30, so the footage then begins at 20 and not
// at 15.
std::expected<std::vector<TimeRange>, FootageError> set_keep_start(std::span<const TimeRange> keep, double at_s) {
  if (!std::isfinite(at_s)) return std::unexpected(not_finite("the start"));
  if (keep.empty()) return std::unexpected(FootageError::NothingKept{});
  const double finish = keep.back().to_s;
  // A start equal to the finish is refused as well. The last range therefore always ends after
  // at_s and survives the erase below, so the result is never empty.
  if (at_s >= finish) return std::unexpected(FootageError::FinishNotAfterStart{at_s, finish});
  std::vector<TimeRange> out(keep.begin(), keep.end());
  // A start at or before the present one only lengthens the first range; the cuts behind it stay.
  if (at_s <= keep.front().from_s) {
    out.front().from_s = at_s;
    return out;
  }
  // The ranges that end by the new start must go before the others are moved up. Otherwise 0-10
  // with a start at 15 would turn into 15-10.
  std::erase_if(out, [&](const TimeRange& r) { return r.to_s <= at_s; });
  for (TimeRange& r : out) r.from_s = std::max(r.from_s, at_s);
  return out;
}

// The mirror image of set_keep_start. With 0-10 and 20-30 kept, a finish at 25 gives 0-10 and
// 20-25, and one at 15 leaves just 0-10.
std::expected<std::vector<TimeRange>, FootageError> set_keep_finish(std::span<const TimeRange> keep, double at_s) {
  if (!std::isfinite(at_s)) return std::unexpected(not_finite("the finish"));
  if (keep.empty()) return std::unexpected(FootageError::NothingKept{});
  const double start = keep.front().from_s;
  if (at_s <= start) return std::unexpected(FootageError::FinishNotAfterStart{start, at_s});
  std::vector<TimeRange> out(keep.begin(), keep.end());
  if (at_s >= keep.back().to_s) {
    out.back().to_s = at_s;
    return out;
  }
  // A range that starts exactly at the finish is dropped too, as it would be left with no length.
  // The first range starts before at_s, tested above, so at least one remains.
  std::erase_if(out, [&](const TimeRange& r) { return !(r.from_s < at_s); });
  for (TimeRange& r : out) r.to_s = std::min(r.to_s, at_s);
  return out;
}

// Cuts a span out of the kept footage. With 0-10 and 20-30 kept, a trim from 5 to 25 leaves 0-5
// and 25-30.
std::expected<std::vector<TimeRange>, FootageError> trim_footage(std::span<const TimeRange> keep, double from_s,
                                                                 double to_s) {
  if (!std::isfinite(from_s) || !std::isfinite(to_s)) return std::unexpected(not_finite("the trim"));
  if (from_s >= to_s) return std::unexpected(FootageError::EmptyTrim{from_s, to_s});
  std::vector<TimeRange> out;
  out.reserve(keep.size() + 1);  // a trim splits at most one range of a well-formed list
  for (const TimeRange& r : keep) {
    // Each range gives up to two pieces: what lies before the trim and what lies after it.
    // Trimming 3 to 4 out of 0-10 gives 0-3 and 4-10. A range clear of the trim passes one test
    // only and comes through whole, thanks to the min and max.
    if (from_s > r.from_s) out.push_back({r.from_s, std::min(r.to_s, from_s)});
    if (to_s < r.to_s) out.push_back({std::max(r.from_s, to_s), r.to_s});
  }
  // Also the answer when the list was empty to begin with, since the loop then adds nothing.
  if (out.empty()) return std::unexpected(FootageError::NothingKept{});
  return out;
}

// Adds the span as one more range, then sorts and joins. With 0-10 and 20-30 kept, putting back 8
// to 15 gives 0-15 and 20-30.
std::expected<std::vector<TimeRange>, FootageError> put_back_footage(std::span<const TimeRange> keep, double from_s,
                                                                     double to_s) {
  if (!std::isfinite(from_s) || !std::isfinite(to_s)) return std::unexpected(not_finite("the footage put back"));
  if (from_s >= to_s) return std::unexpected(FootageError::EmptyTrim{from_s, to_s});
  if (keep.empty()) return std::unexpected(FootageError::NothingKept{});
  std::vector<TimeRange> list(keep.begin(), keep.end());
  // Footage before the start or after the finish never comes back this way.
  const double lo = std::max(from_s, keep.front().from_s);
  const double hi = std::min(to_s, keep.back().to_s);
  // For a span wholly outside, such as 35 to 40 when the footage ends at 30, lo is 35 and hi is
  // 30. Nothing is added then, and that is not an error.
  if (lo < hi) list.push_back({lo, hi});
  std::stable_sort(list.begin(), list.end(),
                   [](const TimeRange& a, const TimeRange& b) { return a.from_s < b.from_s; });
  std::vector<TimeRange> out;
  out.reserve(list.size());
  for (const TimeRange& r : list) {
    // Ranges that merely touch are joined as well: putting back 10 to 20 between 0-10 and 20-30
    // gives the single range 0-30.
    if (!out.empty() && r.from_s <= out.back().to_s) {
      // The larger end is kept because the later range may lie inside the earlier one: 3-5 after
      // 0-10 must not shorten it to 5.
      out.back().to_s = std::max(out.back().to_s, r.to_s);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// Only the verdict Failure counts, so rows with another verdict don't matter, and an empty summary
// is free of failures.
bool summary_is_free_of_failures(std::span<const finish::CheckRow> summary) {
  return std::none_of(summary.begin(), summary.end(),
                      [](const finish::CheckRow& row) { return row.verdict == finish::RowVerdict::Failure; });
}

}  // namespace quillmost::footage
