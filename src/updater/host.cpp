/*
 * Talks to the update host over HTTP and decides which packages may reach the installer. The
 * settings are built from the environment and the build, then held by the platform object. A check
 * turns the first usable manifest into an offer, a download fetches that offer's package, and an
 * install hands it over. Download and install put the package through the same signature and
 * version check, so bytes that fail it are neither returned nor passed on.
 */
#include "updater/host.hpp"

#include "updater/logging.hpp"
#include "updater/signature.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#ifndef QUILLMOST_UPDATER_PUBKEY
#define QUILLMOST_UPDATER_PUBKEY ""
#endif

namespace quillmost::updater {

namespace {

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view s) {
  // Spelled out instead of std::isspace, whose answer depends on the locale and which is undefined
  // for negative char values.
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The signature file inside the manifest's base64.
std::expected<std::string, UpdaterError> signature_file(std::string_view base64) {
  auto raw = bytes::base64_decode(base64);
  if (!raw) return std::unexpected(UpdaterError("the update's signature is not base64 text"));
  std::string text(raw->begin(), raw->end());
  if (!bytes::validate_utf8(text)) return std::unexpected(UpdaterError("the update's signature is not UTF-8 text"));
  return text;
}

// Takes off every leading "v", so "v1.2.0" and "vv1.2.0" both become "1.2.0".
std::string_view without_vs(std::string_view s) {
  while (s.starts_with('v')) s.remove_prefix(1);
  return s;
}

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Codes without their own phrase fall back to their class: 418 gives "Client Error", 521
    // "Server Error" and 302 "Unexpected".
    default: return status >= 500 ? "Server Error" : status >= 400 ? "Client Error" : "Unexpected";
  }
}

bool is_success(int status) { return status >= 200 && status <= 299; }

}  // namespace

std::expected<std::string, UpdaterError> updater_user_agent(std::string_view product, std::string_view version) {
  std::string agent = fmt::format("{}-Updater/{}", product, version);
  // Tested on the finished text, so a break in either the product or the version is caught.
  if (agent.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(UpdaterError("the updater's User-Agent holds a line break"));
  }
  return agent;
}

UpdaterSettings updater_settings(const Environment& env, const std::string& manifest_path_template,
                                 const SemVer& running) {
  UpdaterSettings s;
  std::string host = env_setting(env, "QUILLMOST_UPDATE_HOST", built_in_update_host);
  while (host.ends_with('/')) host.pop_back();
  // The template has to bring its own leading slash, since the loop above has removed those at the
  // end of the host.
  s.endpoints = {host + manifest_path_template};
  // An empty build setting leaves the key unset; the verifying functions refuse both an unset and
  // an empty key.
  if (std::string_view key = QUILLMOST_UPDATER_PUBKEY; !key.empty()) s.public_key = std::string(key);
  s.running = running;
  s.target = UpdateTarget{.arch = machine_arch()};
  // A refused agent text becomes an empty one here instead of failing the settings.
  s.user_agent = updater_user_agent("Zembrane", running.text()).value_or(std::string());
  s.install = running_install_settings();
  return s;
}

std::expected<void, UpdaterError> verify_update_signature(const std::optional<std::string>& public_key,
                                                      const OfferedUpdate& update, bytes::ByteView package) {
  if (!public_key || public_key->empty()) return std::unexpected(UpdaterError(std::string(no_updater_key)));
  QUILLMOST_TRY(file, signature_file(trimmed(update.signature)));
  // Calls the overload that takes the decoded signature file, not this function again.
  return verify_update_signature(public_key, file, package);
}

std::expected<void, UpdaterError> verify_signed_package(const std::optional<std::string>& public_key,
                                                    const OfferedUpdate& update, bytes::ByteView package) {
  if (!public_key || public_key->empty()) return std::unexpected(UpdaterError(std::string(no_updater_key)));
  QUILLMOST_TRY(file, signature_file(update.signature));
  // Comes before the comment is read, so the version compared below is taken from text the
  // signature covers.
  if (auto verified = verify_update_signature(public_key, file, package); !verified) return verified;
  // The trusted comment is signed: the version it names is the version the
  // package was signed for, whatever the manifest says.
  QUILLMOST_TRY(signature, parse_minisign_signature(file));
  std::string_view comment = signature.trusted_comment;
  for (;;) {
    const auto tab = comment.find('\t');
    // In the last field there is no tab: find gives npos, and substr then takes all that is left.
    const auto part = comment.substr(0, tab);
    if (part.starts_with("version:")) {
      const auto signed_for = part.substr(8);
      const auto a = parse_semver(without_vs(signed_for));
      const auto b = parse_semver(without_vs(update.version));
      // Compared as versions when both parse, so "v1.2.0" matches "1.2.0"; otherwise the two texts
      // must be equal as written.
      const bool same = (a && b) ? *a == *b : signed_for == update.version;
      if (!same) {
        return std::unexpected(UpdaterError(fmt::format(
            "The update was signed for version {} but the update endpoint announced version {}. The endpoint "
            "response may have been tampered with to force installing a different release.",
            signed_for, update.version)));
      }
      // The first version field decides; later ones are not looked at.
      break;
    }
    if (tab == std::string_view::npos) break;
    comment.remove_prefix(tab + 1);
  }
  return {};
}

std::optional<std::uint64_t> announced_length(std::string_view text) {
  // The bounds leave out the space (0x20), control characters and DEL (0x7F), so "1 024" is
  // refused here.
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; })) {
    return std::nullopt;
  }
  // from_chars takes no plus sign, so one is removed first; a second one makes the parse fail.
  if (text.starts_with('+')) text.remove_prefix(1);
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end test refuses trailing text such as "12x", and the error code covers overflow and a
  // lone "+".
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

