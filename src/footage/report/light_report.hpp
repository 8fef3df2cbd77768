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

#include "common/json_record.hpp"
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

// The report's records: unknown members refused; written with absent
// optionals left out. Also read alone where a report's records are.
inline constexpr json::RecordRules report_rules{.omit_none = true};

constexpr auto json_record(json::Tag<GradientCompared>) {
  using G = GradientCompared;
  return json::record<G>("GradientCompared", report_rules,  //
                         json::field("against", &G::against),
                         json::field("typical_pts", &G::typical_pts),
                         json::field("typical_within", &G::typical_within),
                         json::field("worst_100m_pts", &G::worst_100m_pts),
                         json::field("worst_at_m", &G::worst_at_m),
                         json::field("over_4_pts", &G::over_4_pts));
}

// The skipped form has no array form and passes over whatever else it holds.
constexpr auto json_record(json::Tag<GradientSkipped>) {
  return json::record<GradientSkipped>("GradientSkipped", {.array_form = false, .unknown = json::UnknownMembers::Skip, .expecting = "struct variant GradientCheck::Skipped"},  //
                                       json::field("skipped", &GradientSkipped::skipped));
}

// Untagged: the first form that fits; neither attempt's refusal is told.
std::expected<GradientCheck, json::Error> json_read(json::Tag<GradientCheck>, const json::Node& node);

constexpr auto json_record(json::Tag<TrackGap>) {
  using T = TrackGap;
  return json::record<T>("TrackGap", report_rules,  //
                         json::field("from_s", &T::from_s),
                         json::field("to_s", &T::to_s),
                         json::field("why", &T::why));
}

constexpr auto json_record(json::Tag<SteepBand>) {
  using S = SteepBand;
  return json::record<S>("SteepBand", report_rules,  //
                         json::field("from_m", &S::from_m),
                         json::field("to_m", &S::to_m),
                         json::field("worst_pct", &S::worst_pct));
}

constexpr auto json_record(json::Tag<RiddenProfile>) {
  using R = RiddenProfile;
  return json::record<R>("RiddenProfile", report_rules,  //
                         json::field("distance_m", &R::distance_m),
                         json::field("elevation_m", &R::elevation_m),
                         json::field("gradient_pct", &R::gradient_pct),
                         json::field("gradient_10m", &R::gradient_10m),
                         json::field("steep", &R::steep));
}

// Null or left out: no survey; an array form may end before it.
constexpr auto json_record(json::Tag<HeightProfile>) {
  using H = HeightProfile;
  return json::record<H>("HeightProfile", report_rules,  //
                         json::field("distance_m", &H::distance_m),
                         json::field("raw_m", &H::raw_m),
                         json::field("edited_m", &H::edited_m),
                         json::field("survey_m", &H::survey_m, json::defaulted),
                         json::field("ridden", &H::ridden));
}

// The blur counts by kind ("face", "plate").
std::expected<std::map<BlurKind, std::uint32_t>, json::Error> read_blurs(const json::Node& node);

// `track_report`: any value, null included.
constexpr auto json_record(json::Tag<LightReport>) {
  using L = LightReport;
  return json::record<L>("LightReport", report_rules,  //
                         json::field("version", &L::version),
                         json::field("inputs", &L::inputs),
                         json::field("distance_m", &L::distance_m),
                         json::field("ascent_m", &L::ascent_m),
                         json::field("gradient_check", &L::gradient_check, json::defaulted),
                         json::field("bridges_m", &L::bridges_m),
                         json::field("gaps", &L::gaps),
                         json::field("profile", &L::profile, json::defaulted),
                         json::field("track_report", &L::track_report),
                         json::field("blurs", &L::blurs).reading(read_blurs),
                         json::field("outputs", &L::outputs));
}

}  // namespace quillmost::footage
