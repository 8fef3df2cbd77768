#pragma once
// SHA-256 and MD5 over OpenSSL 3, with lower-case hex digests.

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quillmost::digest {

using Sha256 = std::array<std::uint8_t, 32>;
using Md5 = std::array<std::uint8_t, 16>;

Sha256 sha256(std::span<const std::uint8_t> data);
Sha256 sha256(std::string_view data);
Md5 md5(std::span<const std::uint8_t> data);
Md5 md5(std::string_view data);

// 64 (or 32) lower-case hexadecimal digits.
std::string sha256_hex(std::span<const std::uint8_t> data);
std::string sha256_hex(std::string_view data);
std::string md5_hex(std::span<const std::uint8_t> data);
std::string md5_hex(std::string_view data);
std::string hex(std::span<const std::uint8_t> digest);

// Incremental SHA-256 for data that arrives in pieces (large files).
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(Sha256Stream&&) noexcept;
  Sha256Stream& operator=(Sha256Stream&&) noexcept;

  void update(std::span<const std::uint8_t> data);
  void update(std::string_view data);
  // Ends the stream; the object may not be updated afterwards.
  Sha256 finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillmost::digest
