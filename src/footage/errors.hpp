#pragma once
// The footage library's one error type. Every fallible operation of the
// library (reading camera files and their telemetry, reading and checking
// footage documents, applying recipe edits) answers a FootageError, whose
// sentence is a lower-case fragment without a final full stop so that callers
// can show it alone or behind a prefix of their own ("the recipe: ...").
//
//   FootageError e = FootageError::EmptyKeepRange{.index = 0, .from_s = 5, .to_s = 5};
//   e.message();     // "keep range 0 (5 s to 5 s) does not run forwards"
//   e.diagnostic();  // "EmptyKeepRange { index: 0, from_s: 5.0, to_s: 5.0 }"
//
// Numbers inside sentences: reals in their shortest exact positional form
// (12.5, 30, 0.0000001, NaN, inf), whole numbers without a decimal point.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/errors.hpp"

namespace quillmost::footage {

// The projection of a recipe's footage, named in documents and sentences as
// "rectilinear", "equirectangular" or "fisheye".
enum class Projection : std::uint8_t { Rectilinear, Equirectangular, Fisheye };
std::string_view projection_name(Projection projection);

// The three keyframe lists of a recipe, named in sentences "lane",
// "lighting" and "draw range".
enum class KeyframeList : std::uint8_t { Lane, Lighting, DrawRange };
std::string_view keyframe_list_name(KeyframeList list);

struct FootageError {
  struct Unreadable {
    std::string message;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  struct Version {
    std::uint32_t found = 0;
    std::uint32_t expected = 0;
    friend bool operator==(const Version&, const Version&) = default;
  };
  struct UnsupportedSide {
    std::string side;
    friend bool operator==(const UnsupportedSide&, const UnsupportedSide&) = default;
  };
  struct UnsupportedProjection {
    Projection projection = Projection::Rectilinear;
    friend bool operator==(const UnsupportedProjection&, const UnsupportedProjection&) = default;
  };
  struct ThumbnailNotKept {
    double at_s = 0;
    friend bool operator==(const ThumbnailNotKept&, const ThumbnailNotKept&) = default;
  };
  struct NothingKept {
    friend bool operator==(const NothingKept&, const NothingKept&) = default;
  };
  struct NoParts {
    friend bool operator==(const NoParts&, const NoParts&) = default;
  };
  struct PartNotHashed {
    std::string file_name;
    friend bool operator==(const PartNotHashed&, const PartNotHashed&) = default;
  };
  struct OtherFootage {
    std::string saved;
    std::string route;
    friend bool operator==(const OtherFootage&, const OtherFootage&) = default;
  };
  struct EmptyKeepRange {
    std::uint64_t index = 0;
    double from_s = 0;
    double to_s = 0;
    friend bool operator==(const EmptyKeepRange&, const EmptyKeepRange&) = default;
  };
  struct KeepOutOfOrder {
    std::uint64_t index = 0;
    double from_s = 0;
    double prev_to_s = 0;
    friend bool operator==(const KeepOutOfOrder&, const KeepOutOfOrder&) = default;
  };
  struct NoKeyframes {
    KeyframeList what = KeyframeList::Lane;
    friend bool operator==(const NoKeyframes&, const NoKeyframes&) = default;
  };
  struct KeyframeOutOfOrder {
    KeyframeList what = KeyframeList::Lane;
    std::uint64_t index = 0;
    double at_s = 0;
    double prev_at_s = 0;
    friend bool operator==(const KeyframeOutOfOrder&, const KeyframeOutOfOrder&) = default;
  };
  struct KeyframesAfterStart {
    KeyframeList what = KeyframeList::Lane;
    double at_s = 0;
    double start_s = 0;
    friend bool operator==(const KeyframesAfterStart&, const KeyframesAfterStart&) = default;
  };
  struct KeyframeNotKept {
    KeyframeList what = KeyframeList::Lane;
    std::uint64_t index = 0;
    double at_s = 0;
    friend bool operator==(const KeyframeNotKept&, const KeyframeNotKept&) = default;
  };
  struct NoKeyframeAt {
    KeyframeList what = KeyframeList::Lane;
    double at_s = 0;
    friend bool operator==(const NoKeyframeAt&, const NoKeyframeAt&) = default;
  };
  struct FirstKeyframe {
    KeyframeList what = KeyframeList::Lane;
    friend bool operator==(const FirstKeyframe&, const FirstKeyframe&) = default;
  };
  struct FinishNotAfterStart {
    double start_s = 0;
    double finish_s = 0;
    friend bool operator==(const FinishNotAfterStart&, const FinishNotAfterStart&) = default;
  };
  struct EmptyTrim {
    double from_s = 0;
    double to_s = 0;
    friend bool operator==(const EmptyTrim&, const EmptyTrim&) = default;
  };
  struct Width {
    std::string what;
    double width_m = 0;
    friend bool operator==(const Width&, const Width&) = default;
  };
  struct NotFinite {
    std::string what;
    friend bool operator==(const NotFinite&, const NotFinite&) = default;
  };
  struct Lighting {
    std::uint64_t index = 0;
    std::string why;
    friend bool operator==(const Lighting&, const Lighting&) = default;
  };
  struct DrawRange {
    std::uint64_t index = 0;
    std::string why;
    friend bool operator==(const DrawRange&, const DrawRange&) = default;
  };
  struct Mount {
    std::string why;
    friend bool operator==(const Mount&, const Mount&) = default;
  };
  struct BottomCrop {
    std::string why;
    friend bool operator==(const BottomCrop&, const BottomCrop&) = default;
  };
  struct Footage {
    std::string why;
    friend bool operator==(const Footage&, const Footage&) = default;
  };
  struct Lens {
    std::string why;
    friend bool operator==(const Lens&, const Lens&) = default;
  };
  struct LayerSize {
    std::uint32_t width_px = 0;
    std::uint32_t height_px = 0;
    friend bool operator==(const LayerSize&, const LayerSize&) = default;
  };
  struct TooFewFrames {
    std::uint64_t found = 0;
    friend bool operator==(const TooFewFrames&, const TooFewFrames&) = default;
  };
  struct TimeNotIncreasing {
    std::uint64_t index = 0;
    double t_s = 0;
    double prev_t_s = 0;
    friend bool operator==(const TimeNotIncreasing&, const TimeNotIncreasing&) = default;
  };
  struct DistanceNotIncreasing {
    std::uint64_t index = 0;
    double distance_m = 0;
    double prev_m = 0;
    friend bool operator==(const DistanceNotIncreasing&, const DistanceNotIncreasing&) = default;
  };
  struct EmptyProfileEdit {
    std::uint64_t index = 0;
    double from_s = 0;
    double to_s = 0;
    friend bool operator==(const EmptyProfileEdit&, const EmptyProfileEdit&) = default;
  };
  struct ProfileEditNotKept {
    std::uint64_t index = 0;
    double from_s = 0;
    double to_s = 0;
    friend bool operator==(const ProfileEditNotKept&, const ProfileEditNotKept&) = default;
  };
  struct SmoothingTooNarrow {
    std::uint64_t index = 0;
    double window_m = 0;
    friend bool operator==(const SmoothingTooNarrow&, const SmoothingTooNarrow&) = default;
  };
  struct WindowWithoutSmoothing {
    std::uint64_t index = 0;
    friend bool operator==(const WindowWithoutSmoothing&, const WindowWithoutSmoothing&) = default;
  };
  struct NoSuchProfileEdit {
    std::uint64_t index = 0;
    friend bool operator==(const NoSuchProfileEdit&, const NoSuchProfileEdit&) = default;
  };
  struct SegmentUnnamed {
    std::uint64_t index = 0;
    friend bool operator==(const SegmentUnnamed&, const SegmentUnnamed&) = default;
  };
  struct SegmentNotKept {
    std::uint64_t index = 0;
    double at_s = 0;
    friend bool operator==(const SegmentNotKept&, const SegmentNotKept&) = default;
  };
  struct SegmentsOutOfOrder {
    std::uint64_t index = 0;
    double at_s = 0;
    double prev_at_s = 0;
    friend bool operator==(const SegmentsOutOfOrder&, const SegmentsOutOfOrder&) = default;
  };
  struct NoSuchBoundary {
    std::uint64_t index = 0;
    friend bool operator==(const NoSuchBoundary&, const NoSuchBoundary&) = default;
  };
  struct Rotation {
    std::uint64_t index = 0;
    double length = 0;
    friend bool operator==(const Rotation&, const Rotation&) = default;
  };

