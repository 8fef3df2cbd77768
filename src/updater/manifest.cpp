/*
 * Turns the update host's JSON answer into an offer for one machine, and builds the address that
 * answer is asked from. parse_update_manifest checks the text and fixes its form: either a
 * platforms map, or a top-level url and signature. offered_update relies on that form, compares
 * versions first and then looks up the target's platform keys in order. Failures come back as
 * UpdaterError values, while "nothing newer" is a success holding an empty optional.
 */
#include "updater/manifest.hpp"

#include "common/json.hpp"

#include <fmt/format.h>
#include <sys/utsname.h>

#include <algorithm>

namespace quillmost::updater {

namespace {

constexpr std::string_view manifest_record = "struct RemoteRelease";

// Checks that the n characters from `at` are decimal digits with a value of at most `max`. There
// is no lower bound, so callers that must refuse zero test for it themselves. A range running past
// the end of the text is false.
bool digits(std::string_view s, std::size_t at, std::size_t n, int max) {
  if (at + n > s.size()) return false;
  int value = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  return value <= max;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
  // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
  if (s.size() < 20) return false;
  // The shortest accepted form is 19 characters plus "Z", so the length check above makes the
  // fixed positions up to 18 valid to index.
  if (!digits(s, 0, 4, 9999) || s[4] != '-' || !digits(s, 5, 2, 12) || s[7] != '-' || !digits(s, 8, 2, 31)) {
    return false;
  }
  // digits() accepts "00", but there is no month or day zero.
  if (s.substr(5, 2) == "00" || s.substr(8, 2) == "00") return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  // Seconds run to 60 to admit a leap second, as in "23:59:60".
  if (!digits(s, 11, 2, 23) || s[13] != ':' || !digits(s, 14, 2, 59) || s[16] != ':' || !digits(s, 17, 2, 60)) {
    return false;
  }
  std::size_t at = 19;
  if (at < s.size() && s[at] == '.') {
    const std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A dot needs at least one digit after it, so "10:00:00.Z" is refused.
    if (at == start) return false;
  }
  const auto zone = s.substr(at);
  if (zone == "Z" || zone == "z") return true;
  // The exact length of six forces two-digit hours and minutes: "+01:00" passes and "+1:00" does
  // not.
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2, 23) && zone[3] == ':' &&
         digits(zone, 4, 2, 59);
}

std::expected<UpdateManifest, UpdaterError> parse_update_manifest(std::string_view text) {
  auto document = json::parse_document(text);
  if (!document) return std::unexpected(UpdaterError(document.error().message()));
  if (document->kind() != json::Kind::Object) {
    return std::unexpected(UpdaterError("the update manifest is not a JSON object"));
  }
  // Read by hand: the version may come as `name`, and the fields needed depend on the form.
  json::RecordReader r(*document, manifest_record);
  std::optional<std::string> version, name;
  UpdateManifest m;
  r.optional("version", version);
  r.optional("name", name);
  r.optional("notes", m.notes);
  r.optional("pub_date", m.pub_date);
  r.optional("platforms", m.platforms);
  r.optional("url", m.url);
  r.optional("signature", m.signature);
  // Nothing read above is used until finish() has succeeded.
  if (auto done = r.finish(json::UnknownMembers::Skip); !done) return std::unexpected(UpdaterError(done.error().message()));
  // `version` wins when both are given. The view points into `version` or `name`, and stripping
  // moves its start: "vv0.18.0" becomes "0.18.0".
  std::string_view given = version ? *version : name ? *name : std::string_view();
  if (!version && !name) return std::unexpected(UpdaterError("the `version` field was not set on the updater response"));
  while (given.starts_with('v')) given.remove_prefix(1);
  auto parsed = parse_semver(given);
  if (!parsed) return std::unexpected(UpdaterError(fmt::format("invalid value for `version`: {}", parsed.error())));
  m.version = std::move(*parsed);
  if (m.pub_date && !is_rfc3339_date_time(*m.pub_date)) {
    return std::unexpected(UpdaterError(
        fmt::format("invalid value for `pub_date`: \"{}\" is not an RFC 3339 date and time", *m.pub_date)));
  }
  // offered_update dereferences url and signature without a check when there is no platforms map,
  // so both must be present here. With a map they may be missing.
  if (!m.platforms) {
    if (!m.url) return std::unexpected(UpdaterError("the `url` field was not set on the updater response"));
    if (!m.signature) {
      return std::unexpected(UpdaterError("the `signature` field was not set on the updater response"));
    }
  }
  return m;
}

std::vector<std::string> UpdateTarget::platform_keys() const {
  std::vector<std::string> keys;
  // The more specific key comes first because offered_update takes the first match. For "zip" on
  // x86_64 the order is "linux-x86_64-zip", then "linux-x86_64".
  if (bundle_type != "unknown") keys.push_back(fmt::format("{}-{}-{}", target, arch, bundle_type));
  keys.push_back(fmt::format("{}-{}", target, arch));
  return keys;
}

std::string machine_arch() {
  utsname name{};
  // A failing uname gives the text "unknown" instead of an error.
  if (::uname(&name) != 0) return "unknown";
  return name.machine;
}

std::expected<std::optional<OfferedUpdate>, UpdaterError> offered_update(const UpdateManifest& manifest,
                                                                     const SemVer& running,
                                                                     const UpdateTarget& target) {
  // This comes before the platform lookup, so a manifest that is not newer gives no offer even
  // when it has no entry for this machine.
  if (!is_newer(manifest.version, running)) return std::optional<OfferedUpdate>();
  const auto keys = target.platform_keys();
  std::optional<UpdatePlatformEntry> chosen;
  if (!manifest.platforms) {
    // Both dereferences rest on the check in parse_update_manifest; a manifest built by hand
    // without platforms must set both fields.
    chosen = UpdatePlatformEntry{*manifest.url, *manifest.signature};
  } else {
    for (const auto& key : keys) {
      if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) {
        chosen = it->second;
        break;
      }
    }
  }
  if (!chosen) {
    std::string listed;
    for (const auto& key : keys) listed += (listed.empty() ? "\"" : ", \"") + key + "\"";
    return std::unexpected(UpdaterError(fmt::format(
        "None of the fallback platforms `[{}]` were found in the response `platforms` object", listed)));
  }
  return OfferedUpdate{.version = manifest.version.text(),
                       .current_version = running.text(),
                       .notes = manifest.notes,
                       .date = manifest.pub_date,
                       .download_url = std::move(chosen->url),
                       .signature = std::move(chosen->signature)};
}

