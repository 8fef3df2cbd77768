/*
 * Turns a JSON value into one fixed text and hashes that text into a short key, so equal
 * descriptions give equal keys. The value is walked recursively and appended to a single string,
 * with numbers and text each written by a helper of their own. The key is the start of the SHA-256
 * hex digest of that string, so a change to one written byte, even in how a float looks, gives
 * other keys.
 */
#include "footage/heavy_key.hpp"

#include "common/digest.hpp"
#include "common/errors.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

namespace quillmost::footage {

// Splits the shortest digits from their exponent, then places the point itself. For 123.456 the
// digits are 123456 and the exponent is 2, so three digits go before the point.
std::string canonical_number(double x) {
  if (!std::isfinite(x)) return "null";
  // Zero is settled here because the sign test further down is x < 0, which is false for -0.0 and
  // would lose its sign.
  if (x == 0) return std::signbit(x) ? "-0.0" : "0.0";
  // The shortest round-trip digits, in scientific form: "d.ddde±XX".
  char buf[64];
  // The sign is left out with fabs and put back later. At most 17 digits, a point and a
  // three-digit exponent are written, well within the buffer.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific);
  QUILLMOST_INVARIANT(ec == std::errc(), "a float has a shortest form");
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e_at = sci.find('e');
  QUILLMOST_INVARIANT(e_at != std::string_view::npos, "the exponent form of a float has an exponent");
  std::string digits;
  for (char c : sci.substr(0, e_at)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  const std::string_view exp_text = sci.substr(e_at + 1);
  // from_chars takes a leading minus but not a plus, so the plus is stepped over.
  const char* first = exp_text.data() + (exp_text.front() == '+' ? 1 : 0);
  const auto parsed = std::from_chars(first, exp_text.data() + exp_text.size(), exponent);
  QUILLMOST_INVARIANT(parsed.ec == std::errc(), "the exponent of a float is a number");

  std::string out = x < 0 ? "-" : "";
  const int n = static_cast<int>(digits.size());
  // Exponents from -4 to 15 are written without an exponent: 0.0001 stays as it is, while 0.00001
  // becomes 1e-05, with at least two exponent digits.
  if (exponent < -4 || exponent > 15) {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += fmt::format("e{}{:02}", exponent >= 0 ? '+' : '-', std::abs(exponent));
  } else if (exponent >= 0) {
    if (exponent + 1 < n) {
      out.append(digits, 0, static_cast<std::size_t>(exponent + 1));
      out += '.';
      out.append(digits, static_cast<std::size_t>(exponent + 1));
    } else {
      out += digits;
      // Pads a whole number up to its size: 60 has the digit 6 and exponent 1, so one zero follows
      // and the result is 60.0.
      out.append(static_cast<std::size_t>(exponent + 1 - n), '0');
      out += ".0";
    }
  } else {
    out += "0.";
    // For 0.00012 the digits are 12 and the exponent is -4, so three zeros come before them.
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  }
  return out;
}

namespace {

void append_text(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        // char may be signed, and a UTF-8 byte would then be negative and count as a control
        // character. The cast keeps such bytes on the branch that copies them unchanged.
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u00{:02x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

void append_canonical(std::string& out, const nlohmann::json& value) {
  using T = nlohmann::json::value_t;
  switch (value.type()) {
    case T::null:
    case T::discarded: out += "null"; return;
    case T::boolean: out += value.get<bool>() ? "true" : "false"; return;
    // Integers get no fraction, so 60 and 60.0 are different texts and lead to different keys.
    case T::number_integer: out += std::to_string(value.get<std::int64_t>()); return;
    // Read as unsigned so that values above the signed 64-bit maximum keep their digits.
    case T::number_unsigned: out += std::to_string(value.get<std::uint64_t>()); return;
    case T::number_float: out += canonical_number(value.get<double>()); return;
    case T::string: append_text(out, value.get_ref<const std::string&>()); return;
    case T::binary: out += "null"; return;
    case T::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        append_canonical(out, item);
      }
      out += ']';
      return;
    }
    case T::object: {
      // nlohmann::json keeps object members in a std::map, whose std::string
      // order is the order of the names' bytes as unsigned values.
      out += '{';
      bool first = true;
      for (const auto& [name, member] : value.items()) {
        if (!first) out += ',';
        first = false;
        append_text(out, name);
        out += ':';
        append_canonical(out, member);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace

std::string canonical_text(const nlohmann::json& value) {
  std::string out;
  append_canonical(out, value);
  return out;
}

std::string heavy_key_digest(const nlohmann::json& value) {
  return digest::sha256_hex(canonical_text(value)).substr(0, kHeavyKeyLength);
}

}  // namespace quillmost::footage
