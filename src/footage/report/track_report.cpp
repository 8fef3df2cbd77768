#include "footage/report/track_report.hpp"

#include "footage/report/report_reading.hpp"

#include <utility>

namespace quillmost::footage {

using json::RecordReader;
using json::UnknownMembers;

std::expected<ReportStretch, json::Error> json_read(json::Tag<ReportStretch>, const json::Node& node) {
  RecordReader r(node, "struct ReportStretch");
  ReportStretch x;
  r.required("from_s", x.from_s);
  r.required("to_s", x.to_s);
  r.required("sources", x.sources);
  r.defaulted("gap", x.gap, false);  // null is refused
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<ReportGap, json::Error> json_read(json::Tag<ReportGap>, const json::Node& node) {
  RecordReader r(node, "struct ReportGap");
  ReportGap x;
  r.required("from_s", x.from_s);
  r.required("to_s", x.to_s);
  r.required("why", x.why);
  r.required("draw_range_m", x.draw_range_m);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<ReportDisagreement, json::Error> json_read(json::Tag<ReportDisagreement>, const json::Node& node) {
  RecordReader r(node, "struct ReportDisagreement");
  ReportDisagreement x;
  r.optional("from_s", x.from_s);
  r.optional("to_s", x.to_s);
  r.optional("from_m", x.from_m);
  r.optional("to_m", x.to_m);
  r.optional("worst_m", x.worst_m);
  r.required("sources", x.sources);
  r.required("won", x.won);
  r.required("why", x.why);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<Reprojection, json::Error> json_read(json::Tag<Reprojection>, const json::Node& node) {
  RecordReader r(node, "struct Reprojection");
  Reprojection x;
  r.optional("median", x.median);
  r.optional("p95", x.p95);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<GpsResidual, json::Error> json_read(json::Tag<GpsResidual>, const json::Node& node) {
  RecordReader r(node, "struct GpsResidual");
  GpsResidual x;
  r.optional("horizontal", x.horizontal);
  r.optional("vertical", x.vertical);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<Scores, json::Error> json_read(json::Tag<Scores>, const json::Node& node) {
  RecordReader r(node, "struct Scores");
  Scores x;
  r.required("reprojection_px", x.reprojection_px);
  r.required("reconstructed_share", x.reconstructed_share);
  r.optional("gps_residual_m", x.gps_residual_m);
  // The array form may end before these two; null, like absence, is none.
  r.defaulted("map", x.map, std::nullopt);
  r.defaulted("survey", x.survey, std::nullopt);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<TrackReport, json::Error> json_read(json::Tag<TrackReport>, const json::Node& node) {
  RecordReader r(node, "struct TrackReport", {.array_form = false});
  TrackReport x;
  r.required("version", x.version);
  r.required("stretches", x.stretches);
  r.required("gaps", x.gaps);
  r.required("disagreements", x.disagreements);
  r.required("unknowns", x.unknowns);
  r.required("scores", x.scores);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<TrackReport, FootageError> read_track_report(const nlohmann::json& value) {
  auto document = json::from_value(value);
  if (!document) return std::unexpected(report_reading::unreadable(document.error()));
  if (auto refused = report_reading::require_version(*document, track_report_version)) {
    return std::unexpected(std::move(*refused));
  }
  auto report = json::read<TrackReport>(*document);
  if (!report) return std::unexpected(report_reading::unreadable(report.error()));
  return std::move(*report);
}

}  // namespace quillmost::footage
