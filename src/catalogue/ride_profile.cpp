/*
 * Turns the JSON text of a ride profile into its in-memory form and works out where a world's
 * profile lies. The generic reader walks the records declared in the header and hands the "shape"
 * member to read_road_shape. That function reads the member into the private file structs, checks
 * sampling and sample count, and only then builds a RoadShape. A fault found there fails the whole
 * profile with its message.
 */
#include "catalogue/ride_profile.hpp"

#include "common/float_text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace quillmost::catalogue {

namespace {

// The stored road shape as the file holds it, before its check.
struct CurvatureIn {
  bool loops = false;
  double total_m = 0;
  double step_m = 0;
  double window_m = 0;
  // Whole hundred-thousandths of a radian per metre: 12345 stands for 0.12345.
  std::vector<std::int32_t> rad_per_m_x1e5;
};
struct SpanFile {
  double from_m = 0;
  double to_m = 0;
};
struct ShapedFile {
  double pad_m = 0;
  std::vector<SpanFile> spans;
};
struct In {
  CurvatureIn curvature;
  ShapedFile shaped;
};

// The JSON reader finds these overloads through the Tag argument. The quoted names are the keys in
// the file, and since a record may also come as a bare array, the order of the fields is part of
// the format.
constexpr auto json_record(json::Tag<CurvatureIn>) {
  return json::record<CurvatureIn>("CurvatureIn", record_rules,  //
                                   json::field("loops", &CurvatureIn::loops),
                                   json::field("total_m", &CurvatureIn::total_m),
                                   json::field("step_m", &CurvatureIn::step_m),
                                   json::field("window_m", &CurvatureIn::window_m),
                                   json::field("rad_per_m_x1e5", &CurvatureIn::rad_per_m_x1e5));
}

constexpr auto json_record(json::Tag<SpanFile>) {
  return json::record<SpanFile>("SpanFile", record_rules,  //
                                json::field("from_m", &SpanFile::from_m),
                                json::field("to_m", &SpanFile::to_m));
}

constexpr auto json_record(json::Tag<ShapedFile>) {
  return json::record<ShapedFile>("ShapedFile", record_rules,  //
                                  json::field("pad_m", &ShapedFile::pad_m),
                                  json::field("spans", &ShapedFile::spans));
}

constexpr auto json_record(json::Tag<In>) {
  return json::record<In>("In", record_rules, json::field("curvature", &In::curvature),
                          json::field("shaped", &In::shaped));
}

// Why a stored shape cannot be used by this build, or nothing.
std::optional<std::string> shape_fault(const CurvatureIn& c) {
  // Checked before the count, which only makes sense at one sample per metre. Both numbers are
  // exact as doubles, and the negated test also refuses NaN.
  if (!(c.step_m == 1.0 && c.window_m == 20.0)) {
    return fmt::format("is sampled every {} m over a {} m window, and this build reads every 1 m over 20 m",
                       json::plain_real(c.step_m), json::plain_real(c.window_m));
  }
  // One sample per metre with both ends: a count that is a whole number of
  // any size, kept as a float so that a huge or broken length cannot
  // overflow an integer.
  const double needed = c.total_m <= 0 ? 0.0 : std::ceil(c.total_m) + 1.0;
  const double samples = static_cast<double>(c.rad_per_m_x1e5.size());
  // 1200 m needs 1201 samples, 1200.2 m needs 1202, and a length of zero or below needs none.
  // Minus infinity with no samples would pass the count, hence the separate test for a finite
  // length.
  if (!std::isfinite(c.total_m) || samples != needed) {
    return fmt::format("has {} curvature samples for a {} m road, which needs {}", c.rad_per_m_x1e5.size(),
                       json::plain_real(c.total_m), json::plain_real(needed));
  }
  return std::nullopt;
}

}  // namespace

std::expected<RoadShape, json::Error> read_road_shape(const json::Node& node) {
  auto in = json::read<In>(node);
  if (!in) return std::unexpected(std::move(in.error()));
  if (auto fault = shape_fault(in->curvature)) {
    // Tying the error to the node lets the message end with its place in the document.
    return std::unexpected(json::custom(
        node, fmt::format("its road shape {}. Regenerate it: `make worlds W=<id>` bakes the world and writes it, "
                          "and `quillmost-edit segments <world.qmw>` writes it from a world already baked",
                          *fault)));
  }
  RoadShape shape;
  shape.curvature.reserve(in->curvature.rad_per_m_x1e5.size());
  for (const std::int32_t sample : in->curvature.rad_per_m_x1e5) {
    // Division gives the double nearest to the decimal value, which the tests compare exactly;
    // multiplying by 0.00001 could be off in the last bit.
    shape.curvature.push_back(static_cast<double>(sample) / 100000.0);
  }
  shape.spans.reserve(in->shaped.spans.size());
  for (const SpanFile& span : in->shaped.spans) shape.spans.emplace_back(span.from_m, span.to_m);
  shape.pad_m = in->shaped.pad_m;
  // Kept as the file gives it, so a road of zero or negative length arrives with an empty
  // curvature list.
  shape.total_m = in->curvature.total_m;
  shape.loops = in->curvature.loops;
  return shape;
}

std::expected<RideProfile, RideProfileError> ride_profile_from_json(std::string_view bytes) {
  auto profile = json::read_text<RideProfile>(bytes);
  if (!profile) return std::unexpected(RideProfileError{profile.error().message()});
  return std::move(*profile);
}

std::filesystem::path segments_json_path(const std::filesystem::path& world_file) {
  std::filesystem::path path = world_file;
  if (path.has_extension()) {
    // Only the last extension goes, so lake.v2.qmw becomes lake.v2.segments.json. The call adds
    // the dot itself.
    path.replace_extension("segments.json");
  } else {
    // Appends to the file name, where `/=` would start a new path component.
    path += ".segments.json";
  }
  return path;
}

}  // namespace quillmost::catalogue
