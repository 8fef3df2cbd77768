/*
 * Stores a downloaded update package on disk under its version and finds it again by scanning the
 * folder. The file name is the sole record of the version: keep_update_file writes it,
 * kept_update_files parses it back, and drop_stale_kept_updates filters that list against the
 * running version. Scanning also deletes, so even a plain listing can change the folder.
 */
#include "updater/keep.hpp"

#include "common/state_file.hpp"

#include <fmt/format.h>

#include <system_error>

namespace quillmost::updater {

namespace fs = std::filesystem;

namespace {

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

fs::path kept_update_path(const fs::path& folder, std::string_view version_text) {
  return folder / fmt::format("{}{}{}", kept_update_prefix, version_text, kept_update_suffix);
}

std::vector<KeptUpdate> kept_update_files(const fs::path& folder) {
  std::vector<KeptUpdate> kept;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return kept;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kept_update_prefix)) continue;
    std::string_view middle(name);
    middle.remove_prefix(kept_update_prefix.size());
    // For "zembrane-update-1.2.0.bin" the middle is now "1.2.0" and the entry is kept. A wrong
    // suffix, or a middle that parse_semver refuses, falls through to the removal below.
    if (middle.ends_with(kept_update_suffix)) {
      middle.remove_suffix(kept_update_suffix.size());
      if (auto version = parse_semver(middle)) {
        kept.push_back(KeptUpdate{std::move(*version), it->path()});
        continue;
      }
    }
    remove_quietly(it->path());
  }
  return kept;
}

std::vector<KeptUpdate> drop_stale_kept_updates(std::vector<KeptUpdate> kept, const SemVer& running) {
  std::vector<KeptUpdate> newer;
  for (auto& k : kept) {
    if (is_newer(k.version, running)) {
      newer.push_back(std::move(k));
    } else {
      remove_quietly(k.path);
    }
  }
  return newer;
}

std::expected<void, UpdaterError> keep_update_file(const fs::path& folder, std::string_view version_text,
                                               bytes::ByteView package) {
  // The text must come back unchanged from the parser because it becomes part of a path.
  // "../../evil" stops here, before the folder is created.
  if (auto version = parse_semver(version_text); !version || version->text() != version_text) {
    return std::unexpected(
        UpdaterError(fmt::format("\"{}\" is not a version an update may be kept under", version_text)));
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(UpdaterError(ec.message()));
  // This has to run before the write, or it would delete the new package too. The listing itself
  // clears leftover partial files.
  for (const auto& k : kept_update_files(folder)) remove_quietly(k.path);
  const auto target = kept_update_path(folder, version_text);
  auto partial = target;
  partial.replace_extension(".partial");
  auto written = json::replace_file(
      target, std::string_view(reinterpret_cast<const char*>(package.data()), package.size()), partial,
      json::Sync::Yes);
  if (!written) return std::unexpected(UpdaterError(written.error().message()));
  return {};
}

}  // namespace quillmost::updater
