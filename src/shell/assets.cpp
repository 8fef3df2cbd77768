#include "shell/assets.hpp"

#include "common/digest.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

namespace quillmost::shell {

AssetTable::AssetTable(std::span<const Asset> assets, std::vector<std::string> script_hashes)
    : sorted_(assets.begin(), assets.end()), script_hashes_(std::move(script_hashes)) {
  std::sort(sorted_.begin(), sorted_.end(), [](const Asset& a, const Asset& b) { return a.path < b.path; });
}

const Asset* AssetTable::exact(std::string_view path) const {
  auto it = std::lower_bound(sorted_.begin(), sorted_.end(), path,
                             [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != sorted_.end() && it->path == path ? &*it : nullptr;
}

AssetTable::Found AssetTable::resolve(std::string_view path) const {
  if (const Asset* a = exact(path)) return {a, false};
  // A missing file (a picture, a font, the browser's own /favicon.ico) is
  // missing: answering it with the start page would count as a page load.
  auto name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (name.find('.') != std::string_view::npos) return {};
  std::string with = std::string(path) + ".html";
  if (const Asset* a = exact(with)) return {a, true};
  with = std::string(path);
  if (!with.ends_with('/')) with += '/';
  with += "index.html";
  if (const Asset* a = exact(with)) return {a, true};
  return {exact("/index.html"), true};
}

std::string_view content_type(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> types = {{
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
  }};
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "LICENSE") return "text/plain; charset=utf-8";
  for (const auto& [ext, type] : types) {
    if (name.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

std::expected<std::string, ShellError> decompress(const Asset& asset) {
  std::string out(asset.plain_size, '\0');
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
  return fmt::format("'sha256-{}'", bytes::base64_encode(ByteView(digest.data(), digest.size())));
}

}  // namespace quillmost::shell
