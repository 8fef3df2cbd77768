#include "devices/report_export.hpp"

#include "common/file_name.hpp"
#include "common/state_file.hpp"
#include "hardware/device_report.hpp"

namespace quillmost::devices {

std::string device_report_file_name(const hardware::TrainerIdentity& identity) {
  std::string text = "zembrane device report ";
  std::string words;
  for (const auto& part : {identity.manufacturer, identity.model}) {
    if (!part) continue;
    if (!words.empty()) words += " ";
    words += *part;
  }
  return file_name_slug(text + words, "device-report") + ".json";
}

std::expected<std::optional<std::filesystem::path>, DevicesError> export_device_report_body(
    DeviceState& devices, const std::string& trainer_id, const std::filesystem::path& folder) {
  SharedTrainerLink link = devices.trainer_links.with([&](const auto& links) -> SharedTrainerLink {
    auto found = links.find(trainer_id);
    return found == links.end() ? nullptr : found->second;
  });
  if (!link) return std::optional<std::filesystem::path>{};
  const hardware::DeviceReport report = link->device_report();
  const std::filesystem::path path = folder / device_report_file_name(report.identity);
  const std::string bytes = hardware::write_device_report(report);
  // The reason is the failing call's own (a stream leaves errno to chance),
  // and a failed write leaves an earlier report whole.
  if (auto written = json::replace_file(path, bytes, json::temporary_path(path), json::Sync::No); !written) {
    return std::unexpected(DevicesError("could not save " + path.string() + ": " + written.error().message()));
  }
  return std::optional<std::filesystem::path>(path);
}

nlohmann::ordered_json device_report_outcome_json(const std::optional<std::filesystem::path>& saved) {
  nlohmann::ordered_json out;
  if (saved) {
    out["outcome"] = "saved";
    out["path"] = saved->string();
  } else {
    out["outcome"] = "nothing_to_export";
  }
  return out;
}

}  // namespace quillmost::devices
