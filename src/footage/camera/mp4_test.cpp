/*
 * Checks the container reader against boxes built byte by byte in memory. Tests of whole files
 * write the bytes to a temporary folder and go through read_mp4_telemetry, whose errors start with
 * the file name; tests of single tables hand a movie box body straight to parse_moov. Fragment
 * tests first need the facts from parse_moov, because parse_movie_fragments adds to that same
 * object and its tallies carry over from call to call. Many refusals are compared as whole
 * sentences, so rewording an error in the reader means changing it here too.
 */
#include "footage/camera/mp4.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <limits>

#include "common/bytes.hpp"
#include "footage/testing/fixtures.hpp"

namespace quillmost::footage {
namespace {

using namespace quillmost::footage::testing;
using bytes::BeWriter;

// Each payload is filled with its own byte value, so a swapped or shifted sample shows up when
// contents are compared: sizes 40, 12 and 100 give forty 1s, twelve 2s and a hundred 3s.
std::vector<Bytes> payloads(std::initializer_list<std::size_t> sizes) {
  std::vector<Bytes> out;
  std::uint8_t fill = 1;
  for (auto s : sizes) out.emplace_back(s, fill++);
  return out;
}

// The common starting point, which tests alter before building. Some of them rely on its numbers:
// three telemetry samples of 40 + 12 + 100 = 152 bytes, and 60 frames of video.
Mp4Layout camera_spec() {
  Mp4Layout layout;
  layout.videos[0].frames = 60;
  layout.udta_gpmf = gopro_gpmf_block("HERO12 Black", 'W');
  layout.telemetry = TelemetrySpec{};
  layout.telemetry->payloads = payloads({40, 12, 100});
  return layout;
}

// The name given here matters to callers that compare errors, since it becomes the prefix of the
// message.
std::expected<CameraFile, CameraFileError> read_bytes(const TempFolder& folder, const Bytes& file, std::string_view name = "GX010001.MP4") {
  return read_mp4_telemetry(folder.write(name, file));
}

TEST(Mp4Reader, ReadsACameraFileWhereverItsMovieBoxLies) {
  TempFolder folder;
  for (bool moov_first : {false, true}) {
    Mp4Layout layout = camera_spec();
    layout.moov_first = moov_first;
    layout.picture_bytes = 100000;
    auto file = read_bytes(folder, build_mp4(layout));
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ(file->file_name, "GX010001.MP4");
    // 60 frames of 1001 ticks at 30000 ticks a second make 2.002 s.
    EXPECT_DOUBLE_EQ(file->duration_s, 60 * 1001 / 30000.0);
    ASSERT_EQ(file->video_tracks.size(), 1U);
    EXPECT_EQ(fourcc_text(file->video_tracks[0].codec), "avc1");
    EXPECT_EQ(file->video_tracks[0].width, 3840);
    EXPECT_EQ(file->video_tracks[0].height, 2160);
    EXPECT_DOUBLE_EQ(file->video_tracks[0].frame_rate, 30000.0 / 1001);
    EXPECT_FALSE(file->video_tracks[0].spherical);
    EXPECT_EQ(file->model, "HERO12");
    EXPECT_EQ(file->lens, 'W');
    EXPECT_FALSE(file->fragments);
    ASSERT_EQ(file->telemetry.size(), 3U);
    EXPECT_EQ(file->telemetry_payloads, layout.telemetry->payloads);
    EXPECT_DOUBLE_EQ(file->telemetry[1].duration_s, 1.001);
    EXPECT_EQ(file->telemetry[1].size, 12U);
  }
}

TEST(Mp4Reader, SkipsWhatItNeedNotRead) {
  TempFolder folder;
  const Bytes camera = build_mp4(camera_spec());
  // A moof before the movie box is skipped; so is any other box.
  Bytes early = join({box("free", Bytes(10, 0)), box("moof", Bytes(3, 0xFF)), camera});
  EXPECT_TRUE(read_bytes(folder, early)) << "moof before moov";
  // Nothing after the movie box of an unfragmented file is read.
  Bytes tail = join({camera, Bytes{0, 0, 0, 2, 'j', 'u', 'n', 'k', 0xFF}});
  // A size of 2 cannot even cover the 8-byte header it stands in. Ahead of the movie box such a
  // size refuses the file, as the size 7 case below shows; behind it, it must go unseen.
  EXPECT_TRUE(read_bytes(folder, tail)) << "damaged tail";
  // A box of size 0 runs to the end of the file.
  Bytes last = camera;
  BeWriter zero;
  zero.u32(0);
  zero.tag("mdat");
  last = join({camera, zero.bytes(), Bytes(50, 0)});
  EXPECT_TRUE(read_bytes(folder, last));
}

TEST(Mp4Reader, RefusesBrokenTopLevelBoxes) {
  TempFolder folder;
  const Bytes camera = build_mp4(camera_spec());
  struct Case {
    const char* what;
    Bytes file;
    const char* reason;
  };
  // A 32-bit size of 1 means that a 64-bit size follows the type. The header is then 16 bytes
  // long, so 15 cannot be the size of the whole box.
  BeWriter small_large;
  small_large.u32(1);
  small_large.tag("free");
  small_large.u64(15);
  BeWriter seven;
  seven.u32(7);
  seven.tag("free");
  // Size 1 promises eight more bytes of size, but the file ends after four of them.
  BeWriter cut;
  cut.u32(1);
  cut.tag("free");
  cut.u32(0);
  // This box claims everything behind it, so the sound movie box that follows in the file must not
  // be found.
  BeWriter huge_free;
  huge_free.u32(1);
  huge_free.tag("free");
  huge_free.u64(std::numeric_limits<std::uint64_t>::max());
  // Such a size breaks the movie box limit and also runs past the end of the file. The sentence
  // expected is the one for the limit, so that check has to come first.
  BeWriter huge_moov;
  huge_moov.u32(1);
  huge_moov.tag("moov");
  huge_moov.u64(std::numeric_limits<std::uint64_t>::max());
  // The box claims 100 bytes, but the file holds only its 8-byte header and 20 more. The size is
  // far below the limit, so here the end of the file decides.
  BeWriter past;
  past.u32(100);
  past.tag("moov");
  past.zeros(20);
  const Case cases[] = {
      {"largesize below 16", join({small_large.bytes(), camera}), "it is not an MP4 or MOV video"},
      {"size 7", join({seven.bytes(), camera}), "it is not an MP4 or MOV video"},
      {"64-bit header cut short", join({camera.size() > 0 ? Bytes{} : Bytes{}, cut.bytes()}), "its boxes are cut short"},
      {"moov past the end", past.bytes(), "its boxes run past the end of the file"},
      {"no moov", box("free", Bytes(30, 0)), "it is not an MP4 or MOV video (no moov box)"},
      {"a skipped box whose end passes 2^64", join({huge_free.bytes(), camera}), "it is not an MP4 or MOV video (no moov box)"},
      {"a moov of 2^64 - 1 bytes", huge_moov.bytes(), "its moov box is too large to be a camera's"},
      {"empty file", Bytes{}, "it is not an MP4 or MOV video (no moov box)"},
  };
  for (const auto& c : cases) {
    auto file = read_bytes(folder, c.file, "a.mp4");
    ASSERT_FALSE(file) << c.what;
    EXPECT_EQ(file.error().message(), std::string("a.mp4: ") + c.reason) << c.what;
  }
  // The reason is the operating system's own text for a missing file, behind the same file name
  // prefix.
  auto missing = read_mp4_telemetry(folder.path() / "none.mp4");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "none.mp4: No such file or directory");
}

// A file of `total` bytes whose movie box holds an mvhd and a free box that
// fills it out to `moov_size`; the free box is a hole of the sparse file.
std::filesystem::path sparse_movie(const TempFolder& folder, std::uint64_t moov_size) {
  // Sizes are written as 32-bit fields, so moov_size must stay below 2^32; the movie box limit of
  // 2^28 does.
  BeWriter w;
  w.u32(static_cast<std::uint32_t>(moov_size));
  w.tag("moov");
  BeWriter mvhd_body;
  mvhd_body.zeros(8);
  // A timescale of 1000 and a duration of 5000 ticks give the 5 s that the limit test expects.
  mvhd_body.u32(1000);
  mvhd_body.u32(5000);
  mvhd_body.zeros(80);
  const Bytes mvhd = full_box("mvhd", 0, 0, mvhd_body.bytes());
  w.append(mvhd);
  // Box sizes include their own headers, so what is left for the free box is the whole movie box
  // less its 8-byte header and the mvhd.
  w.u32(static_cast<std::uint32_t>(moov_size - 8 - mvhd.size()));
  w.tag("free");
  const auto path = folder.write("big.mp4", w.bytes());
  // Raising the length with truncate writes no data, and it makes the file end exactly where the
  // movie box says it does.
  EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(moov_size)), 0);
  return path;
}

