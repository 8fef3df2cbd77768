/*
 * Checks how a chaptered camera video becomes one reading, from the chapter names up to the JSON
 * document and back. The tests work at three depths: on bare names and speed samples, on camera
 * files built in memory by camera_file and passed straight to the checks, and on real files
 * written to a temporary folder and read by path. Many compare a whole reading with
 * reading_from_refusal, which proves both the refusal and that no other fact was left beside it.
 * Sentences and documents are compared to the letter, so a change of wording, member order or
 * number format fails here. Each test makes its own data, so they need no order among themselves.
 */
#include "footage/camera/video.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <limits>

#include "common/json_write.hpp"

#include "footage/camera/mp4.hpp"
#include "footage/testing/fixtures.hpp"

namespace quillmost::footage {
namespace {

using namespace quillmost::footage::testing;
using R = VideoRefusal;

// ---------------------------------------------------------------------------
// Camera files made in memory

// One payload per second: 'u' usable GPS, 'n' GPS without lock, '-' no GPS
// stream at all; `speed` per second from `speeds` (default moving).
CameraFile camera_file(std::string name, std::string_view seconds, std::vector<double> speeds = {}) {
  CameraFile f;
  f.file_name = std::move(name);
  // The length follows from the string, one second a letter, so an empty string makes a file with
  // no length and no telemetry. Tests that need the two to differ set duration_s afterwards.
  f.duration_s = static_cast<double>(seconds.size());
  f.model = "HERO12";
  f.lens = 'W';
  // One flat HEVC track, 3840 by 2160, at 30000/1001 frames a second rounded to eight decimals.
  // With the lens letter W it passes the lens check, so a test changes just the fact it is about.
  f.video_tracks.push_back({29.97002997, {'h', 'v', 'c', '1'}, 3840, 2160, false});
  for (std::size_t s = 0; s < seconds.size(); ++s) {
    std::vector<Bytes> streams;
    const double speed = s < speeds.size() ? speeds[s] : 8.0;
    std::vector<Fix> fixes(2, Fix{45, 7, 100, speed, speed});
    // Usable and unlocked seconds hold the same two fixes and differ only in the second argument,
    // 3 or 0. Unlocked GPS is therefore told apart by its lock value and not by missing data.
    if (seconds[s] == 'u') streams.push_back(gps5_stream(fixes, 3, 100));
    if (seconds[s] == 'n') streams.push_back(gps5_stream(fixes, 0, 100));
    f.telemetry.push_back({0, 1.0, 0});
    // A '-' second still adds a payload, one with no stream in it. Such a file has telemetry but
    // no GPS and is refused as no_gps; a file with no payloads at all is refused as not_go_pro.
    f.telemetry_payloads.push_back(gpmf_device(streams));
  }
  return f;
}

// The kinds are taken from the JSON form, so a test that compares them also checks the tag each
// refusal is written with, and their order.
std::vector<std::string> kinds(const VideoReading& r) {
  std::vector<std::string> out;
  for (const auto& refused : r.refusals) out.push_back(refused_json(refused)["kind"]);
  return out;
}

// ---------------------------------------------------------------------------
// Chapters

TEST(VideoChapters, ParsesChapterNames) {
  struct Case {
    const char* name;
    std::optional<ChapterName> parsed;
  };
  // New names carry the chapter number itself, so GH00 is no chapter. Old names count from the
  // second file: GOPR is chapter 1 and GP01 is chapter 2, which makes GP00 chapter 1 too. The
  // prefix comes back in capitals, while the extension stays as written. The literal with the
  // two-byte letter is split because a hex escape would otherwise swallow the digits after it.
  const Case cases[] = {
      {"GH011234.MP4", ChapterName{"1234", "MP4", 1, false, "GH"}},
      {"gx021234.mp4", ChapterName{"1234", "mp4", 2, false, "GX"}},
      {"GOPR1234.MP4", ChapterName{"1234", "MP4", 1, true, ""}},
      {"GP001234.MP4", ChapterName{"1234", "MP4", 1, true, ""}},
      {"GP011234.LRV", ChapterName{"1234", "LRV", 2, true, ""}},
      {"GH001234.MP4", std::nullopt},
      {"GH011234", std::nullopt},
      {".MP4", std::nullopt},
      {"GH0112345.MP4", std::nullopt},
      {"GH01123a.MP4", std::nullopt},
      {"G\xC3\xA9" "1234.MP4", std::nullopt},
      {"ride.mp4", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_chapter_name(c.name), c.parsed) << c.name;
}

TEST(VideoChapters, PicksTheChaptersOfTheChosenVideo) {
  // The listing is out of order and holds another video's file and a text file, so the result must
  // be both filtered by the video's number and sorted by chapter.
  const std::vector<std::string> old_style = {"GP021234.MP4", "GOPR5678.MP4", "GOPR1234.MP4", "GP011234.MP4", "notes.txt"};
  for (const char* chosen : {"GOPR1234.MP4", "GP011234.MP4", "GP021234.MP4"}) {
    auto picked = pick_chapters(chosen, old_style);
    ASSERT_TRUE(picked) << chosen;
    EXPECT_EQ(*picked, (std::vector<std::string>{"GOPR1234.MP4", "GP011234.MP4", "GP021234.MP4"})) << chosen;
  }
  // A name that is no chapter name stands for a video of one file. It comes back even though the
  // listing doesn't hold it.
  EXPECT_EQ(pick_chapters("ride.mp4", old_style), (std::vector<std::string>{"ride.mp4"}));
  // The first of equal chapters in byte order remains.
  EXPECT_EQ(pick_chapters("GH011234.THM", {"GH011234.THM", "GH011234.MP4"}), (std::vector<std::string>{"GH011234.MP4"}));
  struct Missing {
    const char* chosen;
    std::vector<std::string> listing;
    R::MissingPart refusal;
  };
  // The chosen file counts even when the listing lacks it: GP01 alone is chapter 2, so part 1 of 2
  // is missing. GX02 does not fill the hole between GH01 and GH03, since the prefix is part of the
  // video's identity, but letter case is not: gh03 and GH01 belong together. The missing name is
  // built with a capital prefix and the chosen file's extension. In the last row GOPR is 1 and
  // GP02 is 3, so chapter 2 is GP01.
  const Missing missing[] = {
      {"GP011234.MP4", {}, {1, 2, "GOPR1234.MP4"}},
      {"GH011234.MP4", {"GH031234.MP4", "GX021234.MP4"}, {2, 3, "GH021234.MP4"}},
      {"gh031234.mp4", {"GH011234.MP4"}, {2, 3, "GH021234.mp4"}},
      {"GOPR1234.MP4", {"GP021234.MP4"}, {2, 3, "GP011234.MP4"}},
  };
  for (const auto& m : missing) {
    auto picked = pick_chapters(m.chosen, m.listing);
    ASSERT_FALSE(picked) << m.chosen;
    EXPECT_EQ(picked.error(), VideoRefusal(m.refusal)) << m.chosen;
  }
}

TEST(VideoChapters, FindsThePartsInTheChosenFilesFolder) {
  TempFolder folder;
  // The files are empty because the parts are found by name alone; their content matters only once
  // they are read.
  for (const char* name : {"GOPR1234.MP4", "GP011234.MP4", "GP021234.MP4", "GOPR5678.MP4"}) folder.write(name, Bytes{});
  auto parts = find_video_parts(folder.path() / "GP011234.MP4");
  ASSERT_TRUE(parts);
  EXPECT_EQ(*parts, (std::vector<std::filesystem::path>{folder.path() / "GOPR1234.MP4", folder.path() / "GP011234.MP4",
                                                         folder.path() / "GP021234.MP4"}));
  // A folder that cannot be listed: the chosen file alone.
  auto alone = find_video_parts(folder.path() / "nowhere" / "GOPR1234.MP4");
  // The chosen file is chapter 1, so with no listing there is no earlier chapter to miss, and the
  // result is a success and not a MissingPart.
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->size(), 1U);
}

// An entry the folder listing cannot read is skipped, not the end of the
// listing: the chapters after it are still found.
TEST(VideoChapters, AnUnreadableEntryIsSkipped) {
  const std::vector<NextEntry> entries = {std::string("GH010006.MP4"),
                                          std::unexpected(std::make_error_code(std::errc::io_error)),
                                          std::string("GH020006.MP4"), std::string("GH030006.MP4"), std::nullopt};
  // Using at() makes a call after the closing nullopt throw, so this also checks that the listing
  // stops asking once it has reached the end.
  std::size_t at = 0;
  const auto listing = collect_entry_names([&] { return entries.at(at++); });
  EXPECT_EQ(listing, (std::vector<std::string>{"GH010006.MP4", "GH020006.MP4", "GH030006.MP4"}));
  EXPECT_EQ(pick_chapters("GH010006.MP4", listing)->size(), 3U);

  // A folder that only fails ends the listing instead of asking for ever.
  std::size_t asked = 0;
  // This source gives neither a name nor an end, so only the limit on failures in a row can stop
  // the loop.
  EXPECT_TRUE(collect_entry_names([&]() -> NextEntry {
                ++asked;
                return std::unexpected(std::make_error_code(std::errc::io_error));
              }).empty());
  // The test asks for some limit under 100 and leaves its exact value free.
  EXPECT_LT(asked, 100U);
}

// ---------------------------------------------------------------------------
// The reading of a chaptered ride written to disk

TEST(VideoReadingOfFiles, ReadsAChapteredRide) {
  TempFolder folder;
  RideScenario ride;
  ride.duration_s = 60;
  // One stop lasts 6 s and the other 1 s. Only the first reaches the 3 s a stop needs, which is
  // why a single stop is expected below.
  ride.stops = {{12, 18}, {40, 41}};
  ride.gps_gaps = {{25, 27}};
  const auto paths = write_ride(folder, ride, 3, 20);
  // The middle chapter is the one chosen, yet the parts must start with chapter 1 and all times
  // count from its start. The GPS gap at 25 s lies inside the second 20 s chapter and keeps its
  // joined time.
  const VideoReading r = read_camera_video(paths[1], 1440);
  EXPECT_TRUE(r.refusals.empty()) << (r.refusals.empty() ? "" : r.refusals[0].reason);
  ASSERT_EQ(r.parts.size(), 3U);
  EXPECT_EQ(r.parts[0].file_name, "GX010042.MP4");
  EXPECT_DOUBLE_EQ(r.duration_s, 60);
  EXPECT_EQ(r.width, 3840);
  EXPECT_EQ(r.height, 2160);
  EXPECT_DOUBLE_EQ(r.frame_rate, 30);
  EXPECT_EQ(r.model, "HERO12");
  EXPECT_TRUE(r.gps);
  EXPECT_TRUE(r.orientation);
  EXPECT_EQ(r.gps_coverage.gaps, (std::vector<TimeRange>{{25, 27}}));
  // The 2 s gap leaves 58 of the 60 s covered.
  EXPECT_DOUBLE_EQ(r.gps_coverage.covered, 58.0 / 60);
  // The lock runs from the start of the first locked stretch to the end of the last, so a short
  // gap inside it doesn't split it.
  EXPECT_EQ(r.gps_lock, (TimeRange{0, 60}));
  // The slow fixes run from 12.0 to 17.9; the first moving one is at 18.0.
  ASSERT_EQ(r.stops.size(), 1U);
  EXPECT_DOUBLE_EQ(r.stops[0].from_s, 12);
  EXPECT_DOUBLE_EQ(r.stops[0].to_s, 18);
}

TEST(VideoReadingOfFiles, UnreadableFilesAndMissingChaptersEndTheReading) {
  TempFolder folder;
  RideScenario ride;
  auto paths = write_ride(folder, ride, 3, 10);
  std::filesystem::remove(paths[1]);
  VideoReading gap = read_camera_video(paths[0], 0);
  // The hole is found from the names: chapters 1 and 3 are there, so part 2 of 3 is missing.
  // Nothing of the readable chapters goes into the reading.
  EXPECT_EQ(gap, reading_from_refusal(R::MissingPart{2, 3, "GX020042.MP4"}));
  // The bad file takes the missing chapter's name, so the search for parts now succeeds and the
  // failure comes from reading the content.
  folder.write("GX020042.MP4", Bytes{'n', 'o', 'p', 'e'});
  VideoReading broken = read_camera_video(paths[0], 0);
  ASSERT_EQ(broken.refusals.size(), 1U);
  EXPECT_EQ(broken.refusals[0].reason,
            "This file isn't a video we can read: GX020042.MP4: it is not an MP4 or MOV video (no moov box)");
  // Chapter 1 is readable, but one unreadable chapter empties the list of parts; a reading of half
  // a video is not given.
  EXPECT_TRUE(broken.parts.empty());
}

// A named pipe called like the next chapter is refused, not waited on.
TEST(VideoReadingOfFiles, AChapterThatIsNoRegularFileIsRefused) {
  TempFolder folder;
  RideScenario ride;
  auto paths = write_ride(folder, ride, 1, 10);
  const auto pipe = paths[0].parent_path() / "GX020042.MP4";
  // Opening a pipe for reading normally blocks until something opens it for writing, and nothing
  // here does. A reader that opened it before checking the file type would hang this test instead
  // of failing it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  VideoReading r = read_camera_video(paths[0], 0);
  ASSERT_EQ(r.refusals.size(), 1U);
  EXPECT_EQ(r.refusals[0].reason, "This file isn't a video we can read: GX020042.MP4: it is not a regular file");
}

// The chapters of one video share one bound on their telemetry, spent as
// each is read: four chapters of the most samples a file may hold reach it,
// and a fifth is refused before its payloads are read.
TEST(VideoReadingOfFiles, TheChaptersOfAVideoShareOneTelemetryBound) {
  TempFolder folder;
  Mp4Layout layout;
  layout.telemetry = TelemetrySpec{};
  // Samples of one byte make the count the bound that is reached. At 262144 samples a video, four
  // chapters have 65536 each; five such chapters hold only 327680 bytes of samples, far below the
  // byte bound.
  layout.telemetry->one_byte_samples = static_cast<std::uint32_t>(max_telemetry_samples);
  layout.picture_bytes = max_telemetry_samples;
  const Bytes chapter = build_mp4(layout);
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i <= 5; ++i) paths.push_back(folder.write("GH0" + std::to_string(i) + "0006.MP4", chapter));
  VideoReading all = read_camera_video(paths[0], 0);
  ASSERT_EQ(all.refusals.size(), 1U);
  EXPECT_EQ(all.refusals[0].reason,
            "This file isn't a video we can read: GH050006.MP4: with the parts before it, its video's telemetry is "
            "more samples than a camera writes (262144 samples and 1073741824 bytes a video)");
  std::filesystem::remove(paths[4]);
  VideoReading four = read_camera_video(paths[0], 0);
  // The four chapters may still be refused for other reasons, so the test only looks for the words
  // that end the bound's sentence and does not ask for an empty list.
  for (const auto& refused : four.refusals) {
    EXPECT_EQ(refused.reason.find("a video)"), std::string::npos) << refused.reason;
  }
}

// ---------------------------------------------------------------------------
// The checks of chapter files already read

TEST(VideoChecks, ChapterFilesMustAgree) {
  // Twelve usable seconds give the pair a GPS lock of at least 10 s. The agreeing case can then
  // expect no refusal at all, and whatever appears comes from comparing the chapters.
  CameraFile first = camera_file("GX010001.MP4", "uuuuuuuuuuuu");
  struct Case {
    const char* what;
    CameraFile later;
    std::optional<R::PartsDisagree> refusal;
  };
  CameraFile smaller = camera_file("GX020001.MP4", "uuu");
  smaller.video_tracks[0].width = 2704;
  smaller.video_tracks[0].height = 1520;
  CameraFile slower = camera_file("GX020001.MP4", "uuu");
  slower.video_tracks[0].frame_rate = 59.94;
  // Frame rates are compared with a tolerance: 29.97 and 29.97002997 differ by about 0.00003 and
  // count as equal, while 59.94 does not. An exact comparison would refuse chapters that differ
  // only in rounding.
  CameraFile close = camera_file("GX020001.MP4", "uuu");
  close.video_tracks[0].frame_rate = 29.97;
  // A later chapter without a picture disagrees on the resolution. The same file read alone is a
  // Footage refusal instead, as the last check of this test shows.
  CameraFile blind = camera_file("GX020001.MP4", "uuu");
  blind.video_tracks.clear();
  CameraFile other = camera_file("GX020001.MP4", "uuu");
  other.model.reset();
  const Case cases[] = {
      {"resolution", smaller, R::PartsDisagree{"the resolution", "GX020001.MP4", "3840\u00D72160", "2704\u00D71520"}},
      {"frame rate", slower, R::PartsDisagree{"the frame rate", "GX020001.MP4", "29.97 fps", "59.94 fps"}},
      {"no picture", blind, R::PartsDisagree{"the resolution", "GX020001.MP4", "3840\u00D72160", "no picture"}},
      {"camera", other, R::PartsDisagree{"the camera", "GX020001.MP4", "HERO12", "an unknown camera"}},
      {"29.97002997 and 29.97", close, std::nullopt},
  };
  for (const auto& c : cases) {
    VideoReading r = check_video_reading({first, c.later}, 0);
    if (c.refusal) {
      // A disagreement replaces the whole reading: no length, picture or GPS fact may remain
      // beside the refusal.
      EXPECT_EQ(r, reading_from_refusal(*c.refusal)) << c.what;
    } else {
      EXPECT_TRUE(r.refusals.empty()) << c.what;
    }
  }
  CameraFile a = camera_file("GX010001.MP4", "uuuuuuuuuuuu");
  CameraFile b = camera_file("GX020001.MP4", "uuu");
  a.model.reset();
  b.model.reset();
  // An absent model equals another absent model but not a named one, so a missing name is refused
  // only when the other chapter has it.
  EXPECT_TRUE(check_video_reading({a, b}, 0).refusals.empty()) << "two unknown cameras agree";
  EXPECT_EQ(check_video_reading({}, 0), reading_from_refusal(R::Unreadable{"there is no file"}));
  EXPECT_EQ(check_video_reading({blind}, 0), reading_from_refusal(R::Footage{"it has no picture"}));
}

TEST(VideoChecks, RefusalsComeInTheirOrderWithTheFacts) {
  // One file that fails three checks at once: no telemetry, a refused lens mode and too few lines.
  // These refusals add up and the facts are kept, unlike those for disagreeing or unreadable
  // chapters, which stand alone. No no_gps is added beside not_go_pro, and the missing length adds
  // no second footage refusal.
  CameraFile silent = camera_file("GX010001.MP4", "");
  silent.video_tracks[0].height = 1080;
  silent.lens = 'S';
  VideoReading r = check_video_reading({silent}, 1440);
  EXPECT_EQ(kinds(r), (std::vector<std::string>{"not_go_pro", "footage", "resolution"}));
  EXPECT_EQ(r.refusals[2].refusal, VideoRefusal(R::Resolution{1080, 1440}));
  EXPECT_EQ(r.height, 1080);
  EXPECT_TRUE(check_video_reading({silent}, 0).refusals.size() == 2U) << "no minimum, no resolution refusal";
  EXPECT_EQ(kinds(check_video_reading({camera_file("a.MP4", "---")}, 0)), (std::vector<std::string>{"no_gps"}));
  // GPS that never locks is reported like GPS that is absent. The no_gps_lock kind needs some
  // usable time that is too short, as in the next check: 9 s usable in a 17 s video.
  EXPECT_EQ(kinds(check_video_reading({camera_file("a.MP4", "nnn")}, 0)), (std::vector<std::string>{"no_gps"}));
  EXPECT_EQ(kinds(check_video_reading({camera_file("a.MP4", "uuuuuuuuunnnnnnnn")}, 0)),
            (std::vector<std::string>{"no_gps_lock"}));
}

TEST(VideoChecks, UnreadableTelemetryLeavesOnlyItsRefusal) {
  CameraFile f = camera_file("GX010001.MP4", "uuuu");
  f.lens = 'S';
  // Three bytes cannot hold the 8-byte header of a GPMF item, so reading stops at byte 0, counted
  // within this payload and not within the file. The S lens would earn a refusal of its own; its
  // absence from the expected reading shows that unreadable telemetry ends the checks.
  f.telemetry_payloads[2] = Bytes{1, 2, 3};
  EXPECT_EQ(check_video_reading({f}, 1440),
            reading_from_refusal(R::Unreadable{"GX010001.MP4: its GPMF telemetry is cut short at byte 0"}));
}

TEST(VideoChecks, GpsLockNeedsTenSecondsOrTheWholeVideo) {
  struct Case {
    const char* what;
    std::string seconds;
    std::optional<TimeRange> lock;
  };
  // A 60 s video with 9.5 s of lock: the spans are whole seconds, so use 9.
  const Case cases[] = {
      {"9 s in 60 s", std::string(9, 'u') + std::string(51, 'n'), std::nullopt},
      {"10 s in 60 s", std::string(10, 'u') + std::string(50, 'n'), TimeRange{0, 10}},
      {"8 s video covered", std::string(8, 'u'), TimeRange{0, 8}},
      {"two runs", std::string(20, 'u') + std::string(20, 'n') + std::string(30, 'u'), TimeRange{0, 70}},
  };
  for (const auto& c : cases) {
    VideoReading r = check_video_reading({camera_file("a.MP4", c.seconds)}, 0);
    EXPECT_EQ(r.gps_lock, c.lock) << c.what;
  }
  VideoReading two = check_video_reading({camera_file("a.MP4", cases[3].seconds)}, 0);
  EXPECT_EQ(two.gps_coverage.gaps, (std::vector<TimeRange>{{20, 40}}));
  EXPECT_DOUBLE_EQ(two.gps_coverage.covered, 50.0 / 70);
}

TEST(VideoChecks, CoverageCountsTheTimeTelemetryMisses) {
  // Telemetry of 3 s in a 10 s file: the rest is a gap.
  CameraFile f = camera_file("a.MP4", "uuu");
  f.duration_s = 10;
  VideoReading r = check_video_reading({f}, 0);
  EXPECT_EQ(r.gps_coverage.gaps, (std::vector<TimeRange>{{3, 10}}));
  EXPECT_DOUBLE_EQ(r.gps_coverage.covered, 0.3);
  // A second chapter starts at the first one's end whatever its telemetry
  // added up to; the hole between is a gap, merged with the unusable span.
  CameraFile g = camera_file("b.MP4", "nuu");
  // The second chapter starts at 10 s, the first one's stated length, and not at 3 s where its
  // telemetry ends. Its unlocked first second is then 10 to 11 s, which touches the gap from 3 to
  // 10 s and joins it.
  r = check_video_reading({f, g}, 0);
  EXPECT_EQ(r.gps_coverage.gaps, (std::vector<TimeRange>{{3, 11}}));
}

TEST(VideoChecks, StopsAreThreeSecondsUnderOneKilometreAnHour) {
  auto samples = [](double from, double to, double speed) {
    std::vector<SpeedSample> out;
    // The small margin keeps the rounding of repeated 0.1 steps from adding a sample at the end
    // time itself, so the range leaves its end out: 10 to 12.95 gives samples from 10.0 to 12.9.
    for (double t = from; t < to - 1e-9; t += 0.1) out.push_back({t, speed});
    return out;
  };
  std::vector<SpeedSample> slow_then_moving = samples(0, 10, 5);
  auto slow = samples(10, 12.95, 0.1);
  slow_then_moving.insert(slow_then_moving.end(), slow.begin(), slow.end());
  // Copied before the moving sample at 13.0 is added, so the two lists differ only in whether
  // something ends the stop.
  std::vector<SpeedSample> at_end = slow_then_moving;
  slow_then_moving.push_back({13.0, 5});
  auto stops = find_stops(slow_then_moving);
  ASSERT_EQ(stops.size(), 1U);
  EXPECT_DOUBLE_EQ(stops[0].from_s, 10);
  // A stop lasts until the first moving sample, so it is 13 - 10 = 3 s long, just enough. With no
  // moving sample after it, the stop ends at its last slow sample, 12.9, and is too short.
  EXPECT_DOUBLE_EQ(stops[0].to_s, 13);
  EXPECT_TRUE(find_stops(at_end).empty()) << "12.9 - 10 is under 3 s";
  // Exactly 1 km/h and NaN are moving.
  EXPECT_TRUE(find_stops(samples(0, 5, 1 / 3.6)).empty());
  EXPECT_TRUE(find_stops(samples(0, 5, std::numeric_limits<double>::quiet_NaN())).empty());
  EXPECT_EQ(find_stops(samples(0, 5, 0)).size(), 1U);
}

TEST(VideoChecks, LensCheck) {
  struct Case {
    const char* what;
    void (*change)(CameraFile&);
    const char* why;
  };
  // An empty sentence means the file passes. The model name MAX alone doesn't decide: it is taken
  // as 360 footage when the lens letter is absent and as flat when there is one. For another
  // camera a missing letter is accepted. The NaN row needs a check written so that NaN fails it,
  // as a test for zero or less would let it through.
  const Case cases[] = {
      {"flat HEVC", [](CameraFile&) {}, ""},
      {"no picture", [](CameraFile& f) { f.video_tracks.clear(); }, "it has no picture"},
      {"Fusion", [](CameraFile& f) { f.model = "Fusion"; }, "it is 360 footage: only flat (rectilinear) footage is drawn today"},
      {"MAX without lens", [](CameraFile& f) { f.model = "MAX"; f.lens.reset(); }, "it is 360 footage: only flat (rectilinear) footage is drawn today"},
      {"MAX with lens", [](CameraFile& f) { f.model = "MAX"; }, ""},
      {"two tracks", [](CameraFile& f) { f.video_tracks.push_back(f.video_tracks[0]); }, "it is 360 footage: only flat (rectilinear) footage is drawn today"},
      {"spherical", [](CameraFile& f) { f.video_tracks[0].spherical = true; }, "it is 360 footage: only flat (rectilinear) footage is drawn today"},
      {"mp4v", [](CameraFile& f) { f.video_tracks[0].codec = {'m', 'p', '4', 'v'}; }, "its picture is mp4v, not H.264 or HEVC"},
      {"SuperView", [](CameraFile& f) { f.lens = 'S'; },
       "it was filmed in the GoPro lens mode \"S\" (SuperView or HyperView), which stretches the picture: film in Wide or Linear"},
      {"no lens letter", [](CameraFile& f) { f.lens.reset(); }, ""},
      {"no length", [](CameraFile& f) { f.duration_s = 0; }, "it has no length"},
      {"NaN length", [](CameraFile& f) { f.duration_s = std::numeric_limits<double>::quiet_NaN(); }, "it has no length"},
  };
  for (const auto& c : cases) {
    CameraFile f = camera_file("a.MP4", "u");
    c.change(f);
    auto r = check_lens_mode(f);
    // Success is turned into the empty string, so one comparison covers both outcomes.
    EXPECT_EQ(r ? std::string() : footage_error_why(r.error()), c.why) << c.what;
  }
  EXPECT_EQ(footage_error_why(FootageError::NothingKept{}), "the recipe keeps no footage at all");
}

// ---------------------------------------------------------------------------
// Refusals and the document

TEST(VideoRefusals, SentencesAndJson) {
  // Rows with a null json check the sentence and the way back only; the others also fix the exact
  // text of the document.
  struct Case {
    VideoRefusal refusal;
    const char* sentence;
    const char* json;
  };
  const Case cases[] = {
      {R::Unreadable{"there is no file"}, "This file isn't a video we can read: there is no file",
       R"({"kind":"unreadable","why":"there is no file","reason":"This file isn't a video we can read: there is no file"})"},
      {R::NotGoPro{}, "This doesn't look like a GoPro video: it carries no GoPro telemetry (GPMF).", nullptr},
      {R::NoGps{}, "This video has no GPS, so it can't become a route: turn GPS on in the GoPro's settings and film again.", nullptr},
      {R::NoGpsLock{},
       "The GPS never held a position for 10 seconds in this video, so it can't become a route: wait for the GoPro's "
       "GPS to lock before you start recording.",
       nullptr},
      {R::Resolution{1080, 1440}, "This video is 1080 lines high. Routes need 1440 or more: film in 2.7K or 4K.",
       R"({"kind":"resolution","lines":1080,"needed":1440,"reason":"This video is 1080 lines high. Routes need 1440 or more: film in 2.7K or 4K."})"},
      {R::MissingPart{2, 3, "GH021234.MP4"}, "Part 2 of 3 is missing (GH021234.MP4). Copy all the parts into one folder.",
       R"({"kind":"missing_part","part":2,"of":3,"file_name":"GH021234.MP4","reason":"Part 2 of 3 is missing (GH021234.MP4). Copy all the parts into one folder."})"},
      {R::PartsDisagree{"the frame rate", "GX020001.MP4", "59.94 fps", "29.97 fps"},
       "Its parts disagree on the frame rate: GX020001.MP4 is 29.97 fps, the first part 59.94 fps.", nullptr},
      {R::Footage{"it has no length"}, "This video can't be made into a route: it has no length", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe_video_refusal(c.refusal), c.sentence);
    const Refused refused = make_refused(c.refusal);
    if (c.json != nullptr) {
      EXPECT_EQ(json::write_compact(refused_json(refused)), c.json);
    }
    // The value goes through text and is parsed again, as it would be when the interface sends it
    // back. The comparison covers the reason as well as the refusal.
    auto back = json::read_value<Refused>(nlohmann::json::parse(json::write_compact(refused_json(refused))));
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, refused);
  }
}

TEST(VideoRefusals, ReadingBackIsStrictAboutKindFieldsAndReason) {
  struct Case {
    const char* text;
    const char* error;  // empty: reads
  };
  // Unknown members are skipped, as the stray `lines` in no_gps shows, but a missing one, a kind
  // in other letter case or a negative count is an error. A refusal has no array form, though the
  // reading as a whole does.
  const Case cases[] = {
      {R"({"kind":"no_gps","lines":5,"reason":"r"})", ""},
      {R"({"kind":"resolution","lines":5,"reason":"old words"})", "missing field `needed`"},
      {R"({"kind":"No_Gps","reason":"r"})",
       "unknown variant `No_Gps`, expected one of `unreadable`, `not_go_pro`, `no_gps`, `no_gps_lock`, `resolution`, "
       "`missing_part`, `parts_disagree`, `footage`"},
      {R"({"kind":"no_gps"})", "missing field `reason`"},
      {R"({"kind":"resolution","lines":-1,"needed":1,"reason":"r"})", "invalid value: integer `-1`, expected u32"},
      {R"(["no_gps","r"])", "invalid type: sequence, expected struct Refused"},
  };
  for (const auto& c : cases) {
    auto r = json::read_value<Refused>(nlohmann::json::parse(c.text));
    if (std::string_view(c.error).empty()) {
      ASSERT_TRUE(r) << c.text << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
  auto kept = json::read_value<Refused>(nlohmann::json::parse(R"({"kind":"no_gps","reason":"other words"})"));
  ASSERT_TRUE(kept);
  // The stored sentence is kept and not made anew from the refusal, so a reading keeps the words
  // it was made with.
  EXPECT_EQ(kept->reason, "other words");
}

// Sets every member to something other than its default, so one lost on the way to JSON or back
// shows up as a difference. The whole-number lengths also show that reals are written with a
// decimal point, 531 as 531.0.
VideoReading sample_reading() {
  VideoReading r;
  r.parts = {{"GX010001.MP4", 531}, {"GX020001.MP4", 12.5}};
  r.duration_s = 543.5;
  r.width = 3840;
  r.height = 2160;
  r.frame_rate = 30000.0 / 1001;
  r.model = "HERO12";
  r.gps = true;
  r.orientation = true;
  r.gps_coverage = {0.95, {{10, 12.25}}};
  r.gps_lock = TimeRange{0, 543.5};
  r.stops = {{100, 130}};
  r.refusals = {make_refused(R::Resolution{2160, 4000})};
  return r;
}

TEST(VideoDocument, WritesEveryMemberInOrderAndReadsItBack) {
  VideoReading r = sample_reading();
  const std::string doc = serialize_video_reading(r);
  EXPECT_EQ(doc,
            R"({"parts":[{"file_name":"GX010001.MP4","duration_s":531.0},{"file_name":"GX020001.MP4","duration_s":12.5}],)"
            R"("duration_s":543.5,"width":3840,"height":2160,"frame_rate":29.97002997002997,"model":"HERO12","gps":true,)"
            R"("orientation":true,"gps_coverage":{"covered":0.95,"gaps":[{"from_s":10.0,"to_s":12.25}]},)"
            R"("gps_lock":{"from_s":0.0,"to_s":543.5},"stops":[{"from_s":100.0,"to_s":130.0}],)"
            R"("refusals":[{"kind":"resolution","lines":2160,"needed":4000,"reason":"This video is 2160 lines high. )"
            R"(Routes need 4000 or more: film in 2.7K or 4K."}]})");
  auto back = parse_video_reading(nlohmann::json::parse(doc));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, r);
  // Absent optional values are written as null and not left out, and null reads back as absent.
  r.model.reset();
  r.gps_lock.reset();
  const std::string nulls = serialize_video_reading(r);
  EXPECT_NE(nulls.find(R"("model":null)"), std::string::npos);
  EXPECT_NE(nulls.find(R"("gps_lock":null)"), std::string::npos);
  back = parse_video_reading(nlohmann::json::parse(nulls));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, r);
}