std::string manifest_url(std::string_view endpoint_template, const SemVer& running, const UpdateTarget& target) {
  std::string version;
  // A bare "+" in a query is commonly read as a space, so "1.0.0-rc.1+b.2" becomes
  // "1.0.0-rc.1%2Bb.2". The unsigned cast keeps bytes from 0x80 up from turning negative, so they
  // format as two hex digits.
  for (char c : running.text()) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '+') {
      version += fmt::format("%{:02X}", u);
    } else {
      version += c;
    }
  }
  std::string out(endpoint_template);
  const std::pair<std::string_view, std::string_view> fills[] = {
      {"%7B%7Bcurrent_version%7D%7D", version}, {"%7B%7Btarget%7D%7D", target.target},
      {"%7B%7Barch%7D%7D", target.arch},        {"%7B%7Bbundle_type%7D%7D", target.bundle_type},
      {"{{current_version}}", version},         {"{{target}}", target.target},
      {"{{arch}}", target.arch},                {"{{bundle_type}}", target.bundle_type},
  };
  for (const auto& [placeholder, value] : fills) {
    // The search resumes after the inserted value, so a value containing its own placeholder
    // cannot loop forever.
    for (auto at = out.find(placeholder); at != std::string::npos; at = out.find(placeholder, at + value.size())) {
      out.replace(at, placeholder.size(), value);
    }
  }
  return out;
}

}  // namespace quillmost::updater
