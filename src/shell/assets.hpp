#pragma once
// The interface's files, built ahead of time and carried inside the
// executable, each as one brotli stream. The table is made at build time by
// quillmost-embed-assets from ui/dist.

#include "common/bytes.hpp"
#include "shell/errors.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillmost::shell {

using bytes::Bytes;
using bytes::ByteView;

struct Asset {
  std::string_view path;                   // absolute: "/index.html", "/assets/main-D0FDz9s4.js"
  std::span<const std::uint8_t> brotli;    // the file's bytes, compressed
  std::size_t plain_size = 0;
};

class AssetTable {
 public:
  AssetTable() = default;
  // `script_hashes`: "'sha256-…'" of every script asset, for the policy.
  AssetTable(std::span<const Asset> assets, std::vector<std::string> script_hashes);

  // The entry of exactly this path, or none.
  const Asset* exact(std::string_view path) const;

  // The entry that answers a request: the path itself, else the path with
  // ".html", else with "/index.html", else the start page. None for a missing
  // path whose last segment has a file extension, and when the table has no
  // start page.
  struct Found {
    const Asset* asset = nullptr;
    bool fallback = false;
  };
  Found resolve(std::string_view path) const;

  const std::vector<std::string>& script_hashes() const { return script_hashes_; }
  std::size_t size() const { return sorted_.size(); }

 private:
  std::vector<Asset> sorted_;  // by path, for an exact binary search
  std::vector<std::string> script_hashes_;
};

// The table linked into this program (generated at build time). Programs
// that embed no interface link an empty one.
const AssetTable& embedded_assets();

// The content type of a path by its extension; unknown ones are bytes.
std::string_view content_type(std::string_view path);

// The plain bytes of an entry. Fails only when the stored stream is damaged,
// which a build of ours never produces.
std::expected<std::string, ShellError> decompress(const Asset& asset);

// Whether a request's Accept-Encoding header takes a brotli body: "br", or
// else "*", listed with a weight above zero. Names are matched without regard
// to case; an entry whose weight does not read counts as not accepted.
bool accepts_brotli(std::string_view accept_encoding);

// One brotli stream of `data` at the highest quality (the build's side).
Bytes compress(std::string_view data);

// "'sha256-<base64 of the SHA-256 of data>'".
std::string script_hash(std::string_view data);

}  // namespace quillmost::shell
