/*
 * Turns local paths into page addresses and back, and decides which files a request may read.
 * Encoding and decoding are free functions that do not touch the disk; the scope keeps three sets
 * of canonical paths behind one shared mutex. Paths are resolved before they are stored, and a
 * request is resolved again before it is compared, so both sides have the same form. Being chosen
 * grants no reading by itself: `resolve` looks only at the file and folder permits.
 */
#include "shell/asset_scope.hpp"

#include "common/bytes.hpp"

#include <fmt/format.h>

#include <cstring>
#include <mutex>
#include <system_error>

namespace quillmost::shell {

namespace fs = std::filesystem;

namespace {

// The zero test is needed because strchr also finds the string's closing zero byte.
bool kept_in_address(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != 0 && std::strchr("!'()*-._~", c) != nullptr);
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// The canonical form of a permit: resolved as far as the path exists, so a
// file still to be written may be permitted and a link made there later
// resolves elsewhere and is not served.
std::expected<fs::path, ShellError> permit_form(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) {
    return std::unexpected(ShellError(fmt::format("the asset scope cannot permit \"{}\": not an absolute path",
                                                  bytes::utf8_lossy(path.native()))));
  }
  std::error_code error;
  auto canonical = fs::weakly_canonical(path, error);
  if (error) {
    return std::unexpected(ShellError(
        fmt::format("the asset scope cannot permit \"{}\": {}", bytes::utf8_lossy(path.native()), error.message())));
  }
  return canonical;
}

// Whether `inner` is `folder` or lies below it, part by part (so /a/bc is not
// below /a/b).
bool within(const fs::path& folder, const fs::path& inner) {
  auto f = folder.begin();
  auto i = inner.begin();
  for (; f != folder.end(); ++f, ++i) {
    if (f->empty()) continue;  // the trailing empty part of "/a/b/"
    // Running out of inner parts first means the folder is the deeper path; inner parts left over
    // at the end are fine.
    if (i == inner.end() || *f != *i) return false;
  }
  return true;
}

}  // namespace

std::string asset_url(const fs::path& path) {
  const std::string text = bytes::utf8_lossy(path.native());
  std::string url(asset_prefix);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The first slash is encoded so that the prefix, which ends in one, is not followed by a
    // second.
    if (kept_in_address(c) || (c == '/' && i != 0)) {
      url += static_cast<char>(c);
    } else {
      url += fmt::format("%{:02X}", c);
    }
  }
  return url;
}

std::optional<fs::path> asset_path_of(std::string_view target) {
  if (!target.starts_with(asset_prefix)) return std::nullopt;
  target.remove_prefix(asset_prefix.size());
  // Cut before decoding, so an encoded "%3F" stays part of the file name.
  target = target.substr(0, target.find_first_of("?#"));
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    char c = target[i];
    if (c == '%') {
      // Both digits must be there: for a target of just "%2", i + 2 equals the size and it is
      // refused.
      if (i + 2 >= target.size()) return std::nullopt;
      const int high = hex_value(target[i + 1]);
      const int low = hex_value(target[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    if (c == '\0') return std::nullopt;
    path += c;
  }
  fs::path decoded(std::move(path));
  if (!decoded.is_absolute()) return std::nullopt;
  for (const auto& part : decoded) {
    // Looked for after decoding, so "%2E%2E" is caught as well; a name such as "a..b" is still
    // allowed.
    if (part == "..") return std::nullopt;
  }
  return decoded;
}

std::expected<void, ShellError> AssetScope::allow(std::set<fs::path>& into, const fs::path& path) {
  auto canonical = permit_form(path);
  if (!canonical) return std::unexpected(canonical.error());
  // The path is already resolved here, so readers wait only for the insertion and not for the
  // disk.
  std::unique_lock lock(mutex_);
  into.insert(std::move(*canonical));
  return {};
}

std::expected<void, ShellError> AssetScope::allow_file(const fs::path& path) { return allow(files_, path); }
std::expected<void, ShellError> AssetScope::allow_folder(const fs::path& path) { return allow(folders_, path); }

void AssetScope::note_chosen(const fs::path& path) {
  auto canonical = permit_form(path);
  if (!canonical) return;  // nothing there to show later either
  std::unique_lock lock(mutex_);
  chosen_.insert(std::move(*canonical));
}

bool AssetScope::chosen(const fs::path& path) const {
  if (path.empty() || !path.is_absolute()) return false;
  std::error_code error;
  // Unlike the form used when noting, this needs the path to exist, so a chosen file that has
  // since gone no longer counts.
  auto canonical = fs::canonical(path, error);
  if (error) return false;
  std::shared_lock lock(mutex_);
  return chosen_.contains(canonical);
}

// Takes no lock itself; the caller must hold `mutex_`.
bool AssetScope::permits(const fs::path& canonical) const {
  if (files_.contains(canonical)) return true;
  for (const auto& folder : folders_) {
    if (within(folder, canonical)) return true;
  }
  return false;
}

AssetScope::Resolved AssetScope::resolve(const fs::path& path) const {
  if (path.empty() || !path.is_absolute()) return {Verdict::Refused, {}};
  std::error_code error;
  auto canonical = fs::canonical(path, error);
  std::shared_lock lock(mutex_);
  if (!error) return permits(canonical) ? Resolved{Verdict::Permitted, canonical} : Resolved{Verdict::Refused, {}};
  // Nothing there: say so only inside the scope.
  auto weak = fs::weakly_canonical(path, error);
  // The weak form accepts a missing tail. Outside the permits, a missing path gets the same
  // Refused as an existing one.
  if (!error && permits(weak)) return {Verdict::Missing, {}};
  return {Verdict::Refused, {}};
}

}  // namespace quillmost::shell
