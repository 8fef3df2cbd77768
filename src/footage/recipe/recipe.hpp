#pragma once
// The route recipe: the document a filmed road is made from (the file
// "<name>.recipe.json" beside a route's other files, and the value the route
// editor's interface holds), its two written forms, its readers and the
// whole-recipe check.
//
//   auto recipe = footage::parse_recipe_value(text);   // a file: version 10 only
//   auto edited = footage::parse_recipe(value);        // from the interface: any version
//   if (auto ok = footage::check_recipe(*recipe); !ok) show(ok.error().message());
//   std::string file = footage::write_recipe(*recipe); // pretty, final line feed
//
// Reading judges shape only: every record is a closed set of keys, given as
// an object or as an array of its values in declared order, and the errors
// are the JSON reader's messages inside FootageError::Unreadable. A part's
// file name must be one path component and its digest 64 lower-case hex
// digits or empty (footage/names.hpp), so a recipe read never names a file
// outside its folder. Whether the values make sense is check_recipe's.

#include "common/json_record.hpp"
#include "footage/errors.hpp"
#include "footage/recipe/keyframes.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::footage {

inline constexpr std::uint32_t recipe_version = 10;

enum class KeepSide : std::uint8_t { Right, Left };
constexpr auto json_enum(json::Tag<KeepSide>) {
  return json::enumeration<KeepSide>("KeepSide", {{"right", KeepSide::Right}, {"left", KeepSide::Left}});
}
std::string_view keep_side_name(KeepSide side);

constexpr auto json_enum(json::Tag<Projection>) {
  return json::enumeration<Projection>("Projection", {{"rectilinear", Projection::Rectilinear},
                                                      {"equirectangular", Projection::Equirectangular},
                                                      {"fisheye", Projection::Fisheye}});
}

// One camera file: its name (no folder) and its SHA-256 as hexadecimal text,
// empty until the file has been hashed.
struct FootagePart {
  std::string file_name;
  std::string sha256;
  friend bool operator==(const FootagePart&, const FootagePart&) = default;
};

struct FootageSource {
  std::string source;
  std::vector<FootagePart> parts;  // in the order they follow one another in video time
  std::string licence;
  std::string filmer;
  Projection projection = Projection::Rectilinear;
  friend bool operator==(const FootageSource&, const FootageSource&) = default;
};

struct Mount {
  double height_m = 0;
  friend bool operator==(const Mount&, const Mount&) = default;
};

struct BottomCrop {
  double share = 0;
  friend bool operator==(const BottomCrop&, const BottomCrop&) = default;
};

struct Recipe {
  std::uint32_t version = recipe_version;
  FootageSource footage;
  std::vector<TimeRange> keep;
  std::vector<RoadKeyframe> road;
  KeepSide keep_side = KeepSide::Right;
  std::optional<Mount> mount;
  std::optional<BottomCrop> bottom_crop;
  std::vector<LightingKeyframe> lighting;
  std::vector<DrawRangeKeyframe> draw_range;
  std::vector<ProfileEdit> profile_edits;
  std::vector<SegmentBoundary> segments;
  std::string name;
  std::string description;
  std::optional<double> thumbnail;
  friend bool operator==(const Recipe&, const Recipe&) = default;
};

// ---------------------------------------------------------------------------
// Written forms

// The recipe file's text: pretty JSON, two spaces per level, members in
// declared order (mount, bottom_crop and thumbnail only when present,
// profile_edits and segments only when not empty, name and description only
// when not empty), reals always with a fraction or an exponent (1e+16,
// 1.5e-7), a non-finite real as null, one final line feed.
std::string write_recipe(const Recipe& recipe);
// The same members as compact JSON, for the interface.
std::string serialize_recipe(const Recipe& recipe);
// The same members as a value, for answers that carry a recipe inside.
nlohmann::ordered_json recipe_to_json(const Recipe& recipe);

// ---------------------------------------------------------------------------
// Reading

// From text (a recipe file, or a recipe about to be saved): a key given twice
// keeps its later value; an object whose "version" is a non-negative integer
// other than 10 is refused with Version before anything else is looked at.
std::expected<Recipe, FootageError> parse_recipe_value(std::string_view text);
// From a value the interface sent: no version test.
std::expected<Recipe, FootageError> parse_recipe(const nlohmann::json& value);

