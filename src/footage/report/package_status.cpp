/*
 * Decides whether a route package is current and turns that decision into what the route status
 * shows. The freshness test is the base: the package state asks it once no run is under way and
 * looks for a failed stage only when it gives a sentence. The check rows then take from that state
 * just whether an update is running. Separately, a table of size limits decides which package
 * files are accepted. Nothing here keeps state between calls.
 */
#include "footage/report/package_status.hpp"

#include "common/bytes.hpp"
#include "common/log_text.hpp"

#include <algorithm>

namespace quillmost::footage {

// The tests run in a fixed order and the first that holds gives the sentence, so a package with
// both another recipe and another heavy key is reported as a changed recipe.
std::optional<std::string> package_freshness(std::string_view recipe_sha256, const std::optional<BakeState>& state,
                                             const std::optional<LightInputs>& inputs) {
  if (!state) return "not processed yet: there is no package";
  const auto is = [&](auto pred) { return std::any_of(state->stages.begin(), state->stages.end(), pred); };
  const bool failed = is([](const StageState& s) { return std::holds_alternative<StageFailed>(s.state); });
  // Open covers each stage that is not done, failed and stopped ones included. That is why the
  // next test also asks for a failure: a stopped stage without one still reads as running.
  const bool open = is([](const StageState& s) { return !std::holds_alternative<StageDone>(s.state); });
  if (open && !failed) return "the bake is still running";
  if (!inputs) return "the bake made no light report";
  // The digests are compared byte for byte, so the same digest in upper case counts as a changed
  // recipe.
  if (inputs->recipe_sha256 != recipe_sha256) return "the recipe changed after the package was made: Update to make it again";
  if (inputs->heavy_key == state->heavy_key) return std::nullopt;
  return "the package was made from other heavy outputs than the bake's: Update to make it again";
}

// Each pass cuts one line off the front of the view and copies it, so the result does not depend
// on the text afterwards. "a\r\nb\r\n" gives "a", then "b", and then the view is empty and no
// third line is added.
std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    const std::size_t feed = text.find('\n');
    std::string_view line = text.substr(0, feed);
    // Only a carriage return right before a line feed is dropped; one at the end of an
    // unterminated last line stays.
    if (feed != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(line);
    // Without this break, npos + 1 would wrap to 0, nothing would be removed and the loop would
    // not end.
    if (feed == std::string_view::npos) break;
    text.remove_prefix(feed + 1);
  }
  return lines;
}

// A run under way wins over everything else, even when no bake state exists. Freshness comes
// before failure, so a failed stage does not hide a package that still matches the recipe and the
// heavy key.
PackageState package_state(std::string_view recipe_sha256, std::string_view bake_log,
                           const std::optional<BakeState>& state, const std::optional<LightInputs>& inputs,
                           bool running) {
  if (running) {
    std::optional<double> fraction;
    if (state) {
      // The fraction stays none while another stage runs or when the light stage has not started.
      if (const auto* r = std::get_if<StageRunning>(&stage_state(*state, BakeStage::Light).state)) fraction = r->fraction;
    }
    return {PackageState::Updating{fraction}};
  }
  if (!package_freshness(recipe_sha256, state, inputs)) return {PackageState::UpToDate{}};
  if (state) {
    // The first failure in the order of the stages is reported, not the one that happened first.
    for (const StageState& s : state->stages) {
      if (const auto* f = std::get_if<StageFailed>(&s.state)) {
        std::vector<std::string> lines = text_lines(bake_log);
        if (lines.size() > log_tail_lines) lines.erase(lines.begin(), lines.end() - log_tail_lines);
        return {PackageState::Failed{f->reason, std::move(lines)}};
      }
    }
  }
  return {PackageState::OutOfDate{}};
}

// The tag and the names are the same ones json_typescript uses, so the written form and its
// declared type change together. The names stand in the order of the variant's alternatives.
void json_write(json::ValueWriter& w, const PackageState& state) {
  json::write_tagged(w, "state", package_state_names, state.value);
}
std::string json_typescript(json::Tag<PackageState>) {
  return json::tagged_typescript<decltype(PackageState::value)>("state", package_state_names);
}

nlohmann::ordered_json package_state_to_json(const PackageState& state) { return json::to_ordered_json(state); }

std::string package_file_unreadable(const std::filesystem::path& path, int error) {
  return path.string() + ": " + std::error_code(error, std::generic_category()).message() +
         "; the light stage has not made the package yet";
}

