/*
 * Converts between key/value pairs and form text, byte by byte. encode escapes each key and value
 * before it adds separators, and decode splits at the raw separators before it unescapes, so a "&"
 * or "=" inside a value travels as "%26" or "%3D" and cannot split a pair.
 */
#include "common/form_url.hpp"

#include "common/bytes.hpp"

namespace quillmost::form {

namespace {

constexpr char upper_hex_digits[] = "0123456789ABCDEF";

bool kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

}  // namespace

std::string encode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    // Where char is signed, bytes from 0x80 up are negative and would index outside the digit
    // table; as unsigned, 0xC3 gives 12 and 3, "%C3".
    const auto c = static_cast<unsigned char>(ch);
    if (kept(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += upper_hex_digits[c >> 4];
      out += upper_hex_digits[c & 0xF];
    }
  }
  return out;
}

std::string encode(std::span<const Pair> pairs) {
  std::string out;
  for (const auto& [key, value] : pairs) {
    // Even a pair of two empty strings leaves "=" in out, so only the first pair goes without "&".
    if (!out.empty()) out += '&';
    out += encode_component(key);
    out += '=';
    out += encode_component(value);
  }
  return out;
}

std::string decode_component(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%' && i + 2 < text.size() && bytes::hex_digit_value(text[i + 1]) >= 0 && bytes::hex_digit_value(text[i + 2]) >= 0) {
      out += static_cast<char>(bytes::hex_digit_value(text[i + 1]) << 4 | bytes::hex_digit_value(text[i + 2]));
      // The loop's own ++i steps past the third character of the escape.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<Pair> decode(std::string_view text) {
  std::vector<Pair> pairs;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view piece = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (piece.empty()) continue;
    const std::size_t eq = piece.find('=');
    if (eq == std::string_view::npos) {
      pairs.emplace_back(decode_component(piece), std::string());
    } else {
      // Later "=" signs stay in the value: "a=b=c" gives "a" and "b=c".
      pairs.emplace_back(decode_component(piece.substr(0, eq)), decode_component(piece.substr(eq + 1)));
    }
  }
  return pairs;
}

}  // namespace quillmost::form
