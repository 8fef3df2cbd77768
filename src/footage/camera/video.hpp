#pragma once
// Reading a rider-filmed camera video: its chapter files found beside the
// chosen one, each read through the container and telemetry readers, checked
// to belong together, and the facts the route tools need (length, picture,
// camera, GPS coverage and lock, stops) on one joined video time, with the
// refusals that keep it from becoming a route. Reading never fails: every
// problem is a refusal inside the reading.
//
//   VideoReading r = footage::read_camera_video("/rides/GX020042.MP4", 1440);
//   for (const Refused& why : r.refusals) show(why.reason);
//   std::string doc = footage::serialize_video_reading(r);   // for the interface

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "common/json_tagged.hpp"
#include "footage/errors.hpp"
#include "footage/recipe/keyframes.hpp"
#include "footage/camera/mp4.hpp"

namespace quillmost::footage {

// ---------------------------------------------------------------------------
// Refusals

struct VideoRefusal {
  struct Unreadable {
    std::string why;
    friend bool operator==(const Unreadable&, const Unreadable&) = default;
  };
  struct NotGoPro {
    friend bool operator==(const NotGoPro&, const NotGoPro&) = default;
  };
  struct NoGps {
    friend bool operator==(const NoGps&, const NoGps&) = default;
  };
  struct NoGpsLock {
    friend bool operator==(const NoGpsLock&, const NoGpsLock&) = default;
  };
  struct Resolution {
    std::uint32_t lines = 0;
    std::uint32_t needed = 0;
    friend bool operator==(const Resolution&, const Resolution&) = default;
  };
  struct MissingPart {
    std::uint32_t part = 0;
    std::uint32_t of = 0;
    std::string file_name;
    friend bool operator==(const MissingPart&, const MissingPart&) = default;
  };
  struct PartsDisagree {
    std::string what;
    std::string file_name;
    std::string first;
    std::string theirs;
    friend bool operator==(const PartsDisagree&, const PartsDisagree&) = default;
  };
  struct Footage {
    std::string why;
    friend bool operator==(const Footage&, const Footage&) = default;
  };
  using Variant = std::variant<Unreadable, NotGoPro, NoGps, NoGpsLock, Resolution, MissingPart, PartsDisagree, Footage>;
  Variant value;

  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, VideoRefusal> && std::is_constructible_v<Variant, T>)
  VideoRefusal(T v) : value(std::move(v)) {}  // NOLINT: each variant is a refusal
  template <class T>
  const T* as() const {
    return std::get_if<T>(&value);
  }
  friend bool operator==(const VideoRefusal&, const VideoRefusal&) = default;
};

// The rider's sentence of a refusal.
std::string describe_video_refusal(const VideoRefusal& refusal);

// A refusal with the sentence it had when the reading was made.
struct Refused {
  VideoRefusal refusal;
  std::string reason;
  friend bool operator==(const Refused&, const Refused&) = default;
};
Refused make_refused(VideoRefusal refusal);

// ---------------------------------------------------------------------------
// The reading

struct VideoPart {
  std::string file_name;
  double duration_s = 0;
  friend bool operator==(const VideoPart&, const VideoPart&) = default;
};

struct GpsCoverage {
  double covered = 0;  // share of the video with usable GPS, 0 to 1
  std::vector<TimeRange> gaps;
  friend bool operator==(const GpsCoverage&, const GpsCoverage&) = default;
};

struct VideoReading {
  std::vector<VideoPart> parts;
  double duration_s = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  double frame_rate = 0;
  std::optional<std::string> model;
  bool gps = false;
  bool orientation = false;
  GpsCoverage gps_coverage;
  std::optional<TimeRange> gps_lock;
  std::vector<TimeRange> stops;
  std::vector<Refused> refusals;
  friend bool operator==(const VideoReading&, const VideoReading&) = default;
};

// Reads the video of any one of its chapter files. `min_height` is the least
// picture height a route needs (0: none).
VideoReading read_camera_video(const std::filesystem::path& path, std::uint32_t min_height);

// One entry of a folder listing: its name, the end of the listing (none), or
// an entry that could not be read.
using NextEntry = std::expected<std::optional<std::string>, std::error_code>;
// The names `next` gives until the end, in its order and turned into text;
// an entry that cannot be read is skipped (after many in a row the listing
// ends, as a folder that fails for good would never end otherwise).
std::vector<std::string> collect_entry_names(const std::function<NextEntry()>& next);

// The full paths of the video's chapter files in chapter order, or the
// missing chapter. Entries of the folder that cannot be read are skipped.
std::expected<std::vector<std::filesystem::path>, VideoRefusal> find_video_parts(const std::filesystem::path& path);

// The reading of chapter files already read, in chapter order.
VideoReading check_video_reading(const std::vector<CameraFile>& files, std::uint32_t min_height);

// Whether a file's footage can be drawn: a picture, flat, H.264 or HEVC, a
// lens mode that does not stretch, a length.
std::expected<void, FootageError> check_lens_mode(const CameraFile& file);

// A reading of empty facts that holds only this refusal.
VideoReading reading_from_refusal(VideoRefusal refusal);

