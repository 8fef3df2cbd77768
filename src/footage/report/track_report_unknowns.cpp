/*
 * Reads each record of the solved unknowns, and Stats, from a JSON node. Every json_read names its
 * members to a RecordReader, which fills a local record, and then moves that record into finish.
 * The member calls' results aren't looked at, so a bad member shows only in what finish returns.
 * Nested records are read through the same member calls.
 */
#include "footage/report/track_report_unknowns.hpp"

#include <utility>

namespace quillmost::footage {

using json::RecordReader;
using json::UnknownMembers;

// The order of the calls is the order of the array form, so moving a line changes which element
// lands in which member.
std::expected<LensNumbers, json::Error> json_read(json::Tag<LensNumbers>, const json::Node& node) {
  RecordReader r(node, "struct LensNumbers");
  LensNumbers x;
  r.required("width_px", x.width_px);
  r.required("height_px", x.height_px);
  r.required("fx", x.fx);
  r.required("fy", x.fy);
  r.required("cx", x.cx);
  r.required("cy", x.cy);
  r.required("k1", x.k1);
  r.required("k2", x.k2);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<SolvedLens, json::Error> json_read(json::Tag<SolvedLens>, const json::Node& node) {
  RecordReader r(node, "struct SolvedLens");
  SolvedLens x;
  r.required("lens", x.lens);
  // May be null, or absent from an object, but the array form still needs its element: `[lens,
  // null]`, not `[lens]`.
  r.optional("why", x.why);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<SolvedMount, json::Error> json_read(json::Tag<SolvedMount>, const json::Node& node) {
  RecordReader r(node, "struct SolvedMount");
  SolvedMount x;
  // Both required members come before the defaulted ones, because an array can only be shortened
  // from its end.
  r.required("height_m", x.height_m);
  r.required("source", x.source);
  // The array form may end before any of these.
  r.defaulted("measured_m", x.measured_m, std::nullopt);
  r.defaulted("observations", x.observations, std::nullopt);
  r.defaulted("tilt_deg", x.tilt_deg, std::nullopt);
  r.defaulted("pan_deg", x.pan_deg, std::nullopt);
  r.defaulted("roll_deg", x.roll_deg, std::nullopt);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<SectionScale, json::Error> json_read(json::Tag<SectionScale>, const json::Node& node) {
  RecordReader r(node, "struct SectionScale");
  SectionScale x;
  r.required("from", x.from);
  r.required("to", x.to);
  r.required("drift", x.drift);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<SectionReprojection, json::Error> json_read(json::Tag<SectionReprojection>, const json::Node& node) {
  RecordReader r(node, "struct SectionReprojection");
  SectionReprojection x;
  // An empty object is therefore a valid record with no median.
  r.optional("median", x.median);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<SolvedSection, json::Error> json_read(json::Tag<SolvedSection>, const json::Node& node) {
  RecordReader r(node, "struct SolvedSection");
  SolvedSection x;
  r.required("index", x.index);
  r.required("from_s", x.from_s);
  r.required("to_s", x.to_s);
  r.required("scale", x.scale);
  // The record must be there even though its only member is optional: `{}` is accepted, null is
  // not.
  r.required("reprojection_px", x.reprojection_px);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

std::expected<Unknowns, json::Error> json_read(json::Tag<Unknowns>, const json::Node& node) {
  RecordReader r(node, "struct Unknowns");
  Unknowns x;
  r.required("lens", x.lens);
  r.required("mount", x.mount);
  r.optional("time_offset_s", x.time_offset_s);
  // Null or absence gives none, while `[]` gives a list with no entries. Each entry must hold
  // exactly three numbers.
  r.optional("gyro_bias_deg_s", x.gyro_bias_deg_s);
  r.required("sections", x.sections);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

// All three numbers are required, unlike the track report's Reprojection, whose median and p95 may
// each be missing.
std::expected<Stats, json::Error> json_read(json::Tag<Stats>, const json::Node& node) {
  RecordReader r(node, "struct Stats");
  Stats x;
  r.required("median", x.median);
  r.required("p95", x.p95);
  r.required("max", x.max);
  return r.finish(UnknownMembers::Skip, std::move(x));
}

}  // namespace quillmost::footage
