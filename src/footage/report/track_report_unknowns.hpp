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

#include "common/json.hpp"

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

std::expected<LensNumbers, json::Error> json_read(json::Tag<LensNumbers>, const json::Node& node);
std::expected<SolvedLens, json::Error> json_read(json::Tag<SolvedLens>, const json::Node& node);
std::expected<SolvedMount, json::Error> json_read(json::Tag<SolvedMount>, const json::Node& node);
std::expected<SectionScale, json::Error> json_read(json::Tag<SectionScale>, const json::Node& node);
std::expected<SectionReprojection, json::Error> json_read(json::Tag<SectionReprojection>, const json::Node& node);
std::expected<SolvedSection, json::Error> json_read(json::Tag<SolvedSection>, const json::Node& node);
std::expected<Unknowns, json::Error> json_read(json::Tag<Unknowns>, const json::Node& node);
std::expected<Stats, json::Error> json_read(json::Tag<Stats>, const json::Node& node);

}  // namespace quillmost::footage
