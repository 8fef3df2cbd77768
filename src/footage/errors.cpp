/*
 * Renders a FootageError as text in two forms. For the user, message() visits the variant and
 * overload resolution picks the sentence() for the alternative held. For diagnostics, diagnostic()
 * takes the alternative's name from variant_names by its index and lets the matching fields()
 * overload fill a Fields collector. Sentences print reals through r(), the diagnostic form through
 * real_debug(), so the same number can look different in each. A new alternative needs a
 * sentence(), a fields() and a name at the same position in variant_names; a missing overload
 * stops the build, a misplaced name does not.
 */
#include "footage/errors.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

#include "common/float_text.hpp"
#include "common/json_write.hpp"

namespace quillmost::footage {

// The switch has no default, so a compiler's switch warning can point out an enumerator added
// without a word. The return after it is reached only by a value outside the enumerators.
std::string_view projection_name(Projection projection) {
  switch (projection) {
    case Projection::Rectilinear: return "rectilinear";
    case Projection::Equirectangular: return "equirectangular";
    case Projection::Fisheye: return "fisheye";
  }
  return "rectilinear";
}

// These words are read inside sentences, hence "draw range" with a space. The diagnostic form uses
// them too, through k().
std::string_view keyframe_list_name(KeyframeList list) {
  switch (list) {
    case KeyframeList::Lane: return "lane";
    case KeyframeList::Lighting: return "lighting";
    case KeyframeList::DrawRange: return "draw range";
  }
  return "lane";
}

namespace {

using E = FootageError;

// Reals for sentences: a whole number carries no decimal point, so 30.0 reads "30", where
// real_debug() gives "30.0".
std::string r(double v) { return json::plain_real(v); }
std::string_view k(KeyframeList l) { return keyframe_list_name(l); }

// The parser's message is appended as it stands; only the diagnostic form escapes it.
std::string sentence(const E::Unreadable& e) { return "not readable as JSON of this shape: " + e.message; }
std::string sentence(const E::Version& e) {
  return fmt::format("format version {} is not the one this build reads ({})", e.found, e.expected);
}
// The side is put between the quotes unescaped, unlike in fields(), which passes it through
// json_quoted().
std::string sentence(const E::UnsupportedSide& e) {
  return fmt::format(
      "keep_side \"{}\" is not supported yet: riders keep right on every road until the sim "
      "learns a side per road",
      e.side);
}
std::string sentence(const E::UnsupportedProjection& e) {
  return fmt::format(
      "footage of projection \"{}\" is not supported yet: only rectilinear (flat) footage is drawn",
      projection_name(e.projection));
}
std::string sentence(const E::ThumbnailNotKept& e) {
  return fmt::format("the thumbnail at {} s is in cut footage: pick a frame of the route", r(e.at_s));
}
// An alternative without fields still needs its overload, since the visit in message() must
// compile for every alternative.
std::string sentence(const E::NothingKept&) { return "the recipe keeps no footage at all"; }
std::string sentence(const E::NoParts&) {
  return "the recipe names no footage file: its footage has no parts";
}
std::string sentence(const E::PartNotHashed& e) {
  return fmt::format(
      "footage part {} has no sha256 yet: the video is still being read, and is saved once it has "
      "been",
      e.file_name);
}
// Both arguments are strings, so a swap would compile and blame the wrong footage: saved is what
// the recipe names, route is what this route has.
std::string sentence(const E::OtherFootage& e) {
  return fmt::format("the recipe names the footage {}, not this route's ({})", e.saved, e.route);
}
// "Does not run forwards" covers equal ends as well as reversed ones. The index is printed as
// stored, with nothing added to it, here and in the other sentences that carry one.
std::string sentence(const E::EmptyKeepRange& e) {
  return fmt::format("keep range {} ({} s to {} s) does not run forwards", e.index, r(e.from_s),
                     r(e.to_s));
}
// With index 1, from_s 8 and prev_to_s 10 this reads "keep range 1 starts at 8 s, before the
// previous one ends at 10 s".
std::string sentence(const E::KeepOutOfOrder& e) {
  return fmt::format("keep range {} starts at {} s, before the previous one ends at {} s", e.index,
                     r(e.from_s), r(e.prev_to_s));
}
std::string sentence(const E::NoKeyframes& e) {
  return fmt::format("the recipe sets no {} keyframe", k(e.what));
}
std::string sentence(const E::KeyframeOutOfOrder& e) {
  return fmt::format("{} keyframe {} at {} s does not come after the one before it, at {} s",
                     k(e.what), e.index, r(e.at_s), r(e.prev_at_s));
}
// The list's word is used twice. For Lane with at_s 4 and start_s 2: "the lane starts at 4 s,
// after the kept footage starts at 2 s: the lane must be set from the start".
std::string sentence(const E::KeyframesAfterStart& e) {
  return fmt::format(
      "the {} starts at {} s, after the kept footage starts at {} s: the {} must be set from the "
      "start",
      k(e.what), r(e.at_s), r(e.start_s), k(e.what));
}
std::string sentence(const E::KeyframeNotKept& e) {
  return fmt::format(
      "{} keyframe {} at {} s is in cut footage, so it would be lost; move or remove it first",
      k(e.what), e.index, r(e.at_s));
}
std::string sentence(const E::NoKeyframeAt& e) {
  return fmt::format("there is no {} keyframe at {} s", k(e.what), r(e.at_s));
}
std::string sentence(const E::FirstKeyframe& e) {
  return fmt::format(
      "the first {} keyframe sets it from the start: change it instead of removing it", k(e.what));
}
// The finish comes first here but second in the struct and in fields(); both are doubles, so the
// compiler would not notice a swap. "Not after" includes a finish equal to the start.
std::string sentence(const E::FinishNotAfterStart& e) {
  return fmt::format("the finish at {} s is not after the start at {} s", r(e.finish_s),
                     r(e.start_s));
}
std::string sentence(const E::EmptyTrim& e) {
  return fmt::format("a trim from {} s to {} s does not run forwards", r(e.from_s), r(e.to_s));
}
// The width may itself be NaN or infinite, as the wording allows, and r() then prints it as a
// word. The parentheses say which width is meant.
std::string sentence(const E::Width& e) {
  return fmt::format("a width must be positive and finite, got {} m ({})", r(e.width_m), e.what);
}
std::string sentence(const E::NotFinite& e) {
  return fmt::format("a number is not finite ({})", e.what);
}
std::string sentence(const E::Lighting& e) {
  return fmt::format("lighting keyframe {} is not usable: {}", e.index, e.why);
}
std::string sentence(const E::DrawRange& e) {
  return fmt::format("draw range keyframe {} is not usable: {}", e.index, e.why);
}
// In this and the other overloads that end in a reason, why continues the sentence after the
// colon, so it should be a lower-case fragment without a full stop.
std::string sentence(const E::Mount& e) { return "the mount is not usable: " + e.why; }
std::string sentence(const E::BottomCrop& e) { return "the bottom crop is not usable: " + e.why; }
std::string sentence(const E::Footage& e) {
  return "this video cannot be made into a route: " + e.why;
}
std::string sentence(const E::Lens& e) { return "the lens is not usable: " + e.why; }
std::string sentence(const E::LayerSize& e) {
  return fmt::format("the layer size {} x {} is empty", e.width_px, e.height_px);
}
// The minimum of two is part of the text; only the count found comes from the error. A change to
// the minimum must be made here as well.
std::string sentence(const E::TooFewFrames& e) {
  return fmt::format("a camera track needs at least two tracked frames, has {}", e.found);
}
std::string sentence(const E::TimeNotIncreasing& e) {
  return fmt::format("frame {}: video time {} s does not come after {} s", e.index, r(e.t_s),
                     r(e.prev_t_s));
}
std::string sentence(const E::DistanceNotIncreasing& e) {
  return fmt::format("frame {}: route distance {} m does not come after {} m", e.index,
                     r(e.distance_m), r(e.prev_m));
}
std::string sentence(const E::EmptyProfileEdit& e) {
  return fmt::format("profile edit {} ({} s to {} s) does not run forwards", e.index, r(e.from_s),
                     r(e.to_s));
}
// The wording asks for one range: with footage kept from 0 to 10 s and 12 to 20 s, an edit from 8
// to 14 s is refused although both its ends are kept.
std::string sentence(const E::ProfileEditNotKept& e) {
  return fmt::format(
      "profile edit {} ({} s to {} s) is not inside one kept range of the footage: edit only what "
      "is ridden",
      e.index, r(e.from_s), r(e.to_s));
}
// The 30 m is written into the sentence and does not follow the import's own width if that
// changes. "No wider than" means a window of exactly 30 m is refused too.
std::string sentence(const E::SmoothingTooNarrow& e) {
  return fmt::format(
      "profile edit {} smooths over {} m, which is no wider than the import's own 30 m: an edit may "
      "only smooth more",
      e.index, r(e.window_m));
}
std::string sentence(const E::WindowWithoutSmoothing& e) {
  return fmt::format("profile edit {} gives a window, but only smoothing takes one", e.index);
}
std::string sentence(const E::NoSuchProfileEdit& e) {
  return fmt::format("there is no profile edit {}", e.index);
}
std::string sentence(const E::SegmentUnnamed& e) {
  return fmt::format("segment boundary {} has no name", e.index);
}
std::string sentence(const E::SegmentNotKept& e) {
  return fmt::format(
      "segment boundary {} at {} s is in cut footage, so it would be lost; move or remove it first",
      e.index, r(e.at_s));
}
std::string sentence(const E::SegmentsOutOfOrder& e) {
  return fmt::format(
      "segment boundary {} at {} s does not come after the one before it, at {} s", e.index,
      r(e.at_s), r(e.prev_at_s));
}
std::string sentence(const E::NoSuchBoundary& e) {
  return fmt::format("there is no segment boundary {}", e.index);
}
// The length is that of the quaternion found, where a unit one has 1: index 3 and length 0.5 give
// "frame 3: the rotation is not a unit quaternion (length 0.5)".
std::string sentence(const E::Rotation& e) {
  return fmt::format("frame {}: the rotation is not a unit quaternion (length {})", e.index,
                     r(e.length));
}

// ---------------------------------------------------------------------------
// Diagnostic form: Name { field: value, ... }

constexpr std::array<std::string_view, 41> variant_names = {
    "Unreadable", "Version", "UnsupportedSide", "UnsupportedProjection", "ThumbnailNotKept",
    "NothingKept", "NoParts", "PartNotHashed", "OtherFootage", "EmptyKeepRange",
    "KeepOutOfOrder", "NoKeyframes", "KeyframeOutOfOrder", "KeyframesAfterStart",
    "KeyframeNotKept", "NoKeyframeAt", "FirstKeyframe", "FinishNotAfterStart", "EmptyTrim",
    "Width", "NotFinite", "Lighting", "DrawRange", "Mount", "BottomCrop", "Footage", "Lens",
    "LayerSize", "TooFewFrames", "TimeNotIncreasing", "DistanceNotIncreasing",
    "EmptyProfileEdit", "ProfileEditNotKept", "SmoothingTooNarrow", "WindowWithoutSmoothing",
    "NoSuchProfileEdit", "SegmentUnnamed", "SegmentNotKept", "SegmentsOutOfOrder",
    "NoSuchBoundary", "Rotation"};

// Collects "name: value" pairs for one error. The opening brace is written by the first add() and
// the closing one by finish(), so an error without fields stays a bare name such as "NothingKept".
class Fields {
 public:
  // The value goes in as given, so callers must already have quoted strings and formatted numbers.
  // Adding width_px "0" and height_px "720" builds " { width_px: 0, height_px: 720".
  void add(std::string_view name, std::string value) {
    text_ += first_ ? " { " : ", ";
    first_ = false;
    text_ += name;
    text_ += ": ";
    text_ += value;
  }
  // Puts the name in front and closes the brace only if one was opened: first_ is still true when
  // nothing was added.
  std::string finish(std::string_view variant) const {
    return std::string(variant) + text_ + (first_ ? "" : " }");
  }

