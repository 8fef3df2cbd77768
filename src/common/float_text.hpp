#pragma once
// Text forms of 64-bit floats, all built on one shortest-digits core
// (std::to_chars): every form writes the fewest decimal digits that read back
// as exactly the same value.
//
//                      75.0      3.0    0.1    1e-7          1e21                       -0.0   NaN
//   shortest_real     "75"      "3"    "0.1"  "1e-07"       "1e+21"                    "-0"   "null"
//   document_real     "75.0"    "3.0"  "0.1"  "1e-7"        "1e21"                     "-0.0" "null"
//   plain_real        "75"      "3"    "0.1"  "0.0000001"   "1000000000000000000000"   "-0"   "NaN"
//
// document_real is the form every JSON writer of the program uses for reals:
// a whole number keeps ".0", magnitudes from 1e16 up and below 1e-5 take an
// exponent written without "+" or leading zeros (1e16, 1.5e-7), and a value
// that is not finite is the JSON null.
//
// plain_real is the form for numbers inside sentences: never an exponent,
// never a trailing ".0"; NaN prints "NaN" and the infinities "inf", "-inf".

#include <string>

namespace quillmost::json {

// The shortest round-trip text as std::to_chars chooses it (a valid JSON
// number); a value that is not finite is "null".
std::string shortest_real(double value);

// The JSON document form described above; appends to `out`.
void append_document_real(std::string& out, double value);
std::string document_real(double value);

// How the document form writes a positive exponent: "1e16", or "1e+16" as
// documents whose readers expect the sign (route recipes) have it. A
// negative exponent is written "1.5e-7" either way.
enum class ExponentSign : bool { MinusOnly, Always };
void append_document_real(std::string& out, double value, ExponentSign sign);

// The positional form for messages described above.
std::string plain_real(double value);

// Exactly `decimals` digits after the point (none and no point for 0),
// rounded from the value's exact binary expansion to the nearest, an exact
// tie going to the even digit: fixed_real(0.125, 2) is "0.12", fixed_real(2.5,
// 0) is "2", fixed_real(3, 1) is "3.0". NaN prints "NaN", the infinities
// "inf" and "-inf".
std::string fixed_real(double value, int decimals);

}  // namespace quillmost::json