  // Declared in the order of the variants' numbers (0 to 40).
  using Variant =
      std::variant<Unreadable, Version, UnsupportedSide, UnsupportedProjection, ThumbnailNotKept,
                   NothingKept, NoParts, PartNotHashed, OtherFootage, EmptyKeepRange,
                   KeepOutOfOrder, NoKeyframes, KeyframeOutOfOrder, KeyframesAfterStart,
                   KeyframeNotKept, NoKeyframeAt, FirstKeyframe, FinishNotAfterStart, EmptyTrim,
                   Width, NotFinite, Lighting, DrawRange, Mount, BottomCrop, Footage, Lens,
                   LayerSize, TooFewFrames, TimeNotIncreasing, DistanceNotIncreasing,
                   EmptyProfileEdit, ProfileEditNotKept, SmoothingTooNarrow,
                   WindowWithoutSmoothing, NoSuchProfileEdit, SegmentUnnamed, SegmentNotKept,
                   SegmentsOutOfOrder, NoSuchBoundary, Rotation>;
  Variant value;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, FootageError> &&
             std::is_constructible_v<Variant, T>)
  FootageError(T v) : value(std::move(v)) {}  // NOLINT: each variant is a FootageError

  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(value);
  }

  // The sentence the user reads.
  std::string message() const;
  // The variant's name and fields, for a process that stops on a broken
  // invariant: Version { found: 9, expected: 11 }, Unreadable("...").
  std::string diagnostic() const;

  friend bool operator==(const FootageError&, const FootageError&) = default;
};

static_assert(std::variant_size_v<FootageError::Variant> == 41);
static_assert(quillmost::RiderFacingError<FootageError>);

// The sentence of an error (the same as error.message()).
std::string describe_footage_error(const FootageError& error);

// Shorthand for the reasons that refuse a video ("this video cannot be made
// into a route: {why}").
inline FootageError footage_refusal(std::string why) { return FootageError::Footage{std::move(why)}; }

}  // namespace quillmost::footage
