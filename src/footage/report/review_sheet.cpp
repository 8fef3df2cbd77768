/*
 * Reads a review sheet in the shared steps of parse, version test and conversion, and writes parts
 * of it through their JSON descriptions.
 */
#include "footage/report/review_sheet.hpp"

#include "footage/report/report_reading.hpp"

#include <string>
#include <utility>

namespace quillmost::footage {

std::expected<ReviewSheet, FootageError> read_review_sheet(std::string_view text) {
  QUILLMOST_TRY(document, report_reading::parse_report(text));
  // The version is tested before the conversion, so a sheet of another version with unknown
  // members is refused for its version and not as unreadable.
  if (auto refused = report_reading::require_version(document, review_sheet_version)) {
    return std::unexpected(std::move(*refused));
  }
  auto sheet = json::read<ReviewSheet>(document);
  if (!sheet) return std::unexpected(report_reading::unreadable(sheet.error()));
  return std::move(*sheet);
}

// Gives the name from the enumeration's table, such as "gap" for Gap.
nlohmann::ordered_json serialize_frame_why(FrameWhy why) { return json::name_of(why); }

nlohmann::ordered_json serialize_road_verdict(RoadVerdict verdict) { return json::name_of(verdict); }

nlohmann::ordered_json serialize_road_check_at(const RoadCheckAt& row) { return json::to_ordered_json(row); }

nlohmann::ordered_json serialize_road_check(const RoadCheck& check) { return json::to_ordered_json(check); }

nlohmann::ordered_json serialize_review_clip(const ReviewClip& clip) { return json::to_ordered_json(clip); }

}  // namespace quillmost::footage
