/*
 * Writes doubles as text in several layouts. document_real and plain_real take their digits and
 * decimal exponent from shortest_digits and only place the point, zeros and exponent themselves,
 * while shortest_real and fixed_real leave the layout to std::to_chars. Values that are not
 * finite, signs and zero are dealt with before shortest_digits is called, since it drops the sign
 * and expects a non-zero number.
 */
#include "common/float_text.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace quillmost::json {
namespace {

// The shortest decimal digits of a finite, non-zero |value| and the power of
// ten of the first digit: value = 0.d1d2d3... × 10^(exponent + 1).
struct Digits {
  // Not zero-terminated; length says how many are used. A double's shortest form needs at most 17
  // digits.
  char digits[24];
  int length = 0;
  int exponent = 0;  // of the first digit
};

// Splits the scientific text: 12.5 is written as "1.25e+01", which gives the digits 125 and the
// exponent 1.
Digits shortest_digits(double value) {
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(value), std::chars_format::scientific);
  (void)ec;  // the buffer is always large enough for a double
  Digits d;
  const char* p = buf;
  for (; p != end && *p != 'e'; ++p) {
    if (*p != '.') d.digits[d.length++] = *p;
  }
  int exponent = 0;
  // from_chars accepts a minus sign but not a plus, so a plus is stepped over first.
  if (p != end) std::from_chars(p + 1 + (p[1] == '+' ? 1 : 0), end, exponent);
  d.exponent = exponent;
  return d;
}

void append_zeros(std::string& out, int n) {
  if (n > 0) out.append(static_cast<std::size_t>(n), '0');
}

}  // namespace

std::string shortest_real(double value) {
  if (!std::isfinite(value)) return "null";
  char buf[40];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  return std::string(buf, end);
}

void append_document_real(std::string& out, double value) {
  append_document_real(out, value, ExponentSign::MinusOnly);
}

void append_document_real(std::string& out, double value, ExponentSign sign) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // signbit also sees the sign of -0.0, which a comparison with zero would miss.
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += "0.0";
    return;
  }
  const Digits d = shortest_digits(value);
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
  const int length = d.length;
  const int kk = d.exponent + 1;  // 10^(kk-1) <= |value| < 10^kk
  const int k = kk - length;      // |value| = digits × 10^k
  // Whole numbers below 1e16: 600 has the digit 6, kk 3 and k 2, so two zeros and ".0" follow.
  if (k >= 0 && kk <= 16) {
    out += digits;
    append_zeros(out, k);
    out += ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    // Small values down to 1e-5, where kk is -4: "0.", four zeros, then the 1. At 1e-6 kk is -5
    // and the exponent form takes over.
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0.";
    append_zeros(out, -kk);
    out += digits;
  } else {
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    // Only a positive exponent gets the plus; to_string already writes the minus of a negative
    // one.
    if (sign == ExponentSign::Always && kk - 1 > 0) out += '+';
    out += std::to_string(kk - 1);
  }
}

std::string document_real(double value) {
  std::string out;
  append_document_real(out, value);
  return out;
}

std::string plain_real(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += '0';
    return out;
  }
  const Digits d = shortest_digits(value);
  const std::string_view digits(d.digits, static_cast<std::size_t>(d.length));
  const int kk = d.exponent + 1;
  if (kk <= 0) {
    out += "0.";
    append_zeros(out, -kk);
    out += digits;
  } else if (kk >= d.length) {
    out += digits;
    append_zeros(out, kk - d.length);
  } else {
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  }
  return out;
}

std::string fixed_real(double value, int decimals) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  if (decimals < 0) decimals = 0;
  // 309 integer digits at most, then the point and the decimals.
  std::string out(330 + static_cast<std::size_t>(decimals), '\0');
  auto [end, ec] = std::to_chars(out.data(), out.data() + out.size(), value, std::chars_format::fixed, decimals);
  // Should the buffer not suffice, the shortest positional form is returned, without the requested
  // number of decimals.
  if (ec != std::errc()) return plain_real(value);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

}  // namespace quillmost::json
