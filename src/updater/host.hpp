#pragma once
// The updater's platform: what the client updater asks of the update host
// and of the installer. The manifest check, the download, the signature
// check and the install hand-off, each blocking its caller and each bounded
// (a time-out on every request, a cap on the package's size), so a check
// that hangs never holds the check permit for ever.

#include "common/environment.hpp"
#include "updater/errors.hpp"
#include "updater/install.hpp"
#include "updater/manifest.hpp"
#include "common/bytes.hpp"
#include "transport/http_client.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillmost::updater {

struct UpdaterSettings {
  // Manifest addresses with their placeholders, asked in order.
  std::vector<std::string> endpoints;
  // The minisign key packages are signed with; none: every update is refused.
  std::optional<std::string> public_key;
  SemVer running;
  UpdateTarget target;
  std::string user_agent;
  // A manifest is a small document; an update host that does not send it in
  // half a minute is not answering.
  std::chrono::milliseconds manifest_timeout{std::chrono::seconds(30)};
  // Set-up waits for this one: the start-up install asks the host before the
  // window opens.
  std::chrono::milliseconds startup_manifest_timeout{std::chrono::seconds(10)};
  // A whole release on a slow line, with room to spare; beyond it the
  // download is given up and tried again an hour later.
  std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
  // A release is some tens of megabytes; the whole package is held in memory.
  std::size_t max_package_bytes = std::size_t{512} * 1024 * 1024;
  InstallSettings install;
};

inline constexpr std::string_view built_in_update_host = "https://updates.zembrane.com";

// The settings of this build: the update host QUILLMOST_UPDATE_HOST over the
// built-in one, the key of the build setting QUILLMOST_UPDATER_PUBKEY, the
// machine's architecture, this process's install settings.
UpdaterSettings updater_settings(const Environment& env, const std::string& manifest_path_template,
                                 const SemVer& running);

// The User-Agent of the updater's requests ("Zembrane-Updater/0.17.1"),
// refused when it holds a line break (it becomes a request header).
std::expected<std::string, UpdaterError> updater_user_agent(std::string_view product, std::string_view version);

// The signature check with the configured key: white space around the
// signature text is trimmed, it is decoded from base64 and verified.
std::expected<void, UpdaterError> verify_update_signature(const std::optional<std::string>& public_key,
                                                      const OfferedUpdate& update, bytes::ByteView package);

// The check at the end of a download and before an install: the signature
// text exactly as given, and the version its trusted comment names (when it
// names one) must be the offered version.
std::expected<void, UpdaterError> verify_signed_package(const std::optional<std::string>& public_key,
                                                    const OfferedUpdate& update, bytes::ByteView package);

// The announced total of a Content-Length text: visible ASCII, an optional
// "+", a decimal number that fits 64 bits; else none.
std::optional<std::uint64_t> announced_length(std::string_view text);

// The operations the client updater uses; the host's own below, fakes in
// tests.
class UpdatePlatform {
 public:
  using Progress = std::function<void(std::uint64_t piece, std::optional<std::uint64_t> total)>;
  virtual ~UpdatePlatform() = default;

  // Nothing offered, the offer, or the failure's text.
  virtual std::expected<std::optional<OfferedUpdate>, UpdaterError> check_manifest(
      std::chrono::milliseconds timeout) = 0;
  // The package, verified; stops soon after `stop` turns true.
  virtual std::expected<bytes::Bytes, UpdaterError> download(const OfferedUpdate& update, const Progress& progress,
                                                         const std::atomic<bool>& stop) = 0;
  virtual std::expected<void, UpdaterError> verify(const OfferedUpdate& update, bytes::ByteView package) = 0;
  // Does not come back when the installer starts (unless a test's hand-off
  // says so); else the failure's text.
  virtual std::expected<void, UpdaterError> install(const OfferedUpdate& update, bytes::ByteView package) = 0;
};

class HostUpdatePlatform final : public UpdatePlatform {
 public:
  HostUpdatePlatform(UpdaterSettings settings, std::shared_ptr<const transport::HttpClient> http,
                     std::shared_ptr<InstallHandOff> hand_off);

  std::expected<std::optional<OfferedUpdate>, UpdaterError> check_manifest(std::chrono::milliseconds timeout) override;
  std::expected<bytes::Bytes, UpdaterError> download(const OfferedUpdate& update, const Progress& progress,
                                                 const std::atomic<bool>& stop) override;
  std::expected<void, UpdaterError> verify(const OfferedUpdate& update, bytes::ByteView package) override;
  std::expected<void, UpdaterError> install(const OfferedUpdate& update, bytes::ByteView package) override;

  const UpdaterSettings& settings() const { return settings_; }

 private:
  UpdaterSettings settings_;
  std::shared_ptr<const transport::HttpClient> http_;
  std::shared_ptr<InstallHandOff> hand_off_;
};

}  // namespace quillmost::updater
