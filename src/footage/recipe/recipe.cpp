/*
 * Turns recipe JSON into a Recipe, writes it back out and decides whether its values make sense.
 * Text goes through parse_recipe_value, which tests the version and then hands the value to
 * parse_recipe; a value given directly skips that test. Reading settles shape only, so callers
 * follow it with check_recipe, as check_recipe_for_hashing does, and read_recipe_file additionally
 * demands a digest for every part. The checks return the first failure they meet and change
 * nothing in the recipe.
 */
#include "footage/recipe/recipe.hpp"

#include "common/errors.hpp"
#include "common/float_text.hpp"
#include "footage/camera/names.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace quillmost::footage {

namespace {

using json::RecordReader;
using json::UnknownMembers;

// Built at compile time from the KeepSide table, so entry i is the name in table row i.
// read_keep_side casts that index straight back to KeepSide, so the rows must stay in the order of
// the enumerator values: "right" at 0, "left" at 1.
constexpr auto keep_side_names = [] {
  std::array<std::string_view, json_enum(json::Tag<KeepSide>{}).names.size()> names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = json_enum(json::Tag<KeepSide>{}).names[i].first;
  return names;
}();

std::expected<Recipe, FootageError> unreadable(const json::Error& e) {
  return std::unexpected(FootageError::Unreadable{e.message()});
}

std::string real_text(double v) { return json::plain_real(v); }

}  // namespace

std::string_view keep_side_name(KeepSide side) { return json::name_of(side); }

// A node that is not a text keeps the reader's own error; the name test runs only on a text that
// was read. "../GX010123.MP4", for instance, is refused here, before any check of the whole
// recipe.
std::expected<std::string, json::Error> read_file_name(const json::Node& node) {
  auto text = json::read<std::string>(node);
  if (text && !is_plain_file_name(*text)) {
    return std::unexpected(json::invalid_value(node, "a file name without a folder"));
  }
  return text;
}

std::expected<std::string, json::Error> read_digest(const json::Node& node) {
  auto text = json::read<std::string>(node);
  // An empty text passes because a part that has not been hashed yet is stored that way;
  // check_parts_hashed is what insists on a digest.
  if (text && !is_sha256_text_or_empty(*text)) {
    return std::unexpected(json::invalid_value(node, "a SHA-256 digest in lower-case hexadecimal, or nothing"));
  }
  return text;
}

// ---------------------------------------------------------------------------
// Reading

std::expected<KeepSide, json::Error> read_keep_side(const json::Node& node, NameObject object) {
  QUILLMOST_TRY(i, read_name(node, keep_side_names, object));
  return static_cast<KeepSide>(i);
}

std::expected<Recipe, FootageError> parse_recipe(const nlohmann::json& value) {
  auto node = json::from_value(value);
  if (!node) return unreadable(node.error());
  auto recipe = json::read<Recipe>(*node);
  if (!recipe) return unreadable(recipe.error());
  return std::move(*recipe);
}

std::expected<Recipe, FootageError> parse_recipe_value(std::string_view text) {
  auto value = json::parse_value(text);
  if (!value) return unreadable(value.error());
  // A recipe of another version is refused by its version alone, even when
  // its members would not fit this build.
  if (value->is_object()) {
    // Only an object with an unsigned integer version is judged here. A recipe in array form, or a
    // version that is negative, fractional or a text, goes on to the record reader, and
    // check_recipe tests the version of whatever that accepts.
    auto v = value->find("version");
    if (v != value->end() && v->is_number_unsigned()) {
      const std::uint64_t found = v->get<std::uint64_t>();
      if (found != recipe_version) {
        // The error holds 32 bits, so a larger number is capped at 4294967295. A bare cast would
        // wrap: 4294967306 would become 10 and the message would refuse version 10 for not being
        // 10.
        const std::uint64_t most = std::numeric_limits<std::uint32_t>::max();
        return std::unexpected(
            FootageError::Version{static_cast<std::uint32_t>(found < most ? found : most), recipe_version});
      }
    }
  }
  return parse_recipe(*value);
}

// ---------------------------------------------------------------------------
// Writing

nlohmann::ordered_json recipe_to_json(const Recipe& x) { return json::to_ordered_json(x); }

std::string write_recipe(const Recipe& recipe) {
  return json::write_pretty(recipe, json::FinalNewline::Yes, json::ExponentSign::Always);
}

std::string serialize_recipe(const Recipe& recipe) { return json::write_compact(recipe, json::ExponentSign::Always); }

// ---------------------------------------------------------------------------
// Checks

std::expected<void, FootageError> check_camera_height(double height_m) {
  // Written as the accepted range, both ends included, so that NaN, which fails every comparison,
  // falls through to the refusal.
  if (height_m >= 0.3 && height_m <= 3) return {};
  return std::unexpected(
      FootageError::Mount{"the height " + real_text(height_m) + " m is not a bike camera's (0.3 to 3 m)"});
}

std::expected<void, FootageError> check_bottom_crop_share(double share) {
  // The share is a fraction, not a percentage: 0.02 and 0.4 are the accepted ends, and 2 is
  // refused. NaN fails both comparisons and is refused too.
  if (share >= 0.02 && share <= 0.4) return {};
  return std::unexpected(FootageError::BottomCrop{"a share of " + real_text(share) +
                                                  " of the picture is not a bottom crop's (2% to 40%)"});
}

std::expected<void, FootageError> check_thumbnail(double at_s, std::span<const TimeRange> keep) {
  // Tested first, so that NaN or an infinity is reported as not finite rather than as a time
  // outside the kept footage.
  if (!std::isfinite(at_s)) return std::unexpected(FootageError::NotFinite{"the thumbnail"});
  if (!in_kept_footage(keep, at_s)) return std::unexpected(FootageError::ThumbnailNotKept{at_s});
  return {};
}

