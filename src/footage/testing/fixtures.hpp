#pragma once
// Test fixtures for the footage readers: camera files made in the test.
//
//  * MP4 boxes and whole files (`build_mp4`): video tracks, a gpmd telemetry
//    track with its sample tables, GoPro user data (GPMF block and firmware),
//    the movie box before or after the media data, or a fragmented file.
//  * A GPMF encoder: items, containers, GPS5/GPS9 streams, orientation and
//    motion streams.
//  * A ride scenario: one telemetry payload per second with stops and GPS
//    gaps where the scenario says.
//  * Temporary folders and chapter sets written into them.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/bytes.hpp"
#include "common/testing/temp_dir.hpp"

namespace quillmost::footage::testing {

using bytes::ByteView;
using bytes::Bytes;

Bytes box(std::string_view type, ByteView body);
Bytes full_box(std::string_view type, std::uint8_t version, std::uint32_t flags, ByteView body);
Bytes join(std::initializer_list<ByteView> parts);

struct VideoSpec {
  std::string codec = "avc1";
  std::uint16_t width = 3840;
  std::uint16_t height = 2160;
  std::uint32_t timescale = 30000;
  std::uint32_t frames = 30;
  std::uint32_t delta = 1001;
  bool spherical = false;
  std::uint32_t track_id = 1;
};

struct TelemetrySpec {
  std::uint32_t timescale = 1000;
  std::vector<Bytes> payloads;
  std::uint32_t duration = 1001;  // per sample, in timescale units
  std::uint32_t samples_per_chunk = 1;
  bool co64 = false;
  std::uint32_t track_id = 2;
  // When set, the track claims this many one-byte samples in one chunk at
  // the start of the media data, from tables of a few bytes (`payloads` is
  // not used; give the layout at least as many picture bytes): much
  // bookkeeping out of a small movie box.
  std::optional<std::uint32_t> one_byte_samples;
};

struct Mp4Layout {
  std::uint32_t movie_timescale = 1000;
  std::optional<std::uint64_t> movie_duration;  // default: the first video's length
  std::vector<VideoSpec> videos = {VideoSpec{}};
  std::optional<TelemetrySpec> telemetry;
  std::optional<Bytes> udta_gpmf;          // the udta's GPMF block body
  std::optional<std::string> firmware;     // the udta's FIRM body
  bool moov_first = false;                 // false: mdat, then moov (as cameras write)
  bool fragmented = false;                 // mvex in moov, one moof+mdat per telemetry sample
  std::uint64_t picture_bytes = 64;        // filler standing for the picture data
};

Bytes build_mp4(const Mp4Layout& layout);
// The body of a movie box as build_mp4 makes it (offsets from `data_start`).
Bytes build_moov_body(const Mp4Layout& layout, std::uint64_t data_start);

// The GoPro user data's GPMF block: MINF with `model` and VFOV with `lens`.
Bytes gopro_gpmf_block(std::optional<std::string_view> model, std::optional<char> lens);

// ---------------------------------------------------------------------------
// GPMF

// One item: key, type letter (0 for a container), structure size, repeat,
// payload (padded to a multiple of 4).
Bytes gpmf_item(std::string_view key, char type, std::uint8_t structure_size, std::uint16_t repeat, ByteView payload);
Bytes gpmf_container(std::string_view key, std::initializer_list<ByteView> children);
Bytes gpmf_container(std::string_view key, const std::vector<Bytes>& children);

struct Fix {
  double lat = 0;
  double lon = 0;
  double altitude_m = 0;
  double speed_2d_ms = 0;
  double speed_3d_ms = 0;
};

// A STRM with SCAL, optional GPSF/GPSP and a GPS5 item of 32-bit fields.
Bytes gps5_stream(const std::vector<Fix>& fixes, std::optional<std::uint32_t> gpsf, std::optional<std::uint16_t> gpsp);
// A STRM with SCAL, TYPE "lllllllSS" and a GPS9 item of 32-byte samples.
Bytes gps9_stream(const std::vector<Fix>& fixes, std::uint16_t dop_hundredths, std::uint16_t fix_type);
// A STRM with a CORI (quaternions, s16) or a GYRO/ACCL (three s16 axes) item.
Bytes orientation_stream(std::uint16_t samples);
Bytes motion_stream(std::string_view key, std::uint16_t samples);
// A DEVC container holding the streams.
Bytes gpmf_device(const std::vector<Bytes>& streams);

// ---------------------------------------------------------------------------
// Ride scenarios: one telemetry payload per second of video.

struct Span {
  double from_s = 0;
  double to_s = 0;
};

struct RideScenario {
  double duration_s = 60;
  std::vector<Span> stops;     // speed 0 here
  std::vector<Span> gps_gaps;  // fixes without lock (fix type 0) here
  double speed_ms = 8;
  int fixes_per_second = 10;
  bool orientation = true;
  bool gps9 = false;
};

// The payload of second `second` of the scenario.
Bytes ride_payload(const RideScenario& ride, int second);
// The whole ride as telemetry for one chapter file starting at `from_s`.
TelemetrySpec ride_telemetry(const RideScenario& ride, int first_second, int seconds);

// ---------------------------------------------------------------------------
// Files

// A temporary folder (common's, removed with its files) that fixture files
// are written into.
class TempFolder {
 public:
  const std::filesystem::path& path() const { return dir_.path(); }
  std::filesystem::path write(std::string_view name, ByteView content) const;

 private:
  quillmost::testing::TempDir dir_{"quillmost-footage"};
};

// Writes one file per (name, layout) into the folder; answers their paths.
std::vector<std::filesystem::path> write_chapter_set(const TempFolder& folder,
                                                     const std::vector<std::pair<std::string, Mp4Layout>>& chapters);

// A chaptered ride: `chapters` files GX01nnnn.MP4, GX02nnnn.MP4 ... of
// `chapter_s` seconds each, telemetry from the scenario.
std::vector<std::filesystem::path> write_ride(const TempFolder& folder, const RideScenario& ride, int chapters,
                                              int chapter_s, std::string_view number = "0042");

}  // namespace quillmost::footage::testing
