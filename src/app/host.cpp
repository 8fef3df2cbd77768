/*
 * Works out from the environment where the program keeps its data, caches, exports and reports,
 * and matches haptic names to their kinds. Each folder lookup tries its sources in order and falls
 * back to the next when one is missing. The data and cache lookups return nothing when no variable
 * helps, while the others end in a fixed, relative or temporary path. Device reports ask the
 * desktop first and otherwise go where downloads do.
 */
#include "app/host.hpp"

#include "common/export_file.hpp"

#include "common/log_text.hpp"
#include "common/process.hpp"

#include <fmt/format.h>

namespace quillmost::app {

namespace fs = std::filesystem;

namespace {

// An empty value counts as unset, so callers fall through to their next source.
std::optional<std::string> non_empty(const Environment& env, const char* name) {
  auto value = env(name);
  if (!value || value->empty()) return std::nullopt;
  return value;
}

// An XDG base folder: the variable when it holds an absolute path (the XDG
// rules ignore relative ones), else $HOME / the fallback.
std::optional<fs::path> xdg_base(const Environment& env, const char* variable, const fs::path& fallback) {
  if (auto xdg = non_empty(env, variable); xdg && fs::path(*xdg).is_absolute()) return fs::path(*xdg);
  if (auto home = non_empty(env, "HOME")) return fs::path(*home) / fallback;
  return std::nullopt;
}

fs::path temporary_folder() {
  std::error_code ec;
  auto t = fs::temp_directory_path(ec);
  return ec ? fs::path("/tmp") : t;
}

}  // namespace

std::optional<fs::path> data_directory(const Environment& env, std::string_view identifier) {
  // Taken as given, without the identifier; cache_directory builds on the same variable, so /x
  // gives /x for data and /x/cache for the cache.
  if (auto own = non_empty(env, "QUILLMOST_DATA_DIR")) return fs::path(*own);
  auto base = xdg_base(env, "XDG_DATA_HOME", fs::path(".local") / "share");
  if (!base) return std::nullopt;
  return *base / identifier;
}

std::optional<fs::path> cache_directory(const Environment& env, std::string_view identifier) {
  if (auto own = non_empty(env, "QUILLMOST_DATA_DIR")) return fs::path(*own) / "cache";
  auto base = xdg_base(env, "XDG_CACHE_HOME", ".cache");
  if (!base) return std::nullopt;
  return *base / identifier;
}

fs::path bake_cache_dir(const Environment& env) {
  fs::path base;
  if (auto xdg = env("XDG_CACHE_HOME")) {
    base = *xdg;
  } else if (auto home = env("HOME")) {
    base = fs::path(*home) / ".cache";
  } else {
    base = ".quillmost-cache";
  }
  return base / "quillmost" / "bake";
}

fs::path frames_log_path(const Environment& env) {
  auto bake = bake_cache_dir(env);
  // With XDG_CACHE_HOME at /c the bake folder is /c/quillmost/bake, so the log lands beside it as
  // /c/quillmost/frames.log.
  return bake.has_parent_path() ? bake.parent_path() / "frames.log" : fs::path("frames.log");
}

fs::path downloads_folder(const Environment& env) {
  for (const char* variable : {"HOME", "USERPROFILE"}) {
    auto base = env(variable);
    if (!base) continue;
    std::error_code ec;
    auto candidate = fs::path(*base) / "Downloads";
    // The error_code form makes a missing or unreachable folder count as no, so the search goes on
    // instead of throwing.
    if (fs::is_directory(candidate, ec)) return candidate;
  }
  // Never the shared temporary folder, where every user reads and names
  // collide: a folder of the rider's own in the data folder.
  if (auto data = data_directory(env, app_identifier)) {
    if (auto own = own_exports_folder(*data); !own.empty()) return own;
  }
  return temporary_folder();
}

fs::path device_report_folder(const Environment& env) {
  if (auto program = process::find_in_path("xdg-user-dir")) {
    process::Command command{.program = *program, .args = {"DOWNLOAD"}};
    if (auto finished = process::run(std::move(command), std::chrono::seconds(2)); finished && finished->status.success()) {
      std::string text = finished->out;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      std::error_code ec;
      const fs::path folder(text);
      const auto home = env("HOME");
      // xdg-user-dir prints the home folder when no download folder is set up, so an answer equal
      // to HOME is taken as no answer.
      if (!text.empty() && fs::is_directory(folder, ec) && (!home || fs::path(*home) != folder)) return folder;
    }
  }
  return downloads_folder(env);
}

std::expected<HapticKind, AppError> haptic_kind(std::string_view name) {
  for (std::size_t i = 0; i < haptic_names.size(); ++i) {
    // The position is the value: haptic_names has to list the names in the order of HapticKind, or
    // a name would pick another haptic.
    if (haptic_names[i] == name) return static_cast<HapticKind>(i);
  }
  // Quoted and escaped: the name comes from the page and may hold anything.
  return std::unexpected(AppError("no haptic is called " + log::quoted(name)));
}

}  // namespace quillmost::app