TEST(Mp4Reader, MovieBoxLimitIsInclusive) {
  TempFolder folder;
  // The size written is that of the whole box, header included, so the limit counts the header
  // too: 268435456 is read and 268435457 is refused.
  auto at_limit = read_mp4_telemetry(sparse_movie(folder, max_movie_box_bytes));
  ASSERT_TRUE(at_limit) << at_limit.error().message();
  EXPECT_DOUBLE_EQ(at_limit->duration_s, 5);
  auto over = read_mp4_telemetry(sparse_movie(folder, max_movie_box_bytes + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message(), "big.mp4: its moov box is too large to be a camera's");
}

// A movie box whose gpmd track names `sizes` at `offsets` (co64).
Bytes telemetry_moov_file(const std::vector<std::uint32_t>& sizes, const std::vector<std::uint64_t>& offsets) {
  // The tables are written by hand so that sizes and offsets can be given values no real layout
  // would have. Both vectors need the same length, because each sample gets a chunk of its own.
  BeWriter entry;
  entry.zeros(6);
  entry.u16(1);
  BeWriter stsd;
  stsd.u32(0);
  stsd.u32(1);
  stsd.append(box("gpmd", entry.bytes()));
  BeWriter stts;
  stts.u32(0);
  stts.u32(1);
  // A single run covers all samples at 1000 ticks each, which is one second at the mdhd timescale
  // of 1000.
  stts.u32(static_cast<std::uint32_t>(sizes.size()));
  stts.u32(1000);
  BeWriter stsz;
  stsz.u32(0);
  // A fixed sample size of 0 says that the sizes follow one by one.
  stsz.u32(0);
  stsz.u32(static_cast<std::uint32_t>(sizes.size()));
  for (auto s : sizes) stsz.u32(s);
  BeWriter stsc;
  stsc.u32(0);
  // The one entry reads: from chunk 1 on, one sample a chunk, with sample description 1. Chunk
  // offsets are therefore sample offsets.
  stsc.u32(1);
  stsc.u32(1);
  stsc.u32(1);
  stsc.u32(1);
  BeWriter co64;
  co64.u32(0);
  co64.u32(static_cast<std::uint32_t>(offsets.size()));
  // The 64-bit offset table is used because stco could not hold an offset near 2^64.
  for (auto o : offsets) co64.u64(o);
  const Bytes stbl = box("stbl", join({box("stsd", stsd.bytes()), box("stts", stts.bytes()), box("stsz", stsz.bytes()),
                                       box("stsc", stsc.bytes()), box("co64", co64.bytes())}));
  BeWriter hdlr;
  // Eight bytes come before the handler type. After it stand twelve reserved bytes and the single
  // zero byte that ends an empty name.
  hdlr.zeros(8);
  hdlr.tag("meta");
  hdlr.zeros(13);
  BeWriter mdhd;
  mdhd.zeros(12);
  mdhd.u32(1000);
  mdhd.u32(0);
  mdhd.u32(0);
  const Bytes trak = box("trak", box("mdia", join({box("mdhd", mdhd.bytes()), box("hdlr", hdlr.bytes()), box("minf", stbl)})));
  BeWriter mvhd;
  mvhd.zeros(12);
  mvhd.u32(1000);
  mvhd.u32(1000);
  mvhd.zeros(80);
  return box("moov", join({box("mvhd", mvhd.bytes()), trak}));
}

TEST(Mp4Reader, TelemetryLimitsHoldBeforeAnythingIsRead) {
  TempFolder folder;
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* what;
    std::vector<std::uint32_t> sizes;
    std::vector<std::uint64_t> offsets;
    const char* reason;  // empty: accepted
  };
  const std::uint32_t eight_mib = static_cast<std::uint32_t>(max_telemetry_sample_bytes);
  // In the wrapping case the offset is 2^64 - 9, and adding 16 in 64 bits would give 7, which
  // looks like a place inside the file. The case one byte over puts a small sample first, to show
  // that samples are counted from 0 in the message.
  const Case cases[] = {
      {"one sample at the size limit", {eight_mib}, {0}, ""},
      {"one byte over", {4, eight_mib + 1}, {0, 0}, "its telemetry sample 1 claims 8388609 bytes, more than a camera writes"},
      {"offset plus size wraps", {16}, {max - 8}, "its telemetry sample 0 lies past the end of the file"},
      {"past the end", {16}, {eight_mib * 2ULL}, "its telemetry sample 0 lies past the end of the file"},
  };
  for (const auto& c : cases) {
    const Bytes moov = telemetry_moov_file(c.sizes, c.offsets);
    const auto path = folder.write("t.mp4", moov);
    // The file is stretched to 8 MiB plus the movie box, so the largest permitted sample fits at
    // offset 0. Such a sample overlaps the movie box itself, which the reader accepts.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(max_telemetry_sample_bytes + moov.size())), 0);
    auto file = read_mp4_telemetry(path);
    if (std::string_view(c.reason).empty()) {
      ASSERT_TRUE(file) << c.what << ": " << file.error().message();
      EXPECT_EQ(file->telemetry_payloads.at(0).size(), c.sizes[0]);
    } else {
      ASSERT_FALSE(file) << c.what;
      EXPECT_EQ(file.error().message(), std::string("t.mp4: ") + c.reason) << c.what;
    }
  }
}

