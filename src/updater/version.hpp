#pragma once
// Versions of the program as the update host names them: strict SemVer 2.0.0
// (major.minor.patch, an optional pre-release, optional build metadata).
// An offered version becomes part of a file name only after it has parsed
// here, so its text holds nothing but [0-9A-Za-z.+-].

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "updater/errors.hpp"

namespace quillmost::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // identifiers, in order
  std::vector<std::string> build;        // identifiers, in order

  // The canonical text: "1.4.0-beta.2+b7".
  std::string text() const;

  friend bool operator==(const SemVer&, const SemVer&) = default;
};

// Strict: no leading "v", no white space, no leading zeros in numbers,
// no empty identifier. The error names what is wrong.
std::expected<SemVer, UpdaterError> parse_semver(std::string_view text);

// SemVer precedence: major, minor, patch as numbers, then the pre-release (a
// version with one ranks below the same version without); build metadata is
// ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// The total order of updates: precedence, then build metadata, none ranking
// below any and otherwise compared as identifiers are.
std::strong_ordering compare_versions(const SemVer& a, const SemVer& b);

inline bool is_newer(const SemVer& offered, const SemVer& running) {
  return compare_versions(offered, running) == std::strong_ordering::greater;
}

}  // namespace quillmost::updater
