#pragma once
// The track report: the heavy tool's account of the camera track its
// reconstruction found (the stretches of footage covered and their sources,
// the gaps, where sources disagreed, the solved unknowns and a few scores).
// It is no file of its own: the light report carries it as its member
// `track_report`, a value read here on demand.
//
//   auto track = footage::read_track_report(light_report.track_report);
//   if (track) gaps = track->gaps.size();   // a refusal means "no track report"
//
// Only version 1 is read, tested before anything else. Records skip members
// they do not name, may be given as arrays of their members' values in field
// order, and are carried as they stand: no range or order is checked.

#include "common/json_record.hpp"
#include "footage/errors.hpp"
#include "footage/report/track_report_unknowns.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::footage {

inline constexpr std::uint32_t track_report_version = 1;

struct ReportStretch {
  double from_s = 0;
  double to_s = 0;
  std::vector<std::string> sources;  // as the heavy tool words them
  bool gap = false;
  friend bool operator==(const ReportStretch&, const ReportStretch&) = default;
};

struct ReportGap {
  double from_s = 0;
  double to_s = 0;
  std::string why;
  double draw_range_m = 0;
  friend bool operator==(const ReportGap&, const ReportGap&) = default;
};

struct ReportDisagreement {
  std::optional<double> from_s;
  std::optional<double> to_s;
  std::optional<double> from_m;
  std::optional<double> to_m;
  std::optional<double> worst_m;
  std::vector<std::string> sources;
  std::string won;
  std::string why;
  friend bool operator==(const ReportDisagreement&, const ReportDisagreement&) = default;
};

struct Reprojection {
  std::optional<double> median;
  std::optional<double> p95;
  friend bool operator==(const Reprojection&, const Reprojection&) = default;
};

struct GpsResidual {
  std::optional<Stats> horizontal;
  std::optional<Stats> vertical;
  friend bool operator==(const GpsResidual&, const GpsResidual&) = default;
};

struct Scores {
  Reprojection reprojection_px;
  double reconstructed_share = 0;
  std::optional<GpsResidual> gps_residual_m;
  std::optional<nlohmann::json> map;     // any value but null, kept as parsed
  std::optional<nlohmann::json> survey;  // the same
  friend bool operator==(const Scores&, const Scores&) = default;
};

struct TrackReport {
  std::uint32_t version = track_report_version;
  std::vector<ReportStretch> stretches;
  std::vector<ReportGap> gaps;
  std::vector<ReportDisagreement> disagreements;
  Unknowns unknowns;
  Scores scores;
  friend bool operator==(const TrackReport&, const TrackReport&) = default;
};

// The light report's `track_report` member, read only. Version (found 0 for
// anything but a plain count) or Unreadable.
std::expected<TrackReport, FootageError> read_track_report(const nlohmann::json& value);

// The report's records: unknown members skipped.
inline constexpr json::RecordRules track_rules{.unknown = json::UnknownMembers::Skip};

// `gap`: absent is false, null is refused.
constexpr auto json_record(json::Tag<ReportStretch>) {
  using R = ReportStretch;
  return json::record<R>("ReportStretch", track_rules,  //
                         json::field("from_s", &R::from_s),
                         json::field("to_s", &R::to_s),
                         json::field("sources", &R::sources),
                         json::field("gap", &R::gap, json::defaulted));
}

constexpr auto json_record(json::Tag<ReportGap>) {
  using R = ReportGap;
  return json::record<R>("ReportGap", track_rules,  //
                         json::field("from_s", &R::from_s),
                         json::field("to_s", &R::to_s),
                         json::field("why", &R::why),
                         json::field("draw_range_m", &R::draw_range_m));
}

constexpr auto json_record(json::Tag<ReportDisagreement>) {
  using R = ReportDisagreement;
  return json::record<R>("ReportDisagreement", track_rules,  //
                         json::field("from_s", &R::from_s),
                         json::field("to_s", &R::to_s),
                         json::field("from_m", &R::from_m),
                         json::field("to_m", &R::to_m),
                         json::field("worst_m", &R::worst_m),
                         json::field("sources", &R::sources),
                         json::field("won", &R::won),
                         json::field("why", &R::why));
}

constexpr auto json_record(json::Tag<Reprojection>) {
  return json::record<Reprojection>("Reprojection", track_rules,  //
                                    json::field("median", &Reprojection::median),
                                    json::field("p95", &Reprojection::p95));
}

constexpr auto json_record(json::Tag<GpsResidual>) {
  return json::record<GpsResidual>("GpsResidual", track_rules,  //
                                   json::field("horizontal", &GpsResidual::horizontal),
                                   json::field("vertical", &GpsResidual::vertical));
}

// The array form may end before `map` and `survey`; null, like absence, is none.
constexpr auto json_record(json::Tag<Scores>) {
  using S = Scores;
  return json::record<S>("Scores", track_rules,  //
                         json::field("reprojection_px", &S::reprojection_px),
                         json::field("reconstructed_share", &S::reconstructed_share),
                         json::field("gps_residual_m", &S::gps_residual_m),
                         json::field("map", &S::map, json::defaulted),
                         json::field("survey", &S::survey, json::defaulted));
}

constexpr auto json_record(json::Tag<TrackReport>) {
  using T = TrackReport;
  return json::record<T>("TrackReport", {.array_form = false, .unknown = json::UnknownMembers::Skip},  //
                         json::field("version", &T::version),
                         json::field("stretches", &T::stretches),
                         json::field("gaps", &T::gaps),
                         json::field("disagreements", &T::disagreements),
                         json::field("unknowns", &T::unknowns),
                         json::field("scores", &T::scores));
}

}  // namespace quillmost::footage
