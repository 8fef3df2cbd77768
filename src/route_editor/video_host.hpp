#pragma once
// The video host: the content-delivery network that serves the picture of
// filmed roads. The native side works out addresses on it, lets the page
// reach it (its origin in the content security policy) and fetches the few
// small text files it needs itself, bounded in size and time.
//
//   const auto base = video_host_base();                       // QUILLMOST_VIDEO_HOST or the default
//   auto url = catalogue_video_url(base, "roads/lake/hls/master.m3u8");
//   auto camera = sibling_url(signed_playlist, "camera.json");  // same signature
//   auto text = fetch_from_video_host(camera, 64 << 20, std::chrono::seconds(20));

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/environment.hpp"
#include "route_editor/errors.hpp"
#include "transport/tls.hpp"

namespace quillmost::route_editor {

// The built-in base, used when QUILLMOST_VIDEO_HOST is unset or blank.
inline constexpr std::string_view default_video_host = "https://video.zembrane.com";
// Without any usable base the page's own origin serves this path.
inline constexpr std::string_view page_video_host = "/video-host";

// QUILLMOST_VIDEO_HOST trimmed of white space, else the default, else "/video-host".
std::string video_host_base(const Environment& env);
std::string video_host_base();

// The origin to add to connect-src and media-src: scheme (http or https, in
// lower case), "://" and the authority, path, query and fragment dropped.
// None for a base without "://", another scheme, or an authority that is not
// a host name (letters, digits, '-', '.') with an optional port, so nothing
// can be slipped into the policy.
std::optional<std::string> video_host_origin_of(std::string_view base);

// An absolute local path becomes its asset address; anything else is joined
// to the base with exactly one "/".
std::string catalogue_video_url(std::string_view base, std::string_view path);

// Another file of the same route package as a signed playlist address: the
// file beside the "hls" folder (or beside the file the address names), with
// the same query.
std::string sibling_url(std::string_view address, std::string_view file_name);

// One bounded GET, redirects not followed. Errors: "the video host could
// not be reached", "the video host answered {status}", "the video host's
// answer could not be read", "the video host's answer ran past {n} bytes",
// "the video host's answer is not text".
using VideoHostFetch =
    std::function<std::expected<std::string, RouteEditorError>(const std::string& url, std::uint64_t largest,
                                                                std::chrono::milliseconds limit)>;
std::expected<std::string, RouteEditorError> fetch_from_video_host(const std::string& url, std::uint64_t largest,
                                                                   std::chrono::milliseconds limit);
// The same with the anchors of `tls` (tests trust their own authority).
VideoHostFetch video_host_fetcher(std::optional<transport::TlsClientConfig> tls = std::nullopt);

// The picture heights of an HLS master playlist: every RESOLUTION=WxH's
// height, distinct, highest first.
// (One home: footage_bake::hls_heights.)

// Largest answers and limits of the fetches.
inline constexpr std::uint64_t playlist_largest_bytes = 262'144;
inline constexpr std::chrono::seconds ride_fetch_limit{20};
inline constexpr std::chrono::seconds editor_fetch_limit{120};

}  // namespace quillmost::route_editor