TEST(Mp4Reader, TelemetryOfAFileTogetherHasALimit) {
  TempFolder folder;
  // 64 samples of 8 MiB reach the limit exactly; one byte more is refused.
  std::vector<std::uint32_t> sizes(64, static_cast<std::uint32_t>(max_telemetry_sample_bytes));
  // 64 times 8388608 is 536870912, the whole allowance, so this single byte is what tips it over.
  // No sample breaks the limit on its own.
  sizes.push_back(1);
  // Every sample points at offset 0, so a file of little more than 8 MiB can claim over 512 MiB of
  // telemetry. The limit has to be held against the sum of the claimed sizes, not the file's
  // length.
  const Bytes moov = telemetry_moov_file(sizes, std::vector<std::uint64_t>(sizes.size(), 0));
  const auto path = folder.write("t.mp4", moov);
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(max_telemetry_sample_bytes + moov.size())), 0);
  auto file = read_mp4_telemetry(path);
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message(), "t.mp4: its telemetry is larger than a camera writes");
}

// A track of millions of one-byte samples is within the byte limits yet
// costs bookkeeping per sample: the count itself is bounded, and refused
// before the samples are laid out.
TEST(Mp4Reader, TelemetrySamplesOfAFileHaveALimit) {
  TempFolder folder;
  const std::string refused =
      "GH010006.MP4: this video cannot be made into a route: its GPMF track claims more samples than a camera writes "
      "(65536 a file)";
  // The last count equals the limit for one track, and its 8 MiB of payload is far below the 512
  // MiB for a file, so only the limit of 65536 telemetry samples can refuse it.
  const std::pair<std::uint32_t, bool> cases[] = {
      {static_cast<std::uint32_t>(max_telemetry_samples), true},
      {static_cast<std::uint32_t>(max_telemetry_samples) + 1, false},
      {8'388'608, false},  // every other limit holds for it
  };
  for (const auto& [samples, accepted] : cases) {
    SCOPED_TRACE(samples);
    Mp4Layout layout = camera_spec();
    layout.telemetry->one_byte_samples = samples;
    layout.picture_bytes = samples;
    auto file = read_bytes(folder, build_mp4(layout), "GH010006.MP4");
    if (accepted) {
      ASSERT_TRUE(file) << file.error().message();
      EXPECT_EQ(file->telemetry_payloads.size(), samples);
    } else {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().message(), refused);
    }
  }
}

