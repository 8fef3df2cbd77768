/*
 * Reads the text of a light report into a LightReport, or refuses it with one error. The text is
 * parsed first, then the version is looked at, then the records are converted, and last the
 * distance and ascent are checked. The readers for the blur counts and the gradient check are
 * called from within the conversion.
 */
#include "footage/report/light_report.hpp"

#include "footage/report/report_reading.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

namespace quillmost::footage {

namespace {

// A name's position is its BlurKind value, so this list and the enum must keep the same order.
constexpr std::array<std::string_view, 2> blur_names = {"face", "plate"};

}  // namespace

// An unknown kind refuses the whole map; a kind met again replaces its earlier count.
std::expected<std::map<BlurKind, std::uint32_t>, json::Error> read_blurs(const json::Node& node) {
  if (node.kind() != json::Kind::Object) return std::unexpected(json::invalid_type(node, "a map"));
  std::map<BlurKind, std::uint32_t> blurs;
  for (const json::Member& m : node.members()) {
    std::optional<BlurKind> kind;
    for (std::size_t i = 0; i < blur_names.size(); ++i) {
      if (m.key == blur_names[i]) kind = static_cast<BlurKind>(i);
    }
    if (!kind) return std::unexpected(json::unknown_variant(m.key, blur_names, m.key_end));
    QUILLMOST_TRY(count, json::read<std::uint32_t>(m.value));
    blurs.insert_or_assign(*kind, count);
  }
  return blurs;
}

namespace {

// The finite tests keep out infinity, which would pass the bounds alone.
bool distance_and_ascent_hold(const LightReport& r) {
  return std::isfinite(r.distance_m) && r.distance_m > 0 && std::isfinite(r.ascent_m) && r.ascent_m >= 0;
}

}  // namespace

std::expected<GradientCheck, json::Error> json_read(json::Tag<GradientCheck>, const json::Node& node) {
  // Compared goes first; its refusal is dropped and the skipped form tried.
  if (auto compared = json::read<GradientCompared>(node)) return GradientCheck{std::move(*compared)};
  if (auto skipped = json::read<GradientSkipped>(node)) return GradientCheck{std::move(*skipped)};
  return std::unexpected(json::Error("data did not match any variant of untagged enum GradientCheck"));
}

std::expected<LightReport, FootageError> read_light_report(std::string_view text) {
  QUILLMOST_TRY(document, report_reading::parse_report(text));
  // Only a plain count other than 4 is a version fault; any other kind of
  // version falls to the conversion, which names what it expected.
  const json::Node* version = nullptr;
  // In array form the version is the first element.
  if (document.kind() == json::Kind::Object) {
    version = document.find("version");
  } else if (document.kind() == json::Kind::Array && !document.items().empty()) {
    version = &document.items().front();
  }
  // Tested before the conversion, so another format is refused by its version and not by some
  // field that changed. The version is only dereferenced once a count was found.
  if (const auto found = report_reading::plain_count(version);
      found && version->unsigned_value() != light_report_version) {
    return std::unexpected(FootageError::Version{*found, light_report_version});
  }
  auto report = json::read<LightReport>(document);
  if (!report) return std::unexpected(report_reading::unreadable(report.error()));
  // Runs last, on values already known to be numbers.
  if (!distance_and_ascent_hold(*report)) {
    return std::unexpected(FootageError::NotFinite{"the light report's distance or ascent"});
  }
  return std::move(*report);
}

nlohmann::ordered_json serialize_height_profile(const HeightProfile& p) { return json::to_ordered_json(p); }

}  // namespace quillmost::footage
