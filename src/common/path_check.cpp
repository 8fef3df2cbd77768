/*
 * Turns outside text into a filesystem path or a refusal, testing the raw bytes first and the form
 * the caller asked for last.
 */
#include "common/path_check.hpp"

#include "common/bytes.hpp"

#include <algorithm>
#include <string>

namespace quillmost {

std::expected<std::filesystem::path, PathCheckError> checked_path(std::string_view text, PathForm form) {
  if (text.find('\0') != std::string_view::npos) return std::unexpected(PathCheckError("the path holds a NUL byte"));
  if (!bytes::validate_utf8(text)) return std::unexpected(PathCheckError("the path is not valid UTF-8"));
  if (text.empty()) return std::unexpected(PathCheckError("the path is empty"));
  std::filesystem::path path{std::string(text)};
  if (form == PathForm::Absolute && !path.is_absolute()) {
    return std::unexpected(PathCheckError("the path is not absolute"));
  }
  if (form == PathForm::InsideFolder) {
    // Parts are compared whole, so "stills/a..b.jpg" passes while "stills/../a.jpg" is refused,
    // although it would stay inside.
    const bool leaves = path.has_root_path() || std::ranges::any_of(path, [](const auto& part) { return part == ".."; });
    if (leaves) return std::unexpected(PathCheckError("the path leaves its folder"));
  }
  // The path is returned as written, not normalised.
  return path;
}

}  // namespace quillmost
