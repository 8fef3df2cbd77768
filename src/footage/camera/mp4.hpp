#pragma once
// Reading a camera file's MP4/MOV container (the ISO base media box tree,
// movie fragments included) for what the route tools need before a video
// becomes a route: duration, picture size, frame rate and codec, camera
// model and lens mode, and the GPMF telemetry samples with their times.
//
// The file is untrusted. Every size and offset is held against the file or
// the enclosing box in 64 bits, sample tables are checked before anything is
// expanded from them, and the movie box and the telemetry have fixed upper
// limits. Picture data (`mdat`) is never read, and an unfragmented file is not
// read past its movie box.
//
//   auto file = footage::read_mp4_telemetry("/rides/GX010042.MP4");
//   if (!file) show(file.error());          // "GX010042.MP4: its boxes are cut short"
//   file->duration_s, file->video_tracks[0].frame_rate, file->telemetry_payloads ...

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.hpp"
#include "common/sentence_error.hpp"
#include "footage/errors.hpp"

namespace quillmost::footage {

// Why a camera file cannot be read: "{file name}: {reason}".
struct CameraFileErrorTag;
using CameraFileError = SentenceError<CameraFileErrorTag>;
static_assert(RiderFacingError<CameraFileError>);

// A four-character code (box type, handler type, sample entry format) as its
// four bytes.
using FourCc = std::array<char, 4>;
constexpr FourCc fourcc(const char (&text)[5]) { return {text[0], text[1], text[2], text[3]}; }
inline std::string_view fourcc_text(const FourCc& code) { return {code.data(), code.size()}; }

// Upper limits; one more is refused.
inline constexpr std::uint64_t max_movie_box_bytes = 268'435'456;        // a moov or moof
inline constexpr std::uint64_t max_track_samples = 8'388'608;           // samples of one track
inline constexpr std::uint64_t max_telemetry_sample_bytes = 8'388'608;   // one telemetry sample
inline constexpr std::uint64_t max_telemetry_bytes = 536'870'912;       // all of one file
// Telemetry samples of one file: a camera writes about one a second, and
// each costs bookkeeping whatever its size, so a table of millions of tiny
// samples is refused before it is laid out.
inline constexpr std::uint64_t max_telemetry_samples = 65'536;
// All the chapters of one video together: samples, and bytes counting each
// sample's payload and its bookkeeping.
inline constexpr std::uint64_t max_video_telemetry_samples = 262'144;
inline constexpr std::uint64_t max_video_telemetry_bytes = 1'073'741'824;
inline constexpr std::uint64_t telemetry_sample_bookkeeping_bytes = 64;

// What the telemetry of the file being read may still take of its video's
// bound (the chapters read before it took the rest).
struct TelemetryBudget {
  std::uint64_t samples = max_video_telemetry_samples;
  std::uint64_t bytes = max_video_telemetry_bytes;
};

struct VideoTrack {
  double frame_rate = 0;  // 0 when it cannot be worked out
  FourCc codec{};
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool spherical = false;  // the sample entry holds sv3d or st3d
  friend bool operator==(const VideoTrack&, const VideoTrack&) = default;
};

struct TelemetrySample {
  std::uint64_t offset = 0;  // absolute file offset
  double duration_s = 0;
  std::uint32_t size = 0;
  friend bool operator==(const TelemetrySample&, const TelemetrySample&) = default;
};

struct FragmentTrack {
  bool video = false;
  std::size_t video_index = 0;
  std::uint64_t duration = 0;  // track time units
  std::uint64_t samples = 0;
  std::uint32_t track_id = 0;
  std::uint32_t timescale = 0;
  std::uint32_t default_duration = 0;
  std::uint32_t default_size = 0;
  bool telemetry = false;
  friend bool operator==(const FragmentTrack&, const FragmentTrack&) = default;
};

struct Fragments {
  std::optional<double> fragment_duration_s;  // from a present, non-zero mehd
  std::vector<FragmentTrack> tracks;
  friend bool operator==(const Fragments&, const Fragments&) = default;
};

struct CameraFile {
  std::string file_name;
  double duration_s = 0;
  std::optional<std::uint8_t> lens;  // the lens-mode letter after VFOV
  std::optional<std::string> model;  // "HERO12", "MAX", "Fusion"
  std::vector<VideoTrack> video_tracks;
  std::vector<TelemetrySample> telemetry;
  std::vector<bytes::Bytes> telemetry_payloads;
  std::optional<Fragments> fragments;  // only with an mvex box
};

// Reads one camera file: a regular file only (a named pipe or a device is
// refused without waiting on it), whose telemetry fits in `left`.
std::expected<CameraFile, CameraFileError> read_mp4_telemetry(const std::filesystem::path& path,
                                                               const TelemetryBudget& left = {});

// What a file's telemetry takes of its video's bound.
TelemetryBudget telemetry_taken(const CameraFile& file);

// The facts of a movie box body: every field of CameraFile but file_name and
// telemetry_payloads.
std::expected<CameraFile, FootageError> parse_moov(bytes::ByteView body);

// Adds one movie fragment (`moof` body starting at file offset
// `moof_offset`) to the facts; nothing for a file without fragments.
std::expected<void, FootageError> parse_movie_fragments(CameraFile& facts, std::uint64_t moof_offset,
                                                        bytes::ByteView body);

struct Box {
  FourCc type{};
  bytes::ByteView body;
};
// A box body's child boxes in order, up to the first malformed header.
std::vector<Box> list_box_children(bytes::ByteView body);

// The ASCII digits at the start of `text`, up to the first other character.
std::string_view leading_digits(std::string_view text);

}  // namespace quillmost::footage
