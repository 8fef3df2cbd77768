#pragma once
// The host's folders and its small services: where data, cache and the frame
// log live, the rider's Downloads folder, the page-lost flag and the haptic
// kinds the interface may name. Folder functions read the environment on
// every call and never fail.

#include "app/browser.hpp"
#include "app/errors.hpp"

#include <array>
#include <atomic>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillmost::app {

inline constexpr std::string_view app_identifier = "com.zembrane.desktop";

// The data folder: QUILLMOST_DATA_DIR when set (tests, several copies side by
// side), else $XDG_DATA_HOME (else ~/.local/share) / the identifier. None when
// no base can be found (no HOME).
std::optional<std::filesystem::path> data_directory(const Environment& env, std::string_view identifier);

// The application's cache folder: QUILLMOST_DATA_DIR / "cache" when set, else
// $XDG_CACHE_HOME (else ~/.cache) / the identifier; none without a base.
std::optional<std::filesystem::path> cache_directory(const Environment& env, std::string_view identifier);

// $XDG_CACHE_HOME, else $HOME/.cache, else ".quillmost-cache" / "quillmost" / "bake".
std::filesystem::path bake_cache_dir(const Environment& env);
// "frames.log" beside the bake cache folder.
std::filesystem::path frames_log_path(const Environment& env);
// $HOME/Downloads, else $USERPROFILE/Downloads (the first that is a folder),
// else `exports` (0700) in the data folder, else (no data folder, or it
// cannot be made) the system temporary folder.
std::filesystem::path downloads_folder(const Environment& env);
// Where a trainer's device report goes: the desktop's download folder as
// `xdg-user-dir DOWNLOAD` names it (when that is a folder other than the home
// folder), else downloads_folder().
std::filesystem::path device_report_folder(const Environment& env);

// Raised once to tell the interface that its page was lost; reading clears it.
struct PageLost {
  std::atomic<bool> lost{false};
  bool take() { return lost.exchange(false); }
};

enum class HapticKind {
  Selection,
  ImpactLight,
  ImpactMedium,
  ImpactHeavy,
  ImpactSoft,
  ImpactRigid,
  Success,
  Warning,
  Error,
};

inline constexpr std::array<std::string_view, 9> haptic_names = {
    "selection",   "impact-light", "impact-medium", "impact-heavy", "impact-soft",
    "impact-rigid", "success",      "warning",       "error"};

// Exact, case-sensitive; else "no haptic is called {name}".
std::expected<HapticKind, AppError> haptic_kind(std::string_view name);

}  // namespace quillmost::app
