#pragma once
// What the bake's reconstruction of the camera track solved for (the track
// report's member `unknowns`): the lens, the camera mount, the time offset,
// the gyroscope bias and the reconstruction's sections; and `Stats`, the
// three numbers of a spread that the track report's GPS residual is made of.
// The heavy tool writes these records; they are carried as they stand, with
// no range tested.
//
// Every record skips members it does not name and may also be given as an
// array of its members' values in field order (a mount's last five may be
// left off the end).

#include "common/json_record.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::footage {

// The pinhole lens with two radial distortion terms.
struct LensNumbers {
  std::uint32_t width_px = 0;
  std::uint32_t height_px = 0;
  double fx = 0;
  double fy = 0;
  double cx = 0;
  double cy = 0;
  double k1 = 0;
  double k2 = 0;
  friend bool operator==(const LensNumbers&, const LensNumbers&) = default;
};

struct SolvedLens {
  LensNumbers lens;
  std::optional<std::string> why;
  friend bool operator==(const SolvedLens&, const SolvedLens&) = default;
};

struct SolvedMount {
  double height_m = 0;
  std::string source;  // where height_m comes from, as the heavy tool words it
  std::optional<double> measured_m;
  std::optional<std::uint32_t> observations;
  std::optional<double> tilt_deg;
  std::optional<double> pan_deg;
  std::optional<double> roll_deg;
  friend bool operator==(const SolvedMount&, const SolvedMount&) = default;
};

struct SectionScale {
  double from = 0;
  double to = 0;
  double drift = 0;
  friend bool operator==(const SectionScale&, const SectionScale&) = default;
};

struct SectionReprojection {
  std::optional<double> median;
  friend bool operator==(const SectionReprojection&, const SectionReprojection&) = default;
};

struct SolvedSection {
  std::uint32_t index = 0;
  double from_s = 0;
  double to_s = 0;
  SectionScale scale;
  SectionReprojection reprojection_px;
  friend bool operator==(const SolvedSection&, const SolvedSection&) = default;
};

struct Unknowns {
  SolvedLens lens;
  SolvedMount mount;
  std::optional<double> time_offset_s;
  // Degrees per second; an empty list is not the same as none.
  std::optional<std::vector<std::array<double, 3>>> gyro_bias_deg_s;
  std::vector<SolvedSection> sections;
  friend bool operator==(const Unknowns&, const Unknowns&) = default;
};

struct Stats {
  double median = 0;
  double p95 = 0;
  double max = 0;
  friend bool operator==(const Stats&, const Stats&) = default;
};

// The records: unknown members skipped.
inline constexpr json::RecordRules unknowns_rules{.unknown = json::UnknownMembers::Skip};

constexpr auto json_record(json::Tag<LensNumbers>) {
  using L = LensNumbers;
  return json::record<L>("LensNumbers", unknowns_rules,  //
                         json::field("width_px", &L::width_px),
                         json::field("height_px", &L::height_px),
                         json::field("fx", &L::fx),
                         json::field("fy", &L::fy),
                         json::field("cx", &L::cx),
                         json::field("cy", &L::cy),
                         json::field("k1", &L::k1),
                         json::field("k2", &L::k2));
}

constexpr auto json_record(json::Tag<SolvedLens>) {
  return json::record<SolvedLens>("SolvedLens", unknowns_rules,  //
                                  json::field("lens", &SolvedLens::lens),
                                  json::field("why", &SolvedLens::why));
}

// The array form may end before any of the optional members.
constexpr auto json_record(json::Tag<SolvedMount>) {
  using S = SolvedMount;
  return json::record<S>("SolvedMount", unknowns_rules,  //
                         json::field("height_m", &S::height_m),
                         json::field("source", &S::source),
                         json::field("measured_m", &S::measured_m, json::defaulted),
                         json::field("observations", &S::observations, json::defaulted),
                         json::field("tilt_deg", &S::tilt_deg, json::defaulted),
                         json::field("pan_deg", &S::pan_deg, json::defaulted),
                         json::field("roll_deg", &S::roll_deg, json::defaulted));
}

constexpr auto json_record(json::Tag<SectionScale>) {
  using S = SectionScale;
  return json::record<S>("SectionScale", unknowns_rules,  //
                         json::field("from", &S::from),
                         json::field("to", &S::to),
                         json::field("drift", &S::drift));
}

constexpr auto json_record(json::Tag<SectionReprojection>) {
  return json::record<SectionReprojection>("SectionReprojection", unknowns_rules,  //
                                           json::field("median", &SectionReprojection::median));
}

constexpr auto json_record(json::Tag<SolvedSection>) {
  using S = SolvedSection;
  return json::record<S>("SolvedSection", unknowns_rules,  //
                         json::field("index", &S::index),
                         json::field("from_s", &S::from_s),
                         json::field("to_s", &S::to_s),
                         json::field("scale", &S::scale),
                         json::field("reprojection_px", &S::reprojection_px));
}

constexpr auto json_record(json::Tag<Unknowns>) {
  using U = Unknowns;
  return json::record<U>("Unknowns", unknowns_rules,  //
                         json::field("lens", &U::lens),
                         json::field("mount", &U::mount),
                         json::field("time_offset_s", &U::time_offset_s),
                         json::field("gyro_bias_deg_s", &U::gyro_bias_deg_s),
                         json::field("sections", &U::sections));
}

constexpr auto json_record(json::Tag<Stats>) {
  using St = Stats;
  return json::record<St>("Stats", unknowns_rules,  //
                          json::field("median", &St::median),
                          json::field("p95", &St::p95),
                          json::field("max", &St::max));
}

}  // namespace quillmost::footage
