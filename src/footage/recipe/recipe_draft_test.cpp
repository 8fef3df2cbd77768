/*
 * Exercises drafting, folder naming and saving through the public functions, on recipes made in
 * memory. The sample facts from two_chapters feed the drafts, and stored_value turns such a draft
 * into JSON with chosen digests to play the stored or the edited recipe. Several expectations
 * compare whole messages, so rewording an error breaks them.
 */
#include "footage/recipe/recipe_draft.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillmost::footage {
namespace {

// 64 lower-case hexadecimal characters, the form read_digest accepts. The two differ so that a
// test can tell which recipe a digest came from.
const std::string digest_a(64, 'a');
const std::string digest_b(64, 'b');

// No GPS lock and no refusals, so a draft from these facts succeeds and keeps 0 to 312.5 s; tests
// alter a copy to reach the other cases.
DraftFacts two_chapters() {
  return DraftFacts{{"GX010123.MP4", "GX020123.MP4"}, 312.5, std::nullopt, {}};
}

TEST(RecipeDraft, FilledFromTheReading) {
  auto draft = make_draft_recipe(two_chapters());
  // ASSERT rather than EXPECT, because the lines below dereference the draft.
  ASSERT_TRUE(draft.has_value()) << draft.error().message();
  EXPECT_EQ(draft->footage.source, "GX010123.MP4");
  // The digests are empty although the draft was built with placeholders: make_draft_recipe clears
  // them after the check.
  EXPECT_EQ(draft->footage.parts, (std::vector<FootagePart>{{"GX010123.MP4", ""}, {"GX020123.MP4", ""}}));
  EXPECT_EQ(draft->keep, (std::vector<TimeRange>{{0, 312.5}}));
  EXPECT_EQ(draft->road, (std::vector<RoadKeyframe>{{0, 0, 2.5}}));
  EXPECT_EQ(draft->lighting, (std::vector<LightingKeyframe>{{0, 180, 30, 2.6, 0.5, 5500, 1.4}}));
  EXPECT_EQ(draft->draw_range, (std::vector<DrawRangeKeyframe>{{0, 60, 8}}));
  EXPECT_EQ(draft->version, 10u);
  EXPECT_EQ(draft->keep_side, KeepSide::Right);
  EXPECT_FALSE(draft->mount || draft->bottom_crop || draft->thumbnail);
  // Keyframes at 0 s lie before a later GPS lock and still pass.
  auto locked = two_chapters();
  locked.gps_lock = TimeRange{12, 300};
  EXPECT_EQ(make_draft_recipe(locked)->keep, (std::vector<TimeRange>{{12, 300}}));
  // Built with hashes, the parts carry them.
  EXPECT_EQ(build_draft_recipe(two_chapters(), {digest_a, digest_b})->footage.parts[1].sha256, digest_b);
}

TEST(RecipeDraft, Refusals) {
  auto refused = two_chapters();
  refused.refusals = {"the video has no GPS.", "the camera moved."};
  EXPECT_EQ(make_draft_recipe(refused).error().message(),
            "this video cannot be made into a route: the video has no GPS. the camera moved.");
  EXPECT_EQ(build_draft_recipe(two_chapters(), {digest_a}).error().message(),
            "this video cannot be made into a route: 2 parts were read and 1 hashed");
  // Without a lock, a duration of 0 gives the keep range {0, 0}. Its start is not below its end,
  // so range 0 is refused.
  EXPECT_EQ(make_draft_recipe(DraftFacts{{"a.MP4"}, 0, std::nullopt, {}}).error(),
            FootageError(FootageError::EmptyKeepRange{0, 0, 0}));
  // No names and no placeholders agree in number, so the count test passes and the refusal comes
  // from check_recipe.
  EXPECT_EQ(make_draft_recipe(DraftFacts{{}, 10, std::nullopt, {}}).error(), FootageError(FootageError::NoParts{}));
  // The count is right and check_recipe ignores digests, so the empty second hash is caught by the
  // final digest test, which names its file.
  EXPECT_EQ(build_draft_recipe(two_chapters(), {digest_a, ""}).error(), FootageError(FootageError::PartNotHashed{"GX020123.MP4"}));
  EXPECT_EQ(make_draft_recipe(DraftFacts{{"../GX010123.MP4"}, 10, std::nullopt, {}}).error().message(),
            "this video cannot be made into a route: \"../GX010123.MP4\" is not the name of a file in the video's folder");
}

TEST(RecipeDraft, FromTheReadingTheInterfaceSendsBack) {
  VideoReading reading;
  // The part lengths add up to the duration set below: 200 + 112.5 = 312.5.
  reading.parts = {{"GX010123.MP4", 200}, {"GX020123.MP4", 112.5}};
  reading.duration_s = 312.5;
  reading.width = 1920;
  reading.height = 1080;
  reading.frame_rate = 29.97;
  reading.gps = true;
  reading.gps_lock = TimeRange{12, 300};
  // Goes through text and back, as when the interface returns a reading, so the writer and the
  // reader of VideoReading are both covered.
  const auto value = nlohmann::json::parse(serialize_video_reading(reading));
  auto draft = draft_recipe_from_video(value);
  ASSERT_TRUE(draft.has_value()) << draft.error().message();
  EXPECT_EQ(draft->keep, (std::vector<TimeRange>{{12, 300}}));
  EXPECT_EQ(draft->footage.parts, (std::vector<FootagePart>{{"GX010123.MP4", ""}, {"GX020123.MP4", ""}}));
  // Both routes must agree on the whole recipe, which shows that the trip through JSON loses
  // nothing a draft needs.
  EXPECT_EQ(*draft, *make_draft_recipe(reading));

  // Refusals win over an otherwise good reading: the same parts and lock now give only the joined
  // reasons.
  reading.refusals = {make_refused(VideoRefusal::NoGps{}), make_refused(VideoRefusal::NoGpsLock{})};
  EXPECT_EQ(make_draft_recipe(reading).error(),
            FootageError(FootageError::Footage{reading.refusals[0].reason + " " + reading.refusals[1].reason}));
  // An empty array is not a reading. Only the first 36 characters, the fixed opening of the
  // message, are compared, which leaves the reader's detail free to change.
  EXPECT_EQ(draft_recipe_from_video(nlohmann::json::array()).error().message().substr(0, 36),
            "not readable as JSON of this shape: ");
}

TEST(RecipeDraft, NamesFromFiles) {
  struct Case {
    std::string file;
    std::string second;
    std::string name;
  };
  // The accented names are UTF-8 bytes. In the fourth case the two leading bytes add nothing
  // because the name is still empty, "t" is kept, and the two bytes after it add one dash that is
  // trimmed. In the fifth no byte is kept, so the name is empty.
  const std::vector<Case> cases = {
      {"GX010123.MP4", "2024-05-01", "gx010123-2024-05-01"},
      {"Col  du_Test!.mp4", "", "col-du-test"},
      {".hidden", "x", "hidden-x"},
      {"\xC3\xA9t\xC3\xA9.MP4", "", "t"},
      {"\xC3\xA9\xC3\xA9.MP4", "", ""},
      {"a.b.c", "2024", "a-b-2024"},
      {"noext", "Z", "noext-z"},
  };
  for (const auto& c : cases) EXPECT_EQ(recipe_name_from_file(c.file, c.second), c.name) << c.file;
}

// Starts from a real draft, so everything but the digests passes the check. Each argument must be
// a valid digest or empty, or the recipe will not read back.
nlohmann::json stored_value(const std::string& first_digest, const std::string& second_digest) {
  auto v = nlohmann::json::parse(serialize_recipe(*make_draft_recipe(two_chapters())));
  v["footage"]["parts"][0]["sha256"] = first_digest;
  v["footage"]["parts"][1]["sha256"] = second_digest;
  return v;
}

TEST(RecipeDraft, SavingCarriesStoredHashesOver) {
  const std::string stored = stored_value(digest_a, digest_b).dump();
  // With false every part must end up hashed. The edited recipe has no digests, so this succeeds
  // only if both are taken from the stored one.
  auto saved = save_checked_recipe(stored_value("", ""), stored, false);
  ASSERT_TRUE(saved.has_value()) << saved.error().message();
  EXPECT_EQ(footage_part_list(saved->footage), (std::vector<std::string>{digest_a, digest_b}));
  // A hash the edited recipe has is kept.
  EXPECT_EQ(footage_part_list(save_checked_recipe(stored_value(digest_b, ""), stored, false)->footage),
            (std::vector<std::string>{digest_b, digest_b}));
  // The stored recipe lacks a hash too: only allowed while hashing.
  const std::string half = stored_value(digest_a, "").dump();
  // The first part gets digest_a from the stored recipe and the second stays empty, so the error
  // names the second file.
  EXPECT_EQ(save_checked_recipe(stored_value("", ""), half, false).error(),
            FootageError(FootageError::PartNotHashed{"GX020123.MP4"}));
  EXPECT_TRUE(save_checked_recipe(stored_value("", ""), half, true).has_value());
  // Without a stored recipe.
  EXPECT_TRUE(save_checked_recipe(stored_value("", ""), std::nullopt, true).has_value());
}

TEST(RecipeDraft, SavingRefusals) {
  const std::string stored = stored_value(digest_a, digest_b).dump();
  auto swapped = stored_value("", "");
  // The set of files is unchanged and only their order differs, which is enough for a refusal,
  // since parts follow one another in video time.
  std::swap(swapped["footage"]["parts"][0], swapped["footage"]["parts"][1]);
  EXPECT_EQ(save_checked_recipe(swapped, stored, true).error().message(),
            "the recipe names the footage GX020123.MP4, GX010123.MP4, not this route's (GX010123.MP4, GX020123.MP4)");
  // A stored recipe of another version is ignored; an edited one is refused.
  auto old = stored_value(digest_a, digest_b);
  old["version"] = 9;
  auto saved = save_checked_recipe(stored_value("", ""), old.dump(), true);
  ASSERT_TRUE(saved.has_value());
  // The old recipe holds digests for both parts, yet none are carried over, because a stored
  // recipe that is refused on reading gives nothing.
  EXPECT_EQ(footage_part_list(saved->footage), (std::vector<std::string>{"", ""}));
  EXPECT_EQ(save_checked_recipe(old, stored, true).error().message(),
            "format version 9 is not the one this build reads (10)");
  // An array has no version key, so the version test is skipped and the record reader reports the
  // missing 14 elements. The number follows the fields listed for Recipe and changes with them.
  EXPECT_EQ(save_checked_recipe(nlohmann::json::array(), stored, true).error().message(),
            "not readable as JSON of this shape: invalid length 0, expected struct Recipe with 14 elements");
  // A stored text that is not JSON does not block saving, and the edited recipe keeps its own
  // digests.
  EXPECT_EQ(save_checked_recipe(stored_value(digest_a, digest_b), "not json", true)->footage.parts[0].sha256, digest_a);
  // The same half-hashed recipe is refused with false and accepted with true, so the flag alone
  // decides.
  EXPECT_EQ(read_route_folder_recipe(stored_value(digest_a, "").dump(), false).error(),
            FootageError(FootageError::PartNotHashed{"GX020123.MP4"}));
  EXPECT_TRUE(read_route_folder_recipe(stored_value(digest_a, "").dump(), true).has_value());
}

}  // namespace
}  // namespace quillmost::footage