TEST(VideoDocument, ReadingBackFollowsTheRules) {
  const std::string good = serialize_video_reading(sample_reading());
  // Each case edits a fresh copy of the same good document, so one change cannot affect the next.
  auto edit = [&](const std::function<void(nlohmann::json&)>& change) {
    auto j = nlohmann::json::parse(good);
    change(j);
    return parse_video_reading(j);
  };
  struct Case {
    const char* what;
    std::function<void(nlohmann::json&)> change;
    const char* sentence;  // empty: reads
  };
  // Unknown keys are skipped in the reading, its parts and its coverage, but a time range refuses
  // them. When several members are missing, the first in record order is named: parts before
  // stops. Only the optional model and lock may be left out. A whole number is accepted where a
  // real is expected, but 3840.0 is refused for the integer width, and 70000 exceeds the 65535
  // that a u16 holds.
  const std::vector<Case> cases = {
      {"extra key", [](nlohmann::json& j) { j["note"] = {1, 2}; }, ""},
      {"extra key in a part and coverage",
       [](nlohmann::json& j) {
         j["parts"][0]["note"] = 1;
         j["gps_coverage"]["note"] = 1;
       },
       ""},
      {"extra key in a stop", [](nlohmann::json& j) { j["stops"][0]["note"] = 1; },
       "not readable as JSON of this shape: unknown field `note`, expected `from_s` or `to_s`"},
      {"no stops", [](nlohmann::json& j) { j.erase("stops"); }, "not readable as JSON of this shape: missing field `stops`"},
      {"no parts nor stops",
       [](nlohmann::json& j) {
         j.erase("stops");
         j.erase("parts");
       },
       "not readable as JSON of this shape: missing field `parts`"},
      {"no model nor lock",
       [](nlohmann::json& j) {
         j.erase("model");
         j.erase("gps_lock");
       },
       ""},
      {"width too big", [](nlohmann::json& j) { j["width"] = 70000; },
       "not readable as JSON of this shape: invalid value: integer `70000`, expected u16"},
      {"width a real", [](nlohmann::json& j) { j["width"] = 3840.0; },
       "not readable as JSON of this shape: invalid type: floating point `3840.0`, expected u16"},
      {"whole-number duration", [](nlohmann::json& j) { j["duration_s"] = 531; }, ""},
      {"null frame rate", [](nlohmann::json& j) { j["frame_rate"] = nullptr; },
       "not readable as JSON of this shape: invalid type: null, expected f64"},
      {"not an object", [](nlohmann::json& j) { j = "reading"; },
       "not readable as JSON of this shape: invalid type: string \"reading\", expected struct VideoReading"},
  };
  for (const auto& c : cases) {
    auto r = edit(c.change);
    if (std::string_view(c.sentence).empty()) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().message();
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().message(), c.sentence) << c.what;
    }
  }
  // A key named twice keeps its later value.
  std::string twice = good;
  // The 13 is the length of the replaced text, "height":2160 with its quotes. The JSON parser
  // keeps the later of two equal keys, so the reader sees only 1080.
  twice.replace(twice.find(R"("height":2160)"), 13, R"("height":2160,"height":1080)");
  auto r = parse_video_reading(nlohmann::json::parse(twice));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->height, 1080);
  // The array form holds every member in order.
  const auto ordered = nlohmann::ordered_json::parse(good);
  auto as_array = nlohmann::json::array();
  for (const auto& value : ordered) as_array.push_back(nlohmann::json::parse(value.dump()));
  r = parse_video_reading(as_array);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(*r, sample_reading());
  // A frame rate that is not finite is written as null, and that document
  // does not read back.
  VideoReading nan = sample_reading();
  nan.frame_rate = std::numeric_limits<double>::quiet_NaN();
  const std::string nan_doc = serialize_video_reading(nan);
  EXPECT_NE(nan_doc.find(R"("frame_rate":null)"), std::string::npos);
  // Null stands for an absent value only in optional members, and the frame rate is not one.
  EXPECT_FALSE(parse_video_reading(nlohmann::json::parse(nan_doc)));
}

}  // namespace
}  // namespace quillmost::footage
