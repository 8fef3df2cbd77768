/*
 * Turns one JSON value into a TrackReport: wraps it as a document, checks its version, then reads
 * the members, returning at the first refusal.
 */
#include "footage/report/track_report.hpp"

#include "footage/report/report_reading.hpp"

#include <utility>

namespace quillmost::footage {

std::expected<TrackReport, FootageError> read_track_report(const nlohmann::json& value) {
  auto document = json::from_value(value);
  if (!document) return std::unexpected(report_reading::unreadable(document.error()));
  // Comes before the members are read, so another version's layout is refused for its version, not
  // as unreadable.
  if (auto refused = report_reading::require_version(*document, track_report_version)) {
    return std::unexpected(std::move(*refused));
  }
  auto report = json::read<TrackReport>(*document);
  if (!report) return std::unexpected(report_reading::unreadable(report.error()));
  return std::move(*report);
}

}  // namespace quillmost::footage
