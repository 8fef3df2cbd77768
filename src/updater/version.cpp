/*
 * Parses strict SemVer text, writes it back and puts versions in order. The parser cuts off the
 * build metadata, then the pre-release, and passes each piece to helpers that refuse it with a
 * message saying what is wrong. The comparisons build on what parsing has ensured: a numeric
 * pre-release identifier has no leading zero, so its length already tells much about its size. The
 * total order is the SemVer precedence with build metadata as the tie-breaker.
 */
#include "updater/version.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

namespace quillmost::updater {

namespace {

// Empty text is not a number here, which lets number() refuse "1..3" without a check of its own.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty parts are kept so that callers can refuse them: "a..b" gives "a", "" and "b", and empty
// text gives one empty part. The views point into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto end = text.find(at);
    parts.push_back(text.substr(0, end));
    if (end == std::string_view::npos) return parts;
    text.remove_prefix(end + 1);
  }
}

std::expected<std::uint64_t, UpdaterError> number(std::string_view part, std::string_view what) {
  if (!is_digits(part)) return std::unexpected(UpdaterError(fmt::format("the {} version is not a number", what)));
  if (part.size() > 1 && part[0] == '0') {
    return std::unexpected(UpdaterError(fmt::format("the {} version has a leading zero", what)));
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Only digits get this far, so overflow is the failure left: 18446744073709551615 fits and
  // 18446744073709551616 does not.
  if (ec != std::errc() || end != part.data() + part.size()) {
    return std::unexpected(UpdaterError(fmt::format("the {} version is too large", what)));
  }
  return value;
}

std::expected<std::vector<std::string>, UpdaterError> identifiers(std::string_view text, bool pre_release) {
  const std::string_view what = pre_release ? "pre-release" : "build metadata";
  std::vector<std::string> out;
  for (auto part : split(text, '.')) {
    if (part.empty()) return std::unexpected(UpdaterError(fmt::format("the {} has an empty identifier", what)));
    if (!std::all_of(part.begin(), part.end(), is_identifier_char)) {
      return std::unexpected(
          UpdaterError(fmt::format("the {} holds a character other than letters, digits and hyphens", what)));
    }
    // The rule covers purely numeric pre-release identifiers: "01" is refused, while "0a" passes,
    // as does "001" in build metadata.
    if (pre_release && is_digits(part) && part.size() > 1 && part[0] == '0') {
      return std::unexpected(UpdaterError("a number of the pre-release has a leading zero"));
    }
    out.emplace_back(part);
  }
  return out;
}

// Identifier order of SemVer: numbers numerically and below other
// identifiers, which compare by their bytes.
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool na = is_digits(a), nb = is_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    // Digit strings of equal length sort by bytes just as they do by value. Differing lengths were
    // settled above, so "2" is below "11".
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// The first differing identifier decides; if there is none, the shorter list is lower, so alpha
// ranks below alpha.1 and an empty list below any other.
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
  }
  return a.size() <=> b.size();
}

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    // Testing for empty output finds the first part because parsed identifiers are never empty.
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

}  // namespace

std::string SemVer::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) out += "-" + joined(pre_release);
  if (!build.empty()) out += "+" + joined(build);
  return out;
}

std::expected<SemVer, UpdaterError> parse_semver(std::string_view text) {
  if (text.empty()) return std::unexpected(UpdaterError("the version is empty"));
  std::string_view core = text;
  std::string_view build_text, pre_text;
  // The flags tell a missing part from an empty one: "1.2.3-" sets has_pre with empty text, which
  // identifiers() then refuses.
  bool has_build = false, has_pre = false;
  // The plus must be looked for first, since build metadata may hold hyphens: in "1.0.0+a-b" a
  // search for the hyphen would cut inside it.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    build_text = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  // Only the first hyphen separates; "1.0.0-alpha-1.0" has the pre-release "alpha-1.0".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    pre_text = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::unexpected(UpdaterError("the version is not major.minor.patch"));
  SemVer v;
  QUILLMOST_TRY(major, number(parts[0], "major"));
  QUILLMOST_TRY(minor, number(parts[1], "minor"));
  QUILLMOST_TRY(patch, number(parts[2], "patch"));
  v.major = major;
  v.minor = minor;
  v.patch = patch;
  if (has_pre) {
    QUILLMOST_TRY(pre, identifiers(pre_text, true));
    v.pre_release = std::move(pre);
  }
  if (has_build) {
    QUILLMOST_TRY(build, identifiers(build_text, false));
    v.build = std::move(build);
  }
  return v;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // The list comparison would rank an empty pre-release lowest, but a release stands above its
  // pre-releases, so this case is decided beforehand.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_lists(a.pre_release, b.pre_release);
}

std::strong_ordering compare_versions(const SemVer& a, const SemVer& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  return compare_lists(a.build, b.build);
}

}  // namespace quillmost::updater