// What is left of a video's bound after its earlier chapters: the samples
// and the bytes (payloads with their bookkeeping) of this file must fit.
TEST(Mp4Reader, TelemetryFitsWhatIsLeftOfItsVideosBound) {
  TempFolder folder;
  const auto path = folder.write("GX020001.MP4", build_mp4(camera_spec()));  // 3 samples, 152 bytes
  auto whole = read_mp4_telemetry(path);
  ASSERT_TRUE(whole) << whole.error().message();
  const TelemetryBudget taken = telemetry_taken(*whole);
  EXPECT_EQ(taken.samples, 3U);
  // 152 bytes of payload and 3 times 64 of bookkeeping come to 344.
  EXPECT_EQ(taken.bytes, 152 + 3 * telemetry_sample_bookkeeping_bytes);

  const std::string video_limits = "than a camera writes (262144 samples and 1073741824 bytes a video)";
  struct Case {
    TelemetryBudget left;
    std::string refusal;  // empty: read
  };
  // A file that uses up exactly what is left is still read. The other two cases each fall short in
  // one measure only, by one sample or by one byte, so each check is tested apart from the other.
  const Case cases[] = {
      {taken, ""},
      {{.samples = 2, .bytes = taken.bytes}, "GX020001.MP4: with the parts before it, its video's telemetry is more samples " + video_limits},
      {{.samples = 3, .bytes = taken.bytes - 1}, "GX020001.MP4: with the parts before it, its video's telemetry is larger " + video_limits},
  };
  for (const auto& c : cases) {
    auto file = read_mp4_telemetry(path, c.left);
    // A successful read counts as an empty refusal, which lets one comparison serve both outcomes.
    EXPECT_EQ(file ? std::string() : file.error().message(), c.refusal);
  }
}

// Only a regular file is read, and its type is told without waiting: a
// named pipe nobody writes to is refused at once.
TEST(Mp4Reader, OnlyARegularFileIsRead) {
  TempFolder folder;
  const auto pipe = folder.path() / "GH020006.MP4";
  // Opening a pipe for reading normally blocks until a writer appears, so a reader that lost this
  // check would hang the test rather than fail it.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::pair<std::filesystem::path, std::string> odd[] = {
      {pipe, "GH020006.MP4"}, {folder.path(), folder.path().filename().string()}, {"/dev/null", "null"}};
  for (const auto& [path, name] : odd) {
    auto file = read_mp4_telemetry(path);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message(), name + ": it is not a regular file");
  }
}

