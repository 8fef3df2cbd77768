/*
 * Computes SHA-256 and MD5 through OpenSSL's EVP calls, in one go for data in memory or piece by
 * piece through Sha256Stream. The one-shot functions share one_shot, and the hex forms pass their
 * result on to hex. A stream starts in its constructor, takes its pieces in data order through
 * update, and ends with finish, which frees its state. A failing OpenSSL call stops the process;
 * callers get no error value.
 */
#include "common/digest.hpp"

#include <openssl/evp.h>

#include "common/bytes.hpp"
#include "common/errors.hpp"

namespace quillmost::digest {
namespace {

// N must be the digest size of md, 32 for SHA-256 and 16 for MD5, because EVP_Digest writes the
// whole digest without being told how large out is.
template <std::size_t N>
std::array<std::uint8_t, N> one_shot(const EVP_MD* md, const void* data, std::size_t size) {
  std::array<std::uint8_t, N> out{};
  unsigned int len = 0;
  int ok = EVP_Digest(data, size, out.data(), &len, md, nullptr);
  QUILLMOST_INVARIANT(ok == 1 && len == N, "OpenSSL computes a digest of memory");
  return out;
}

}  // namespace

Sha256 sha256(std::span<const std::uint8_t> data) { return one_shot<32>(EVP_sha256(), data.data(), data.size()); }
Sha256 sha256(std::string_view data) { return one_shot<32>(EVP_sha256(), data.data(), data.size()); }
Md5 md5(std::span<const std::uint8_t> data) { return one_shot<16>(EVP_md5(), data.data(), data.size()); }
Md5 md5(std::string_view data) { return one_shot<16>(EVP_md5(), data.data(), data.size()); }

std::string hex(std::span<const std::uint8_t> digest) { return bytes::to_hex(digest); }
std::string sha256_hex(std::span<const std::uint8_t> data) { return hex(sha256(data)); }
std::string sha256_hex(std::string_view data) { return hex(sha256(data)); }
std::string md5_hex(std::span<const std::uint8_t> data) { return hex(md5(data)); }
std::string md5_hex(std::string_view data) { return hex(md5(data)); }

struct Sha256Stream::Impl {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

Sha256Stream::Sha256Stream() : impl_(std::make_unique<Impl>()) {
  QUILLMOST_INVARIANT(impl_->ctx != nullptr && EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) == 1,
                      "OpenSSL starts a SHA-256 digest");
}
// Defaulted here, where Impl is complete: the header only declares it, and unique_ptr needs the
// full type to delete it.
Sha256Stream::~Sha256Stream() = default;
Sha256Stream::Sha256Stream(Sha256Stream&&) noexcept = default;
Sha256Stream& Sha256Stream::operator=(Sha256Stream&&) noexcept = default;

void Sha256Stream::update(std::span<const std::uint8_t> data) {
  // impl_ is null after finish, and also after this stream has been moved from.
  QUILLMOST_INVARIANT(impl_ != nullptr, "a finished SHA-256 stream is not updated");
  QUILLMOST_INVARIANT(EVP_DigestUpdate(impl_->ctx, data.data(), data.size()) == 1, "OpenSSL updates a SHA-256 digest");
}
void Sha256Stream::update(std::string_view data) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

Sha256 Sha256Stream::finish() {
  QUILLMOST_INVARIANT(impl_ != nullptr, "a SHA-256 stream is finished once");
  Sha256 out{};
  unsigned int len = 0;
  QUILLMOST_INVARIANT(EVP_DigestFinal_ex(impl_->ctx, out.data(), &len) == 1 && len == 32,
                      "OpenSSL finishes a SHA-256 digest");
  // Dropping the state is what makes a later update or finish fail its check.
  impl_.reset();
  return out;
}

}  // namespace quillmost::digest
