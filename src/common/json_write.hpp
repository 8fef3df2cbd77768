#pragma once
// Writing JSON text from nlohmann values.
//
// Key order is the value's own: nlohmann::ordered_json keeps the order in
// which the keys were set (records written in declared order), and
// nlohmann::json keeps its keys in ascending byte order (generic objects, such
// as directory request bodies). `write_sorted` sorts an ordered value's keys
// at every level.
//
// Numbers: integers as plain integers; reals in the document form of
// float_text.hpp (shortest round trip, "75.0" keeps its fraction, 1e16 and
// 1.5e-7 take an exponent, a value that is not finite is null).
// Strings: the quotation mark, the backslash and U+0000 to U+001F are escaped
// (\b \f \n \r \t or \u00XX); everything else is written unchanged. Bytes
// that are not valid UTF-8 become U+FFFD.
//
//   nlohmann::ordered_json doc;
//   doc["format_version"] = 1;
//   doc["entries"] = nlohmann::ordered_json::array();
//   std::string text = json::write_pretty(doc);                         // state file
//   std::string recipe = json::write_pretty(doc, json::FinalNewline::Yes);
//   std::string wire = json::write_compact(doc);                         // peers, interface

#include "common/float_text.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

namespace quillmost::json {

enum class FinalNewline : bool { No, Yes };

// No white space between tokens.
std::string write_compact(const nlohmann::json& value);
std::string write_compact(const nlohmann::ordered_json& value);

// Two spaces of indent per level, one member or element per line, ": "
// between a key and its value, "[]" and "{}" for empty containers.
std::string write_pretty(const nlohmann::json& value, FinalNewline final_newline = FinalNewline::No);
std::string write_pretty(const nlohmann::ordered_json& value, FinalNewline final_newline = FinalNewline::No);

// The same two layouts with reals whose positive exponents carry "+"
// (1e+16), for documents whose readers expect that form.
std::string write_compact(const nlohmann::ordered_json& value, ExponentSign sign);
std::string write_pretty(const nlohmann::ordered_json& value, FinalNewline final_newline, ExponentSign sign);

// Compact, with the keys of every object in ascending byte order.
std::string write_sorted(const nlohmann::ordered_json& value);

// Appends `text` as a JSON string (with its quotes).
void append_string(std::string& out, std::string_view text);

// A double as a JSON value: the number, or null when not finite (nlohmann
// would keep NaN and write it as null too; this makes it explicit).
nlohmann::ordered_json real_or_null(double value);

}  // namespace quillmost::json
