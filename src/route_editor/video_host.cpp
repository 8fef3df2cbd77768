/*
 * Works out addresses on the video host and fetches small texts from it. The address functions are
 * stateless text cutting: a base is picked from the environment, then reduced to an origin for the
 * page's policy or joined with a catalogue path, and a signed playlist address is rewritten to
 * name a neighbouring file. Fetching is a closure around one GET that turns each failure into a
 * sentence, so a caller gets either UTF-8 text within its size limit or an error.
 */
#include "route_editor/video_host.hpp"

#include "common/bytes.hpp"
#include "route_editor/editor_files.hpp"
#include "shell/config.hpp"
#include "transport/http_client.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

namespace quillmost::route_editor {

namespace {

bool is_white(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && is_white(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && is_white(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string video_host_base(const Environment& env) {
  // A setting that is unset, not UTF-8 or blank falls through to the built-in choices. `base` is a
  // view into `value`, so it is copied before `value` goes.
  if (auto value = env("QUILLMOST_VIDEO_HOST"); value && bytes::validate_utf8(*value)) {
    if (auto base = trimmed(*value); !base.empty()) return std::string(base);
  }
  if (auto base = trimmed(default_video_host); !base.empty()) return std::string(base);
  return std::string(page_video_host);
}

std::string video_host_base() { return video_host_base(process_environment); }

std::optional<std::string> video_host_origin_of(std::string_view base) {
  base = trimmed(base);
  const auto separator = base.find("://");
  if (separator == std::string_view::npos) return std::nullopt;
  const auto scheme = base.substr(0, separator);
  // Compared byte for byte, so "HTTPS" gives none rather than being put in lower case.
  if (scheme != "http" && scheme != "https") return std::nullopt;
  auto authority = base.substr(separator + 3);
  // Without any of these marks the search gives npos and the whole rest stays; "h:8443/v/" leaves
  // "h:8443".
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The shell's check of a host[:port]: nothing but host characters and a
  // port number reach the policy.
  auto origin = shell::video_host_origin(fmt::format("{}://{}", scheme, authority));
  if (!origin) return std::nullopt;
  return *origin;
}

std::string catalogue_video_url(std::string_view base, std::string_view path) {
  // Roads made on this machine name their files by absolute path, an
  // installed road's by a path relative to the video host. An absolute path
  // stays on this machine even when its file has gone: joined onto the host
  // it would send the rider's folders out, and it could only fail there.
  const std::filesystem::path local(path);
  if (local.is_absolute()) return asset_url(local);
  while (base.ends_with('/')) base.remove_suffix(1);
  return fmt::format("{}/{}", base, path);
}

std::string sibling_url(std::string_view address, std::string_view file_name) {
  std::string_view path = address;
  std::optional<std::string_view> query;
  // The query comes off first, since a slash inside a signature would otherwise be taken for the
  // last one of the path.
  if (const auto mark = address.find('?'); mark != std::string_view::npos) {
    path = address.substr(0, mark);
    query = address.substr(mark + 1);
  }
  constexpr std::string_view playlist = "hls/master.m3u8";
  if (path.ends_with(playlist)) {
    path.remove_suffix(playlist.size());
  } else if (const auto slash = path.rfind('/'); slash != std::string_view::npos) {
    path = path.substr(0, slash);
  }
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string out = fmt::format("{}/{}", path, file_name);
  // An empty query still counts as one, so an address ending in "?" keeps that mark.
  if (query) out += fmt::format("?{}", *query);
  return out;
}

VideoHostFetch video_host_fetcher(std::optional<transport::TlsClientConfig> tls) {
  // `tls` is captured by value, so the fetcher may outlive the argument; each call builds its own
  // client.
  return [tls](const std::string& url, std::uint64_t largest,
               std::chrono::milliseconds limit) -> std::expected<std::string, RouteEditorError> {
    const transport::HttpClient client = tls ? transport::HttpClient(*tls) : transport::HttpClient();
    auto request = transport::HttpRequest::get(url, limit);
    request.follow_redirects = false;
    request.max_answer_bytes = static_cast<std::size_t>(largest);
    auto answer = client.send(request);
    if (!answer) {
      using Kind = transport::HttpError::Kind;
      if (answer.error().kind == Kind::TooLarge) {
        return editor_failure(fmt::format("the video host's answer ran past {} bytes", largest));
      }
      if (answer.error().kind == Kind::Protocol) return editor_failure("the video host's answer could not be read");
      return editor_failure("the video host could not be reached");
    }
    // An unfollowed redirect has a status below 400, so its own body comes back as the answer.
    if (answer->status >= 400) return editor_failure(fmt::format("the video host answered {}", answer->status));
    // Checks the body itself as well as setting the client's limit; exactly `largest` bytes still
    // pass.
    if (answer->body.size() > largest) {
      return editor_failure(fmt::format("the video host's answer ran past {} bytes", largest));
    }
    if (!bytes::validate_utf8(answer->body)) return editor_failure("the video host's answer is not text");
    return std::move(answer->body);
  };
}

std::expected<std::string, RouteEditorError> fetch_from_video_host(const std::string& url, std::uint64_t largest,
                                                                   std::chrono::milliseconds limit) {
  return video_host_fetcher()(url, largest, limit);
}

}  // namespace quillmost::route_editor
