// Settings files: the version step, the fuse section against the preset's,
// and the validation rules.

#include "footage/bake/bake_settings.hpp"

#include "common/errors.hpp"
#include "common/float_text.hpp"
#include "common/json_write.hpp"
#include "footage/bake/model_identities.hpp"

#include <fmt/format.h>

#include <array>
#include <limits>
#include <utility>

namespace quillmost::footage {

namespace detail {
// Without extern a const at namespace scope has internal linkage, and this line would define an
// empty text of its own instead of referring to the definition in another source file.
extern const std::string_view quality_preset_json;
}  // namespace detail

// A document older than version 9 reads back with this mapper. check_settings tests it like a
// written one, so it has to stay among the registered mappers or such documents are refused.
std::string default_mapper() { return "colmap-incremental"; }
std::string default_precision() { return "fp32"; }

std::string_view quality_preset_text() { return detail::quality_preset_json; }

// Parsed and checked once, at the first call, then shared by reference. It goes through
// read_bake_settings, so nothing that function calls may call back here: the static would still be
// under construction.
const BakeSettings& quality_preset() {
  static const BakeSettings preset = [] {
    auto read = read_bake_settings(quality_preset_text());
    QUILLMOST_INVARIANT(read.has_value(), "the quality preset is bake settings");
    return std::move(*read);
  }();
  return preset;
}

namespace {

using J = nlohmann::json;

std::string real(double v) { return json::plain_real(v); }

// Takes the fuse section from the bare parsed text and not from quality_preset(), because
// read_bake_settings needs it while that preset is itself being built.
const J& preset_fuse() {
  static const J fuse = [] {
    auto parsed = json::parse_value(quality_preset_text());
    QUILLMOST_INVARIANT(parsed.has_value() && parsed->contains("fuse"), "the quality preset is bake settings");
    return (*parsed)["fuse"];
  }();
  return fuse;
}

bool is_integer(const J& v) { return v.is_number_integer(); }  // signed or unsigned

std::optional<std::string> check_precision(std::string_view where, const std::string& precision) {
  if (precision == "fp32" || precision == "fp16") return std::nullopt;
  return fmt::format("{}.precision is {}, not one of fp32, fp16", where, precision);
}

// Returns the message of the first broken rule, or none when all hold. The sections go in the
// order reconstruct, layers, encode, privacy, which decides the one fault reported for a document
// with several.
std::optional<std::string> check_settings(const BakeSettings& s) {
  const std::vector<std::string> mappers = registered_models("mapper");
  if (std::find(mappers.begin(), mappers.end(), s.reconstruct.mapper) == mappers.end()) {
    return fmt::format("reconstruct.mapper is {}, not a registered mapper (the mappers: {})", s.reconstruct.mapper,
                       fmt::join(mappers, ", "));
  }
  // Written as a negated range so that a NaN fails too. With sections of 60 s a step of 60 passes,
  // as each starts where the last ends, while a step of 70 would leave 10 s in no section.
  if (!(s.reconstruct.step_s > 0 && s.reconstruct.step_s <= s.reconstruct.section_s)) {
    return fmt::format(
        "reconstruct.step_s is {}: sections of {} s must start between 0 and a section's length apart, or "
        "footage falls between them",
        real(s.reconstruct.step_s), real(s.reconstruct.section_s));
  }
  if (auto e = check_precision("layers", s.layers.precision)) return e;
  const LayersSettings& l = s.layers;
  // The bounds are inclusive, so 640 x 360 itself passes, and so does an odd width. A height of
  // 359 fails only for being odd.
  if (l.width_px < 1 || l.width_px > 640 || l.height_px < 1 || l.height_px > 360 || l.height_px % 2 != 0) {
    return fmt::format(
        "layers.width_px x height_px is {} x {}: a layer is computed at 640 x 360, and is no larger, and of an "
        "even height",
        l.width_px, l.height_px);
  }
  if (s.encode.rungs.empty()) return "encode.rungs names no rung: the footage ladder needs one at least";
  return check_privacy_settings(s.privacy);
}

}  // namespace

// Callable apart from check_settings, which runs it last. It too stops at the first broken rule
// and returns none when all hold.
std::optional<std::string> check_privacy_settings(const PrivacySettings& p) {
  if (p.models.empty()) return "privacy.models names no model: the privacy stage needs one privacy model at least";
  if (p.stride_frames == 0) return "privacy.stride_frames is 0: the models run on every source frame at most";
  if (auto e = check_precision("privacy", p.precision)) return e;
  for (const auto& [name, score] : {std::pair{"face", p.min_score.face}, std::pair{"plate", p.min_score.plate}}) {
    // Both ends are excluded: a score of 0 or of 1 is refused, and so is a NaN, which fails both
    // comparisons.
    if (!(score > 0 && score < 1)) return fmt::format("privacy.min_score.{} is {}: a score, between 0 and 1", name, real(score));
  }
  if (!(p.keyframe_tolerance > 0 && p.keyframe_tolerance < 1)) {
    return fmt::format("privacy.keyframe_tolerance is {}: a share, between 0 and 1", real(p.keyframe_tolerance));
  }
  for (const auto& [name, box] : {std::pair{"face", p.largest_box.face}, std::pair{"plate", p.largest_box.plate}}) {
    for (const auto& [side, share] : {std::pair{"width", box.width}, std::pair{"height", box.height}}) {
      // Unlike the scores, 1 is allowed here, so a limit of 1.0 passes and 0 does not.
      if (!(share > 0 && share <= 1)) {
        return fmt::format(
            "privacy.largest_box.{}.{} is {}: a share of the picture's width, more than none and no more than all "
            "of it",
            name, side, real(share));
      }
    }
  }
  for (const auto& [name, seconds] : {std::pair{"bridge_s", p.bridge_s}, std::pair{"grow_s", p.grow_s}}) {
    // Zero is a legal length for both. The negated comparison also catches a NaN, which `seconds <
    // 0` would let through.
    if (!(seconds >= 0)) return fmt::format("privacy.{} is {}: seconds, never fewer than none", name, real(seconds));
  }
  if (!(p.mask.depth_margin >= 0 && p.mask.depth_margin < 1)) {
    return fmt::format("privacy.mask.depth_margin is {}: a share of the blur's distance, 0 to under 1",
                       real(p.mask.depth_margin));
  }
  if (!(p.blur.strength > 0)) {
    return fmt::format("privacy.blur.strength is {}: a blur hides more than nothing", real(p.blur.strength));
  }
  return std::nullopt;
}

// Walks both values in step: the preset gives the shape and the kinds, the given document gives
// every value. A missing member is a fault and is not filled in from the preset. The path grows
// with each level, as in fuse, fuse.sources, fuse.sources.map, so that a message names the exact
// member.
std::expected<J, FootageError> merge_over_preset(const J& given, const J& preset, const std::string& path) {
  auto fault = [](std::string message) { return std::unexpected(FootageError::Unreadable{std::move(message)}); };
  auto not_what = [&] {
    return fault(fmt::format("{} is {}, not what the quality preset holds there", path, json::write_compact(given)));
  };
  switch (preset.type()) {
    case J::value_t::boolean:
      if (!given.is_boolean()) return not_what();
      return given;
    case J::value_t::string:
      if (!given.is_string()) return not_what();
      return given;
    case J::value_t::number_integer:
    case J::value_t::number_unsigned:
      if (!given.is_number()) return not_what();
      // A number of the wrong kind gets its own message: 30.0 is refused as no whole number
      // although its value is whole. The sign is not looked at, so -400 passes where the preset
      // holds 400.
      if (!is_integer(given)) {
        return fault(fmt::format("{} is {}, not a whole number", path, json::write_compact(given)));
      }
      return given;
    case J::value_t::number_float:
      if (!given.is_number()) return not_what();
      // A whole number is widened, so 30 becomes 30.0 and the merged section holds the same kind
      // of number as the preset.
      return J(given.get<double>());
    case J::value_t::object: {
      if (!given.is_object()) return not_what();
      // Unknown names are looked for before anything at this level is found missing or descended
      // into. The keys of this JSON type are sorted, so of two unknown names `aa` is reported
      // before `zz`.
      for (const auto& [name, value] : given.items()) {
        if (!preset.contains(name)) return fault(fmt::format("{}.{}: not a setting this bake knows", path, name));
      }
      J out = J::object();
      // Goes through the preset's keys in sorted order, and the first fault ends the walk: a
      // missing `iterations` is reported before anything wrong inside `sources`.
      for (const auto& [name, value] : preset.items()) {
        auto it = given.find(name);
        if (it == given.end()) return fault(fmt::format("{}.{} is missing", path, name));
        QUILLMOST_TRY(merged, merge_over_preset(*it, value, path + "." + name));
        out[name] = std::move(merged);
      }
      return out;
    }
    // Reached when the preset itself holds a null or an array, for which there is no rule, so the
    // member is refused whatever was given.
    default:
      return not_what();
  }
}

// Answers false, not an error, when any step of the path is absent or of another kind. Only a
// boolean true counts as on; a 1 does not.
bool fuse_source_on(const J& fuse, std::string_view source) {
  if (!fuse.is_object()) return false;
  auto sources = fuse.find("sources");
  if (sources == fuse.end() || !sources->is_object()) return false;
  auto entry = sources->find(source);
  if (entry == sources->end() || !entry->is_object()) return false;
  auto on = entry->find("on");
  return on != entry->end() && on->is_boolean() && on->get<bool>();
}

// The steps build on each other: parse, judge the version, check the members that version may
// hold, read the shape, match the fuse section, and last apply the rules to the finished settings.
// The first step to fail gives the error.
std::expected<BakeSettings, FootageError> read_bake_settings(std::string_view text) {
  auto unreadable = [](std::string message) { return std::unexpected(FootageError::Unreadable{std::move(message)}); };
  auto parsed = json::parse_value(text);
  if (!parsed) return unreadable(parsed.error().message());
  J& doc = *parsed;

  // Zero stands for a version that is absent or not an unsigned 32-bit number. 11.0, "11" and -3
  // all end up here and are reported as version 0.
  std::uint32_t version = 0;
  if (doc.is_object()) {
    auto v = doc.find("version");
    if (v != doc.end() && v->is_number_unsigned() && v->get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max()) {
      version = static_cast<std::uint32_t>(v->get<std::uint64_t>());
    }
  }
  // Also turns away a document that is not an object, since its version stayed 0. The lookups by
  // member below rely on that.
  if (version < 8 || version > bake_settings_version) return std::unexpected(FootageError::Version{version, bake_settings_version});

  struct Added {
    const char* section;
    const char* member;
    std::uint32_t since;
  };
  // Each member is forbidden before its version and required from it on. A version 9 document must
  // have reconstruct.mapper and must not have privacy.follow. The order of the entries decides
  // which fault is reported first.
  constexpr std::array<Added, 4> added = {
      Added{"reconstruct", "mapper", 9}, {"privacy", "precision", 10}, {"privacy", "follow", 10}, {"layers", "precision", 11}};
  for (const Added& a : added) {
    auto section = doc.find(a.section);
    const bool is_object = section != doc.end() && section->is_object();
    const bool present = is_object && section->contains(a.member);  // null counts as present
    if (version < a.since && present) {
      return unreadable(fmt::format("{}.{}: not a setting of bake settings version {}", a.section, a.member, version));
    }
    // A member counts as missing only if its section is there. An absent section is left to the
    // shape reader, which names the section itself.
    if (version >= a.since && !present && is_object) return unreadable(fmt::format("{}.{} is missing", a.section, a.member));
  }
  // Set only after the member checks, which need the number as written. From here on an older
  // document is read as a current one, and its absent members take their defaults.
  doc["version"] = bake_settings_version;

  auto settings = read_bake_settings_value(doc);
  if (!settings) return unreadable(settings.error().message());
  QUILLMOST_TRY(fuse, merge_over_preset(settings->fuse, preset_fuse(), "fuse"));
  // The merged copy replaces the section as read, so that its numbers have the preset's kinds.
  settings->fuse = std::move(fuse);
  if (auto broken = check_settings(*settings)) return unreadable(std::move(*broken));
  return std::move(*settings);
}

}  // namespace quillmost::footage