// Whole names are tried before extensions, and both compare case. "log.txt" has a limit but
// "other.txt" gets 0, because "txt" is not among the extensions; "ends." has an empty extension
// and gets 0 too.
std::uint64_t package_file_limit(std::string_view name) {
  constexpr std::uint64_t kib = 1024;
  constexpr std::uint64_t mib = 1024 * kib;
  constexpr std::uint64_t gib = 1024 * mib;
  static constexpr std::pair<std::string_view, std::uint64_t> names[] = {
      {"log.txt", 16 * mib},   {"ride.json", 8 * mib},   {"bake.json", 1 * mib},    {"line.json", 8 * mib},
      {"light.json", 4 * mib}, {"blurs.json", 32 * mib}, {"camera.json", 64 * mib}};
  static constexpr std::pair<std::string_view, std::uint64_t> extensions[] = {
      {"ts", 256 * mib}, {"m4s", 256 * mib}, {"m3u8", 256 * kib}, {"png", 16 * mib}, {"jpg", 16 * mib}, {"mp4", 8 * gib}};
  for (const auto& [whole, limit] : names) {
    if (name == whole) return limit;
  }
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return 0;
  const std::string_view extension = name.substr(dot + 1);
  for (const auto& [ext, limit] : extensions) {
    if (extension == ext) return limit;
  }
  return 0;
}

// The zero limit must be tested before the size: a file of unknown name with 0 bytes would
// otherwise pass. A size equal to the limit is accepted.
std::expected<void, PackageFileRefusal> accept_package_file(std::string_view file_name, std::uint64_t size) {
  const std::string quoted = log::quoted(bytes::utf8_lossy(file_name));
  const std::uint64_t limit = package_file_limit(file_name);
  if (limit == 0) return std::unexpected(PackageFileRefusal(quoted + " is not a file of a route package"));
  if (size > limit) {
    return std::unexpected(PackageFileRefusal(quoted + " is larger than a route package's file of its kind may be (" +
                                              std::to_string(limit) + " bytes)"));
  }
  return {};
}

namespace route_status {

nlohmann::ordered_json check_row_to_json(const CheckRow& row) { return json::to_ordered_json(row); }

std::array<CheckRow, 9> check_rows(std::span<const finish::CheckRow> summary, const PackageState& package,
                                   std::uint64_t segment_count, std::optional<CheckState> track_report) {
  using finish::FinishCheck;
  using finish::RowVerdict;
  const bool updating = std::holds_alternative<PackageState::Updating>(package.value);
  std::uint64_t failures = 0;
  // The highest verdict among the rows of one check, or Ok when it has none. std::max compares
  // enumerator values, so this relies on RowVerdict rising from Ok through Warning to Failure.
  auto worst = [&](FinishCheck check) {
    RowVerdict verdict = RowVerdict::Ok;
    for (const finish::CheckRow& r : summary) {
      if (r.check == check) verdict = std::max(verdict, r.verdict);
    }
    switch (verdict) {
      case RowVerdict::Ok: return CheckState::Ok;
      case RowVerdict::Warning: return CheckState::Warning;
      case RowVerdict::Failure: return CheckState::Failure;
    }
    return CheckState::Failure;
  };
  // Counts failed rows of every check, also of those without a section of their own, so two failed
  // rows of one check count as two.
  for (const finish::CheckRow& r : summary) failures += r.verdict == RowVerdict::Failure ? 1 : 0;
  using S = CheckSection;
  // The order of the rows is part of the result, as the tests read them by index. Warnings leave
  // the summary row Ok, and a missing track report gives a warning.
  return {{
      {S::StartFinish, worst(FinishCheck::Trims), std::nullopt, updating},
      {S::Segments, CheckState::Ok, segment_count, updating},
      {S::Lane, worst(FinishCheck::Lane), std::nullopt, updating},
      {S::Lighting, CheckState::Ok, std::nullopt, updating},
      {S::RiderVisibility, CheckState::Ok, std::nullopt, updating},
      {S::HeightProfile, worst(FinishCheck::Gradient), std::nullopt, updating},
      {S::TrackReport, track_report.value_or(CheckState::Warning), std::nullopt, updating},
      {S::Props, CheckState::Later, std::nullopt, false},
      {S::Summary, failures > 0 ? CheckState::Failure : CheckState::Ok,
       failures > 0 ? std::optional<std::uint64_t>(failures) : std::nullopt, false},
  }};
}

}  // namespace route_status

}  // namespace quillmost::footage
