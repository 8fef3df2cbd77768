#pragma once
// The application's configuration: fixed when the program is built and made
// in memory once per run, before the window opens. Nothing of it is read from
// a file, and nothing writes it back.

#include "shell/assets.hpp"
#include "shell/errors.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::shell {

struct Version {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  friend bool operator==(const Version&, const Version&) = default;
};

// "0.17.1" and the like: three decimal numbers without leading zeros.
std::expected<Version, ShellError> parse_version(std::string_view text);

struct Identity {
  std::string product_name;  // also the window title
  std::string identifier;    // reverse-domain form; names the data folder
  std::string version_text;
  Version version;
  std::string package_name;
};

struct Colour {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
  // "#0a0d14" (alpha is opaque for every colour this program uses).
  std::string hex() const;
};

struct WindowSettings {
  std::string label;
  std::string url;
  std::string title;
  std::uint32_t width = 0, height = 0;
  std::uint32_t min_width = 0, min_height = 0;
  bool resizable = true;
  bool fullscreen = false;
  bool maximized = false;
  bool decorations = true;
  bool drag_drop = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
  Colour background;
};

// A content security policy: directive name to its source list, written in
// directive order.
using SecurityPolicy = std::map<std::string, std::string>;

// The one operation the shell leaves alone when it adds its hashes.
inline constexpr std::string_view untouched_directive = "style-src";

struct UpdaterSettings {
  // The path and query of the update manifest on the update host; the host
  // is a deployment setting.
  std::string manifest_path_template;
  std::string install_mode;
};

// Operations of the shell itself (not application commands) that the page
// of the main window may use.
inline constexpr std::string_view shell_operations[] = {
    "event:listen", "event:unlisten", "window:close", "window:set_fullscreen", "window:is_fullscreen",
    "dialog:open",
};

struct AppConfig {
  Identity identity;
  WindowSettings window;
  std::string dev_url;        // the interface's development server
  SecurityPolicy production_policy;
  SecurityPolicy development_policy;
  UpdaterSettings updater;
  const AssetTable* assets = nullptr;

  // Adds the filmed-road video host's origin to connect-src and media-src of
  // both policies.
  void add_video_host(std::string_view origin);
};

// The complete configuration, with the interface's assets attached.
AppConfig generated_config(const AssetTable& assets);

// Checks the text of a video host setting and answers its origin
// ("scheme://host[:port]"): http or https only, nothing after the authority
// but an optional "/", and no character that could end or split a policy
// directive (white space, ';', ',', quotes).
std::expected<std::string, ShellError> video_host_origin(std::string_view text);

// The header text of a policy: "directive sources; directive sources", in
// directive order, with the script hashes added to script-src (never to
// style-src, whose 'unsafe-inline' a hash would cancel).
std::string policy_header(const SecurityPolicy& policy, const std::vector<std::string>& script_hashes);

}  // namespace quillmost::shell