TEST(Mp4Reader, CameraModelFromUserData) {
  struct Case {
    std::optional<std::string_view> minf;
    std::optional<std::string> firmware;
    std::optional<std::string> model;
  };
  // Case, spaces and padding in the model text do not matter; the second text carries an explicit
  // length because it would otherwise end at its first zero byte. A text that names no known model
  // falls back to the firmware, so "Camera X" with HD9 gives HERO9. After HD a plus sign is
  // allowed, while a minus sign, a missing number or one of eleven digits gives no model.
  const Case cases[] = {
      {"HERO 12 Black", std::nullopt, "HERO12"},
      {std::string_view("hero11 BLACK\0\0  ", 16), std::nullopt, "HERO11"},
      {"HERO Max", std::nullopt, "MAX"},
      {"GoPro Fusion", std::nullopt, "Fusion"},
      {"Camera X", "HD9.01.01.60.00", "HERO9"},
      {std::nullopt, "HD9.01.01.60.00", "HERO9"},
      {std::nullopt, "HD+10.1", "HERO10"},
      {std::nullopt, "HD.01", std::nullopt},
      {std::nullopt, "HD-9", std::nullopt},
      {std::nullopt, "HD99999999999.1", std::nullopt},
      {std::nullopt, "FS1.04.01.80.00", "Fusion"},
      {std::nullopt, "H", std::nullopt},
      {"Camera X", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    Mp4Layout layout;
    layout.udta_gpmf = gopro_gpmf_block(c.minf, std::nullopt);
    layout.firmware = c.firmware;
    // Without a model text the whole GPMF block is taken out, so that the firmware string alone
    // has to answer.
    if (!c.minf) layout.udta_gpmf.reset();
    auto facts = parse_moov(build_moov_body(layout, 0));
    ASSERT_TRUE(facts);
    EXPECT_EQ(facts->model, c.model) << (c.minf ? *c.minf : "-") << " / " << c.firmware.value_or("-");
    EXPECT_FALSE(facts->lens);
  }
}

TEST(Mp4Reader, LaterUserDataDecidesLensAndModel) {
  Mp4Layout layout;
  layout.udta_gpmf = gopro_gpmf_block("HERO12 Black", 'W');
  Bytes body = build_moov_body(layout, 0);
  // A second, empty udta clears both.
  body = join({body, box("udta", Bytes{})});
  auto facts = parse_moov(body);
  ASSERT_TRUE(facts);
  EXPECT_FALSE(facts->model);
  EXPECT_FALSE(facts->lens);
  // A VFOV whose value byte lies past the block leaves the lens absent,
  // even when a later VFOV would have one.
  Bytes gpmf = join({gopro_gpmf_block(std::nullopt, 'L')});
  // A GPMF entry opens with eight bytes: the key, the type, the size of one value and a 16-bit
  // count. This block promises one value of one byte and ends right after that header.
  Bytes block = {'V', 'F', 'O', 'V', 'c', 1, 0, 1};
  auto cut = parse_moov(join({build_moov_body(Mp4Layout{}, 0), box("udta", box("GPMF", block))}));
  ASSERT_TRUE(cut);
  EXPECT_FALSE(cut->lens);
}

TEST(Mp4Reader, VideoTrackFacts) {
  Mp4Layout layout;
  layout.videos[0].spherical = true;
  layout.videos[0].codec = "hvc1";
  auto facts = parse_moov(build_moov_body(layout, 0));
  ASSERT_TRUE(facts);
  EXPECT_TRUE(facts->video_tracks[0].spherical);
  EXPECT_EQ(fourcc_text(facts->video_tracks[0].codec), "hvc1");
  // Deltas that add up to nothing give no frame rate.
  layout.videos[0].delta = 0;
  // The frames now span zero ticks in all, and a rate cannot be had by dividing by that, so the
  // field keeps its 0.
  facts = parse_moov(build_moov_body(layout, 0));
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->video_tracks[0].frame_rate, 0);
}

