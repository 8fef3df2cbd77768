/*
 * Builds the application's configuration from constants and checks two kinds of text, a version
 * and a video host. generated_config fills an AppConfig with policies, window settings and the
 * asset table; add_video_host may then widen both policies, and policy_header turns one policy
 * into header text with its script hashes. Hosts have to be added before the header is made,
 * because the header is a separate string.
 */
#include "shell/config.hpp"

#include <fmt/format.h>

#include <charconv>

namespace quillmost::shell {

namespace {

// Takes a whole decimal number without sign or leading zero: 0 passes, 01 does not. Trailing
// characters fail the end check, and a value beyond 32 bits fails through ec.
bool parse_number(std::string_view text, std::uint32_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

SecurityPolicy production_policy() {
  return {
      {"base-uri", "'none'"},
      {"connect-src", "'self' ipc: http://ipc.localhost blob: data:"},
      {"default-src", "'self'"},
      {"font-src", "'self' data:"},
      {"form-action", "'none'"},
      {"frame-ancestors", "'none'"},
      {"img-src", "'self' data: blob:"},
      {"media-src", "'self' blob:"},
      {"object-src", "'none'"},
      {"script-src", "'self'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"worker-src", "'self' blob:"},
  };
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

}  // namespace

std::expected<Version, ShellError> parse_version(std::string_view text) {
  Version v;
  std::uint32_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t end = i < 2 ? text.find('.', start) : text.size();
    if (end == std::string_view::npos || !parse_number(text.substr(start, end - start), *parts[i])) {
      return std::unexpected(ShellError(fmt::format("\"{}\" is not a semantic version", text)));
    }
    start = end + 1;
  }
  return v;
}

std::string Colour::hex() const { return fmt::format("#{:02x}{:02x}{:02x}", red, green, blue); }

void AppConfig::add_video_host(std::string_view origin) {
  for (SecurityPolicy* policy : {&production_policy, &development_policy}) {
    for (const char* directive : {"connect-src", "media-src"}) {
      // The origin is appended as given, and again on a repeated call; video_host_origin is what
      // answers one in checked form.
      auto& sources = (*policy)[directive];
      sources += ' ';
      sources += origin;
    }
  }
}

AppConfig generated_config(const AssetTable& assets) {
  AppConfig config;
  config.identity = {
      .product_name = "Zembrane",
      .identifier = "com.zembrane.desktop",
      .version_text = "0.17.1",
      .version = {},
      .package_name = "quillmost-client",
  };
  auto version = parse_version(config.identity.version_text);
  QUILLMOST_INVARIANT(version.has_value(), "the built-in version is a semantic version");
  config.identity.version = *version;

  config.window = {
      .label = "main",
      .url = "index.html",
      .title = config.identity.product_name,
      .width = 1400,
      .height = 900,
      .min_width = 800,
      .min_height = 500,
      .background = {.red = 10, .green = 13, .blue = 20, .alpha = 255},
  };
  config.dev_url = "http://localhost:5173/";
  config.production_policy = production_policy();
  config.development_policy = production_policy();
  // Only the development copy gets the development server's web socket.
  config.development_policy["connect-src"] += " ws://localhost:5173";
  config.updater = {
      .manifest_path_template =
          "/updates/latest.json?from={{current_version}}&target={{target}}&arch={{arch}}",
      .install_mode = "passive",
  };
  // Kept as a pointer, so the table must outlive the configuration.
  config.assets = &assets;
  return config;
}

std::expected<std::string, ShellError> video_host_origin(std::string_view text) {
  auto refuse = [&](std::string_view why) {
    return std::unexpected(ShellError(fmt::format("the video host \"{}\" is not usable: {}", text, why)));
  };
  std::string_view scheme;
  if (text.starts_with("https://")) {
    scheme = "https";
  } else if (text.starts_with("http://")) {
    scheme = "http";
  } else {
    return refuse("it must begin with http:// or https://");
  }
  std::string_view rest = text.substr(scheme.size() + 3);
  // Taken off before the port is split, so that host:8080/ still gives port 8080. One slash goes;
  // a second is refused below.
  if (rest.ends_with('/')) rest.remove_suffix(1);
  std::string_view host = rest;
  std::string_view port;
  if (auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    std::uint32_t number = 0;
    // parse_number refuses an empty port, as when nothing follows the colon, but would let 0 and
    // 99999 through, so the range is checked as well.
    if (!parse_number(port, number) || number == 0 || number > 65535) return refuse("its port is not a port number");
  }
  if (host.empty()) return refuse("it names no host");
  for (char c : host) {
    if (!host_char(c)) return refuse("only a host name, and a port, may follow the scheme");
  }
  if (host.front() == '.' || host.front() == '-') return refuse("its host name is not valid");
  return fmt::format("{}://{}{}{}", scheme, host, port.empty() ? "" : ":", port);
}

std::string policy_header(const SecurityPolicy& policy, const std::vector<std::string>& script_hashes) {
  std::string out;
  for (const auto& [directive, sources] : policy) {
    if (!out.empty()) out += "; ";
    out += directive;
    out += ' ';
    out += sources;
    if (directive == "script-src") {
      // The hashes are added as given, so they must arrive in their quotes; they follow the
      // directive's own sources.
      for (const auto& hash : script_hashes) {
        out += ' ';
        out += hash;
      }
    }
  }
  return out;
}

}  // namespace quillmost::shell
