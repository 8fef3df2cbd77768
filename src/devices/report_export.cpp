/*
 * Turns a trainer's link into a JSON report file and describes the result as tagged JSON. The
 * export looks the link up by trainer id, takes the report from it, names the file after the
 * report's identity and writes it under a free name. Three results stay apart: an error when the
 * write fails, an empty optional when there is no link, and otherwise the path; the last two feed
 * the outcome JSON.
 */
#include "devices/report_export.hpp"

#include "common/export_file.hpp"
#include "common/json_tagged.hpp"
#include "common/file_name.hpp"
#include "hardware/device_report.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <variant>

namespace quillmost::devices {

namespace {
// As for the ride exports: far more than a rider keeps in one folder.
constexpr unsigned most_report_copies = 10000;
}  // namespace

std::string device_report_file_name(const hardware::TrainerIdentity& identity) {
  std::string text = "zembrane device report ";
  std::string words;
  for (const auto& part : {identity.manufacturer, identity.model}) {
    // A missing part adds no space either. With both missing the text ends in a space, which the
    // slug drops: "zembrane-device-report.json".
    if (!part) continue;
    if (!words.empty()) words += " ";
    words += *part;
  }
  return file_name_slug(text + words, "device-report") + ".json";
}

std::expected<std::optional<std::filesystem::path>, DevicesError> export_device_report_body(
    DeviceState& devices, const std::string& trainer_id, const std::filesystem::path& folder) {
  // The link is copied out of the map, so building and writing the report happen after with has
  // returned.
  SharedTrainerLink link = devices.trainer_links.with([&](const auto& links) -> SharedTrainerLink {
    auto found = links.find(trainer_id);
    return found == links.end() ? nullptr : found->second;
  });
  if (!link) return std::optional<std::filesystem::path>{};
  const hardware::DeviceReport report = link->device_report();
  const std::string name = device_report_file_name(report.identity);
  // Cut off so the copy number lands before the extension: copy 2 of "a.json" is "a (2).json".
  const std::string stem = name.substr(0, name.size() - std::string_view(".json").size());
  const std::string bytes = hardware::write_device_report(report);
  // A report never replaces an earlier one (or another user's file).
  auto saved = write_new_file(
      folder, [&](unsigned copy) { return copy <= 1 ? name : fmt::format("{} ({}).json", stem, copy); }, bytes,
      most_report_copies);
  if (!saved) return std::unexpected(DevicesError(saved.error().message()));
  return std::optional<std::filesystem::path>(std::move(*saved));
}

namespace {

// Where the report went, or that there was none to write.
struct ReportSaved {
  std::string path;
};
struct NothingToExport {};
using ReportOutcome = std::variant<ReportSaved, NothingToExport>;
// Same order as the alternatives of ReportOutcome.
inline constexpr std::array<std::string_view, 2> report_outcomes = {"saved", "nothing_to_export"};

constexpr auto json_record(json::Tag<ReportSaved>) {
  return json::record<ReportSaved>("ReportSaved", {}, json::field("path", &ReportSaved::path));
}

}  // namespace

nlohmann::ordered_json device_report_outcome_json(const std::optional<std::filesystem::path>& saved) {
  const ReportOutcome outcome = saved ? ReportOutcome{ReportSaved{saved->string()}} : ReportOutcome{NothingToExport{}};
  return json::tagged_tree("outcome", report_outcomes, outcome);
}

}  // namespace quillmost::devices