 private:
  std::string text_;
  bool first_ = true;
};

// Quotes and escapes as a JSON string, so a quote or line break inside a file name or reason
// cannot be mistaken for the end of the field.
std::string json_quoted(std::string_view text) {
  std::string out;
  json::append_string(out, text);
  return out;
}
// NaN and the infinities have no JSON number form, so they are spelled out before document_real()
// is asked. Other values keep a decimal point, 5 becoming "5.0", which tells reals from whole
// numbers.
std::string real_debug(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  return json::document_real(v);
}
// Gives the enumerator's own spelling, unquoted, where projection_name() gives the lower-case
// document word.
std::string projection_debug(Projection p) {
  switch (p) {
    case Projection::Rectilinear: return "Rectilinear";
    case Projection::Equirectangular: return "Equirectangular";
    case Projection::Fisheye: return "Fisheye";
  }
  return "Rectilinear";
}

// Adding nothing is the whole job here: finish() then leaves out the braces.
void fields(Fields&, const E::NothingKept&) {}
void fields(Fields&, const E::NoParts&) {}
// Fields are added in the order the struct declares them, in this overload and those below, under
// the members' own names.
void fields(Fields& f, const E::Version& e) {
  f.add("found", std::to_string(e.found));
  f.add("expected", std::to_string(e.expected));
}
void fields(Fields& f, const E::UnsupportedSide& e) { f.add("side", json_quoted(e.side)); }
void fields(Fields& f, const E::UnsupportedProjection& e) {
  f.add("projection", projection_debug(e.projection));
}
void fields(Fields& f, const E::ThumbnailNotKept& e) { f.add("at_s", real_debug(e.at_s)); }
void fields(Fields& f, const E::PartNotHashed& e) { f.add("file_name", json_quoted(e.file_name)); }
void fields(Fields& f, const E::OtherFootage& e) {
  f.add("saved", json_quoted(e.saved));
  f.add("route", json_quoted(e.route));
}
void fields(Fields& f, const E::EmptyKeepRange& e) {
  f.add("index", std::to_string(e.index));
  f.add("from_s", real_debug(e.from_s));
  f.add("to_s", real_debug(e.to_s));
}
void fields(Fields& f, const E::KeepOutOfOrder& e) {
  f.add("index", std::to_string(e.index));
  f.add("from_s", real_debug(e.from_s));
  f.add("prev_to_s", real_debug(e.prev_to_s));
}
// A keyframe list is shown as its quoted sentence word, for example what: "draw range", not as an
// enumerator like a projection.
void fields(Fields& f, const E::NoKeyframes& e) { f.add("what", json_quoted(k(e.what))); }
void fields(Fields& f, const E::KeyframeOutOfOrder& e) {
  f.add("what", json_quoted(k(e.what)));
  f.add("index", std::to_string(e.index));
  f.add("at_s", real_debug(e.at_s));
  f.add("prev_at_s", real_debug(e.prev_at_s));
}
void fields(Fields& f, const E::KeyframesAfterStart& e) {
  f.add("what", json_quoted(k(e.what)));
  f.add("at_s", real_debug(e.at_s));
  f.add("start_s", real_debug(e.start_s));
}
void fields(Fields& f, const E::KeyframeNotKept& e) {
  f.add("what", json_quoted(k(e.what)));
  f.add("index", std::to_string(e.index));
  f.add("at_s", real_debug(e.at_s));
}
void fields(Fields& f, const E::NoKeyframeAt& e) {
  f.add("what", json_quoted(k(e.what)));
  f.add("at_s", real_debug(e.at_s));
}
void fields(Fields& f, const E::FirstKeyframe& e) { f.add("what", json_quoted(k(e.what))); }
void fields(Fields& f, const E::FinishNotAfterStart& e) {
  f.add("start_s", real_debug(e.start_s));
  f.add("finish_s", real_debug(e.finish_s));
}
void fields(Fields& f, const E::EmptyTrim& e) {
  f.add("from_s", real_debug(e.from_s));
  f.add("to_s", real_debug(e.to_s));
}
// Follows the struct's order, what before width_m, though the sentence names the width first.
void fields(Fields& f, const E::Width& e) {
  f.add("what", json_quoted(e.what));
  f.add("width_m", real_debug(e.width_m));
}
void fields(Fields& f, const E::NotFinite& e) { f.add("what", json_quoted(e.what)); }
void fields(Fields& f, const E::Lighting& e) {
  f.add("index", std::to_string(e.index));
  f.add("why", json_quoted(e.why));
}
void fields(Fields& f, const E::DrawRange& e) {
  f.add("index", std::to_string(e.index));
  f.add("why", json_quoted(e.why));
}
void fields(Fields& f, const E::Mount& e) { f.add("why", json_quoted(e.why)); }
void fields(Fields& f, const E::BottomCrop& e) { f.add("why", json_quoted(e.why)); }
void fields(Fields& f, const E::Footage& e) { f.add("why", json_quoted(e.why)); }
void fields(Fields& f, const E::Lens& e) { f.add("why", json_quoted(e.why)); }
void fields(Fields& f, const E::LayerSize& e) {
  f.add("width_px", std::to_string(e.width_px));
  f.add("height_px", std::to_string(e.height_px));
}
void fields(Fields& f, const E::TooFewFrames& e) { f.add("found", std::to_string(e.found)); }
void fields(Fields& f, const E::TimeNotIncreasing& e) {
  f.add("index", std::to_string(e.index));
  f.add("t_s", real_debug(e.t_s));
  f.add("prev_t_s", real_debug(e.prev_t_s));
}
void fields(Fields& f, const E::DistanceNotIncreasing& e) {
  f.add("index", std::to_string(e.index));
  f.add("distance_m", real_debug(e.distance_m));
  f.add("prev_m", real_debug(e.prev_m));
}
void fields(Fields& f, const E::EmptyProfileEdit& e) {
  f.add("index", std::to_string(e.index));
  f.add("from_s", real_debug(e.from_s));
  f.add("to_s", real_debug(e.to_s));
}
void fields(Fields& f, const E::ProfileEditNotKept& e) {
  f.add("index", std::to_string(e.index));
  f.add("from_s", real_debug(e.from_s));
  f.add("to_s", real_debug(e.to_s));
}
void fields(Fields& f, const E::SmoothingTooNarrow& e) {
  f.add("index", std::to_string(e.index));
  f.add("window_m", real_debug(e.window_m));
}
void fields(Fields& f, const E::WindowWithoutSmoothing& e) { f.add("index", std::to_string(e.index)); }
void fields(Fields& f, const E::NoSuchProfileEdit& e) { f.add("index", std::to_string(e.index)); }
void fields(Fields& f, const E::SegmentUnnamed& e) { f.add("index", std::to_string(e.index)); }
void fields(Fields& f, const E::SegmentNotKept& e) {
  f.add("index", std::to_string(e.index));
  f.add("at_s", real_debug(e.at_s));
}
void fields(Fields& f, const E::SegmentsOutOfOrder& e) {
  f.add("index", std::to_string(e.index));
  f.add("at_s", real_debug(e.at_s));
  f.add("prev_at_s", real_debug(e.prev_at_s));
}
void fields(Fields& f, const E::NoSuchBoundary& e) { f.add("index", std::to_string(e.index)); }
void fields(Fields& f, const E::Rotation& e) {
  f.add("index", std::to_string(e.index));
  f.add("length", real_debug(e.length));
}

}  // namespace

// Each alternative has its own sentence() overload, chosen at compile time, so no default text
// exists to fall back on.
std::string FootageError::message() const {
  return std::visit([](const auto& e) { return sentence(e); }, value);
}

std::string FootageError::diagnostic() const {
  // The index is the alternative's position in Variant, so variant_names must list the names in
  // exactly that order; reordering one without the other would label errors wrongly.
  std::string_view name = variant_names[value.index()];
  // Unreadable is written with its message in parentheses instead of named fields, so it leaves
  // before Fields is used.
  if (const auto* e = as<Unreadable>()) return std::string(name) + "(" + json_quoted(e->message) + ")";
  Fields f;
  std::visit(
      [&](const auto& e) {
        // The visitor is compiled for every alternative, including Unreadable, which has no
        // fields() overload. The early return above only helps at run time; if constexpr is what
        // drops the call so that this builds.
        if constexpr (!std::is_same_v<std::decay_t<decltype(e)>, Unreadable>) fields(f, e);
      },
      value);
  return f.finish(name);
}

std::string describe_footage_error(const FootageError& error) { return error.message(); }

}  // namespace quillmost::footage
