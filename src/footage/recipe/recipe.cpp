#include "footage/recipe/recipe.hpp"

#include "common/errors.hpp"
#include "common/float_text.hpp"
#include "common/json_write.hpp"
#include "footage/camera/names.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

namespace quillmost::footage {

namespace {

using json::RecordReader;
using json::UnknownMembers;

constexpr std::array<std::string_view, 3> projection_names = {"rectilinear", "equirectangular", "fisheye"};
constexpr std::array<std::string_view, 2> keep_side_names = {"right", "left"};

std::expected<std::string, json::Error> read_file_name(const json::Node& node) {
  auto text = json::read<std::string>(node);
  if (text && !is_plain_file_name(*text)) {
    return std::unexpected(json::invalid_value(node, "a file name without a folder"));
  }
  return text;
}

std::expected<std::string, json::Error> read_digest(const json::Node& node) {
  auto text = json::read<std::string>(node);
  if (text && !is_sha256_text_or_empty(*text)) {
    return std::unexpected(json::invalid_value(node, "a SHA-256 digest in lower-case hexadecimal, or nothing"));
  }
  return text;
}

std::expected<Projection, json::Error> read_projection(const json::Node& node) {
  QUILLMOST_TRY(i, read_name(node, projection_names, NameObject::NullOnly));
  return static_cast<Projection>(i);
}

nlohmann::ordered_json footage_to_json(const FootageSource& f) {
  nlohmann::ordered_json o;
  o["source"] = f.source;
  nlohmann::ordered_json parts = nlohmann::ordered_json::array();
  for (const FootagePart& p : f.parts) {
    nlohmann::ordered_json part;
    part["file_name"] = p.file_name;
    part["sha256"] = p.sha256;
    parts.push_back(std::move(part));
  }
  o["parts"] = std::move(parts);
  o["licence"] = f.licence;
  o["filmer"] = f.filmer;
  o["projection"] = projection_name(f.projection);
  return o;
}

std::expected<Recipe, FootageError> unreadable(const json::Error& e) {
  return std::unexpected(FootageError::Unreadable{e.message()});
}

std::string real_text(double v) { return json::plain_real(v); }

}  // namespace

std::string_view keep_side_name(KeepSide side) { return keep_side_names[static_cast<std::size_t>(side)]; }

// ---------------------------------------------------------------------------
// Reading

std::expected<KeepSide, json::Error> read_keep_side(const json::Node& node, NameObject object) {
  QUILLMOST_TRY(i, read_name(node, keep_side_names, object));
  return static_cast<KeepSide>(i);
}

std::expected<FootagePart, json::Error> json_read(json::Tag<FootagePart>, const json::Node& node) {
  RecordReader r(node, "struct FootagePart");
  FootagePart p;
  r.required_with("file_name", p.file_name, read_file_name);
  r.required_with("sha256", p.sha256, read_digest);
  return r.finish(UnknownMembers::Refuse, std::move(p));
}

std::expected<FootageSource, json::Error> json_read(json::Tag<FootageSource>, const json::Node& node) {
  RecordReader r(node, "struct FootageSource");
  FootageSource f;
  r.required("source", f.source);
  r.required("parts", f.parts);
  r.required("licence", f.licence);
  r.required("filmer", f.filmer);
  r.required_with("projection", f.projection, read_projection);
  return r.finish(UnknownMembers::Refuse, std::move(f));
}

std::expected<Mount, json::Error> json_read(json::Tag<Mount>, const json::Node& node) {
  RecordReader r(node, "struct Mount");
  Mount m;
  r.required("height_m", m.height_m);
  return r.finish(UnknownMembers::Refuse, std::move(m));
}

std::expected<BottomCrop, json::Error> json_read(json::Tag<BottomCrop>, const json::Node& node) {
  RecordReader r(node, "struct BottomCrop");
  BottomCrop b;
  r.required("share", b.share);
  return r.finish(UnknownMembers::Refuse, std::move(b));
}

std::expected<Recipe, json::Error> json_read(json::Tag<Recipe>, const json::Node& node) {
  RecordReader r(node, "struct Recipe");
  Recipe x;
  r.required("version", x.version);
  r.required("footage", x.footage);
  r.required("keep", x.keep);
  r.required("road", x.road);
  r.required_with("keep_side", x.keep_side,
                  [](const json::Node& n) { return read_keep_side(n, NameObject::NullOnly); });
  // Absent or null: none; an array form may end before them as well.
  r.defaulted("mount", x.mount, std::nullopt);
  r.defaulted("bottom_crop", x.bottom_crop, std::nullopt);
  r.required("lighting", x.lighting);
  r.required("draw_range", x.draw_range);
  r.defaulted("profile_edits", x.profile_edits, std::vector<ProfileEdit>{});
  r.defaulted("segments", x.segments, std::vector<SegmentBoundary>{});
  r.defaulted("name", x.name, std::string());
  r.defaulted("description", x.description, std::string());
  r.defaulted("thumbnail", x.thumbnail, std::nullopt);
  return r.finish(UnknownMembers::Refuse, std::move(x));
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
    auto v = value->find("version");
    if (v != value->end() && v->is_number_unsigned()) {
      const std::uint64_t found = v->get<std::uint64_t>();
      if (found != recipe_version) {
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

nlohmann::ordered_json recipe_to_json(const Recipe& x) {
  nlohmann::ordered_json o;
  o["version"] = x.version;
  o["footage"] = footage_to_json(x.footage);
  o["keep"] = to_json_list<TimeRange>(x.keep);
  o["road"] = to_json_list<RoadKeyframe>(x.road);
  o["keep_side"] = keep_side_name(x.keep_side);
  if (x.mount) o["mount"] = nlohmann::ordered_json{{"height_m", x.mount->height_m}};
  if (x.bottom_crop) o["bottom_crop"] = nlohmann::ordered_json{{"share", x.bottom_crop->share}};
  serialize_lighting_keyframes(o, "lighting", x.lighting);
  serialize_draw_range_keyframes(o, "draw_range", x.draw_range);
  if (!x.profile_edits.empty()) o["profile_edits"] = to_json_list<ProfileEdit>(x.profile_edits);
  if (!x.segments.empty()) o["segments"] = to_json_list<SegmentBoundary>(x.segments);
  if (!x.name.empty()) o["name"] = x.name;
  if (!x.description.empty()) o["description"] = x.description;
  if (x.thumbnail) o["thumbnail"] = *x.thumbnail;
  return o;
}

std::string write_recipe(const Recipe& recipe) {
  return json::write_pretty(recipe_to_json(recipe), json::FinalNewline::Yes, json::ExponentSign::Always);
}

std::string serialize_recipe(const Recipe& recipe) {
  return json::write_compact(recipe_to_json(recipe), json::ExponentSign::Always);
}

// ---------------------------------------------------------------------------
// Checks

std::expected<void, FootageError> check_camera_height(double height_m) {
  if (height_m >= 0.3 && height_m <= 3) return {};
  return std::unexpected(
      FootageError::Mount{"the height " + real_text(height_m) + " m is not a bike camera's (0.3 to 3 m)"});
}

std::expected<void, FootageError> check_bottom_crop_share(double share) {
  if (share >= 0.02 && share <= 0.4) return {};
  return std::unexpected(FootageError::BottomCrop{"a share of " + real_text(share) +
                                                  " of the picture is not a bottom crop's (2% to 40%)"});
}

std::expected<void, FootageError> check_thumbnail(double at_s, std::span<const TimeRange> keep) {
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

std::expected<void, FootageError> check_recipe(const Recipe& x) {
  if (x.version != recipe_version) return std::unexpected(FootageError::Version{x.version, recipe_version});
  if (x.keep_side == KeepSide::Left) return std::unexpected(FootageError::UnsupportedSide{"left"});
  if (x.footage.parts.empty()) return std::unexpected(FootageError::NoParts{});
  if (x.footage.projection != Projection::Rectilinear) {
    return std::unexpected(FootageError::UnsupportedProjection{x.footage.projection});
  }
  if (x.keep.empty()) return std::unexpected(FootageError::NothingKept{});
  double prev_to = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < x.keep.size(); ++i) {
    const TimeRange& r = x.keep[i];
    if (!std::isfinite(r.from_s) || !std::isfinite(r.to_s)) return std::unexpected(FootageError::NotFinite{"keep"});
    if (r.from_s < 0 || r.from_s >= r.to_s) return std::unexpected(FootageError::EmptyKeepRange{i, r.from_s, r.to_s});
    if (prev_to > r.from_s) return std::unexpected(FootageError::KeepOutOfOrder{i, r.from_s, prev_to});
    prev_to = r.to_s;
  }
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
  for (const FootagePart& p : footage.parts) out.push_back(p.sha256);
  return out;
}

}  // namespace quillmost::footage
