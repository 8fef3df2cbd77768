/*
 * Finds the built-in file that answers a request path and supplies what is needed to send it. A
 * path goes through AssetTable::resolve, which probes a sorted table by binary search, and the
 * entry found is still a brotli stream. accepts_brotli reads from the request header whether that
 * stream can be sent as it is, while decompress yields the plain text. compress and script_hash
 * produce the streams and the policy hashes that such a table is filled with.
 */
#include "shell/assets.hpp"

#include "common/digest.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <optional>
#include <string_view>
#include <array>
#include <utility>

namespace quillmost::shell {

// Only the Asset records are copied. Their path and brotli members are views, so the storage
// behind them must outlive the table.
AssetTable::AssetTable(std::span<const Asset> assets, std::vector<std::string> script_hashes)
    : sorted_(assets.begin(), assets.end()), script_hashes_(std::move(script_hashes)) {
  std::sort(sorted_.begin(), sorted_.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
}

const Asset* AssetTable::exact(std::string_view path) const {
  // The search compares by path just as the constructor's sort does; a different order in either
  // place would make it miss entries. It stops at the first path not less than the one sought,
  // hence the test for equality below.
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != sorted_.end() && it->path == path ? &*it : nullptr;
}

// Tries the candidates from most to least specific. With "/docs/index.html" in the table, "/docs"
// misses as itself and as "/docs.html", then matches on the third probe. `fallback` is false for
// an exact hit and true for the later candidates, even when the start page is absent and the asset
// is null.
AssetTable::Found AssetTable::resolve(std::string_view path) const {
  if (const Asset* a = exact(path)) return {a, false};
  // A missing file (a picture, a font, the browser's own /favicon.ico) is
  // missing: answering it with the start page would count as a page load.
  auto name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  // Comes after the exact lookup, so existing files with an extension are still found.
  if (name.find('.') != std::string_view::npos) return {};
  std::string with = std::string(path) + ".html";
  if (const Asset* a = exact(with)) return {a, true};
  with = std::string(path);
  // Keeps "/docs" and "/docs/" on the same index file, without a doubled slash.
  if (!with.ends_with('/')) with += '/';
  with += "index.html";
  if (const Asset* a = exact(with)) return {a, true};
  return {exact("/index.html"), true};
}

std::string_view content_type(std::string_view path) {
  // No extension here is the ending of another, so their order does not matter. The array size
  // must equal the number of rows: a larger one would add empty extensions, which match every name
  // and return an empty type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 24> types = {{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".glb", "model/gltf-binary"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".mp4", "video/mp4"},
      {".m4v", "video/mp4"},
      {".mov", "video/quicktime"},
      {".m3u8", "application/vnd.apple.mpegurl"},
      {".ts", "video/mp2t"},
      {".m4s", "video/iso.segment"},
  }};
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "LICENSE") return "text/plain; charset=utf-8";
  // Cameras write upper-case names (GX010042.MP4).
  std::string lower(name);
  // std::tolower is undefined for negative values other than EOF, which a plain char above 127 may
  // be.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [ext, type] : types) {
    if (lower.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Folds ASCII letters only, independent of the locale. Texts of different length are unequal, so
// "xbr" does not pass for "br".
bool same_letters(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// The weight of a qvalue ("1", "0.5", "0.000"; at most three decimals), or
// none when it is not one.
std::optional<int> weight(std::string_view q) {
  if (q.empty() || (q[0] != '0' && q[0] != '1')) return std::nullopt;
  int whole = q[0] - '0';
  int thousandths = 0;
  q.remove_prefix(1);
  if (!q.empty()) {
    // The leading digit is already gone, so four characters are the dot and three decimals:
    // "0.0001" leaves ".0001" and is refused.
    if (q[0] != '.' || q.size() > 4) return std::nullopt;
    q.remove_prefix(1);
    // Counts in thousandths to stay with integers: "0.25" gives 2 * 100 + 5 * 10 = 250.
    int scale = 100;
    for (char c : q) {
      if (c < '0' || c > '9') return std::nullopt;
      thousandths += (c - '0') * scale;
      scale /= 10;
    }
  }
  if (whole == 1 && thousandths != 0) return std::nullopt;
  return whole * 1000 + thousandths;
}

}  // namespace

bool accepts_brotli(std::string_view header) {
  // Kept apart until the whole header is read, so that "br" outranks "*" in whichever order they
  // come. If one is repeated, its last entry counts.
  std::optional<bool> br;
  std::optional<bool> any;
  while (!header.empty()) {
    std::size_t comma = header.find(',');
    std::string_view entry = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view{} : header.substr(comma + 1);
    std::size_t semi = entry.find(';');
    std::string_view name = trim(entry.substr(0, semi));
    // Without a weight the coding has the full one; other parameters mean nothing here.
    bool accepted = true;
    std::string_view params = semi == std::string_view::npos ? std::string_view{} : entry.substr(semi + 1);
    while (!params.empty()) {
      std::size_t next = params.find(';');
      std::string_view param = trim(params.substr(0, next));
      params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
      std::size_t equals = param.find('=');
      if (equals == std::string_view::npos || !same_letters(trim(param.substr(0, equals)), "q")) continue;
      auto w = weight(trim(param.substr(equals + 1)));
      // A malformed weight and a zero weight both refuse the coding.
      accepted = w.has_value() && *w > 0;
    }
    if (same_letters(name, "br")) {
      br = accepted;
    } else if (name == "*") {
      any = accepted;
    }
  }
  if (br) return *br;
  return any.value_or(false);
}

std::expected<std::string, ShellError> decompress(const Asset& asset) {
  std::string out(asset.plain_size, '\0');
  // Passed in as the buffer's capacity and set to the number of bytes written. A stream that
  // unpacks to more than plain_size fails for lack of room; a shorter one is caught by the size
  // comparison.
  std::size_t size = out.size();
  auto result = BrotliDecoderDecompress(asset.brotli.size(), asset.brotli.data(), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.plain_size) {
    return std::unexpected(ShellError(fmt::format("the interface file {} is damaged", asset.path)));
  }
  return out;
}

Bytes compress(std::string_view data) {
  Bytes out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t size = out.size();
  bool ok = BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                  reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()) == BROTLI_TRUE;
  QUILLMOST_INVARIANT(ok, "brotli compresses into a buffer of its own maximum size");
  out.resize(size);
  return out;
}

std::string script_hash(std::string_view data) {
  auto digest = digest::sha256(data);
  // The single quotes are part of the policy's source syntax, so they are included here.
  return fmt::format("'sha256-{}'", bytes::base64_encode(ByteView(digest.data(), digest.size())));
}

}  // namespace quillmost::shell