HostUpdatePlatform::HostUpdatePlatform(UpdaterSettings settings, std::shared_ptr<const transport::HttpClient> http,
                                       std::shared_ptr<InstallHandOff> hand_off)
    : settings_(std::move(settings)), http_(std::move(http)), hand_off_(std::move(hand_off)) {}

// Asks the endpoints in order until one settles the matter. A transport failure or an unreadable
// body is remembered and the next endpoint is tried; another status outside 2xx is only logged. A
// 204 ends the search with no offer.
std::expected<std::optional<OfferedUpdate>, UpdaterError> HostUpdatePlatform::check_manifest(
    std::chrono::milliseconds timeout) {
  if (settings_.endpoints.empty()) return std::unexpected(UpdaterError("Updater does not have any endpoints set."));
  // Tested again because settings can be filled in without going through updater_user_agent.
  if (settings_.user_agent.find_first_of("\r\n") != std::string::npos) {
    return std::unexpected(UpdaterError("the updater's User-Agent holds a line break"));
  }
  std::optional<UpdaterError> remembered;
  std::optional<UpdateManifest> manifest;
  for (const auto& endpoint : settings_.endpoints) {
    const std::string url = manifest_url(endpoint, settings_.running, settings_.target);
    logger().debug("checking for updates");
    auto request = transport::HttpRequest::get(url, timeout);
    request.headers = {{"User-Agent", settings_.user_agent}, {"Accept", "application/json"}};
    request.follow_redirects = true;  // up to 10, each to HTTPS
    auto answer = http_->send(request);
    if (!answer) {
      logger().error("failed to check for updates", {{"error", answer.error().text}});
      remembered = UpdaterError(answer.error().text);
      continue;
    }
    if (!is_success(answer->status)) {
      logger().error("update endpoint did not respond with a successful status code",
                                       {{"status", answer->status}});
      continue;
    }
    // 204 counts as success above but has no body, so it must be caught before the parse.
    if (answer->status == 204) {
      logger().debug("update endpoint returned 204 No Content");
      return std::optional<OfferedUpdate>();
    }
    auto parsed = parse_update_manifest(answer->body);
    if (!parsed) {
      logger().error("failed to deserialize update response", {{"error", parsed.error().message()}});
      remembered = parsed.error();
      continue;
    }
    manifest = std::move(*parsed);
    // Drops the failure of an earlier endpoint, which would otherwise be returned below in place
    // of the offer.
    remembered.reset();
    break;
  }
  // A remembered failure wins over the general text: if the first endpoint is unreachable and the
  // second answers 404, the caller gets the first one's error.
  if (remembered) return std::unexpected(*remembered);
  if (!manifest) return std::unexpected(UpdaterError("Could not fetch a valid release JSON from the remote"));
  return offered_update(*manifest, settings_.running, settings_.target);
}

std::expected<bytes::Bytes, UpdaterError> HostUpdatePlatform::download(const OfferedUpdate& update,
                                                                   const Progress& progress,
                                                                   const std::atomic<bool>& stop) {
  auto request = transport::HttpRequest::get(update.download_url, settings_.download_timeout);
  request.headers = {{"User-Agent", settings_.user_agent}, {"Accept", "application/octet-stream"}};
  request.follow_redirects = true;
  request.max_answer_bytes = settings_.max_package_bytes;
  request.on_progress = [&](const transport::HttpProgress& p) {
    // Asked at each progress call, this is the only place where the download looks at the stop
    // flag.
    if (stop.load()) return false;
    // Error pages are not the package: their pieces are not progress.
    if (!p.piece.empty() && is_success(p.status)) {
      // The total is none both when the host announced no length and when its text is not a plain
      // number.
      progress(p.piece.size(), p.content_length ? announced_length(*p.content_length) : std::nullopt);
    }
    return true;
  };
  auto answer = http_->send(request);
  if (!answer) return std::unexpected(UpdaterError(answer.error().text));
  if (!is_success(answer->status)) {
    return std::unexpected(UpdaterError(
        fmt::format("`Download request failed with status: {} {}`", answer->status, reason_phrase(answer->status))));
  }
  bytes::Bytes package(answer->body.begin(), answer->body.end());
  // The version is checked along with the signature, so a correctly signed package of another
  // release fails the download too.
  if (auto verified = verify_signed_package(settings_.public_key, update, package); !verified) {
    return std::unexpected(verified.error());
  }
  return package;
}

std::expected<void, UpdaterError> HostUpdatePlatform::verify(const OfferedUpdate& update, bytes::ByteView package) {
  // Covers the signature alone; the comparison of versions belongs to download and install.
  return verify_update_signature(settings_.public_key, update, package);
}

std::expected<void, UpdaterError> HostUpdatePlatform::install(const OfferedUpdate& update, bytes::ByteView package) {
  // Checked again because the package may be one kept on disk since an earlier run.
  if (auto verified = verify_signed_package(settings_.public_key, update, package); !verified) return verified;
  // The version names the staged folder: only a SemVer text gets there.
  if (auto version = parse_semver(update.version); !version || version->text() != update.version) {
    return std::unexpected(
        UpdaterError(fmt::format("\"{}\" is not a version an update may be installed as", update.version)));
  }
  return install_package(settings_.install, update.version, package, *hand_off_);
}

}  // namespace quillmost::updater
