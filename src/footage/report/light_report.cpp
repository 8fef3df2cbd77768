#include "footage/report/light_report.hpp"

#include "footage/report/report_reading.hpp"

#include <array>
#include <cmath>
#include <string_view>
#include <utility>

namespace quillmost::footage {

using json::RecordReader;
using json::UnknownMembers;

namespace {

std::expected<GradientCompared, json::Error> read_compared(const json::Node& node) {
  RecordReader r(node, "struct GradientCompared");
  GradientCompared x;
  r.required("against", x.against);
  r.required("typical_pts", x.typical_pts);
  r.required("typical_within", x.typical_within);
  r.required("worst_100m_pts", x.worst_100m_pts);
  r.required("worst_at_m", x.worst_at_m);
  r.required("over_4_pts", x.over_4_pts);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

// The skipped form has no array form and passes over whatever else it holds.
std::expected<GradientSkipped, json::Error> read_skipped(const json::Node& node) {
  RecordReader r(node, "struct variant GradientCheck::Skipped", {.array_form = false});
  GradientSkipped x;
  r.required("skipped", x.skipped);
  return r.finish(UnknownMembers::Skip, std::move(x));
}



constexpr std::array<std::string_view, 2> blur_names = {"face", "plate"};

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

bool distance_and_ascent_hold(const LightReport& r) {
  return std::isfinite(r.distance_m) && r.distance_m > 0 && std::isfinite(r.ascent_m) && r.ascent_m >= 0;
}

}  // namespace

std::expected<SteepBand, json::Error> json_read(json::Tag<SteepBand>, const json::Node& node) {
  RecordReader r(node, "struct SteepBand");
  SteepBand x;
  r.required("from_m", x.from_m);
  r.required("to_m", x.to_m);
  r.required("worst_pct", x.worst_pct);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<RiddenProfile, json::Error> json_read(json::Tag<RiddenProfile>, const json::Node& node) {
  RecordReader r(node, "struct RiddenProfile");
  RiddenProfile x;
  r.required("distance_m", x.distance_m);
  r.required("elevation_m", x.elevation_m);
  r.required("gradient_pct", x.gradient_pct);
  r.required("gradient_10m", x.gradient_10m);
  r.required("steep", x.steep);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<GradientCheck, json::Error> json_read(json::Tag<GradientCheck>, const json::Node& node) {
  // Untagged: the first form that fits; neither attempt's refusal is told.
  if (auto compared = read_compared(node)) return GradientCheck{std::move(*compared)};
  if (auto skipped = read_skipped(node)) return GradientCheck{std::move(*skipped)};
  return std::unexpected(json::Error("data did not match any variant of untagged enum GradientCheck"));
}

std::expected<TrackGap, json::Error> json_read(json::Tag<TrackGap>, const json::Node& node) {
  RecordReader r(node, "struct TrackGap");
  TrackGap x;
  r.required("from_s", x.from_s);
  r.required("to_s", x.to_s);
  r.required("why", x.why);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<HeightProfile, json::Error> json_read(json::Tag<HeightProfile>, const json::Node& node) {
  RecordReader r(node, "struct HeightProfile");
  HeightProfile x;
  r.required("distance_m", x.distance_m);
  r.required("raw_m", x.raw_m);
  r.required("edited_m", x.edited_m);
  // Null or left out: no survey; an array form may end before it.
  r.defaulted("survey_m", x.survey_m, std::nullopt);
  r.required("ridden", x.ridden);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<LightReport, json::Error> json_read(json::Tag<LightReport>, const json::Node& node) {
  RecordReader r(node, "struct LightReport");
  LightReport x;
  r.required("version", x.version);
  r.required("inputs", x.inputs);
  r.required("distance_m", x.distance_m);
  r.required("ascent_m", x.ascent_m);
  r.defaulted("gradient_check", x.gradient_check, std::nullopt);
  r.required("bridges_m", x.bridges_m);
  r.required("gaps", x.gaps);
  r.defaulted("profile", x.profile, std::nullopt);
  r.required("track_report", x.track_report);  // any value, null included
  r.required_with("blurs", x.blurs, read_blurs);
  r.required("outputs", x.outputs);
  return r.finish(UnknownMembers::Refuse, std::move(x));
}

std::expected<LightReport, FootageError> read_light_report(std::string_view text) {
  QUILLMOST_TRY(document, report_reading::parse_report(text));
  // Only a plain count other than 4 is a version fault; any other kind of
  // version falls to the conversion, which names what it expected.
  const json::Node* version = nullptr;
  if (document.kind() == json::Kind::Object) {
    version = document.find("version");
  } else if (document.kind() == json::Kind::Array && !document.items().empty()) {
    version = &document.items().front();
  }
  if (const auto found = report_reading::plain_count(version);
      found && version->unsigned_value() != light_report_version) {
    return std::unexpected(FootageError::Version{*found, light_report_version});
  }
  auto report = json::read<LightReport>(document);
  if (!report) return std::unexpected(report_reading::unreadable(report.error()));
  if (!distance_and_ascent_hold(*report)) {
    return std::unexpected(FootageError::NotFinite{"the light report's distance or ascent"});
  }
  return std::move(*report);
}

nlohmann::ordered_json serialize_height_profile(const HeightProfile& p) {
  const auto pairs = [](const std::vector<NumberPair>& list) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const NumberPair& pair : list) a.push_back(nlohmann::ordered_json::array({pair[0], pair[1]}));
    return a;
  };
  nlohmann::ordered_json ridden;
  ridden["distance_m"] = p.ridden.distance_m;
  ridden["elevation_m"] = p.ridden.elevation_m;
  ridden["gradient_pct"] = p.ridden.gradient_pct;
  ridden["gradient_10m"] = pairs(p.ridden.gradient_10m);
  nlohmann::ordered_json steep = nlohmann::ordered_json::array();
  for (const SteepBand& b : p.ridden.steep) {
    steep.push_back(nlohmann::ordered_json{{"from_m", b.from_m}, {"to_m", b.to_m}, {"worst_pct", b.worst_pct}});
  }
  ridden["steep"] = std::move(steep);
  nlohmann::ordered_json o;
  o["distance_m"] = p.distance_m;
  o["raw_m"] = p.raw_m;
  o["edited_m"] = p.edited_m;
  if (p.survey_m) o["survey_m"] = *p.survey_m;
  o["ridden"] = std::move(ridden);
  return o;
}

}  // namespace quillmost::footage