// The recipe's records: unknown members refused; written with the keys in
// declared order, absent optionals and empty lists and texts of the end left
// out.
inline constexpr json::RecordRules recipe_rules{.omit_none = true};
constexpr json::FieldRule optional_part = json::defaulted | json::omit_empty;

// A file name without a folder; a SHA-256 in lower-case hexadecimal, or nothing.
std::expected<std::string, json::Error> read_file_name(const json::Node& node);
std::expected<std::string, json::Error> read_digest(const json::Node& node);

constexpr auto json_record(json::Tag<FootagePart>) {
  return json::record<FootagePart>("FootagePart", recipe_rules,  //
                                   json::field("file_name", &FootagePart::file_name).reading(read_file_name),
                                   json::field("sha256", &FootagePart::sha256).reading(read_digest));
}

constexpr auto json_record(json::Tag<FootageSource>) {
  using F = FootageSource;
  return json::record<F>("FootageSource", recipe_rules,  //
                         json::field("source", &F::source),
                         json::field("parts", &F::parts),
                         json::field("licence", &F::licence),
                         json::field("filmer", &F::filmer),
                         json::field("projection", &F::projection));
}

constexpr auto json_record(json::Tag<Mount>) {
  return json::record<Mount>("Mount", recipe_rules,  //
                             json::field("height_m", &Mount::height_m));
}

constexpr auto json_record(json::Tag<BottomCrop>) {
  return json::record<BottomCrop>("BottomCrop", recipe_rules,  //
                                  json::field("share", &BottomCrop::share));
}

// Absent or null optionals: none; an array form may end before them as well.
constexpr auto json_record(json::Tag<Recipe>) {
  using X = Recipe;
  return json::record<X>("Recipe", recipe_rules,  //
                         json::field("version", &X::version),
                         json::field("footage", &X::footage),
                         json::field("keep", &X::keep),
                         json::field("road", &X::road),
                         json::field("keep_side", &X::keep_side),
                         json::field("mount", &X::mount, json::defaulted),
                         json::field("bottom_crop", &X::bottom_crop, json::defaulted),
                         json::field("lighting", &X::lighting),
                         json::field("draw_range", &X::draw_range),
                         json::field("profile_edits", &X::profile_edits, optional_part),
                         json::field("segments", &X::segments, optional_part),
                         json::field("name", &X::name, optional_part),
                         json::field("description", &X::description, optional_part),
                         json::field("thumbnail", &X::thumbnail, json::defaulted));
}
std::expected<KeepSide, json::Error> read_keep_side(const json::Node& node, NameObject object);

// ---------------------------------------------------------------------------
// Checks

// The whole-recipe check, in its fixed order: version, side, parts,
// projection, keep ranges, lane, lighting and draw-range lists, mount, bottom
// crop, thumbnail, profile edits, segment boundaries.
std::expected<void, FootageError> check_recipe(const Recipe& recipe);
// check_recipe, then every part hashed.
std::expected<void, FootageError> check_recipe_parts(const Recipe& recipe);
// A recipe file's text read and checked; parts need not be hashed.
std::expected<Recipe, FootageError> check_recipe_for_hashing(std::string_view text);
// A recipe file's text read and checked, every part hashed.
std::expected<Recipe, FootageError> read_recipe_file(std::string_view text);
// The parts' sha256 texts in part order, empty ones included.
std::vector<std::string> footage_part_list(const FootageSource& footage);

std::expected<void, FootageError> check_camera_height(double height_m);
std::expected<void, FootageError> check_bottom_crop_share(double share);
std::expected<void, FootageError> check_thumbnail(double at_s, std::span<const TimeRange> keep);
// The first part whose sha256 is empty.
std::expected<void, FootageError> check_parts_hashed(const FootageSource& footage);
// The recipe's segment boundaries against its keep ranges.
std::expected<void, FootageError> check_segment_boundaries(const Recipe& recipe);

}  // namespace quillmost::footage
