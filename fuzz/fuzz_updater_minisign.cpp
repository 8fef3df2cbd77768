// The minisign texts of an update (signature and public key) on arbitrary
// bytes: parsing never crashes, and a verification with whatever parses
// answers without crashing either.

#include "updater/signature.hpp"

#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)quillmost::updater::parse_minisign_public_key(text);
  if (quillmost::updater::parse_minisign_signature(text)) {
    const std::string key = "RWQBAgMEBQYHCAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA";
    (void)quillmost::updater::verify_update_signature(key, text, quillmost::bytes::ByteView(data, size));
  }
  return 0;
}
