#include "catalogue/ride_profile.hpp"

#include "common/float_text.hpp"
#include "common/json.hpp"

#include <fmt/format.h>

#include <array>
#include <cmath>

namespace quillmost::catalogue {

namespace {

constexpr std::array<std::pair<std::string_view, SegmentKind>, 2> segment_kind_names = {{
    {"climb", SegmentKind::Climb},
    {"sprint", SegmentKind::Sprint},
}};
constexpr std::array<std::pair<std::string_view, SegmentSource>, 2> segment_source_names = {{
    {"authored", SegmentSource::Authored},
    {"detected", SegmentSource::Detected},
}};

// The stored road shape as the file holds it, before its check.
struct CurvatureIn {
  bool loops = false;
  double total_m = 0;
  double step_m = 0;
  double window_m = 0;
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

std::expected<CurvatureIn, json::Error> json_read(json::Tag<CurvatureIn>, const json::Node& node) {
  json::RecordReader r(node, "struct CurvatureIn");
  CurvatureIn c;
  r.required("loops", c.loops);
  r.required("total_m", c.total_m);
  r.required("step_m", c.step_m);
  r.required("window_m", c.window_m);
  r.required("rad_per_m_x1e5", c.rad_per_m_x1e5);
  return r.finish(json::UnknownMembers::Skip, std::move(c));
}

std::expected<SpanFile, json::Error> json_read(json::Tag<SpanFile>, const json::Node& node) {
  json::RecordReader r(node, "struct SpanFile");
  SpanFile s;
  r.required("from_m", s.from_m);
  r.required("to_m", s.to_m);
  return r.finish(json::UnknownMembers::Skip, std::move(s));
}

std::expected<ShapedFile, json::Error> json_read(json::Tag<ShapedFile>, const json::Node& node) {
  json::RecordReader r(node, "struct ShapedFile");
  ShapedFile s;
  r.required("pad_m", s.pad_m);
  r.required("spans", s.spans);
  return r.finish(json::UnknownMembers::Skip, std::move(s));
}

std::expected<In, json::Error> json_read(json::Tag<In>, const json::Node& node) {
  json::RecordReader r(node, "struct In");
  In in;
  r.required("curvature", in.curvature);
  r.required("shaped", in.shaped);
  return r.finish(json::UnknownMembers::Skip, std::move(in));
}

// Why a stored shape cannot be used by this build, or nothing.
std::optional<std::string> shape_fault(const CurvatureIn& c) {
  if (!(c.step_m == 1.0 && c.window_m == 20.0)) {
    return fmt::format("is sampled every {} m over a {} m window, and this build reads every 1 m over 20 m",
                       json::plain_real(c.step_m), json::plain_real(c.window_m));
  }
  // One sample per metre with both ends: a count that is a whole number of
  // any size, kept as a float so that a huge or broken length cannot
  // overflow an integer.
  const double needed = c.total_m <= 0 ? 0.0 : std::ceil(c.total_m) + 1.0;
  const double samples = static_cast<double>(c.rad_per_m_x1e5.size());
  if (!std::isfinite(c.total_m) || samples != needed) {
    return fmt::format("has {} curvature samples for a {} m road, which needs {}", c.rad_per_m_x1e5.size(),
                       json::plain_real(c.total_m), json::plain_real(needed));
  }
  return std::nullopt;
}

std::expected<RoadShape, json::Error> read_shape(const json::Node& node) {
  auto in = json::read<In>(node);
  if (!in) return std::unexpected(std::move(in.error()));
  if (auto fault = shape_fault(in->curvature)) {
    return std::unexpected(json::custom(
        node, fmt::format("its road shape {}. Regenerate it: `make worlds W=<id>` bakes the world and writes it, "
                          "and `quillmost-edit segments <world.qmw>` writes it from a world already baked",
                          *fault)));
  }
  RoadShape shape;
  shape.curvature.reserve(in->curvature.rad_per_m_x1e5.size());
  for (const std::int32_t sample : in->curvature.rad_per_m_x1e5) {
    shape.curvature.push_back(static_cast<double>(sample) / 100000.0);
  }
  shape.spans.reserve(in->shaped.spans.size());
  for (const SpanFile& span : in->shaped.spans) shape.spans.emplace_back(span.from_m, span.to_m);
  shape.pad_m = in->shaped.pad_m;
  shape.total_m = in->curvature.total_m;
  shape.loops = in->curvature.loops;
  return shape;
}

}  // namespace

std::expected<RideProfilePoint, json::Error> json_read(json::Tag<RideProfilePoint>, const json::Node& node) {
  json::RecordReader r(node, "struct RideProfilePoint");
  RideProfilePoint p;
  r.required("distance_m", p.distance_m);
  r.required("elevation_m", p.elevation_m);
  r.required("lat", p.lat);
  r.required("lon", p.lon);
  r.required("width_m", p.width_m);
  r.optional("lanes", p.lanes);
  return r.finish(json::UnknownMembers::Skip, std::move(p));
}

std::expected<RideGap, json::Error> json_read(json::Tag<RideGap>, const json::Node& node) {
  json::RecordReader r(node, "struct RideGap");
  RideGap g;
  r.required("from_m", g.from_m);
  r.required("to_m", g.to_m);
  return r.finish(json::UnknownMembers::Skip, std::move(g));
}

std::expected<RideWidth, json::Error> json_read(json::Tag<RideWidth>, const json::Node& node) {
  json::RecordReader r(node, "struct RideWidth");
  RideWidth w;
  r.required("from_m", w.from_m);
  r.required("to_m", w.to_m);
  r.required("width_m", w.width_m);
  r.optional("lanes", w.lanes);
  r.optional("width_end_m", w.width_end_m);
  return r.finish(json::UnknownMembers::Skip, std::move(w));
}

std::expected<RideSegment, json::Error> json_read(json::Tag<RideSegment>, const json::Node& node) {
  json::RecordReader r(node, "struct RideSegment");
  RideSegment s;
  r.required("name", s.name);
  r.required_with("kind", s.kind, [](const json::Node& n) {
    return json::read_enum<SegmentKind>(n, json::EnumNames<SegmentKind>(segment_kind_names));
  });
  r.required_with("source", s.source, [](const json::Node& n) {
    return json::read_enum<SegmentSource>(n, json::EnumNames<SegmentSource>(segment_source_names));
  });
  r.required("from_m", s.from_m);
  r.required("to_m", s.to_m);
  return r.finish(json::UnknownMembers::Skip, std::move(s));
}

std::expected<RideProfile, json::Error> json_read(json::Tag<RideProfile>, const json::Node& node) {
  json::RecordReader r(node, "struct RideProfile");
  RideProfile p;
  r.required("points", p.points);
  r.required("loops", p.loops);
  // Absent and null both mean an empty list.
  std::optional<std::vector<RideGap>> gaps;
  r.optional("gaps", gaps);
  r.optional_with("shape", p.shape, read_shape);
  std::optional<std::vector<RideWidth>> widths;
  r.optional("widths", widths);
  std::optional<std::vector<RideSegment>> segments;
  r.optional("segments", segments);
  p.gaps = std::move(gaps).value_or(std::vector<RideGap>{});
  p.widths = std::move(widths).value_or(std::vector<RideWidth>{});
  p.segments = std::move(segments).value_or(std::vector<RideSegment>{});
  return r.finish(json::UnknownMembers::Skip, std::move(p));
}

std::expected<RideProfile, RideProfileError> ride_profile_from_json(std::string_view bytes) {
  auto profile = json::read_text<RideProfile>(bytes);
  if (!profile) return std::unexpected(RideProfileError{profile.error().message()});
  return std::move(*profile);
}

std::filesystem::path segments_json_path(const std::filesystem::path& world_file) {
  std::filesystem::path path = world_file;
  if (path.has_extension()) {
    path.replace_extension("segments.json");
  } else {
    path += ".segments.json";
  }
  return path;
}

}  // namespace quillmost::catalogue