// The why of a Footage error; any other error's whole sentence.
std::string footage_error_why(const FootageError& error);

// ---------------------------------------------------------------------------
// Chapter names

struct ChapterName {
  std::string number;     // the four digits of the video
  std::string extension;  // after the last dot, as written
  std::uint32_t chapter = 0;
  bool old_style = false;  // GOPR/GP rather than GH/GX
  std::string prefix;      // "GH" or "GX"; empty for the old style
  friend bool operator==(const ChapterName&, const ChapterName&) = default;
};
std::optional<ChapterName> parse_chapter_name(std::string_view name);

// The chapter names of the chosen file's video among the listed names, in
// chapter order, or the first missing chapter.
std::expected<std::vector<std::string>, VideoRefusal> pick_chapters(std::string_view chosen,
                                                                   const std::vector<std::string>& listing);

// ---------------------------------------------------------------------------
// Stops

struct SpeedSample {
  double t_s = 0;
  double speed_m_s = 0;
};
// Where the rider stood still (under 1 km/h for at least 3 s).
std::vector<TimeRange> find_stops(const std::vector<SpeedSample>& samples);

// ---------------------------------------------------------------------------
// The document

// The compact JSON document of a reading, as the interface receives it.
std::string serialize_video_reading(const VideoReading& reading);
void append_video_reading(std::string& out, const VideoReading& reading);
nlohmann::ordered_json video_reading_json(const VideoReading& reading);
nlohmann::ordered_json refused_json(const Refused& refused);

// A reading sent back by the interface, taken as written.
std::expected<VideoReading, FootageError> parse_video_reading(const nlohmann::json& value);

// The reading's records: unknown members skipped.
inline constexpr json::RecordRules video_rules{.unknown = json::UnknownMembers::Skip};

constexpr auto json_record(json::Tag<VideoPart>) {
  return json::record<VideoPart>("VideoPart", video_rules,  //
                                 json::field("file_name", &VideoPart::file_name),
                                 json::field("duration_s", &VideoPart::duration_s));
}

constexpr auto json_record(json::Tag<GpsCoverage>) {
  return json::record<GpsCoverage>("GpsCoverage", video_rules,  //
                                   json::field("covered", &GpsCoverage::covered),
                                   json::field("gaps", &GpsCoverage::gaps));
}

constexpr auto json_record(json::Tag<VideoReading>) {
  using V = VideoReading;
  return json::record<V>("VideoReading", video_rules,  //
                         json::field("parts", &V::parts),
                         json::field("duration_s", &V::duration_s),
                         json::field("width", &V::width),
                         json::field("height", &V::height),
                         json::field("frame_rate", &V::frame_rate),
                         json::field("model", &V::model),
                         json::field("gps", &V::gps),
                         json::field("orientation", &V::orientation),
                         json::field("gps_coverage", &V::gps_coverage),
                         json::field("gps_lock", &V::gps_lock),
                         json::field("stops", &V::stops),
                         json::field("refusals", &V::refusals));
}

// A refusal is an object tagged by "kind": the members of its kind, then its
// "reason".
constexpr json::RecordRules refusal_rules{.array_form = false, .unknown = json::UnknownMembers::Skip};
constexpr auto json_record(json::Tag<VideoRefusal::Unreadable>) {
  using R = VideoRefusal::Unreadable;
  return json::record<R>("VideoUnreadable", refusal_rules, json::field("why", &R::why));
}
constexpr auto json_record(json::Tag<VideoRefusal::Resolution>) {
  using R = VideoRefusal::Resolution;
  return json::record<R>("VideoResolution", refusal_rules, json::field("lines", &R::lines),
                         json::field("needed", &R::needed));
}
constexpr auto json_record(json::Tag<VideoRefusal::MissingPart>) {
  using R = VideoRefusal::MissingPart;
  return json::record<R>("VideoMissingPart", refusal_rules, json::field("part", &R::part), json::field("of", &R::of),
                         json::field("file_name", &R::file_name));
}
constexpr auto json_record(json::Tag<VideoRefusal::PartsDisagree>) {
  using R = VideoRefusal::PartsDisagree;
  return json::record<R>("VideoPartsDisagree", refusal_rules, json::field("what", &R::what),
                         json::field("file_name", &R::file_name), json::field("first", &R::first),
                         json::field("theirs", &R::theirs));
}
constexpr auto json_record(json::Tag<VideoRefusal::Footage>) {
  using R = VideoRefusal::Footage;
  return json::record<R>("VideoFootageRefusal", refusal_rules, json::field("why", &R::why));
}
inline constexpr std::array<std::string_view, 8> refusal_kinds = {
    "unreadable", "not_go_pro", "no_gps", "no_gps_lock", "resolution", "missing_part", "parts_disagree", "footage"};

std::expected<Refused, json::Error> json_read(json::Tag<Refused>, const json::Node& node);
void json_write(json::ValueWriter& w, const Refused& refused);
std::string json_typescript(json::Tag<Refused>);
constexpr json::RefersTo<VideoRefusal::Variant> json_typescript_refers(json::Tag<Refused>) { return {}; }

}  // namespace quillmost::footage