TEST(Mp4Reader, SampleTablesAreCheckedBeforeExpansion) {
  // stts claiming one sample more than a track may hold.
  BeWriter stts;
  // The runs add up to 8,000,000 + 388,609 = 8,388,609. Neither is over the limit alone, so the
  // check has to be on the running sum.
  stts.u32(0);
  stts.u32(2);
  stts.u32(8'000'000);
  stts.u32(1);
  stts.u32(388'609);
  stts.u32(1);
  BeWriter mdhd;
  mdhd.zeros(12);
  mdhd.u32(1000);
  mdhd.u32(0);
  mdhd.u32(0);
  // The track has no hdlr box and so is neither video nor telemetry, yet its table is still held
  // to the limit.
  const Bytes trak = box("trak", box("mdia", join({box("mdhd", mdhd.bytes()), box("minf", box("stbl", box("stts", stts.bytes())))})));
  Mp4Layout layout;
  layout.videos.clear();
  auto facts = parse_moov(join({build_moov_body(layout, 0), trak}));
  ASSERT_FALSE(facts);
  EXPECT_EQ(facts.error().message(),
            "this video cannot be made into a route: its time-to-sample table (stts) claims more samples than a "
            "camera writes (8388608 a track)");
}

// A fragment body for track 2 (telemetry) with the given tfhd flags and runs.
Bytes traf(std::uint32_t track_id, std::uint32_t tf_flags, std::initializer_list<Bytes> runs) {
  BeWriter tfhd;
  // Version and flags share one 32-bit field, with the version in the top byte, so flags below
  // 2^24 leave it at 0. With flags of 0 no optional fields follow, and sizes and durations come
  // from the movie box's defaults.
  tfhd.u32(tf_flags);
  tfhd.u32(track_id);
  Bytes body = box("tfhd", tfhd.bytes());
  for (const auto& r : runs) body = join({body, box("trun", r)});
  return box("traf", body);
}

TEST(Mp4Reader, SampleCountLimitsAreInclusive) {
  auto stts_track = [](std::uint32_t second_count) {
    BeWriter stts;
    stts.u32(0);
    stts.u32(2);
    stts.u32(8'000'000);
    stts.u32(1);
    stts.u32(second_count);
    stts.u32(1);
    BeWriter mdhd;
    mdhd.zeros(12);
    mdhd.u32(1000);
    mdhd.u32(0);
    mdhd.u32(0);
    return box("trak", box("mdia", join({box("mdhd", mdhd.bytes()), box("minf", box("stbl", box("stts", stts.bytes())))})));
  };
  Mp4Layout empty;
  empty.videos.clear();
  // 388,608 more samples reach 8,388,608 exactly and pass; the next line goes one over.
  EXPECT_TRUE(parse_moov(join({build_moov_body(empty, 0), stts_track(388'608)})));
  EXPECT_FALSE(parse_moov(join({build_moov_body(empty, 0), stts_track(388'609)})));

  // stsz of the telemetry track: a fixed size and one sample too many.
  Mp4Layout layout;
  layout.telemetry = TelemetrySpec{};
  layout.telemetry->payloads = payloads({4});
  Bytes body = build_moov_body(layout, 0);
  const std::string_view needle = "stsz";
  auto at = std::search(body.begin(), body.end(), needle.begin(), needle.end());
  // The first match belongs to the video track, so the search starts again behind it to reach the
  // telemetry track's table.
  at = std::search(at + 4, body.end(), needle.begin(), needle.end());
  ASSERT_NE(at, body.end());
  // Four bytes of type and four of version and flags stand before the fixed sample size.
  const auto fields = static_cast<std::size_t>(at - body.begin()) + 8;
  // This sets a fixed size of 4 and a count of 0x800001, or 8,388,609. With a fixed size no list
  // of sizes is needed, so the table is not too short and only the count can refuse it.
  for (std::size_t i = 0; i < 8; ++i) body[fields + i] = (Bytes{0, 0, 0, 4, 0, 0x80, 0, 1})[i];
  auto refused = parse_moov(body);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(),
            "this video cannot be made into a route: its sample size table (stsz) claims more samples than a camera "
            "writes (8388608 a track)");

  // Fragment runs of the video track: up to the limit, then one more.
  layout.fragmented = true;
  auto facts = parse_moov(build_moov_body(layout, 0));
  ASSERT_TRUE(facts);
  BeWriter full;
  // With no flags set, a run holds nothing for each sample, so eight bytes are enough to claim
  // millions of them.
  full.u32(0);
  full.u32(static_cast<std::uint32_t>(max_track_samples));
  BeWriter one;
  one.u32(0);
  one.u32(1);
  EXPECT_TRUE(parse_movie_fragments(*facts, 0, traf(1, 0, {full.take()})));
  EXPECT_EQ(facts->fragments->tracks[0].samples, max_track_samples);
  // The tally stays in the facts between calls, so one sample in a later fragment is refused once
  // the earlier one has used up the limit.
  EXPECT_FALSE(parse_movie_fragments(*facts, 0, traf(1, 0, {one.take()})));
}

TEST(Mp4Reader, FragmentDurationFromTheMovieExtendsHeader) {
  Mp4Layout layout = camera_spec();
  layout.fragmented = true;
  BeWriter mehd;
  mehd.u32(0);
  mehd.u32(90'000);  // 90 s at the movie timescale of 1000
  Bytes body = build_moov_body(layout, 0);
  // Append the mehd inside the mvex (the last child): grow its size.
  const std::string_view needle = "mvex";
  auto at = std::search(body.begin(), body.end(), needle.begin(), needle.end());
  ASSERT_NE(at, body.end());
  // The size field stands in the four bytes before the type.
  const auto size_at = static_cast<std::size_t>(at - body.begin()) - 4;
  const Bytes mehd_box = box("mehd", mehd.bytes());
  body.insert(body.end(), mehd_box.begin(), mehd_box.end());
  // Only the mvex has to grow, because parse_moov is given the body of the movie box without the
  // size around it. The new size is right only while the mvex is the last child, since it runs to
  // the end of the body.
  const std::uint32_t grown = static_cast<std::uint32_t>(body.size() - size_at);
  for (std::size_t i = 0; i < 4; ++i) body[size_at + i] = static_cast<std::uint8_t>(grown >> (8 * (3 - i)));
  auto facts = parse_moov(body);
  ASSERT_TRUE(facts);
  EXPECT_EQ(facts->fragments->fragment_duration_s, 90.0);
  EXPECT_DOUBLE_EQ(facts->duration_s, 90);
  // With a usable mehd, fragments do not raise the duration.
  BeWriter run;
  run.u32(0);
  // 3000 frames of 1001/30000 s last 100.1 s, longer than the 90 s announced, so a duration raised
  // by fragments would show.
  run.u32(3000);
  ASSERT_TRUE(parse_movie_fragments(*facts, 0, traf(1, 0, {run.take()})));
  EXPECT_DOUBLE_EQ(facts->duration_s, 90);
}

// The body of a movie box with a telemetry track of five 4-byte samples, two
// a chunk, with one of its sample tables changed.
Bytes patched_telemetry_moov(std::string_view table, const std::function<void(Bytes&, std::size_t)>& change) {
  // The five samples lie in three chunks of 2, 2 and 1, which takes two stsc entries. The position
  // handed to change is that of the version and flags, so at + 4 is usually a count and at - 4 is
  // the first letter of the type.
  Mp4Layout layout;
  layout.telemetry = TelemetrySpec{};
  layout.telemetry->payloads = payloads({4, 4, 4, 4, 4});
  layout.telemetry->samples_per_chunk = 2;
  Bytes body = build_moov_body(layout, 1000);
  auto at = std::search(body.begin(), body.end(), table.begin(), table.end());
  at = std::search(at + 4, body.end(), table.begin(), table.end());  // the telemetry track's
  change(body, static_cast<std::size_t>(at - body.begin()) + 4);     // where its body starts
  return body;
}

// Writes the value with its high byte first, as MP4 fields are stored, over four bytes that must
// already be there.
void put_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * (3 - i)));
}

TEST(Mp4Reader, TelemetrySampleTablesThatDoNotCoverTheSamples) {
  struct Case {
    const char* what;
    const char* table;
    std::function<void(Bytes&, std::size_t)> change;
  };
  // The counts claimed are 6 sizes where 5 are held, 4 chunks where 3 are held and 3 entries where
  // 2 are held. Changing a letter of the type hides a table altogether. In the last case the first
  // entry gives 3 samples a chunk, so the chunks want 3 + 3 + 1 = 7 samples of the 5 there are.
  const Case cases[] = {
      {"stsz counts more sizes than it holds", "stsz", [](Bytes& b, std::size_t at) { put_u32(b, at + 8, 6); }},
      {"stco counts more chunks than it holds", "stco", [](Bytes& b, std::size_t at) { put_u32(b, at + 4, 4); }},
      {"no stco nor co64", "stco", [](Bytes& b, std::size_t at) { b[at - 4] = 'x'; }},
      {"no stsc", "stsc", [](Bytes& b, std::size_t at) { b[at - 4] = 'x'; }},
      {"stsc counts more entries than it holds", "stsc", [](Bytes& b, std::size_t at) { put_u32(b, at + 4, 3); }},
      {"chunks reach more samples than sizes", "stsc", [](Bytes& b, std::size_t at) { put_u32(b, at + 12, 3); }},
  };
  for (const auto& c : cases) {
    auto facts = parse_moov(patched_telemetry_moov(c.table, c.change));
    ASSERT_FALSE(facts) << c.what;
    EXPECT_EQ(facts.error().message(), "this video cannot be made into a route: its GPMF track's sample table is cut short")
        << c.what;
  }
  // A chunk offset near 2^64: the samples after it are placed past the end
  // instead of wrapping round into the file.
  ASSERT_TRUE(parse_moov(patched_telemetry_moov("stco", [](Bytes&, std::size_t) {})));
  // stco offsets have 32 bits, so the second sample starts at 0xFFFFFFFE + 4 = 0x100000002; a
  // 32-bit sum would wrap to 2. parse_moov does not know the file's length, so it accepts this,
  // and the check against the end of the file is left to read_mp4_telemetry.
  auto facts = parse_moov(patched_telemetry_moov("stco", [](Bytes& b, std::size_t at) { put_u32(b, at + 8, 0xFFFFFFFE); }));
  ASSERT_TRUE(facts) << facts.error().message();
  EXPECT_EQ(facts->telemetry[1].offset, 0x100000002ULL);
}

TEST(Mp4Reader, TelemetryChunksFollowTheSampleToChunkTable) {
  // A first stsc entry at chunk 2: chunk 1 holds one sample.
  Mp4Layout layout;
  layout.telemetry = TelemetrySpec{};
  layout.telemetry->payloads = payloads({4, 4, 4, 4, 4});
  layout.telemetry->samples_per_chunk = 2;
  Bytes body = build_moov_body(layout, 1000);
  // Patch the stsc's first_chunk from 1 to 2.
  const std::string_view needle = "stsc";
  auto at = std::search(body.begin(), body.end(), needle.begin(), needle.end());
  at = std::search(at + 4, body.end(), needle.begin(), needle.end());  // the telemetry track's
  ASSERT_NE(at, body.end());
  // The three fours skip the type, the version and flags, and the entry count.
  const auto first_chunk = static_cast<std::size_t>(at - body.begin()) + 4 + 4 + 4;
  body[first_chunk + 3] = 2;
  auto facts = parse_moov(body);
  ASSERT_TRUE(facts) << facts.error().message();
  // Chunks at 1000+64, 1000+64+8, 1000+64+16 (the offsets of samples 0, 2,
  // 4); the last chunk keeps its own entry of one sample.
  ASSERT_EQ(facts->telemetry.size(), 4U);
  // The chunks now hold 1, 2 and 1 samples, so the fifth size is never reached. Having sizes left
  // over is accepted, unlike chunks that ask for more sizes than there are.
  EXPECT_EQ(facts->telemetry[0].offset, 1064U);
  EXPECT_EQ(facts->telemetry[1].offset, 1072U);
  EXPECT_EQ(facts->telemetry[2].offset, 1076U);
  EXPECT_EQ(facts->telemetry[3].offset, 1080U);
}

TEST(Mp4Reader, FragmentedFileGrowsWithEachFragment) {
  TempFolder folder;
  Mp4Layout layout = camera_spec();
  layout.fragmented = true;
  layout.videos[0].frames = 90;
  auto file = read_bytes(folder, build_mp4(layout));
  ASSERT_TRUE(file) << file.error().message();
  ASSERT_TRUE(file->fragments);
  // 90 frames of 1001/30000 s make 3.003 s.
  EXPECT_DOUBLE_EQ(file->duration_s, 90 * 1001 / 30000.0);
  EXPECT_DOUBLE_EQ(file->video_tracks[0].frame_rate, 30000.0 / 1001);
  EXPECT_EQ(file->telemetry_payloads, layout.telemetry->payloads);
  EXPECT_EQ(file->fragments->tracks.size(), 2U);
  EXPECT_EQ(file->fragments->tracks[0].samples, 90U);
}

TEST(Mp4Reader, FragmentRunsContinueWhereTheLastEnded) {
  Mp4Layout layout = camera_spec();
  layout.fragmented = true;
  auto facts = parse_moov(build_moov_body(layout, 0));
  ASSERT_TRUE(facts);
  BeWriter sized;  // two samples of sizes 10 and 20, no data offset
  // Flag 0x200 says that each sample has its own size; the 0x201 further down adds 0x1, a data
  // offset ahead of the sizes.
  sized.u32(0x000200);
  sized.u32(2);
  sized.u32(10);
  sized.u32(20);
  BeWriter offset;  // one sample of 5 bytes at base + 100
  offset.u32(0x000201);
  offset.u32(1);
  offset.i32(100);
  offset.u32(5);
  BeWriter more;  // continues after the previous run
  more.u32(0x000200);
  more.u32(1);
  more.u32(7);
  // The first run starts at the fragment's offset, 5000, and ends at 5030. The second gives its
  // own offset, which counts from 5000 and not from 5030, so it starts at 5100. The third has none
  // and carries on at 5100 + 5 = 5105.
  ASSERT_TRUE(parse_movie_fragments(*facts, 5000, traf(2, 0, {sized.take(), offset.take(), more.take()})));
  ASSERT_EQ(facts->telemetry.size(), 4U);
  EXPECT_EQ(facts->telemetry[0].offset, 5000U);  // the moof's own offset
  EXPECT_EQ(facts->telemetry[1].offset, 5010U);
  EXPECT_EQ(facts->telemetry[2].offset, 5100U);
  EXPECT_EQ(facts->telemetry[3].offset, 5105U);
  EXPECT_DOUBLE_EQ(facts->telemetry[0].duration_s, 1.001);  // the trex default
  // A traf of an unknown track changes nothing.
  const CameraFile before = *facts;
  ASSERT_TRUE(parse_movie_fragments(*facts, 0, traf(77, 0, {Bytes(8, 0)})));
  EXPECT_EQ(facts->telemetry, before.telemetry);
  EXPECT_EQ(facts->fragments, before.fragments);
}

TEST(Mp4Reader, BrokenFragmentsAreRefused) {
  Mp4Layout layout = camera_spec();
  layout.fragmented = true;
  const auto facts = parse_moov(build_moov_body(layout, 0));
  ASSERT_TRUE(facts);
  BeWriter huge;
  // This count is over both the track limit and the lower telemetry limit, and the sentence
  // expected is the track's. The next run, of 65537 samples, breaks only the telemetry limit.
  huge.u32(0);
  huge.u32(static_cast<std::uint32_t>(max_track_samples) + 1);
  BeWriter over_a_file;
  over_a_file.u32(0);
  over_a_file.u32(static_cast<std::uint32_t>(max_telemetry_samples) + 1);
  BeWriter short_sizes;
  // Two samples are claimed with their own sizes, but only one size follows.
  short_sizes.u32(0x000200);
  short_sizes.u32(2);
  short_sizes.u32(10);
  BeWriter negative;
  negative.u32(0x000001);
  negative.u32(1);
  // The fragment is parsed as if it began at offset 4, so this offset leads to 4 - 10 = -6.
  negative.i32(-10);
  const std::string too_many =
      "this video cannot be made into a route: its movie fragment's run (trun) claims more samples than a camera "
      "writes (8388608 a track)";
  const std::string cut = "this video cannot be made into a route: a movie fragment (moof) is cut short";
  const std::pair<Bytes, std::string> cases[] = {
      {traf(2, 0, {huge.take()}), too_many},
      {traf(2, 0, {over_a_file.take()}),
       "this video cannot be made into a route: its GPMF track claims more samples than a camera writes (65536 a file)"},
      {traf(2, 0, {short_sizes.take()}), cut},
      {traf(2, 0, {negative.take()}), cut},  // before the start of the file
      {traf(2, 0x000001, {}), cut},          // base offset flagged, not there
      {traf(2, 0, {Bytes(7, 0)}), cut},
      {box("traf", Bytes{}), cut},
  };
  for (const auto& [moof, sentence] : cases) {
    // parse_movie_fragments changes the facts it is given, so each case works on a fresh copy.
    CameraFile copy = *facts;
    auto r = parse_movie_fragments(copy, 4, moof);
    ASSERT_FALSE(r) << sentence;
    EXPECT_EQ(r.error().message(), sentence);
  }
}

TEST(Mp4Reader, ChildBoxesStopAtTheFirstBadHeader) {
  BeWriter w;
  w.append(box("aaaa", Bytes(2, 0)));
  w.u32(1);
  w.tag("bbbb");
  // The 16-byte header alone is longer than this. Without a usable size there is no telling where
  // the next box starts, so the sound cccc box behind it is not listed, and the list ends without
  // an error.
  w.u64(15);  // largesize below 16
  w.append(box("cccc", Bytes{}));
  auto children = list_box_children(w.bytes());
  ASSERT_EQ(children.size(), 1U);
  EXPECT_EQ(fourcc_text(children[0].type), "aaaa");
  EXPECT_EQ(leading_digits("12ab3"), "12");
  EXPECT_EQ(leading_digits("x1"), "");
}

}  // namespace
}  // namespace quillmost::footage
