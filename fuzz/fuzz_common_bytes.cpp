// The byte-level readers of outside text on arbitrary bytes: strict base64
// takes only the one canonical spelling of each byte string, hex and UUID
// texts read back as they are written, and UTF-8 validation agrees with the
// lossy conversion and the white-space trimming.

#include "common/bytes.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

using namespace quillmost::bytes;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Strict base64: whatever decodes must be the canonical text of its bytes.
  if (auto decoded = base64_decode(text)) {
    if (base64_encode(*decoded) != text) std::abort();
  }
  // And every byte string's text decodes back to it.
  const std::string encoded = base64_encode(ByteView(data, size));
  auto back = base64_decode(encoded);
  if (!back || !std::equal(back->begin(), back->end(), data, data + size) || back->size() != size) std::abort();

  // Hex: decoding then encoding gives the lower-case input.
  if (auto bytes = from_hex(text)) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    if (to_hex(*bytes) != lower) std::abort();
  }

  // UUIDs: what parses writes a text that parses to the same value.
  if (auto uuid = Uuid::parse(text)) {
    auto again = Uuid::parse(uuid->to_string());
    if (!again || *again != *uuid) std::abort();
  }

  // UTF-8: valid text is its own lossy form; the lossy form is always valid.
  const std::string lossy = utf8_lossy(text);
  if (!validate_utf8(lossy)) std::abort();
  if (validate_utf8(text) && lossy != text) std::abort();
  if (auto fault = validate_utf8(text); !fault && fault.error().offset >= size) std::abort();

  // Trimming gives a part of the text.
  const std::string_view trimmed = trim_unicode_whitespace(text);
  if (trimmed.size() > size || (size > 0 && !trimmed.empty() &&
                                (trimmed.data() < text.data() || trimmed.data() + trimmed.size() > text.data() + size)))
    std::abort();

  // The little-endian cursor never reads past the end.
  LeCursor cursor(ByteView(data, size));
  while (!cursor.at_end()) {
    if (!cursor.u24()) {
      if (!cursor.u8()) std::abort();
    }
  }
  return 0;
}
