#pragma once
// Saving a trainer's device report into the rider's downloads folder. Only a
// trainer lent to a ride since the program started can be exported: its link
// is kept in trainer_links.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "common/json_record.hpp"
#include "devices/device_state.hpp"

namespace quillmost::devices {

// The written file's path; nothing when the trainer was never lent to a ride;
// "could not save <path>: <error>" when the file could not be written.
std::expected<std::optional<std::filesystem::path>, DevicesError> export_device_report_body(
    DeviceState& devices, const std::string& trainer_id, const std::filesystem::path& folder);

// "zembrane-device-report-<manufacturer>-<model>.json", each part a slug.
std::string device_report_file_name(const hardware::TrainerIdentity& identity);

// {"outcome": "saved", "path": ...} or {"outcome": "nothing_to_export"}.
nlohmann::ordered_json device_report_outcome_json(const std::optional<std::filesystem::path>& saved);
struct DeviceReportOutcomeForms {
  static constexpr std::string_view name = "DeviceReportOutcome";
  static constexpr std::string_view typescript = "{ outcome: \"saved\"; path: string } | { outcome: \"nothing_to_export\" }";
};

}  // namespace quillmost::devices
