#pragma once
// Kept updates: a downloaded package waits for the next start in the cache
// folder's "update" folder as "zembrane-update-<version>.bin". It is written
// whole as "zembrane-update-<version>.partial", flushed to the disk and then
// renamed, so a file with the final name is never torn. Any other name
// beginning "zembrane-update-" is a leftover and is deleted when the folder
// is listed; other names are never touched.

#include "updater/errors.hpp"
#include "updater/version.hpp"
#include "common/bytes.hpp"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::updater {

inline constexpr std::string_view kept_update_prefix = "zembrane-update-";
inline constexpr std::string_view kept_update_suffix = ".bin";

struct KeptUpdate {
  SemVer version;
  std::filesystem::path path;
};

// "zembrane-update-<version>.bin" in `folder`.
std::filesystem::path kept_update_path(const std::filesystem::path& folder, std::string_view version_text);

// The kept updates in listing order; deletes leftovers. A missing or
// unreadable folder gives none.
std::vector<KeptUpdate> kept_update_files(const std::filesystem::path& folder);

// Deletes the files of the entries not newer than `running` and answers the
// others, in order. Deletion failures are ignored.
std::vector<KeptUpdate> drop_stale_kept_updates(std::vector<KeptUpdate> kept, const SemVer& running);

// Replaces every kept update with this package. The version text must be a
// SemVer text (it becomes the file's name). Answers the file system's error.
std::expected<void, UpdaterError> keep_update_file(const std::filesystem::path& folder, std::string_view version_text,
                                               bytes::ByteView package);

}  // namespace quillmost::updater
