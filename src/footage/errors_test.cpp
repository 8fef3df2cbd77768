/*
 * Pins the wording that FootageError values turn into, so a changed sentence or number format
 * shows up as a failing test. One table pairs an error of each kind with its full sentence and is
 * walked once. The walk checks both ways of getting the sentence and collects the variant index of
 * each row, which the closing count relies on. Two smaller tests cover the diagnostic form, which
 * shows the variant name and its fields, and the use of errors as plain values that can be copied,
 * compared and asked for their variant.
 */
#include "footage/errors.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

namespace quillmost::footage {
namespace {

using E = FootageError;

// The rows give a bare variant such as E::NothingKept{}, which converts to FootageError when the
// row is built. The sentence is a literal, so the expected text doesn't depend on the code under
// test.
struct Case {
  FootageError error;
  const char* sentence;
};

// The sentences are compared whole, so a change to the wording of an error has to be made here as
// well.
TEST(FootageErrors, EveryVariantHasItsSentence) {
  // Used by the TimeNotIncreasing row, where the time before is not a number and must be written
  // as NaN.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Several rows also pin how numbers are written. Whole seconds lose their fraction (5 gives 5
  // s), 1e-7 gives 0.0000001 and 1e21 is written out in full, so a sentence has no exponent form
  // there. Negative zero keeps its sign as -0, infinity is inf, and the largest 64-bit index comes
  // out without wrapping. In the KeyframesAfterStart row the list's name appears twice in one
  // sentence.
  const Case cases[] = {
      {E::Unreadable{"missing field `keep` at line 3 column 1"},
       "not readable as JSON of this shape: missing field `keep` at line 3 column 1"},
      {E::Version{9, 10}, "format version 9 is not the one this build reads (10)"},
      {E::UnsupportedSide{"left"},
       "keep_side \"left\" is not supported yet: riders keep right on every road until the sim "
       "learns a side per road"},
      {E::UnsupportedProjection{Projection::Equirectangular},
       "footage of projection \"equirectangular\" is not supported yet: only rectilinear (flat) "
       "footage is drawn"},
      {E::ThumbnailNotKept{0.1}, "the thumbnail at 0.1 s is in cut footage: pick a frame of the route"},
      {E::NothingKept{}, "the recipe keeps no footage at all"},
      {E::NoParts{}, "the recipe names no footage file: its footage has no parts"},
      {E::PartNotHashed{"GX010001.MP4"},
       "footage part GX010001.MP4 has no sha256 yet: the video is still being read, and is saved "
       "once it has been"},
      {E::OtherFootage{"a.MP4, b.MP4", "c.MP4"},
       "the recipe names the footage a.MP4, b.MP4, not this route's (c.MP4)"},
      {E::EmptyKeepRange{0, 5, 5}, "keep range 0 (5 s to 5 s) does not run forwards"},
      {E::KeepOutOfOrder{2, 10, 12.5},
       "keep range 2 starts at 10 s, before the previous one ends at 12.5 s"},
      {E::NoKeyframes{KeyframeList::DrawRange}, "the recipe sets no draw range keyframe"},
      {E::KeyframeOutOfOrder{KeyframeList::Lane, 3, 1e-7, -0.0},
       "lane keyframe 3 at 0.0000001 s does not come after the one before it, at -0 s"},
      {E::KeyframesAfterStart{KeyframeList::Lighting, 12.5, 0},
       "the lighting starts at 12.5 s, after the kept footage starts at 0 s: the lighting must be "
       "set from the start"},
      {E::KeyframeNotKept{KeyframeList::Lighting, 1, 30},
       "lighting keyframe 1 at 30 s is in cut footage, so it would be lost; move or remove it "
       "first"},
      {E::NoKeyframeAt{KeyframeList::Lane, 4}, "there is no lane keyframe at 4 s"},
      {E::FirstKeyframe{KeyframeList::Lighting},
       "the first lighting keyframe sets it from the start: change it instead of removing it"},
      {E::FinishNotAfterStart{.start_s = 20, .finish_s = 10},
       "the finish at 10 s is not after the start at 20 s"},
      {E::EmptyTrim{8, 3}, "a trim from 8 s to 3 s does not run forwards"},
      {E::Width{"lane keyframe 2", -1.5},
       "a width must be positive and finite, got -1.5 m (lane keyframe 2)"},
      {E::NotFinite{"keep"}, "a number is not finite (keep)"},
      {E::Lighting{1, "the intensity is negative"},
       "lighting keyframe 1 is not usable: the intensity is negative"},
      {E::DrawRange{0, "ahead_m is zero"}, "draw range keyframe 0 is not usable: ahead_m is zero"},
      {E::Mount{"too high"}, "the mount is not usable: too high"},
      {E::BottomCrop{"too big"}, "the bottom crop is not usable: too big"},
      {E::Footage{"no GPS"}, "this video cannot be made into a route: no GPS"},
      {E::Lens{"no focal length"}, "the lens is not usable: no focal length"},
      {E::LayerSize{0, 1080}, "the layer size 0 x 1080 is empty"},
      {E::TooFewFrames{1}, "a camera track needs at least two tracked frames, has 1"},
      {E::TimeNotIncreasing{5, 1e21, nan},
       "frame 5: video time 1000000000000000000000 s does not come after NaN s"},
      {E::DistanceNotIncreasing{6, std::numeric_limits<double>::infinity(), 3},
       "frame 6: route distance inf m does not come after 3 m"},
      {E::EmptyProfileEdit{0, 9, 9}, "profile edit 0 (9 s to 9 s) does not run forwards"},
      {E::ProfileEditNotKept{1, 2, 3},
       "profile edit 1 (2 s to 3 s) is not inside one kept range of the footage: edit only what is "
       "ridden"},
      {E::SmoothingTooNarrow{0, 30},
       "profile edit 0 smooths over 30 m, which is no wider than the import's own 30 m: an edit may "
       "only smooth more"},
      {E::WindowWithoutSmoothing{3}, "profile edit 3 gives a window, but only smoothing takes one"},
      {E::NoSuchProfileEdit{7}, "there is no profile edit 7"},
      {E::SegmentUnnamed{0}, "segment boundary 0 has no name"},
      {E::SegmentNotKept{1, 2.25},
       "segment boundary 1 at 2.25 s is in cut footage, so it would be lost; move or remove it "
       "first"},
      {E::SegmentsOutOfOrder{2, 4, 4},
       "segment boundary 2 at 4 s does not come after the one before it, at 4 s"},
      {E::NoSuchBoundary{18446744073709551615ULL},
       "there is no segment boundary 18446744073709551615"},
      {E::Rotation{0, 1.5}, "frame 0: the rotation is not a unit quaternion (length 1.5)"},
  };
  // Holds variant indices rather than rows, so two rows of the same variant count once and can't
  // stand in for one that has no row.
  std::set<std::size_t> seen;
  for (const auto& c : cases) {
    // The member and the free function must agree on the same text, so callers may use either one.
    EXPECT_EQ(c.error.message(), c.sentence);
    EXPECT_EQ(describe_footage_error(c.error), c.sentence);
    seen.insert(c.error.value.index());
  }
  // The number is written by hand: a row for a new variant makes the set larger, and the count
  // must be raised with it.
  EXPECT_EQ(seen.size(), 41U) << "every variant appears in the table";
}

// The diagnostic form differs from the sentence. Named fields stand in braces, a lone unnamed
// field in parentheses, and a variant without fields is its bare name.
TEST(FootageErrors, DiagnosticNamesVariantAndFields) {
  EXPECT_EQ(FootageError(E::Version{9, 11}).diagnostic(), "Version { found: 9, expected: 11 }");
  // Text fields are quoted and escaped: the inner quotes gain a backslash and the line break
  // becomes a backslash and an n, so the result stays on one line.
  EXPECT_EQ(FootageError(E::Unreadable{"bad \"x\"\n"}).diagnostic(),
            "Unreadable(\"bad \\\"x\\\"\\n\")");
  EXPECT_EQ(FootageError(E::NothingKept{}).diagnostic(), "NothingKept");
  // Floats keep a fraction here, so a start of 0 is 0.0 where the sentence above has 0 s. The
  // keyframe list appears as its quoted words, while the projection in the next check is a bare
  // name.
  EXPECT_EQ(FootageError(E::KeyframesAfterStart{KeyframeList::DrawRange, 12.5, 0}).diagnostic(),
            "KeyframesAfterStart { what: \"draw range\", at_s: 12.5, start_s: 0.0 }");
  EXPECT_EQ(FootageError(E::UnsupportedProjection{Projection::Fisheye}).diagnostic(),
            "UnsupportedProjection { projection: Fisheye }");
}

TEST(FootageErrors, AreComparableValues) {
  FootageError a = E::Width{"frame 2", 0};
  FootageError b = a;
  EXPECT_EQ(a, b);
  // Same variant and same width, but another place text: equality looks at the fields and not just
  // at the variant.
  EXPECT_NE(a, FootageError(E::Width{"frame 3", 0}));
  ASSERT_NE(a.as<E::Width>(), nullptr);
  EXPECT_TRUE(a.is<E::Width>());
  // Asking for a variant the error doesn't hold gives null, so callers test the pointer before
  // they read through it.
  EXPECT_EQ(a.as<E::Footage>(), nullptr);
}

}  // namespace
}  // namespace quillmost::footage
