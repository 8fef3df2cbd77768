/*
 * Turns free text into a file name part by replacing characters and trimming dashes: "A & B
 * <test>" becomes "A---B--test-" and then "A---B--test".
 */
#include "common/file_name.hpp"

#include "common/bytes.hpp"

namespace quillmost {

std::string file_name_slug(std::string_view text, std::string_view fallback) {
  std::string slug;
  slug.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    slug += kept ? static_cast<char>(c) : '-';
    // A multi-byte character is one character; a stray byte is one too.
    const std::size_t length = bytes::utf8_sequence_length(text, i);
    // Stepping over the whole sequence gives one dash per character; the step of 1 for an invalid
    // byte keeps the loop moving.
    i += length == 0 ? 1 : length;
  }
  const std::size_t first = slug.find_first_not_of('-');
  // Empty text and text of dashes alone both end here. The fallback is returned as given, without
  // being filtered.
  if (first == std::string::npos) return std::string(fallback);
  const std::size_t last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1);
}

}  // namespace quillmost
