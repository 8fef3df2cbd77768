#pragma once
// The update host's manifest and the update it offers this machine.
//
//   GET <host>/updates/latest.json?from=0.17.1&target=linux&arch=x86_64
//   {"version": "0.18.0", "notes": "…", "pub_date": "2026-11-02T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/zembrane-0.18.0.zip", "signature": "<base64>"}}}
//
// "name" stands in for a missing "version" (every leading "v" removed, then
// strict SemVer); without "platforms" the top-level "url" and "signature"
// serve every platform. Other members are ignored. The signature is the
// base64 of a minisign signature file.

#include "common/json_record.hpp"
#include "updater/errors.hpp"
#include "updater/version.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::updater {

struct UpdatePlatformEntry {
  std::string url;
  std::string signature;
  friend bool operator==(const UpdatePlatformEntry&, const UpdatePlatformEntry&) = default;
};

constexpr auto json_record(json::Tag<UpdatePlatformEntry>) {
  return json::record<UpdatePlatformEntry>(
      "UpdatePlatformEntry", {.unknown = json::UnknownMembers::Skip, .expecting = "struct ReleaseManifestPlatform"},
      json::field("url", &UpdatePlatformEntry::url), json::field("signature", &UpdatePlatformEntry::signature));
}

struct UpdateManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::optional<std::map<std::string, UpdatePlatformEntry>> platforms;
  std::optional<std::string> url;
  std::optional<std::string> signature;
};

// The manifest of a JSON text; the error says what is wrong with it
// ("the `url` field was not set on the updater response", …).
std::expected<UpdateManifest, UpdaterError> parse_update_manifest(std::string_view text);

// Whether a text is an RFC 3339 date and time ("2026-11-02T10:00:00Z",
// "2026-11-02T10:00:00.5+01:00").
bool is_rfc3339_date_time(std::string_view text);

// The update a manifest offers.
struct OfferedUpdate {
  std::string version;          // canonical SemVer text: the kept file's name carries it
  std::string current_version;  // the running version
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string download_url;
  std::string signature;  // base64 of the minisign signature file
  friend bool operator==(const OfferedUpdate&, const OfferedUpdate&) = default;
};

// What this machine asks for: the target "linux", the machine's architecture
// ("x86_64", "aarch64") and the package kind, "unknown" for our archive.
struct UpdateTarget {
  std::string target = "linux";
  std::string arch;
  std::string bundle_type = "unknown";
  // "linux-x86_64-<bundle>" (unless the bundle is unknown), then "linux-x86_64".
  std::vector<std::string> platform_keys() const;
};

// The machine's architecture as the update host names it (uname's machine).
std::string machine_arch();

// The offer: nothing when the version is not newer than `running`;
// "None of the fallback platforms [...] were found in the response
// `platforms` object" when it is newer and no entry fits.
std::expected<std::optional<OfferedUpdate>, UpdaterError> offered_update(const UpdateManifest& manifest,
                                                                     const SemVer& running,
                                                                     const UpdateTarget& target);

// The manifest's address: the endpoint template with {{current_version}},
// {{target}}, {{arch}} and {{bundle_type}} (plain or percent-encoded) filled
// in; the version has its "+", controls and bytes above 0x7E percent-encoded.
std::string manifest_url(std::string_view endpoint_template, const SemVer& running, const UpdateTarget& target);

}  // namespace quillmost::updater
