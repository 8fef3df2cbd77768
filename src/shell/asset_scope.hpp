#pragma once
// Local files for the page. The page cannot open a path; a command that hands
// it a local file (a camera video, a route's still, a baked playlist) permits
// that file, or the folder holding it, here, and gives the page the file's
// asset address (`asset_url`). The bridge serves a permitted file at that
// address to the page's session and refuses everything else.
//
// The address is on the bridge's own origin, below `asset_prefix`, so that
// the page reaches it with its session cookie and under `'self'` of its
// content security policy: "/local-file/" followed by the path, in which
// ASCII letters and digits, "!'()*-._~" and every "/" after the first byte
// stay as they are and every other byte is "%" and two upper-case hex digits
// ("/home/a b/x.mp4" gives "/local-file/%2Fhome/a%20b/x.mp4"). The later
// slashes stay so that a playlist's relative segment names resolve beside it.
//
// Permits last until the program ends. Paths are compared as they are on
// disk: every permit and every request is made canonical (symlinks resolved)
// first, so a link inside a permitted folder that points outside it serves
// nothing, and "..", "." and repeated slashes never reach the check.

#include "shell/errors.hpp"

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace quillmost::shell {

inline constexpr std::string_view asset_prefix = "/local-file/";

// The page's address of a local file. Parts of the path that are not UTF-8
// become U+FFFD first. No failure.
std::string asset_url(const std::filesystem::path& path);

// The path an asset address names (the request target: prefix, encoded
// path, perhaps a query or fragment, which are dropped); none when it is not
// an asset address, its encoding is broken, it decodes to a byte 0 or to
// anything but an absolute path, or it holds a ".." part.
std::optional<std::filesystem::path> asset_path_of(std::string_view target);

class AssetScope {
 public:
  // Permits one file; fails, with the sentence, for a path that is not
  // absolute or that the system cannot resolve.
  std::expected<void, ShellError> allow_file(const std::filesystem::path& path);
  // Permits a folder with everything below it.
  std::expected<void, ShellError> allow_folder(const std::filesystem::path& path);

  // The program's own open-file dialog notes each file the rider chooses
  // in it. A command that permits a file the page names (a camera video)
  // permits only one the rider chose so (or one in the rider's own folders):
  // a page cannot widen the scope by naming a path.
  void note_chosen(const std::filesystem::path& path);
  bool chosen(const std::filesystem::path& path) const;

  enum class Verdict { Permitted, Missing, Refused };
  struct Resolved {
    Verdict verdict;
    std::filesystem::path file;  // canonical, when permitted
  };
  // What a request for `path` may read: the canonical file when it exists
  // and is permitted; Missing only when a permitted place holds nothing
  // there, so the page learns nothing of files outside the scope.
  Resolved resolve(const std::filesystem::path& path) const;

 private:
  mutable std::shared_mutex mutex_;
  std::set<std::filesystem::path> files_;
  std::set<std::filesystem::path> folders_;
  std::set<std::filesystem::path> chosen_;
  bool permits(const std::filesystem::path& canonical) const;
  std::expected<void, ShellError> allow(std::set<std::filesystem::path>& into, const std::filesystem::path& path);
};

}  // namespace quillmost::shell