std::expected<void, FootageError> check_parts_hashed(const FootageSource& footage) {
  for (const FootagePart& p : footage.parts) {
    if (p.sha256.empty()) return std::unexpected(FootageError::PartNotHashed{p.file_name});
  }
  return {};
}

std::expected<void, FootageError> check_segment_boundaries(const Recipe& recipe) {
  return check_segment_boundaries(recipe.segments, recipe.keep);
}

// The steps build on one another: the keep ranges are proved non-empty, finite and ordered before
// they are passed to the keyframe, thumbnail, profile edit and segment checks. Digests are not
// looked at, so a recipe with unhashed parts can pass.
std::expected<void, FootageError> check_recipe(const Recipe& x) {
  // Needed even after reading, since parse_recipe lets any version through.
  if (x.version != recipe_version) return std::unexpected(FootageError::Version{x.version, recipe_version});
  if (x.keep_side == KeepSide::Left) return std::unexpected(FootageError::UnsupportedSide{"left"});
  if (x.footage.parts.empty()) return std::unexpected(FootageError::NoParts{});
  if (x.footage.projection != Projection::Rectilinear) {
    return std::unexpected(FootageError::UnsupportedProjection{x.footage.projection});
  }
  // Must return before the first range is taken with front() below, which is undefined on an empty
  // vector.
  if (x.keep.empty()) return std::unexpected(FootageError::NothingKept{});
  // Minus infinity lets the first range pass the order test whatever its start.
  double prev_to = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < x.keep.size(); ++i) {
    const TimeRange& r = x.keep[i];
    // Has to come before the comparisons: with NaN they are all false, and the range would pass.
    if (!std::isfinite(r.from_s) || !std::isfinite(r.to_s)) return std::unexpected(FootageError::NotFinite{"keep"});
    // A range of no length is refused as well: {0, 0} at the front gives EmptyKeepRange{0, 0, 0}.
    if (r.from_s < 0 || r.from_s >= r.to_s) return std::unexpected(FootageError::EmptyKeepRange{i, r.from_s, r.to_s});
    // Ranges may touch but not overlap. {0, 10} then {10, 20} passes, while {0, 10} then {9, 20}
    // gives KeepOutOfOrder{1, 9, 10}.
    if (prev_to > r.from_s) return std::unexpected(FootageError::KeepOutOfOrder{i, r.from_s, prev_to});
    prev_to = r.to_s;
  }
  // The start of the first kept range, shared by the three keyframe list checks below. For each
  // list the sequence of times is tested before the values of its keyframes.
  const double start_s = x.keep.front().from_s;
  if (auto ok = check_keyframe_sequence(times_of<RoadKeyframe>(x.road), KeyframeList::Lane, start_s, x.keep); !ok) {
    return ok;
  }
  if (auto ok = check_lane_keyframes(x.road); !ok) return ok;
  if (auto ok = check_keyframe_sequence(times_of<LightingKeyframe>(x.lighting), KeyframeList::Lighting, start_s,
                                        x.keep);
      !ok) {
    return ok;
  }
  for (std::size_t i = 0; i < x.lighting.size(); ++i) {
    if (auto ok = check_lighting(x.lighting[i], i); !ok) return ok;
  }
  if (auto ok = check_keyframe_sequence(times_of<DrawRangeKeyframe>(x.draw_range), KeyframeList::DrawRange, start_s,
                                        x.keep);
      !ok) {
    return ok;
  }
  for (std::size_t i = 0; i < x.draw_range.size(); ++i) {
    if (auto ok = check_draw_range(x.draw_range[i], i); !ok) return ok;
  }
  // The mount, crop and thumbnail are optional: an absent one is valid and skips its check.
  if (x.mount) {
    if (auto ok = check_camera_height(x.mount->height_m); !ok) return ok;
  }
  if (x.bottom_crop) {
    if (auto ok = check_bottom_crop_share(x.bottom_crop->share); !ok) return ok;
  }
  if (x.thumbnail) {
    if (auto ok = check_thumbnail(*x.thumbnail, x.keep); !ok) return ok;
  }
  for (std::size_t i = 0; i < x.profile_edits.size(); ++i) {
    if (auto ok = check_profile_edit(x.profile_edits[i], i, x.keep); !ok) return ok;
  }
  return check_segment_boundaries(x);
}

std::expected<void, FootageError> check_recipe_parts(const Recipe& recipe) {
  if (auto ok = check_recipe(recipe); !ok) return ok;
  return check_parts_hashed(recipe.footage);
}

// Leaves the digests untested, so the caller can accept a recipe whose parts are still to be
// hashed. read_recipe_file adds that test on top.
std::expected<Recipe, FootageError> check_recipe_for_hashing(std::string_view text) {
  auto recipe = parse_recipe_value(text);
  if (!recipe) return recipe;
  if (auto ok = check_recipe(*recipe); !ok) return std::unexpected(std::move(ok.error()));
  return recipe;
}

std::expected<Recipe, FootageError> read_recipe_file(std::string_view text) {
  auto recipe = check_recipe_for_hashing(text);
  if (!recipe) return recipe;
  if (auto ok = check_parts_hashed(recipe->footage); !ok) return std::unexpected(std::move(ok.error()));
  return recipe;
}

std::vector<std::string> footage_part_list(const FootageSource& footage) {
  std::vector<std::string> out;
  out.reserve(footage.parts.size());
  // Empty digests are kept so that entry i still belongs to part i.
  for (const FootagePart& p : footage.parts) out.push_back(p.sha256);
  return out;
}

}  // namespace quillmost::footage
