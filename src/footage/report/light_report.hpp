#pragma once
// The light report "<stem>.light.json": the bake's summary of a finished
// route, written by the heavy tool's light stage and only read here. It says
// what the light stage was made from, the route's distance and ascent, how
// the heights compared with a terrain survey, the bridges, the stretches the
// pictures could not carry, the height profile, the privacy step's blur
// counts, the light stage's outputs, and carries the whole track report as
// it was parsed.
//
//   auto report = footage::read_light_report(text);   // Unreadable, Version or NotFinite
//   if (report && report->profile) answer["profile"] = footage::serialize_height_profile(*report->profile);
//
// Every record refuses members it does not name (the gradient check's
// skipped form excepted) and may also be given as an array of its members'
// values in field order. Nothing but the version, the distance and the
// ascent is range-checked.

#include "common/json.hpp"
#include "footage/errors.hpp"
#include "footage/bake/light_inputs.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmost::footage {

inline constexpr std::uint32_t light_report_version = 4;

// Two numbers, such as where a bridge begins and ends in metres.
using NumberPair = std::array<double, 2>;

// The route's heights were compared with a terrain survey.
struct GradientCompared {
  std::string against;
  double typical_pts = 0;
  bool typical_within = false;
  double worst_100m_pts = 0;
  double worst_at_m = 0;
  std::vector<NumberPair> over_4_pts;  // stretches over 4 points per 100 m, from and to in metres
  friend bool operator==(const GradientCompared&, const GradientCompared&) = default;
};

// No comparison was made, and the heavy tool's word for why.
struct GradientSkipped {
  std::string skipped;
  friend bool operator==(const GradientSkipped&, const GradientSkipped&) = default;
};

// Whichever of the two forms the member fits, tried in that order.
struct GradientCheck {
  std::variant<GradientCompared, GradientSkipped> value;
  friend bool operator==(const GradientCheck&, const GradientCheck&) = default;
};

// A stretch of footage the pictures could not carry, in seconds of footage.
struct TrackGap {
  double from_s = 0;
  double to_s = 0;
  std::string why;
  friend bool operator==(const TrackGap&, const TrackGap&) = default;
};

struct SteepBand {
  double from_m = 0;
  double to_m = 0;
  double worst_pct = 0;
  friend bool operator==(const SteepBand&, const SteepBand&) = default;
};

// The profile riders ride.
struct RiddenProfile {
  std::vector<double> distance_m;
  std::vector<double> elevation_m;
  std::vector<double> gradient_pct;
  std::vector<NumberPair> gradient_10m;
  std::vector<SteepBand> steep;
  friend bool operator==(const RiddenProfile&, const RiddenProfile&) = default;
};

// Parallel lists, one entry per profile point. Nothing checks that they are
// as long as one another: a user walking them together takes the shortest.
struct HeightProfile {
  std::vector<double> distance_m;
  std::vector<double> raw_m;     // before the recipe's profile edits
  std::vector<double> edited_m;  // after them
  std::optional<std::vector<double>> survey_m;  // none without a survey
  RiddenProfile ridden;
  friend bool operator==(const HeightProfile&, const HeightProfile&) = default;
};

enum class BlurKind : std::uint8_t { Face, Plate };

struct LightReport {
  std::uint32_t version = light_report_version;
  LightInputs inputs;
  double distance_m = 0;  // finite and above 0
  double ascent_m = 0;    // finite and not below 0
  std::optional<GradientCheck> gradient_check;
  std::vector<NumberPair> bridges_m;
  std::vector<TrackGap> gaps;
  std::optional<HeightProfile> profile;
  nlohmann::json track_report;  // as parsed, null included; read_track_report reads it
  std::map<BlurKind, std::uint32_t> blurs;
  std::map<std::string, std::string> outputs;  // carried, not interpreted
  friend bool operator==(const LightReport&, const LightReport&) = default;
};

// The text of a light report file. The caller reads the file and decides
// what a missing or refused report means to it.
std::expected<LightReport, FootageError> read_light_report(std::string_view text);

// The profile as the route editor's views hand it to the interface:
// distance_m, raw_m, edited_m, survey_m (only when there are survey
// heights), and ridden with its lists, gradient_10m as two-number arrays
// and steep as objects.
nlohmann::ordered_json serialize_height_profile(const HeightProfile& profile);

// Record readers, also used where a report's records are read alone.
std::expected<GradientCheck, json::Error> json_read(json::Tag<GradientCheck>, const json::Node& node);
std::expected<TrackGap, json::Error> json_read(json::Tag<TrackGap>, const json::Node& node);
std::expected<SteepBand, json::Error> json_read(json::Tag<SteepBand>, const json::Node& node);
std::expected<RiddenProfile, json::Error> json_read(json::Tag<RiddenProfile>, const json::Node& node);
std::expected<HeightProfile, json::Error> json_read(json::Tag<HeightProfile>, const json::Node& node);
std::expected<LightReport, json::Error> json_read(json::Tag<LightReport>, const json::Node& node);

}  // namespace quillmost::footage
