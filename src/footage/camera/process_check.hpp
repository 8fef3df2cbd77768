#pragma once
// The checklist shown before a route's video is sent off to be processed:
// six rows (picture height, kept footage, GPS of the kept footage, camera
// motion, stops, bottom crop), each ok, a warning or a failure with what to
// change in the editor; the stops in kept footage and the long ones; what to
// do first when a row fails; and an estimate of the processing time. It is
// worked out from the recipe and the video reading the interface holds;
// nothing is read from disk.
//
//   auto check = footage::check_recipe_for_processing(recipe_value, reading_value, 1440, stage_times);
//   if (check) answer(footage::process_check_json(*check)); else answer_error(check.error());

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "footage/errors.hpp"
#include "footage/recipe/keyframes.hpp"
#include "footage/recipe/recipe.hpp"
#include "footage/camera/video.hpp"

namespace quillmost::footage {

enum class CheckItem : std::uint8_t { Resolution, KeptLength, Gps, CameraMotion, Stops, BottomCrop };
enum class Verdict : std::uint8_t { Ok, Warning, Failure };
enum class RowFix : std::uint8_t { Trim, Video, BottomCrop };
constexpr auto json_enum(json::Tag<CheckItem>) {
  return json::enumeration<CheckItem>("CheckItem", {{"resolution", CheckItem::Resolution},
                                                    {"kept_length", CheckItem::KeptLength},
                                                    {"gps", CheckItem::Gps},
                                                    {"camera_motion", CheckItem::CameraMotion},
                                                    {"stops", CheckItem::Stops},
                                                    {"bottom_crop", CheckItem::BottomCrop}});
}
constexpr auto json_enum(json::Tag<Verdict>) {
  return json::enumeration<Verdict>("Verdict",
                                    {{"ok", Verdict::Ok}, {"warning", Verdict::Warning}, {"failure", Verdict::Failure}});
}
constexpr auto json_enum(json::Tag<RowFix>) {
  return json::enumeration<RowFix>("RowFix",
                                   {{"trim", RowFix::Trim}, {"video", RowFix::Video}, {"bottom_crop", RowFix::BottomCrop}});
}

struct CheckRow {
  CheckItem check = CheckItem::Resolution;
  Verdict verdict = Verdict::Ok;
  std::string reason;
  std::optional<std::string> detail;
  std::optional<RowFix> fix;
  friend bool operator==(const CheckRow&, const CheckRow&) = default;
};
constexpr auto json_record(json::Tag<CheckRow>) {
  return json::record<CheckRow>("CheckRow", {},  //
                                json::field("check", &CheckRow::check),
                                json::field("verdict", &CheckRow::verdict),
                                json::field("reason", &CheckRow::reason),
                                json::field("detail", &CheckRow::detail, json::omit_none),
                                json::field("fix", &CheckRow::fix));
}

// What the checklist finds: the rows and lists, without the estimate.
struct ProcessChecklist {
  std::vector<CheckRow> rows;  // six, in the order of CheckItem
  std::vector<TimeRange> kept_stops;
  std::vector<TimeRange> long_stops;
  std::optional<std::string> blocked;
  friend bool operator==(const ProcessChecklist&, const ProcessChecklist&) = default;
};

struct ProcessCheck {
  std::vector<CheckRow> rows;
  std::vector<TimeRange> kept_stops;
  std::vector<TimeRange> long_stops;
  std::optional<std::string> blocked;
  double estimate_s = 0;
  friend bool operator==(const ProcessCheck&, const ProcessCheck&) = default;
};
constexpr auto json_record(json::Tag<ProcessCheck>) {
  return json::record<ProcessCheck>("ProcessCheck", {},  //
                                    json::field("rows", &ProcessCheck::rows),
                                    json::field("kept_stops", &ProcessCheck::kept_stops),
                                    json::field("long_stops", &ProcessCheck::long_stops),
                                    json::field("blocked", &ProcessCheck::blocked),
                                    json::field("estimate_s", &ProcessCheck::estimate_s));
}

// The bake's expected time of one stage: fixed_s + per_kept_s × kept seconds.
struct ExpectedTime {
  double fixed_s = 0;
  double per_kept_s = 0;
};
// The expected times of the bake's seven stages (from the bake configuration).
struct StageTimes {
  ExpectedTime plan;
  ExpectedTime reconstruct;
  ExpectedTime fuse;
  ExpectedTime layers;
  ExpectedTime privacy;
  ExpectedTime encode;
  ExpectedTime light;
};

ProcessChecklist process_checklist(const Recipe& recipe, const VideoReading& reading, std::uint32_t min_lines);

std::expected<ProcessChecklist, FootageError> process_check_of_recipe(const nlohmann::json& recipe,
                                                                      const nlohmann::json& reading,
                                                                      std::uint32_t min_lines);

// The process_check command: the checklist and the estimate, or the footage
// error whose sentence the command answers.
std::expected<ProcessCheck, FootageError> check_recipe_for_processing(const nlohmann::json& recipe,
                                                                      const nlohmann::json& reading,
                                                                      std::uint32_t min_lines,
                                                                      const StageTimes& stage_times);

nlohmann::ordered_json process_check_json(const ProcessCheck& check);

}  // namespace quillmost::footage
