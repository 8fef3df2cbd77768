#include "devices/report_export.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/file_name.hpp"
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

std::expected<std::optional<std::filesystem::path>, std::string> export_device_report_body(
    DeviceState& devices, const std::string& trainer_id, const std::filesystem::path& folder) {
  SharedTrainerLink link = devices.trainer_links.with([&](const auto& links) -> SharedTrainerLink {
    auto found = links.find(trainer_id);
    return found == links.end() ? nullptr : found->second;
  });
  if (!link) return std::optional<std::filesystem::path>{};
  const hardware::DeviceReport report = link->device_report();
  const std::filesystem::path path = folder / device_report_file_name(report.identity);
  const std::string bytes = hardware::write_device_report(report);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (out) out.close();
  if (!out) {
    const int error = errno;
    return std::unexpected("could not save " + path.string() + ": " + std::strerror(error != 0 ? error : EIO));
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
